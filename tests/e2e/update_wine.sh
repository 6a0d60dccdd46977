#!/usr/bin/env bash
# The update engine as Windows runs it: orv-update.exe under wine updates a game folder
# from nginx. Checks the Windows-only behaviour: a game folder named with letters outside
# the ANSI code page ("Łódź"), given on the command line; a game file held open without
# write sharing stops the run before any download; the running executable is replaced
# through its ".orvold" side name; a file turns into a folder and back; a dropped file
# held open without delete sharing is named and deleted by a later run; a rename that
# changes only case keeps the one file both names stand for; a read-only dropped file is
# deleted at once; two runs on one folder do not meet; and a run killed while downloading
# is resumed from what it staged, laid out flat as an older launcher did.
set -euo pipefail
# Folder names in UTF-8 reach wine intact only under a UTF-8 locale.
export LC_ALL=C.UTF-8
updater=$1 holder=$2 publisher=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# The Windows build makes it (native_publisher): missing, the build is broken.
[ -x "$publisher" ] || { echo "FAIL: native orv-publish not built ($publisher); build the windows preset"; exit 1; }
source "$root/scripts/lib/nginx.sh"
wine_run() { "$root/scripts/wine-run.sh" "$@"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-update-wine.XXXXXX")
slow_pid="" waiting_pid=""
cleanup() {
  for pid in $slow_pid $waiting_pid; do kill -9 "$pid" 2>/dev/null || true; done
  touch "$work/stop" 2>/dev/null || true
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

key_hex=$("$publisher" keygen --out "$work/key.pem" | grep -oE '\b[0-9a-f]{64}\b' | tail -n1)
src="$work/source" game="$work/Łódź/ORV" tree="$work/tree"
mkdir -p "$src/data" "$game"
head -c 300000 /dev/urandom > "$src/otclient_dx.exe"
head -c 2000000 /dev/urandom > "$src/data/things.dat"
printf 'print("orv")\n' > "$src/init.lua"
cp "$updater" "$src/orv-update.exe"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 1 --out "$tree" >/dev/null
nginx_start "$tree"

# The updater runs from inside the game folder, as the launcher does.
cp "$updater" "$game/orv-update.exe"
update() { (cd "$game" && wine_run "$game/orv-update.exe" --url "$NGINX_URL" --key "$key_hex" "$@" .); }

# The first run is given the folder as Windows names it, from outside it.
game_win=$(wine_run winepath -w "$game" 2>/dev/null | tr -d '\r')
case "$game_win" in *'\Łódź\ORV') ;; *) fail "winepath gave '$game_win'" ;; esac
out=$(cd "$work" && wine_run "$game/orv-update.exe" --url "$NGINX_URL" --key "$key_hex" "$game_win" 2>&1) ||
  fail "first install into $game_win: $out"
echo "$out" | grep -q "updated to version 1" || fail "first install said: $out"
cmp -s "$src/data/things.dat" "$game/data/things.dat" || fail "things.dat differs after install"
[ -f "$game/launcher-data/state.txt" ] || fail "no state file"

# A folder with nothing of the release in it (the one above held the updater) is installed
# from the release's packs alone: range requests, no object.
fresh="$work/fresh"
mkdir -p "$fresh"
requests_before=$(wc -l < "$NGINX_PREFIX/logs/access.log")
out=$(cd "$fresh" && wine_run "$game/orv-update.exe" --url "$NGINX_URL" --key "$key_hex" . 2>&1) ||
  fail "install from packs: $out"
for f in otclient_dx.exe data/things.dat init.lua orv-update.exe; do
  cmp -s "$src/$f" "$fresh/$f" || fail "$f differs after the install from packs"
done
served=$(tail -n +"$((requests_before + 1))" "$NGINX_PREFIX/logs/access.log" | awk '{print $5}')
echo "$served" | grep -qE '^/packs/[0-9a-f]{2}/' || fail "the install from packs asked for no pack: $served"
if echo "$served" | grep -q '^/objects/'; then fail "the install from packs asked for objects: $served"; fi
rm -rf "$fresh"

# Version 2 changes the client and the updater itself.
head -c 300000 /dev/urandom > "$src/otclient_dx.exe"
{ cat "$updater"; printf 'release 2'; } > "$src/orv-update.exe"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 2 --out "$tree" >/dev/null

# The game is running: its executable is open with read sharing only.
wine_run "$holder" "$game/otclient_dx.exe" "$work/held" "$work/stop" &
holder_pid=$!
for _ in $(seq 1 100); do [ -f "$work/held" ] && break; sleep 0.1; done
[ -f "$work/held" ] || fail "the holder did not open the file"
requests_before=$(wc -l < "$NGINX_PREFIX/logs/access.log")
set +e
out=$(update 2>&1); code=$?
set -e
[ "$code" = 1 ] || fail "expected failure while the game runs, got $code: $out"
echo "$out" | grep -qF "O jogo esta aberto. Feche o ORV Kelvane para atualizar (otclient_dx.exe esta em uso)." ||
  fail "wrong message: $out"
if tail -n +"$((requests_before + 1))" "$NGINX_PREFIX/logs/access.log" | grep -q ' /objects/'; then
  fail "objects were downloaded although a file was in use"
fi
touch "$work/stop"; wait "$holder_pid" || true

requests_before=$(wc -l < "$NGINX_PREFIX/logs/access.log")
out=$(update 2>&1) || fail "update after the game closed: $out"
echo "$out" | grep -q "updated to version 2" || fail "second update said: $out"
# The updater's last chunk grew by a few bytes: it comes as a delta against the old one.
tail -n +"$((requests_before + 1))" "$NGINX_PREFIX/logs/access.log" | grep -qE ' 200 [0-9]+ /deltas/[0-9a-f]{2}/' ||
  fail "no delta was downloaded for the updater"
echo "$out" | grep -q "own executable replaced" || fail "the updater was not reported as replaced: $out"
cmp -s "$src/orv-update.exe" "$game/orv-update.exe" || fail "new updater not in place"
cmp -s "$updater" "$game/orv-update.exe.orvold" || fail "old updater not kept as .orvold"
cmp -s "$src/otclient_dx.exe" "$game/otclient_dx.exe" || fail "client not updated"
[ -z "$(find "$game" -name '*.orvnew' -o -name '*.part')" ] || fail "leftover staging files"

# Version 3 through mirrors (the first one down), planned first, under a bandwidth limit.
head -c 1000000 /dev/urandom > "$src/data/things.dat"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 3 --out "$tree" >/dev/null
mirrored() { (cd "$game" && wine_run "$game/orv-update.exe" --url http://127.0.0.1:1/ --url "$NGINX_URL" --key "$key_hex" "$@" .); }
state_before=$(cat "$game/launcher-data/state.txt")
listing_before=$(cd "$game" && find . -printf '%p %s %T@\n' | sort)
out=$(mirrored --plan --json 2>&1 | tr -d '\r') || fail "plan: $out"
echo "$out" | grep -qF '{"schema":2,"ok":true,"fromVersion":2,"toVersion":3,"upToDate":false,"firstInstall":false,"rebuild":["data/things.dat"],"delete":[]' ||
  fail "plan said: $out"
[ "$(cd "$game" && find . -printf '%p %s %T@\n' | sort)" = "$listing_before" ] || fail "the plan changed the game folder"
[ "$(cat "$game/launcher-data/state.txt")" = "$state_before" ] || fail "the plan wrote the state"
out=$(mirrored --limit-rate 4M 2>&1) || fail "update through the mirror: $out"
echo "$out" | grep -q "updated to version 3" || fail "mirror update said: $out"
cmp -s "$src/data/things.dat" "$game/data/things.dat" || fail "things.dat not updated through the mirror"

# A pointer re-signed with an expiry: refused once it has passed, accepted before.
resign() {
  python3 - "$tree/latest" "$work/region" "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data[:data.rfind(b'\nsig ') + 1] + b'expires ' + sys.argv[3].encode() + b'\n')
PY
  openssl pkeyutl -sign -rawin -inkey "$work/key.pem" -in "$work/region" -out "$work/sig"
  { cat "$work/region"; printf 'sig %s\n' "$(od -An -v -tx1 "$work/sig" | tr -d ' \n')"; } > "$tree/latest"
}
resign 86400
state_before=$(cat "$game/launcher-data/state.txt")
set +e
out=$(update 2>&1); code=$?
set -e
[ "$code" = 1 ] || fail "an expired pointer was not refused ($code): $out"
echo "$out" | grep -qF "latest expirado em 1970-01-02" || fail "expired pointer said: $out"
[ "$(cat "$game/launcher-data/state.txt")" = "$state_before" ] || fail "the refused run wrote the state"
resign 4102444800
out=$(update 2>&1) || fail "a pointer expiring in 2100 was refused: $out"
echo "$out" | grep -q "up to date: version 3" || fail "fresh pointer said: $out"

# Version 4 turns data/things.dat into a folder and drops init.lua, which is held open
# without delete sharing: the run succeeds, names the file it could not delete, and the
# next run deletes it. Version 5 turns the folder back into a file.
rm "$src/data/things.dat" "$src/init.lua"
mkdir -p "$src/data/things.dat/parts"
head -c 300000 /dev/urandom > "$src/data/things.dat/a.bin"
head -c 200000 /dev/urandom > "$src/data/things.dat/parts/b.bin"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 4 --out "$tree" --allow-drop >/dev/null
rm -f "$work/held" "$work/stop"
wine_run "$holder" "$game/init.lua" "$work/held" "$work/stop" &
holder_pid=$!
for _ in $(seq 1 100); do [ -f "$work/held" ] && break; sleep 0.1; done
[ -f "$work/held" ] || fail "the holder did not open init.lua"
out=$(update 2>&1 | tr -d '\r') || fail "update into a folder: $out"
echo "$out" | grep -q "updated to version 4: 2 file(s) updated, 1 deleted" || fail "folder update said: $out"
echo "$out" | grep -qF "could not delete init.lua; the next run tries again" || fail "the undeleted file was not named: $out"
cmp -s "$src/data/things.dat/a.bin" "$game/data/things.dat/a.bin" || fail "data/things.dat/a.bin not in place"
cmp -s "$src/data/things.dat/parts/b.bin" "$game/data/things.dat/parts/b.bin" || fail "data/things.dat/parts/b.bin not in place"
[ -f "$game/init.lua" ] || fail "init.lua went although it was held open"
touch "$work/stop"; wait "$holder_pid" || true
out=$(update 2>&1 | tr -d '\r') || fail "update after init.lua was let go: $out"
echo "$out" | grep -q "updated to version 4: 0 file(s) updated, 1 deleted" || fail "retried deletion said: $out"
[ ! -e "$game/init.lua" ] || fail "init.lua is still there"

rm -r "$src/data/things.dat"
head -c 400000 /dev/urandom > "$src/data/things.dat"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 5 --out "$tree" --allow-drop >/dev/null
out=$(update 2>&1 | tr -d '\r') || fail "update back into a file: $out"
echo "$out" | grep -q "updated to version 5: 1 file(s) updated, 2 deleted" || fail "file update said: $out"
cmp -s "$src/data/things.dat" "$game/data/things.dat" || fail "data/things.dat is not the file again"
[ -z "$(find "$game" -name '*.orvnew' -o -name '*.part')" ] || fail "leftover staging files"

# Version 6 renames only in case: the folder "data" (its file changed too) and the client
# (same bytes). Windows takes both names for one file, the one just put in place: deleting
# the old name would delete it. Exactly one file stays for each, with the new content.
mv "$src/data" "$src/Data"
head -c 400000 /dev/urandom > "$src/Data/things.dat"
mv "$src/otclient_dx.exe" "$src/OTCLIENT_DX.exe"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 6 --out "$tree" >/dev/null
one_file() { # NAME SOURCE: exactly one file of that name ignoring case, holding SOURCE's bytes
  local found
  found=$(find "$game" -ipath "$game/$1" -type f)
  [ "$(printf '%s' "$found" | grep -c .)" = 1 ] || fail "not exactly one $1 after the case-only rename: ${found:-none}"
  cmp -s "$2" "$found" || fail "$1 does not hold the new release's bytes"
}
for pass in renaming next; do
  out=$(update 2>&1 | tr -d '\r') || fail "the $pass run after the case-only rename: $out"
  case $pass in
    renaming) echo "$out" | grep -q "updated to version 6" || fail "case-only rename said: $out" ;;
    next) echo "$out" | grep -q "up to date: version 6" || fail "the run after the case-only rename said: $out" ;;
  esac
  one_file data/things.dat "$src/Data/things.dat"
  one_file otclient_dx.exe "$src/OTCLIENT_DX.exe"
done

# Version 7 adds a large file and drops data/things.dat, which the player made read-only:
# it is deleted like any other dropped file. Two runs meet on the folder: while one is
# downloading (slowly, under a rate limit), a second says so at once and changes nothing;
# a third, asked to wait, goes on once the first is killed and completes the release.
rm "$src/Data/things.dat"
head -c 2500000 /dev/urandom > "$src/big.bin"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 7 --out "$tree" --allow-drop >/dev/null
dropped=$(find "$game" -ipath "$game/data/things.dat" -type f)
chmod a-w "$dropped"
(cd "$game" && exec "$root/scripts/wine-run.sh" "$game/orv-update.exe" --threads 1 --limit-rate 300K \
  --url "$NGINX_URL" --key "$key_hex" .) >"$work/slow.log" 2>&1 &
slow_pid=$!
for _ in $(seq 1 300); do [ -n "$(ls "$game/launcher-data/tmp")" ] && break; sleep 0.1; done
[ -n "$(ls "$game/launcher-data/tmp")" ] || fail "the slow run did not start downloading: $(cat "$work/slow.log")"
game_files() { find "$game" -path "$game/launcher-data/tmp" -prune -o -printf '%p %s %T@\n' | sort; }
listing_before=$(game_files)
set +e
out=$(update 2>&1); code=$?
set -e
out=$(printf '%s' "$out" | tr -d '\r')
[ "$code" = 1 ] || fail "a second run on the folder was not refused ($code): $out"
[ "$out" = "orv-update: Outra atualizacao esta em andamento nesta pasta." ] || fail "the second run said: $out"
[ "$(game_files)" = "$listing_before" ] || fail "the refused run changed the game folder"
(cd "$game" && exec "$root/scripts/wine-run.sh" "$game/orv-update.exe" --wait --url "$NGINX_URL" --key "$key_hex" .) \
  >"$work/waiting.log" 2>&1 &
waiting_pid=$!
sleep 3
kill -0 "$waiting_pid" 2>/dev/null || fail "the waiting run ended while the folder was held: $(cat "$work/waiting.log")"
kill -0 "$slow_pid" 2>/dev/null || fail "the slow run ended early: $(cat "$work/slow.log")"
kill -9 "$slow_pid"
wait "$slow_pid" 2>/dev/null || true
wait "$waiting_pid" || fail "the waiting run failed after the holder was killed: $(cat "$work/waiting.log")"
slow_pid="" waiting_pid=""
tr -d '\r' < "$work/waiting.log" | grep -q "updated to version 7: 1 file(s) updated, 1 deleted" ||
  fail "the waiting run said: $(cat "$work/waiting.log")"
cmp -s "$src/big.bin" "$game/big.bin" || fail "big.bin not in place"
[ ! -e "$dropped" ] || fail "the read-only dropped file is still there"
# Version 8 adds a larger file. A run killed while downloading leaves its staged chunks in
# the staging subfolders; laid out flat as an older launcher staged them (a self-update in
# between), one of them cut short as by a kill mid-write, the next run reuses the others,
# fetches the damaged one again and completes the release.
# Without packs: what a pack brings goes to the builds in memory, and this case is about
# chunks staged one file each.
head -c 6000000 /dev/urandom > "$src/bigger.bin"
"$publisher" release --no-packs --key "$work/key.pem" --game "$src" --version 8 --out "$tree" >/dev/null
(cd "$game" && exec "$root/scripts/wine-run.sh" "$game/orv-update.exe" --threads 1 --limit-rate 500K \
  --url "$NGINX_URL" --key "$key_hex" .) >"$work/killed.log" 2>&1 &
slow_pid=$!
staged() { find "$game/launcher-data/tmp" -mindepth 2 -type f -regextype egrep -regex '.*/[0-9a-f]{64}' | sort; }
for _ in $(seq 1 300); do [ "$(staged | wc -l)" -ge 3 ] && break; sleep 0.1; done
kill -9 "$slow_pid"
wait "$slow_pid" 2>/dev/null || true
slow_pid=""
mapfile -t chunks < <(staged)
[ "${#chunks[@]}" -ge 3 ] || fail "the killed run staged ${#chunks[@]} chunk(s): $(cat "$work/killed.log")"
for chunk in "${chunks[@]}"; do mv "$chunk" "$game/launcher-data/tmp/"; done
find "$game/launcher-data/tmp" -mindepth 1 -type d -empty -delete
damaged=$(basename "${chunks[0]}")
truncate -s 100 "$game/launcher-data/tmp/$damaged"
requests_before=$(nginx_requests | wc -l)
out=$(update 2>&1) || fail "the run after the kill failed: $out"
echo "$out" | grep -q "updated to version 8" || fail "the run after the kill said: $out"
cmp -s "$src/bigger.bin" "$game/bigger.bin" || fail "bigger.bin not in place"
fetched=$(nginx_requests | tail -n +"$((requests_before + 1))")
for chunk in "${chunks[@]}"; do
  name=$(basename "$chunk")
  count=$(printf '%s\n' "$fetched" | grep -c "/objects/${name:0:2}/$name" || true)
  if [ "$name" = "$damaged" ]; then
    [ "$count" = 1 ] || fail "the chunk cut short was fetched $count time(s)"
  else
    [ "$count" = 0 ] || fail "staged chunk $name was fetched again"
  fi
done
[ -z "$(ls -A "$game/launcher-data/tmp")" ] || fail "the staging folder is not empty: $(ls -A "$game/launcher-data/tmp")"


# Patch day: version 9 is staged; the updater preloads it while the folder is at 8,
# without touching a game file; once promoted, the update fetches only the pointer and
# the manifest.
head -c 700000 /dev/urandom > "$src/patch.bin"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 9 --out "$tree" --stage >/dev/null
outside_private() { find "$game" -path "$game/launcher-data" -prune -o -printf '%p %s %T@\n' | sort; }
listing_before=$(outside_private)
out=$(update --preload 2>&1 | tr -d '\r') || fail "preload: $out"
echo "$out" | grep -q "up to date: version 8" || fail "the preload's update said: $out"
echo "$out" | grep -q "preloaded version 9" || fail "preload said: $out"
[ "$(outside_private)" = "$listing_before" ] || fail "the preload changed the game files"
[ -n "$(find "$game/launcher-data/tmp" -type f)" ] || fail "the preload staged nothing"
out=$(update 2>&1 | tr -d '\r') || fail "a run between preload and promote: $out"
echo "$out" | grep -q "up to date: version 8" || fail "the run before promote said: $out"
"$publisher" promote --tree "$tree" --key "$work/key.pem" >/dev/null || fail "promote failed"
requests_before=$(wc -l < "$NGINX_PREFIX/logs/access.log")
out=$(update 2>&1 | tr -d '\r') || fail "update to the preloaded release: $out"
echo "$out" | grep -q "updated to version 9" || fail "update to 9 said: $out"
cmp -s "$src/patch.bin" "$game/patch.bin" || fail "patch.bin not in place"
sleep 0.5
asked=$(tail -n +"$((requests_before + 1))" "$NGINX_PREFIX/logs/access.log" | awk '{print $5}' | sed 's,/[0-9a-f]\{64\}$,/D,' | tr '\n' ' ')
[ "$asked" = "/latest /manifests/D " ] || fail "the update to the preloaded release asked for: $asked"
[ -z "$(find "$game/launcher-data/tmp" -type f)" ] || fail "staged chunks left after the update"
# Channels: version 10 goes to beta only; the folder follows beta (--channel), then the
# default channel again, whose 9 is older and taken all the same, once: the switch is the
# player's own. A server serving the beta pointer as latest is refused, the folder as it was.
head -c 300000 /dev/urandom > "$src/beta.bin"
"$publisher" release --pack-level 3 --key "$work/key.pem" --game "$src" --version 10 --out "$tree" --channel beta >/dev/null
out=$(update --channel beta 2>&1 | tr -d '\r') || fail "update to the beta channel: $out"
echo "$out" | grep -q "updated to version 10" || fail "the beta update said: $out"
cmp -s "$src/beta.bin" "$game/beta.bin" || fail "beta.bin not in place"
grep -qx "channel beta" "$game/launcher-data/state.txt" || fail "the state does not follow beta: $(cat "$game/launcher-data/state.txt")"
out=$(update 2>&1 | tr -d '\r') || fail "back to the default channel: $out"
echo "$out" | grep -q "updated to version 9" || fail "the switch back said: $out"
[ ! -e "$game/beta.bin" ] || fail "beta.bin stayed after the switch back"
grep -qx "channelmax beta 10" "$game/launcher-data/state.txt" || fail "beta's maximum was not kept"
cp "$tree/latest" "$work/latest.default"
cp "$tree/channels/beta/latest" "$tree/latest"
state_before=$(cat "$game/launcher-data/state.txt")
set +e
out=$(update 2>&1); code=$?
set -e
cp "$work/latest.default" "$tree/latest"
[ "$code" = 1 ] || fail "the beta pointer served as latest was not refused ($code): $out"
echo "$out" | grep -qF 'O servidor ofereceu o canal "beta" no lugar do canal padrão. Atualização recusada.' ||
  fail "the swapped pointer said: $out"
[ "$(cat "$game/launcher-data/state.txt")" = "$state_before" ] || fail "the refused run wrote the state"
echo "update under wine: all checks passed"
