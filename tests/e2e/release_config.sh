#!/usr/bin/env bash
# The release switch of the build: a launcher configured without its build settings warns,
# and with -DORV_RELEASE=ON a missing or unusable key, update URL or support host stops
# the configure. Only configures (the Windows toolchain, no tests), in WORK.
#
#   release_config.sh SOURCE_DIR WORK
set -uo pipefail
[ $# -eq 2 ] || { sed -n '2,6p' "$0"; exit 2; }
source_dir=$1 work=$2
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || { echo "MinGW missing: skipped"; exit 77; }
mkdir -p "$work"

key1=$(printf 'a1%.0s' $(seq 32))
key2=$(printf '0F%.0s' $(seq 32))
url="http://updates.example.com/"
host="support.example.com"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# configure RELEASE KEYS URL HOST: sets OUT and CODE. Every setting is given each time, so
# nothing carries over from the run before in the same build folder.
configure() {
  OUT=$(cmake -S "$source_dir" -B "$work/build" -G Ninja \
          -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release \
          -DORV_TESTS=OFF -DORV_RELEASE="$1" -DORV_PUBLIC_KEYS="$2" -DORV_DEFAULT_UPDATE_URL="$3" \
          -DORV_SUPPORT_HOST="$4" 2>&1)
  CODE=$?
}
# expect NAME ok|error TEXT|- ARGS...: the outcome and a text the output must hold.
expect() {
  local name=$1 outcome=$2 text=$3
  shift 3
  configure "$@"
  if [ "$outcome" = ok ] && [ "$CODE" != 0 ]; then fail "$name: configure failed"; echo "$OUT" | tail -15; return; fi
  if [ "$outcome" = error ] && [ "$CODE" = 0 ]; then fail "$name: configure succeeded"; return; fi
  if [ "$text" != - ] && ! grep -qF -- "$text" <<<"$OUT"; then
    fail "$name: no '$text' in the output"; echo "$OUT" | tail -15; return
  fi
  echo "ok: $name"
}
warning="can never update"

expect "no keys, not a release: a warning" ok "$warning" OFF "" "$url" "$host"
expect "an unusable key, not a release: a warning" ok "$warning" OFF "abc" "$url" "$host"
expect "release without keys" error "ORV_PUBLIC_KEYS is empty" ON "" "$url" "$host"
expect "release with a key one character short" error "not 64 hex characters: '${key1:1}'" \
  ON "$key1;${key1:1}" "$url" "$host"
expect "release with a non-hex key" error "not 64 hex characters" ON "${key1:2}zz" "$url" "$host"
expect "release with three keys" error "holds 3 keys" ON "$key1;$key2;$key1" "$url" "$host"
expect "release without update URL" error "ORV_DEFAULT_UPDATE_URL is empty" ON "$key1;$key2" "" "$host"
expect "release without support host" error "ORV_SUPPORT_HOST is empty" ON "$key1;$key2" "$url" ""
expect "release with everything" ok - ON "$key1;$key2" "$url" "$host"
if grep -qF -- "$warning" <<<"$OUT"; then fail "a complete release still warns"; fi
header="$work/build/generated/orv_config.h"
for wanted in "\"$key1\", \"$key2\"" "defaultUpdateUrl = \"$url\"" "supportHost = \"$host\""; do
  grep -qF -- "$wanted" "$header" || fail "the generated settings lack $wanted"
done
expect "one key is enough for a release" ok - ON "$key1" "$url" "$host"
# Mirrors in the default location: the list reaches the launcher as one text.
mirrors="http://a.example/;http://b.example:8080/orv/"
expect "release with two mirrors as the default" ok - ON "$key1;$key2" "$mirrors" "$host"
grep -qF -- "defaultUpdateUrl = \"$mirrors\"" "$header" || fail "the generated settings lack the mirror list"

if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "release configure checks: all passed"
