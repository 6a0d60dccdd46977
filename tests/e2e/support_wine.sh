#!/usr/bin/env bash
# The support sender under wine against a real local HTTPS server.
#   support_wine.sh <e2e_support_sender_win32.exe>
# Makes a test CA that the system (and so wine's crypt32) trusts for the duration of the
# run, for localhost only (lib/test_ca.sh), and a second one it never trusts, starts the stand-in support API twice (once per
# certificate), runs the Windows test program and then checks what the server received.
# Exit 77 (skipped) when the machine cannot install a CA.
set -euo pipefail

exe=${1:?usage: support_wine.sh <e2e_support_sender_win32.exe>}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "$(id -u)" != 0 ] || ! command -v update-ca-certificates >/dev/null || ! command -v openssl >/dev/null; then
    echo "skipped: installing a test CA needs root, openssl and update-ca-certificates"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-support-wine.XXXXXX")
ca_dir=/usr/local/share/ca-certificates
ca_name="orv-kelvane-test-$$-$(basename "$work").crt"
lock="${TMPDIR:-/tmp}/orv-kelvane-test-ca.lock"
pids=()

# The system bundle is rewritten by update-ca-certificates: rewrites take the lock
# alone, runs that read the bundle (wine) share it.
exec 9>"$lock"
update_store() {
    flock -x 9
    update-ca-certificates >/dev/null 2>&1
    flock -u 9
}

cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ -e "$ca_dir/$ca_name" ]; then
        rm -f "$ca_dir/$ca_name"
        update_store
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=lib/test_ca.sh
source "$here/lib/test_ca.sh"

# A run killed before its clean-up leaves its CA trusted; take away those of runs that
# are gone (the name carries the run's process id).
stale=0
for old in "$ca_dir"/orv-kelvane-test-*.crt; do
    [ -e "$old" ] || continue
    old_pid=${old##*/orv-kelvane-test-}
    old_pid=${old_pid%%-*}
    if ! kill -0 "$old_pid" 2>/dev/null; then rm -f "$old"; stale=1; fi
done
[ "$stale" = 0 ] || update_store

test_ca_make "$work" trusted "trusted $$" && test_ca_make "$work" untrusted "untrusted $$" ||
    { echo "FAIL: test certificates"; exit 1; }

cp "$work/trusted-ca.crt" "$ca_dir/$ca_name"
update_store

# The replies, chosen by the contact each test sends.
python3 - "$work/replies.json" <<'EOF'
import json, sys
replies = {
    "default": {"status": 200, "body": '{"ok":false,"message":"Regra de teste ausente."}'},
    "rules": [
        {"contains": "Jo\u00e3o#1234", "status": 200,
         "body": r'{"ok": true, "message": "Recebemos sua mensagem. Solicita\u00e7\u00e3o n\u00ba 77."}'},
        {"contains": "recusar@example.com", "status": 422,
         "body": '{"ok":false,"message":"Mensagem muito curta para análise."}'},
        {"contains": "sem-mensagem", "status": 500, "body": '{"ok":true}'},
        {"contains": "resposta-grande", "status": 200, "pad": 70000,
         "body": '{"ok":true,"message":"tarde demais"}'},
        {"contains": "janela", "status": 200, "body": '{"ok":true,"message":"Mensagem da janela recebida."}'},
    ],
}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(replies, f)
EOF

start_server() {  # certificate name
    python3 "$here/support_tls_server.py" --cert "$work/$1-server.crt" --key "$work/$1-server.key" \
        --replies "$work/replies.json" --record "$work/$1-record.jsonl" --port-file "$work/$1.port" \
        2>>"$work/server.log" &
    pids+=($!)
}
wait_port() {  # name
    for _ in $(seq 100); do
        [ -s "$work/$1.port" ] && { cat "$work/$1.port"; return 0; }
        sleep 0.1
    done
    echo "the $1 server did not start" >&2
    cat "$work/server.log" >&2
    return 1
}
start_server trusted
start_server untrusted
trusted_port=$(wait_port trusted)
untrusted_port=$(wait_port untrusted)
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

status=0
flock -s 9
ORV_SUPPORT_TRUSTED_PORT=$trusted_port ORV_SUPPORT_UNTRUSTED_PORT=$untrusted_port \
    ORV_SUPPORT_CLOSED_PORT=$closed_port timeout 200 "$root/scripts/wine-run.sh" "$exe" || status=$?
flock -u 9
if [ "$status" != 0 ]; then
    echo "the Windows test program failed ($status); server log:"
    cat "$work/server.log"
    exit 1
fi

# What arrived: every request as the API expects it, one body compared byte for byte,
# nothing at all at the server whose certificate is not trusted.
python3 - "$work" "$trusted_port" <<'EOF'
import base64, json, os, sys
work, port = sys.argv[1], sys.argv[2]
failures = []

def check(condition, text):
    if not condition:
        failures.append(text)

with open(os.path.join(work, "trusted-record.jsonl"), encoding="utf-8") as f:
    requests = [json.loads(line) for line in f]
check(len(requests) == 5, "expected 5 requests at the trusted server, got %d" % len(requests))

expected = r'{"origem":"launcher","versao":-7,"contato":"João#1234","mensagem":"Olá, \"suporte\"!\nNão consigo entrar.\nPasta: C:\\Jogos\\ORV\tversão ç"}'.encode("utf-8")
found = False
for request in requests:
    body = base64.b64decode(request["body"])
    headers = {}
    for name, value in request["headers"]:
        headers.setdefault(name.lower(), []).append(value)
    check(request["method"] == "POST", "method " + request["method"])
    check(request["path"] == "/v1/support/message", "path " + request["path"])
    check(headers.get("content-type") == ["application/json"], "content type %r" % headers.get("content-type"))
    check(headers.get("user-agent") == ["ORV Kelvane Launcher"], "user agent %r" % headers.get("user-agent"))
    check(headers.get("host") == ["localhost:" + port], "host %r" % headers.get("host"))
    check(headers.get("content-length") == [str(len(body))], "content length %r" % headers.get("content-length"))
    try:
        document = json.loads(body.decode("utf-8"), object_pairs_hook=lambda pairs: pairs)
        check([k for k, _ in document] == ["origem", "versao", "contato", "mensagem"], "keys %r" % document)
        check(dict(document)["origem"] == "launcher", "origem %r" % document)
        check(isinstance(dict(document)["versao"], int), "versao %r" % document)
    except ValueError as error:
        failures.append("body is not JSON (%s): %r" % (error, body))
    if "Jo\u00e3o#1234".encode("utf-8") in body:
        found = True
        check(body == expected, "body differs:\n  got      %r\n  expected %r" % (body, expected))
check(found, "the accented message did not arrive")

untrusted = os.path.join(work, "untrusted-record.jsonl")
check(not os.path.exists(untrusted) or os.path.getsize(untrusted) == 0,
      "a request reached the server whose certificate is not trusted")

for failure in failures:
    print("FAIL: " + failure)
if failures:
    sys.exit(1)
print("support sender: %d requests checked" % len(requests))
EOF
