#!/usr/bin/env python3
"""A stand-in for the support API: HTTPS on 127.0.0.1 with a given certificate.

Every request is appended to the record file as one JSON line (method, path, headers,
body in base64, so the bytes can be compared exactly). The reply is chosen from a JSON
file of rules: the first rule whose "contains" text occurs in the request body wins,
else "default". A rule gives "status" (default 200), "body" (sent as UTF-8) and
"pad" (that many spaces sent before the body, for oversized replies) and "delay" (seconds
to wait before replying, so a client can be seen while it waits).

The server listens on --port (default: a free one the system picks); the port is written
to --port-file once it listens.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--replies", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    with open(args.replies, encoding="utf-8") as f:
        replies = json.load(f)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    record_lock = threading.Lock()

    def choose(body):
        for rule in replies.get("rules", []):
            if rule["contains"].encode("utf-8") in body:
                return rule
        return replies["default"]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            # The handshake runs on the connection's own thread, so a client that
            # refuses the certificate cannot hold up the others.
            self.request = context.wrap_socket(self.request, server_side=True)
            super().setup()

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode("ascii"),
            }
            with record_lock:
                with open(args.record, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            rule = choose(body)
            time.sleep(float(rule.get("delay", 0)))
            payload = b" " * int(rule.get("pad", 0)) + rule["body"].encode("utf-8")
            self.send_response(int(rule.get("status", 200)))
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload)
            self.close_connection = True

        do_POST = handle_any
        do_GET = handle_any
        do_PUT = handle_any

        def log_message(self, format, *log_args):
            sys.stderr.write("support server: " + (format % log_args) + "\n")

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            sys.stderr.write("support server: connection ended: %s\n" % (sys.exc_info()[1],))

    server = Server(("127.0.0.1", args.port), Handler)
    port = server.server_address[1]
    temporary = args.port_file + ".part"
    with open(temporary, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
