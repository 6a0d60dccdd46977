#!/usr/bin/env bash
# What the shipped "ORV Kelvane.exe" must be as a file: a 32-bit Windows GUI program that
# needs nothing beyond Windows' own DLLs, carrying its icon, built-in pictures, application
# manifest and version block.
set -euo pipefail
exe=$1 objdump=${2:-i686-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "$objdump missing: skipped"; exit 77; }
headers=$("$objdump" -p "$exe")
status=0
fail() { echo "FAIL: $*"; status=1; }

grep -qE '^Magic[[:space:]]+010b' <<<"$headers" || fail "not a PE32 (32-bit) image"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"

# Windows' own DLLs; anything else would have to be shipped beside the launcher.
allowed=" advapi32.dll bcrypt.dll comctl32.dll crypt32.dll gdi32.dll gdiplus.dll kernel32.dll msvcrt.dll "
allowed+="ole32.dll oleaut32.dll shell32.dll user32.dll winhttp.dll ws2_32.dll "
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || fail "no imports found"
for dll in $dlls; do
  case "$allowed" in *" $dll "*) ;; *) fail "imports $dll" ;; esac
done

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

echo "imports: $(echo $dlls)"
echo "resources: $(echo $resources)"
[ "$status" = 0 ] && echo "executable checks passed"
exit "$status"
