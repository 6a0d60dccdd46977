#!/usr/bin/env python3
"""A static update tree served over HTTP/1.1 with the faults of busy CDNs and moving
releases, for the wine cases of flaky links (net_faults_wine.sh).

  net_faults_server.py PORT_FILE ROOT [--busy] [--stall-body] [--moved-to ROOT2]

--busy: every third object request is answered 429 with Retry-After: 1.
--stall-body: the first object request gets its head and half its body, then silence for
a minute (a link that dies in the middle of a download).
--moved-to: once the first object is asked, everything comes from ROOT2 (the release
moved on under the client: ROOT's objects are gone).
Writes the port it listens on to PORT_FILE; ends on SIGTERM.
"""
import http.server
import os
import sys
import threading
import time

port_file, root = sys.argv[1], sys.argv[2]
busy = "--busy" in sys.argv
stall_body = "--stall-body" in sys.argv
moved_to = sys.argv[sys.argv.index("--moved-to") + 1] if "--moved-to" in sys.argv else None
state = {"objects": 0, "root": root}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        n = 0
        with lock:
            if path.startswith("/objects/"):
                state["objects"] += 1
                n = state["objects"]
                if moved_to:
                    state["root"] = moved_to
                if busy and n % 3 == 2:
                    return self.answer(429, b"busy", [("Retry-After", "1")])
            base = state["root"]
        file = os.path.normpath(os.path.join(base, path.lstrip("/")))
        if not file.startswith(os.path.normpath(base)) or not os.path.isfile(file):
            return self.answer(404, b"")
        with open(file, "rb") as f:
            body = f.read()
        if stall_body and path.startswith("/objects/") and n == 1:
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
            return
        self.answer(200, body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
