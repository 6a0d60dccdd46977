#!/usr/bin/env bash
# What the shipped "ORV Kelvane.exe" must be as a file: a 32-bit Windows GUI program that
# imports at load time only DLLs that Windows always takes from System32, carrying its icon,
# built-in pictures, application manifest and version block, stripped, with its symbols in
# "ORV Kelvane.exe.debug" beside it.
#   exe_check.sh EXE [OBJDUMP] [--refuses SAMPLE] [--tool TOOL_EXE]
# --refuses: a program importing other DLLs, which the import check must refuse (so the check
# is known to bite); --tool: another shipped program (orv-update.exe) whose imports obey the same rule.
set -euo pipefail
exe=$1 objdump=i686-w64-mingw32-objdump
shift
case "${1:-}" in ""|--*) ;; *) objdump=$1; shift ;; esac
refuses="" tools=()
while [ $# -gt 0 ]; do
  case "$1" in
    --refuses) refuses=$2 ;;
    --tool) tools+=("$2") ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
  shift 2
done
command -v "$objdump" >/dev/null || { echo "$objdump missing: skipped"; exit 77; }
headers=$("$objdump" -p "$exe")
status=0
fail() { echo "FAIL: $*"; status=1; }

grep -qE '^Magic[[:space:]]+010b' <<<"$headers" || fail "not a PE32 (32-bit) image"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"

# Windows 7 and later take these from System32 whatever lies beside the program: the KnownDLLs
# (a DLL of such a name in the download folder is never looked at), and comctl32, which the
# application manifest binds to the side-by-side common controls 6. Any other DLL (winhttp,
# gdiplus, crypt32, ...) is found in the program's folder first, so our programs load it from
# System32 on first use instead of importing it.
system_dlls=" advapi32.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll "
system_dlls+="oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll "
imports_of() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'; }
# The imported DLLs of a program that are not system DLLs, one per line.
foreign_imports() {
  local dll
  for dll in $(imports_of "$1"); do
    case "$system_dlls" in *" $dll "*) ;; *) echo "$dll" ;; esac
  done
}

dlls=$(imports_of "$exe")
[ -n "$dlls" ] || fail "no imports found"
for dll in $(foreign_imports "$exe"); do fail "imports $dll, which Windows looks for beside the program first"; done
for tool in "${tools[@]}"; do
  [ -n "$(imports_of "$tool")" ] || fail "no imports found in $(basename "$tool")"
  for dll in $(foreign_imports "$tool"); do fail "$(basename "$tool") imports $dll"; done
  echo "imports of $(basename "$tool"): $(echo $(imports_of "$tool"))"
done
if [ -n "$refuses" ]; then
  refused=$(echo $(foreign_imports "$refuses"))
  if [ "$refused" = "gdiplus.dll winhttp.dll" ] || [ "$refused" = "winhttp.dll gdiplus.dll" ]; then
    echo "the import check refuses $(basename "$refuses"): $refused"
  else
    fail "the import check should refuse gdiplus.dll and winhttp.dll in $(basename "$refuses"), found: '$refused'"
  fi
fi

# Resource tree: type / id pairs (icon group 14/1, RCDATA 10/101-103, manifest 24/1,
# version 16/1).
resources=$(awk '
  function hex(text,   i, v) {
    v = 0
    for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return v
  }
  /Resource Directory section/ { on = 1 }
  on && match($0, /^[0-9a-f]+ +Entry: ID: 0x[0-9a-f]+/) {
    line = substr($0, 1, RLENGTH); n = split(line, f, " ")
    indent = index($0, "Entry") - index($0, " ")
    id = hex(substr(f[n], 3))
    if (indent <= 4) type = id; else if (indent <= 6) print type "/" id
  }' <<<"$headers")
for want in 14/1 10/101 10/102 10/103 24/1 16/1; do
  grep -qx "$want" <<<"$resources" || fail "resource $want missing"
done

# Stripped, with its symbols beside it: no debug sections or symbol table in the program,
# a debug link naming "<exe>.debug", and that file holding the debug sections.
sections=$("$objdump" -h "$exe")
grep -q ' \.debug_' <<<"$sections" && fail "the program carries debug sections"
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "the program has no debug link to its symbol file"
symbols=$("$objdump" -t "$exe" 2>&1 | grep -c '^\[' || true)
[ "$symbols" = 0 ] || fail "the program carries $symbols symbols"
if [ -f "$exe.debug" ]; then
  "$objdump" -h "$exe.debug" | grep -q ' \.debug_info ' || fail "$(basename "$exe").debug holds no debug information"
  [ "$("$objdump" -t "$exe.debug" | grep -c '^\[')" -gt 1000 ] || fail "$(basename "$exe").debug holds no symbols"
  echo "symbols: $(stat -c %s "$exe.debug") bytes in $(basename "$exe").debug; the program is $(stat -c %s "$exe") bytes"
else
  fail "no symbol file $(basename "$exe").debug beside the program"
fi

echo "imports: $(echo $dlls)"
echo "resources: $(echo $resources)"
[ "$status" = 0 ] && echo "executable checks passed"
exit "$status"
