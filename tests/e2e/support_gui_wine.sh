#!/usr/bin/env bash
# The support form as a player uses it: the real launcher under wine on an X server of its
# own, talking HTTPS to a stand-in support API on 127.0.0.1 port 443.
#
#   support_gui_wine.sh --probe support_probe.exe --planted DIR --work DIR
#
# Builds a launcher whose support host is "localhost" (build/windows-support-e2e, the
# executable only), makes a test CA that the system store (and so wine's crypt32) trusts
# for the run, for localhost only (lib/test_ca.sh), and a server certificate for
# localhost, starts the server, and then, in a game folder whose update fails at once (a
# closed local port):
#   1. the SUPORTE entry shows the form: both edit boxes visible where the skin puts them,
#      the message box focused
#   2. a too-short message is refused by the form and nothing is sent
#   3. the contact and an accented message are typed, survive a trip to another tab, and
#      ENVIAR posts them; while the (slow) reply is awaited a second click sends nothing
#   4. a refusing reply: its message on the status line, the message box keeps its text
#   5. an accepting reply: its message on the status line in the panel's text colour (a
#      success is no error), the message box is emptied
#   6. an accepting reply without a message: "Mensagem enviada." in the same colour, not
#      the connection-failure text in red
#   7. with the server gone the connection-failure text; without any winhttp.dll, the same
# The game folder holds a planted winhttp.dll and gdiplus.dll (DIR), which Windows would look
# at first for a load-time import; they must never run.
# Screenshots stay in DIR/screenshots. Exit code 77: not root, or a needed tool missing.
set -uo pipefail

usage() { sed -n '2,24p' "$0"; exit 2; }
probe_exe="" planted="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --probe) probe_exe=$2 ;;
    --planted) planted=$2 ;;
    --work) work=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$probe_exe" ] && [ -n "$planted" ] && [ -n "$work" ] || usage
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# shellcheck source=lib/gui.sh
source "$here/lib/gui.sh"
if [ "$(id -u)" != 0 ]; then echo "skipped: port 443 and the system CA store need root"; exit 77; fi
for tool in openssl update-ca-certificates python3 flock cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool missing"; exit 77; }
done
gui_tools_present || { echo "skipped"; exit 77; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
run="$work/run" shots="$work/screenshots"
rm -rf "$run" "$shots"
mkdir -p "$run" "$shots"
gui_prefix "$work/wineprefix" || exit 77

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
# Polls a command every 0.2 s for up to $1 seconds.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq 1 $((seconds * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}

# ---------------------------------------------------------------- the launcher
# Its support host is localhost; it trusts a test key (so its update gets as far as the
# network), and its default update URL is a refused local port, so that no run ever leaves
# this machine.
refused_url="http://127.0.0.1:9/"
build="$root/build/windows-support-e2e"
mkdir -p "$build"
if [ ! -s "$build/support-test-key.hex" ]; then
  openssl genpkey -algorithm ed25519 -out "$build/support-test-key.pem" &&
    openssl pkey -in "$build/support-test-key.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' \
      > "$build/support-test-key.hex" || { echo "FAIL: test key"; exit 1; }
fi
echo "== building the launcher with support host localhost in $build"
if ! (
  flock -x 7
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_SUPPORT_HOST=localhost \
    -DORV_PUBLIC_KEYS="$(cat "$build/support-test-key.hex")" -DORV_DEFAULT_UPDATE_URL="$refused_url" >"$work/configure.log" 2>&1 &&
    cmake --build "$build" --target orv_kelvane -j6 >"$work/build.log" 2>&1
) 7>"$build/.support-e2e.lock"; then
  echo "FAIL: the launcher did not build"; tail -30 "$work/configure.log" "$work/build.log"; exit 1
fi
grep -q 'supportHost = "localhost"' "$build/generated/orv_config.h" ||
  { echo "FAIL: the build does not carry support host localhost"; exit 1; }

# ---------------------------------------------------------------- clean-up
ca_dir=/usr/local/share/ca-certificates
ca_name="orv-kelvane-test-$$-$(basename "$work").crt"
server_pid="" launcher_pid=""
# The system bundle is rewritten by update-ca-certificates: rewrites take the lock alone,
# runs that read the bundle (wine) share it.
exec 9>"${TMPDIR:-/tmp}/orv-kelvane-test-ca.lock"
update_store() {
  flock -x 9
  update-ca-certificates >/dev/null 2>&1
  flock -u 9
}
cleanup() {
  local status=$?
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  flock -u 9
  if [ -e "$ca_dir/$ca_name" ]; then
    rm -f "$ca_dir/$ca_name"
    update_store
  fi
  gui_xvfb_stop
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- test CA and server
# shellcheck source=lib/test_ca.sh
source "$here/lib/test_ca.sh"
test_ca_make "$run" test "support-gui $$" || { echo "FAIL: test certificates"; exit 1; }

# A run killed before its clean-up leaves its CA trusted; take away those of runs that are
# gone (the name carries the run's process id).
for old in "$ca_dir"/orv-kelvane-test-*.crt; do
  [ -e "$old" ] || continue
  old_pid=${old##*/orv-kelvane-test-}
  old_pid=${old_pid%%-*}
  kill -0 "$old_pid" 2>/dev/null || rm -f "$old"
done
cp "$run/test-ca.crt" "$ca_dir/$ca_name"
update_store

# The replies, chosen by what the message says. The refusal comes late, so the window can
# be seen (and clicked) while it waits.
python3 - "$run/replies.json" <<'EOF'
import json, sys
replies = {
    "default": {"body": '{"ok":false,"message":"Regra de teste ausente."}'},
    "rules": [
        {"contains": "1234", "status": 200,
         "body": r'{"ok": true, "message": "Recebemos sua mensagem. Solicita\u00e7\u00e3o n\u00ba 12."}'},
        {"contains": "sem detalhes", "status": 200, "body": '{"ok":true}'},
        {"contains": "entrar no jogo", "status": 422, "delay": 4,
         "body": '{"ok":false,"message":"Conte mais detalhes: qual erro aparece?"}'},
    ],
}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(replies, f)
EOF

# The product always talks to port 443; one run at a time may hold it.
exec 8>"${TMPDIR:-/tmp}/orv-kelvane-port-443.lock"
flock -w 600 -x 8 || { echo "FAIL: port 443 stayed locked by another run"; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null; then
  echo "skipped: another program listens on 127.0.0.1 port 443"; exit 77
fi
python3 "$here/support_tls_server.py" --cert "$run/test-server.crt" --key "$run/test-server.key" --port 443 \
  --replies "$run/replies.json" --record "$run/record.jsonl" --port-file "$run/port" 2>"$run/server.log" &
server_pid=$!
wait_for 10 test -s "$run/port" || { echo "FAIL: the support server did not start"; cat "$run/server.log"; exit 1; }

# ---------------------------------------------------------------- X server, game folder, launcher
gui_xvfb_start "$work" || exit 1
wineserver -k >/dev/null 2>&1  # a server of an earlier run must not keep its display

probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
edit_line() { probe edits | grep "^$1 "; }
edit_text() { edit_line "$1" | sed -n 's/^[a-z]* .* text=//p'; }
edit_field() { edit_line "$1" | sed -n "s/.* $2=\([^ ]*\) .*/\1/p"; }
text_is() { [ "$(edit_text "$1")" = "$2" ]; }
requests() { [ -f "$run/record.jsonl" ] && wc -l < "$run/record.jsonl" || echo 0; }
requests_are() { [ "$(requests)" = "$1" ]; }
close_launcher() {
  local code
  probe close
  check "the launcher closes" probe wait-ended 20
  wait "$launcher_pid"
  code=$?
  launcher_pid=""
  check "... with exit code 0 (got $code)" test "$code" = 0
}

shot() { gui_shot "$shots/$1.png"; }
# Pixels of one kind in a design rectangle of a screenshot, by an ImageMagick fx condition.
pixels_where() {
  local name=$1 l=$2 t=$3 r=$4 b=$5 condition=$6
  convert "$shots/$name.png" -crop "$(( $(gui_sx "$r") - $(gui_sx "$l") ))x$(( $(gui_sy "$b") - $(gui_sy "$t") ))+$(gui_sx "$l")+$(gui_sy "$t")" \
    +repage -fx "$condition ? 1 : 0" -format "%[fx:int(mean*w*h+0.5)]" info:
}
# The status line under the form is drawn in red, a success in the panel's light grey; the
# edit boxes' text in near white (the message box's scroll bar, light too, is left out).
status_pixels() { pixels_where "$1" 262 716 770 760 'r > 0.6 && g < 0.5 && b < 0.5'; }
status_light_pixels() { pixels_where "$1" 262 716 770 760 'r > 0.6 && g > 0.6 && b > 0.6'; }
message_pixels() { pixels_where "$1" 262 476 740 648 'r > 0.6 && g > 0.6 && b > 0.6'; }
status_crop() {
  convert "$shots/$1.png" -crop "$(( $(gui_sx 770) - $(gui_sx 262) ))x$(( $(gui_sy 760) - $(gui_sy 716) ))+$(gui_sx 262)+$(gui_sy 716)" \
    +repage "$run/status-$1.png"
}
statuses_differ() {
  status_crop "$1"; status_crop "$2"
  local differing
  differing=$(compare -metric AE "$run/status-$1.png" "$run/status-$2.png" null: 2>&1)
  echo "   status lines of $1 and $2 differ in ${differing%% *} pixels"
  [ "${differing%% *}" -gt 50 ] 2>/dev/null
}
# Types into whatever the pointer is over: X gives the keys to the window under it.
type_into() {  # design x y text
  xdotool mousemove "$(gui_sx "$1")" "$(gui_sy "$2")"
  sleep 0.3
  xdotool type --delay 60 -- "$3"
  sleep 0.5
}

game="$run/game"
mkdir -p "$game"
printf 'print("old")\n' > "$game/init.lua"
printf 'url=%s\r\n' "$refused_url" > "$game/launcher.ini"
cp "$build/ORV Kelvane.exe" "$game/ORV Kelvane.exe"
cp "$planted/winhttp.dll" "$planted/gdiplus.dll" "$game/"
# Windows' search order for those two names: the program's folder first.
planting="winhttp=n,b;gdiplus=n,b"
flock -s 9  # wine reads the CA bundle while the launcher runs
(cd "$game" && WINEDLLOVERRIDES=$planting exec wine "ORV Kelvane.exe") >"$work/launcher.log" 2>&1 &
launcher_pid=$!
probe wait 30 || { fail "the launcher window did not open"; cat "$work/launcher.log"; exit 1; }
pass "launcher window opens"
geometry=$(probe origin)
origin=$(echo "$geometry" | sed -n 's/^origin=//p')
client=$(echo "$geometry" | sed -n 's/^client=//p')
check "skin window of 1152 x 768 (got $client at $origin)" test "$client" = 1152x768
gui_set_origin "${origin%,*}" "${origin#*,}"
sleep 2  # the update against the refused port ends at once
shot home
check "no edit boxes before the support tab is visited" test -z "$(probe edits)"

# ---------------------------------------------------------------- 1. the form
echo "== support tab"
gui_click_design 118 525  # sidebar: SUPORTE
shot support-form
edits=$(probe edits)
echo "$edits" | sed 's/^/   /'
rect_of() {  # design l t r b -> screen rectangle
  echo "$(gui_sx "$1"),$(gui_sy "$2"),$(gui_sx "$3"),$(gui_sy "$4")"
}
check "contact box visible at its design place" \
  grep -qx "contact visible=1 rect=$(rect_of 262 434 770 466) focus=0 text=" <<<"$edits"
check "message box visible at its design place, focused" \
  grep -qx "message visible=1 rect=$(rect_of 262 476 770 648) focus=1 text=" <<<"$edits"
check "message box painted with the form's dark background" \
  gui_pixel_is "$shots/support-form.png" "$(gui_sx 500)" "$(gui_sy 600)" 'r == 26 && g == 20 && b == 24'
check "status line empty before anything is sent" test "$(status_pixels support-form)" -lt 5

# ---------------------------------------------------------------- 2. too short
echo "== too-short message"
type_into 500 560 "Olá"
if text_is message "Olá"; then
  accents=1
  pass "an accented letter typed into the wine edit box arrives as typed"
else
  # xdotool maps a letter that is not on the keyboard to a spare key code; a wine that does
  # not take that remapping gets plain ASCII from here on.
  echo "   typed 'Olá', the box holds '$(edit_text message)': using plain ASCII"
  accents=0
  xdotool key --repeat 5 BackSpace
  type_into 500 560 "Ola"
fi
greeting=$([ "$accents" = 1 ] && echo "Olá" || echo "Ola")
check "the message box holds the greeting" text_is message "$greeting"
gui_click_design 688 686  # ENVIAR
shot too-short
sleep 1
check "a too-short message sends nothing" requests_are 0
check "... and the status line says so ($(status_pixels too-short) red pixels)" test "$(status_pixels too-short)" -gt 40
check "... keeping the text" text_is message "$greeting"

# ---------------------------------------------------------------- 3. typing and sending
echo "== typing and sending"
contact="jogador#42"
if [ "$accents" = 1 ]; then rest=", não consigo entrar no jogo." more=" Código 1234."; else
  rest=", nao consigo entrar no jogo." more=" Codigo 1234."; fi
message="$greeting$rest"
xdotool mousemove "$(gui_sx 500)" "$(gui_sy 450)" click 1
type_into 500 450 "$contact"
check "the contact box holds what was typed" text_is contact "$contact"
xdotool mousemove "$(gui_sx 700)" "$(gui_sy 630)" click 1  # below the text: the caret goes to its end
type_into 700 630 "$rest"
check "the message box holds what was typed" text_is message "$message"
shot typed
check "typed text drawn in the message box ($(message_pixels typed) pixels)" test "$(message_pixels typed)" -gt 100

gui_click_design 118 345  # sidebar: INÍCIO
edits=$(probe edits)
check "another tab hides both edit boxes" test "$(grep -c ' visible=0 ' <<<"$edits")" = 2
gui_click_design 118 525
check "back on SUPORTE both are shown again" test "$(probe edits | grep -c ' visible=1 ')" = 2
check "... with their text intact" text_is message "$message"
check "... and the message box focused" test "$(edit_field message focus)" = 1

gui_click_design 688 686  # ENVIAR: the reply takes 4 s
shot sending
check "the request arrives" wait_for 10 requests_are 1
gui_click_design 688 686  # again, while "Enviando..." is shown
shot sending-again
# "Enviando..." is no error: drawn in the panel's text colour, not in red.
check "the status line shows the sending text ($(status_light_pixels sending) light pixels)" \
  test "$(status_light_pixels sending)" -gt 40
check "... not in the error colour ($(status_pixels sending) red pixels)" test "$(status_pixels sending)" -lt 5
check "the status line changed from the too-short text" statuses_differ too-short sending

# ---------------------------------------------------------------- 4. refused
echo "== refusing reply"
# Screenshots until the status line is no longer the sending text (the reply comes after 4 s).
reply_shown() {
  shot refused
  status_crop sending; status_crop refused
  [ "$(compare -metric AE "$run/status-sending.png" "$run/status-refused.png" null: 2>&1 | cut -d' ' -f1)" -gt 50 ] 2>/dev/null
}
check "the refusal's message replaces the sending text" wait_for 20 reply_shown
sleep 1
check "a click while sending sends nothing" requests_are 1
check "... on the status line ($(status_pixels refused) red pixels)" test "$(status_pixels refused)" -gt 40
check "a refused message stays in its box" text_is message "$message"
check "... and so does the contact" text_is contact "$contact"

# ---------------------------------------------------------------- 5. accepted
echo "== accepting reply"
xdotool mousemove "$(gui_sx 700)" "$(gui_sy 630)" click 1
xdotool key ctrl+End
type_into 700 630 "$more"
check "the message box holds the longer text" text_is message "$message$more"
gui_click_design 688 686
check "the second request arrives" wait_for 10 requests_are 2
check "an accepted message empties the box" wait_for 10 text_is message ""
sleep 1
shot accepted
check "the contact stays" text_is contact "$contact"
check "the acceptance's message on the status line ($(status_light_pixels accepted) light pixels)" \
  test "$(status_light_pixels accepted)" -gt 40
check "... not in the error red ($(status_pixels accepted) red pixels)" test "$(status_pixels accepted)" -lt 5
check "... replacing the refusal's" statuses_differ refused accepted
check "the emptied box shows no text ($(message_pixels accepted) pixels)" test "$(message_pixels accepted)" -lt 20

# ---------------------------------------------------------------- 6. accepted without a message
echo "== accepting reply without a message"
third="Obrigado pela ajuda, sem detalhes."
xdotool mousemove "$(gui_sx 700)" "$(gui_sy 630)" click 1
type_into 700 630 "$third"
check "the message box holds the third text" text_is message "$third"
gui_click_design 688 686
check "the third request arrives" wait_for 10 requests_are 3
check "the delivered message empties the box" wait_for 10 text_is message ""
sleep 1
shot delivered
check "a status line is shown ($(status_light_pixels delivered) light pixels)" \
  test "$(status_light_pixels delivered)" -gt 40
check "... as a success, not in the error red ($(status_pixels delivered) red pixels)" \
  test "$(status_pixels delivered)" -lt 5
check "... and not the acceptance's message" statuses_differ accepted delivered

# What the server received, byte for byte where it matters.
python3 - "$run/record.jsonl" "$contact" "$message" "$message$more" "$third" <<'EOF' || failures=$((failures + 1))
import base64, json, sys
record, contact, *messages = sys.argv[1:]
with open(record, encoding="utf-8") as f:
    requests = [json.loads(line) for line in f]
failures = []
if len(requests) != len(messages):
    failures.append("%d requests recorded, %d sent" % (len(requests), len(messages)))
for request, message in zip(requests, messages):
    body = base64.b64decode(request["body"])
    headers = {name.lower(): value for name, value in request["headers"]}
    expected = ('{"origem":"launcher","versao":0,"contato":"%s","mensagem":"%s"}' % (contact, message)).encode("utf-8")
    for what, good in (("method " + request["method"], request["method"] == "POST"),
                       ("path " + request["path"], request["path"] == "/v1/support/message"),
                       ("host %r" % headers.get("host"), headers.get("host") == "localhost"),
                       ("content type %r" % headers.get("content-type"), headers.get("content-type") == "application/json"),
                       ("body %r, expected %r" % (body, expected), body == expected)):
        if not good:
            failures.append(what)
    document = json.loads(body)
    print("   server received: origem=%s contato=%s mensagem=%s" % (document["origem"], document["contato"], document["mensagem"]))
for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
EOF

check "the planted DLLs never ran" test -z "$(ls "$game" | grep -i '\.loaded$')"

# ---------------------------------------------------------------- 7. no server, no WinHTTP
echo "== connection failures"
kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null
server_pid=""
unreachable="Teste sem servidor."
type_into 700 630 "$unreachable"
gui_click_design 688 686
failure_shown() {
  shot unreachable
  status_crop delivered; status_crop unreachable
  [ "$(compare -metric AE "$run/status-delivered.png" "$run/status-unreachable.png" null: 2>&1 | cut -d' ' -f1)" -gt 50 ] 2>/dev/null
}
check "with the server gone the status line changes" wait_for 30 failure_shown
check "... to an error in red ($(status_pixels unreachable) red pixels)" test "$(status_pixels unreachable)" -gt 40
check "... and the message stays in its box" text_is message "$unreachable"

close_launcher

# The same message again, from a launcher that finds no winhttp.dll at all: the same text as
# for an unreachable server, and no crash.
(cd "$game" && WINEDLLOVERRIDES="winhttp=;gdiplus=n,b" exec wine "ORV Kelvane.exe") >>"$work/launcher.log" 2>&1 &
launcher_pid=$!
check "without winhttp.dll the launcher opens its window" probe wait 30
sleep 2
gui_click_design 118 525  # sidebar: SUPORTE
type_into 500 560 "$unreachable"
check "the message box holds the message" text_is message "$unreachable"
gui_click_design 688 686
same_failure() {
  shot no-winhttp
  status_crop no-winhttp
  [ "$(compare -metric AE "$run/status-unreachable.png" "$run/status-no-winhttp.png" null: 2>&1 | cut -d' ' -f1)" -lt 10 ] 2>/dev/null
}
check "without winhttp.dll the status line shows the connection-failure text" wait_for 10 same_failure
check "... the message stays in its box" text_is message "$unreachable"
check "... and the window is still there" probe wait 1
check "the planted DLLs never ran" test -z "$(ls "$game" | grep -i '\.loaded$')"
close_launcher

echo "screenshots: $shots"
if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "support form under wine: all checks passed"
