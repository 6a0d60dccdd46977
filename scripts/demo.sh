#!/usr/bin/env bash
# The demo: publishes a generated game as a signed release, serves it with nginx on
# 127.0.0.1, installs it into an empty game folder with orv-update, publishes a second
# version with files changed, added and removed (one program rebuilt, which the release's
# binary deltas bring down to a few KiB), plans the update (orv-update --plan),
# updates to it and shows what was downloaded and what was reused, verifies the served
# release, and rolls back: version 1's content goes out again as version 3 and the game
# folder returns to it. Then release day as an operator runs it: a dry run, a prune with
# its grace, and orv-publish push to a second folder served by a second nginx (the CDN's
# origin), from which a fresh game folder installs; and a patch day: version 4 is staged,
# preloaded by the player (orv-update --preload), promoted, and the update to it fetches
# only the pointer and the manifest.
#
#   scripts/demo.sh [--keep] [--skip-setup] [--mb N] [--gui]
#
#   --keep         keep the demo folder (sources, release tree, game folder) afterwards
#   --skip-setup   do not run scripts/setup-deps.sh first (dependencies already there)
#   --mb N         size of the generated game in MiB (default 300)
#   --gui          then show the release in the launcher's own window under wine: a
#                  launcher built with the demo's key and server updates a fresh game
#                  folder, on $DISPLAY when set (close the window to end), else under Xvfb
#                  with screenshots during and after the update (scripts/demo-gui.sh)
#
# Everything happens in one temporary folder (the signing key too), removed at the end
# unless --keep is given. Nothing is written into the repository except build/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"

keep=0 setup=1 mb=300 gui=0
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --skip-setup) setup=0 ;;
    --mb) shift; mb=${1:?--mb needs a number} ;;
    --gui) gui=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case $mb in ''|*[!0-9]*) echo "demo.sh: --mb takes a number of MiB" >&2; exit 2 ;; esac
[ "$mb" -ge 40 ] || { echo "demo.sh: --mb must be at least 40" >&2; exit 2; }

# ---------------------------------------------------------------- presentation
if [ -t 1 ]; then
  B=$'\e[1m' D=$'\e[2m' G=$'\e[32m' C=$'\e[36m' R=$'\e[31m' N=$'\e[0m'
else
  B="" D="" G="" C="" R="" N=""
fi
step_no=0
step() { step_no=$((step_no + 1)); printf '\n%s%s== %d. %s%s\n' "$B" "$C" "$step_no" "$*" "$N"; }
info() { printf '   %s\n' "$*"; }
good() { printf '   %s%s%s\n' "$G" "$*" "$N"; }
fail() { printf '\n%sdemo failed: %s%s\n' "$R" "$*" "$N" >&2; exit 1; }
quiet() {  # runs a command, shows its output only when it fails
  local out
  if ! out=$("$@" 2>&1); then printf '%s\n' "$out" >&2; return 1; fi
}
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
mib() { awk -v n="$1" 'BEGIN { printf "%.1f MiB", n / 1048576 }'; }
folder_bytes() { find "$1" -type f -not -path '*/launcher-data/*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
folder_files() { find "$1" -type f -not -path '*/launcher-data/*' | wc -l; }
# The same files with the same content; folders that only held dropped files may stay
# behind as empty folders, as the launcher leaves them.
same_files() {  # A B
  local list
  list=$(cd "$1" && find . -type f -not -path './launcher-data/*' | sort)
  [ "$list" = "$(cd "$2" && find . -type f -not -path './launcher-data/*' | sort)" ] || return 1
  while IFS= read -r f; do cmp -s "$1/$f" "$2/$f" || return 1; done <<<"$list"
}

# ---------------------------------------------------------------- work folder
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-demo.XXXXXX")
cleanup() {
  local status=$?
  nginx_stop
  NGINX_PREFIX=${CDN_PREFIX:-} nginx_stop
  if [ "$keep" = 1 ]; then
    printf '\n%sdemo folder kept: %s%s\n' "$D" "$WORK" "$N"
  else
    rm -rf "$WORK"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

SOURCE=$WORK/game-source   # what the game team publishes
TREE=$WORK/release-tree    # what the update server serves
GAME="$WORK/player/ORV Kelvane"   # a player's game folder
KEYS=$WORK/keys
mkdir -p "$KEYS" "$(dirname "$GAME")"
chmod 700 "$KEYS"

printf '%sORV Kelvane update demo%s  %s(work folder %s)%s\n' "$B" "$N" "$D" "$WORK" "$N"

# ---------------------------------------------------------------- 1. set-up and build
if [ "$setup" = 1 ]; then
  step "Dependencies (scripts/setup-deps.sh)"
  bash "$ROOT/scripts/setup-deps.sh" 2>&1 | sed 's/^/   /'
fi

step "Build orv-publish and orv-update (linux preset)"
t0=$(now)
(cd "$ROOT" && quiet cmake --preset linux) || fail "cmake configure failed"
(cd "$ROOT" && quiet cmake --build --preset linux -j"${ORV_JOBS:-$(nproc)}" --target orv_publish orv_update_cli) \
  || fail "build failed"
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
UPDATE=$ROOT/build/linux/tools/update_cli/orv-update
[ -x "$PUBLISH" ] || PUBLISH=$(find "$ROOT/build/linux" -name orv-publish -type f -perm -u+x | head -n1)
[ -x "$UPDATE" ] || UPDATE=$(find "$ROOT/build/linux" -name orv-update -type f -perm -u+x | head -n1)
[ -x "$PUBLISH" ] && [ -x "$UPDATE" ] || fail "the built tools were not found"
good "built in $(seconds "$t0" "$(now)") s"

# ---------------------------------------------------------------- 2. a game and a key
step "Generate a sample game folder (${mb} MiB)"
python3 "$ROOT/scripts/lib/make_game.py" demo "$SOURCE" --mb "$mb" --seed 1
info "$(folder_files "$SOURCE") files, $(mib "$(folder_bytes "$SOURCE")"): init.lua, otclient_dx.exe, otclient_gl.exe,"
info "data/sprites, data/music, data/maps, data/things, modules/*"

step "Generate a signing key (orv-publish keygen)"
PUBKEY=$("$PUBLISH" keygen --out "$KEYS/release.pem" 2>/dev/null) || fail "keygen failed"
info "private key: $KEYS/release.pem (mode $(stat -c %a "$KEYS/release.pem"), removed with the demo folder)"
info "public key:  $PUBKEY"
info "${D}a launcher built with -DORV_PUBLIC_KEYS=\"$PUBKEY;...\" trusts this key$N"

publish() {  # VERSION
  local t
  t=$(now)
  "$PUBLISH" release --key "$KEYS/release.pem" --game "$SOURCE" --version "$1" --out "$TREE" \
    --run dx=otclient_dx.exe --run gl=otclient_gl.exe 2>/dev/null | sed 's/^/   /' || fail "publishing version $1 failed"
  good "published in $(seconds "$t" "$(now)") s; the tree now holds $(find "$TREE/objects" -type f | wc -l) objects," \
       "$(mib "$(du -sb "$TREE" | cut -f1)")"
}

step "Publish version 1 (orv-publish release)"
publish 1

# ---------------------------------------------------------------- 3. serve it
step "Serve the release tree with nginx on 127.0.0.1"
nginx_start "$TREE" || fail "nginx did not start"
LOG=$NGINX_PREFIX/logs/access.log
good "$NGINX_URL  (latest, manifests/, objects/ as plain static files)"

log_mark() { wc -l < "$LOG"; }
# Requests served since a mark: "requests connections object-requests object-bytes other-bytes".
log_since() {
  sleep 0.3  # nginx writes a record just after its response
  tail -n +"$(($1 + 1))" "$LOG" | awk '
    { n++; conn[$1] = 1
      if ($5 ~ /^\/objects\//) { o++; ob += $4 }
      else if ($5 ~ /^\/deltas\/..\//) { d++; db += $4 }
      else if ($5 ~ /^\/deltas\//) { x++; xb += $4 }
      else { other += $4 } }
    END { printf "%d %d %d %d %d %d %d %d %d\n", n, length(conn), o, ob, other, d, db, x, xb }'
}
# One update with orv-update; prints its summary and what nginx served for it.
update() {  # TITLE
  local mark t out
  mark=$(log_mark)
  t=$(now)
  # The progress bar goes to the terminal (stderr); the summary line is kept.
  out=$("$UPDATE" --url "$NGINX_URL" --key "$PUBKEY" "$GAME") || fail "orv-update failed"
  local took
  took=$(seconds "$t" "$(now)")
  info "orv-update: $out"
  read -r requests connections objects objectBytes otherBytes deltas deltaBytes indexes indexBytes \
    < <(log_since "$mark")
  info "nginx:      $requests requests on $connections connection(s): $objects objects, $(mib "$objectBytes");" \
       "latest and manifest $otherBytes bytes"
  [ "$deltas" = 0 ] && [ "$indexes" = 0 ] ||
    info "            $deltas deltas, $deltaBytes bytes; $indexes delta index(es), $indexBytes bytes"
  LAST_DELTAS=$deltas
  LAST_DELTA_BYTES=$((deltaBytes + indexBytes))
  good "$1 in $took s"
  LAST_OBJECT_BYTES=$objectBytes
  LAST_OTHER_BYTES=$otherBytes
  LAST_OBJECTS=$objects
  LAST_SUMMARY=$out
}

# ---------------------------------------------------------------- 4. first install
step "Install version 1 into an empty game folder (orv-update)"
mkdir -p "$GAME"
update "installed"
diff -r -x launcher-data "$SOURCE" "$GAME" >/dev/null || fail "the game folder differs from the release"
good "the game folder holds exactly the published files ($(folder_files "$GAME") files, $(mib "$(folder_bytes "$GAME")"))"

step "Run again: nothing to do"
update "up to date"

# ---------------------------------------------------------------- 5. the next version
# Kept aside, to show at the end that a rollback brings exactly these files back.
VERSION1=$WORK/version-1
cp -a --reflink=auto "$SOURCE" "$VERSION1"

step "Make version 2: files changed, added and removed"
python3 "$ROOT/scripts/lib/make_game.py" next "$SOURCE" --seed 2

step "Publish version 2"
publish 2

step "What the deltas save (orv-publish diff 1 2)"
info "${D}version 2 rebuilt otclient_gl.exe: a few bytes differ all over it, so nearly all of its chunks"
info "are new; release made a binary delta of them against version 1's copy, which players already hold$N"
delta_diff=$("$PUBLISH" diff --tree "$TREE" 1 2) || fail "orv-publish diff failed"
without=$(sed -n 's/^a player on 1 .* objects*, \([0-9]*\) bytes (.*/\1/p' <<<"$delta_diff")
with=$(sed -n 's/^with the deltas of 2 against 1: \([0-9]*\) bytes.*/\1/p' <<<"$delta_diff")
[ -n "$without" ] && [ -n "$with" ] || fail "orv-publish diff shows no deltas of 2 against 1"
grep -E '^(a player on|with the deltas)' <<<"$delta_diff" | sed 's/^/   /'
good "with deltas a player on version 1 downloads $(mib "$with") instead of $(mib "$without"):" \
     "$(mib $((without - with))) saved"

step "Plan the update to version 2 first (orv-update --plan: reports, writes nothing)"
state_sum=$(cat "$GAME/launcher-data/state.txt" | md5sum)
plan=$("$UPDATE" --plan --url "$NGINX_URL" --key "$PUBKEY" "$GAME") || fail "orv-update --plan failed"
# Five paths of each list are enough to see what it means.
awk '/^  / { if (++listed <= 5) print "   " $0; else if (listed == 6) print "     ..."; next }
     { listed = 0; print "   " $0 }' <<<"$plan"
[ "$(cat "$GAME/launcher-data/state.txt" | md5sum)" = "$state_sum" ] || fail "the plan wrote the state"
planned_objects=$(sed -n 's/^download: \([0-9]*\) object(s).*/\1/p' <<<"$plan")
planned_wire=$(sed -n 's/^on the wire in all: \([0-9]*\) bytes.*/\1/p' <<<"$plan")
good "planned; the game folder and the launcher's state are untouched"

step "Update the game folder to version 2"
update "updated"
# The plan counts a delta as one download, in place of the objects it rebuilds.
fetched=$((LAST_OBJECTS + LAST_DELTAS))
[ "$fetched" = "$planned_objects" ] || fail "the plan said $planned_objects downloads, the update fetched $fetched"
info "the plan's $planned_objects downloads are exactly the objects and deltas the update fetched"
served_wire=$((LAST_OBJECT_BYTES + LAST_OTHER_BYTES + LAST_DELTA_BYTES))
[ "$planned_wire" = "$served_wire" ] || fail "the plan said $planned_wire bytes on the wire, nginx served $served_wire"
info "and its $(mib "$planned_wire") on the wire (objects and deltas as served, pointer, manifest, delta index)" \
     "are what nginx sent"
diff -r -x launcher-data "$SOURCE" "$GAME" >/dev/null || fail "the game folder differs from version 2"
release_bytes=$(folder_bytes "$SOURCE")
release_files=$(folder_files "$SOURCE")
compressed_release=$(du -sb "$TREE/objects" | cut -f1)
rebuilt=$(sed -n 's/.*: \([0-9]*\) file(s) updated.*/\1/p' <<<"$LAST_SUMMARY")
reused=$(sed -n 's/.*, \([0-9.]*\) MB reused.*/\1/p' <<<"$LAST_SUMMARY")
info "version 2: $release_files files, $(mib "$release_bytes")"
info "rebuilt:   $rebuilt files; the other $((release_files - rebuilt)) were left untouched"
info "fetched:   $(mib "$LAST_OBJECT_BYTES") of objects," \
     "$(awk -v a="$LAST_OBJECT_BYTES" -v b="$release_bytes" 'BEGIN { printf "%.1f", 100 * a / b }')% of the release"
info "reused:    ${reused} MiB of the rebuilt files' content, read from their old versions on disk"
if [ "${LAST_DELTA_BYTES:-0}" -gt 0 ]; then
  info "deltas:    $LAST_DELTAS deltas and their index, $LAST_DELTA_BYTES bytes, in place of objects:" \
       "$(mib $((without - LAST_OBJECT_BYTES - LAST_DELTA_BYTES))) saved against the objects alone"
else
  info "${D}this orv-update fetches whole objects; one that takes deltas fetches $(mib "$with") (above)$N"
fi
good "the game folder now holds exactly version 2; dropped files are gone"

# ---------------------------------------------------------------- 6. verify the server
step "Verify the served release as a launcher would (orv-publish verify --url)"
"$PUBLISH" verify --url "$NGINX_URL" --key-hex "$PUBKEY" 2>&1 | sed 's/^/   /' || fail "verification failed"
info "${D}objects in the tree (both versions, compressed): $(mib "$compressed_release")$N"

# ---------------------------------------------------------------- 7. roll back
step "Version 2 was a bad release: roll back to version 1's content (orv-publish rollback)"
info "${D}launchers refuse any version below the one they applied, so version 1's manifest goes out"
info "again as version 3; no object is written, and latest carries a signed 30-day expiry$N"
"$PUBLISH" rollback --tree "$TREE" --key "$KEYS/release.pem" --to 1 --expires-in 30 2>&1 | sed 's/^/   /' \
  || fail "the rollback failed"
"$PUBLISH" list --tree "$TREE" 2>&1 | sed 's/^/   /' || fail "orv-publish list failed"
predicted=$("$PUBLISH" diff --tree "$TREE" 2 3 | grep '^a player on') || fail "orv-publish diff failed"
info "orv-publish diff 2 3: $predicted"

step "Update the game folder to version 3"
update "rolled back"
same_files "$VERSION1" "$GAME" || fail "the game folder differs from version 1's content"
predicted_bytes=$(sed -n 's/.* objects*, \([0-9]*\) bytes (.*/\1/p' <<<"$predicted")
[ "$predicted_bytes" = "$LAST_OBJECT_BYTES" ] || fail "nginx served $LAST_OBJECT_BYTES object bytes, diff said $predicted_bytes"
good "nginx served exactly the $LAST_OBJECT_BYTES object bytes that orv-publish diff predicted"
good "the game folder holds exactly version 1's files again ($(folder_files "$GAME") files, $(mib "$(folder_bytes "$GAME")"))"

# ---------------------------------------------------------------- 8. release day: push to a CDN
step "Before a release: a dry run says what would change and writes nothing (release --dry-run)"
tree_sum=$(find "$TREE" -type f -printf '%P %s\n' | sort | md5sum)
"$PUBLISH" release --key "$KEYS/release.pem" --game "$SOURCE" --version 4 --out "$TREE" \
  --run dx=otclient_dx.exe --run gl=otclient_gl.exe --dry-run 2>/dev/null | sed 's/^/   /' \
  || fail "the dry run failed"
[ "$(find "$TREE" -type f -printf '%P %s\n' | sort | md5sum)" = "$tree_sum" ] || fail "the dry run wrote to the tree"
good "the tree is exactly as it was"

step "Prune with the default grace (orv-publish prune --keep 1)"
info "${D}releases live within the last 7 days keep their objects: players and caches still read them$N"
"$PUBLISH" prune --tree "$TREE" --keep 1 --key "$KEYS/release.pem" 2>&1 | sed 's/^/   /' || fail "prune failed"

step "Push the tree to the CDN's origin folder (orv-publish push), served by a second nginx"
CDN=$WORK/cdn-origin
ORIGIN_PREFIX=$NGINX_PREFIX ORIGIN_PORT=$NGINX_PORT ORIGIN_URL=$NGINX_URL
"$PUBLISH" push --tree "$TREE" "$CDN" 2>&1 | sed 's/^/   /' || fail "push failed"
nginx_start "$CDN" || fail "the second nginx did not start"
CDN_PREFIX=$NGINX_PREFIX CDN_URL=$NGINX_URL
NGINX_PREFIX=$ORIGIN_PREFIX NGINX_PORT=$ORIGIN_PORT NGINX_URL=$ORIGIN_URL
info "objects, deltas, packs and manifests first, then latest; releases/ and the lock stayed home:" \
     "$(find "$CDN" -type f | wc -l) files, $(mib "$(du -sb "$CDN" | cut -f1)")"
again=$("$PUBLISH" push --tree "$TREE" "$CDN" 2>/dev/null) || fail "the second push failed"
sent=$(sed -n 's/^sent to folders: \([0-9]*\) files.*/\1/p' <<<"$again")
info "pushed again: ${sent:-0} files sent (only what is missing goes)"
"$PUBLISH" verify --url "$CDN_URL" --key-hex "$PUBKEY" --warn-days 7 2>&1 | sed 's/^/   /' \
  || fail "the CDN's copy does not verify"
FRESH="$WORK/player2/ORV Kelvane"
mkdir -p "$FRESH"
"$UPDATE" --url "$CDN_URL" --key "$PUBKEY" "$FRESH" >/dev/null || fail "installing from the CDN failed"
same_files "$VERSION1" "$FRESH" || fail "the folder installed from the CDN differs from version 3"
good "a fresh game folder installed from $CDN_URL holds exactly version 3"

# ---------------------------------------------------------------- 8b. patch day
step "Patch day: stage version 4 (orv-publish release --stage: objects and manifest, next, latest untouched)"
# Version 4 is version 3 (version 1's content) with its own changes.
rm -rf "$SOURCE"
cp -a --reflink=auto "$VERSION1" "$SOURCE"
python3 "$ROOT/scripts/lib/make_game.py" next "$SOURCE" --seed 4 >/dev/null
latest_sum=$(md5sum < "$TREE/latest")
"$PUBLISH" release --key "$KEYS/release.pem" --game "$SOURCE" --version 4 --out "$TREE" --stage --expires-in 30 \
  --run dx=otclient_dx.exe --run gl=otclient_gl.exe 2>/dev/null | sed 's/^/   /' || fail "staging version 4 failed"
[ "$(md5sum < "$TREE/latest")" = "$latest_sum" ] || fail "staging changed latest"
"$PUBLISH" verify --url "$NGINX_URL" --key-hex "$PUBKEY" --staged 2>&1 | sed 's/^/   /' || fail "the staged release does not verify"
good "version 4 is on the server, complete; launchers still get version 3"

step "Players preload it while they play version 3 (orv-update --preload)"
mark=$(log_mark)
before_files=$(cd "$GAME" && find . -path ./launcher-data -prune -o -type f -printf '%p %s %T@\n' | sort | md5sum)
out=$("$UPDATE" --preload --url "$NGINX_URL" --key "$PUBKEY" "$GAME") || fail "the preload failed"
sed 's/^/   /' <<<"$out"
read -r requests connections objects objectBytes otherBytes < <(log_since "$mark")
[ "$(cd "$GAME" && find . -path ./launcher-data -prune -o -type f -printf '%p %s %T@\n' | sort | md5sum)" = "$before_files" ] \
  || fail "the preload changed game files"
info "nginx: $objects objects, $(mib "$objectBytes") into launcher-data/tmp, one at a time; no game file touched"
good "preloaded"

step "Release time: promote version 4 (orv-publish promote), then update"
"$PUBLISH" promote --tree "$TREE" --key "$KEYS/release.pem" --expires-in 30 2>&1 | sed 's/^/   /' || fail "promote failed"
update "updated to the preloaded release"
[ "$LAST_OBJECTS" = 0 ] || fail "the update to the preloaded release fetched $LAST_OBJECTS objects"
diff -r -x launcher-data "$SOURCE" "$GAME" >/dev/null || fail "the game folder differs from version 4"
[ "$LAST_DELTAS" = 0 ] || fail "the update to the preloaded release fetched $LAST_DELTAS deltas"
good "the release-day update fetched only latest, the manifest and its delta index ($((LAST_OTHER_BYTES + LAST_DELTA_BYTES)) bytes): every chunk and delta was preloaded"

# ---------------------------------------------------------------- 9. the launcher's window
if [ "$gui" = 1 ]; then
  step "The launcher's window: a fresh game folder updated from $NGINX_URL (wine)"
  bash "$ROOT/scripts/demo-gui.sh" --key-hex "$PUBKEY" --url "$NGINX_URL" --source "$VERSION1" \
    --out "$ROOT/build/windows-demo" || fail "the launcher's window demo failed"
fi

printf '\n%s%sdemo finished%s\n' "$B" "$G" "$N"
