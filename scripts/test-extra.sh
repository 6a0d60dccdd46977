#!/usr/bin/env bash
# Further checks run by scripts/test.sh after the unit and end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

# Fuzzing: every parser for about 20 s; any finding fails the test run.
if command -v clang++ >/dev/null; then
  scripts/fuzz.sh 20 || status=1
else
  echo "fuzzing skipped: clang++ is not installed" >&2
  status=1
fi

exit "$status"
