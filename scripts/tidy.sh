#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over src/, tools/, tests/ and bench/, using
# the compile commands of a configured build folder (so tests/win32, built only by the Windows
# cross build, and the fuzz target, built only by the fuzz preset, are not in it). Silent when the
# code is clean; otherwise prints the findings and fails.
# Usage: scripts/tidy.sh [preset]   (release by default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
db=build/$preset
if [[ ! -f $db/compile_commands.json ]]; then
  echo "tidy: $db/compile_commands.json is missing: run cmake --preset $preset first" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
root=$(pwd -P)
status=0
run-clang-tidy -j 2 -quiet -p "$db" "^$root/(src|tools|tests|bench)/" >"$log" 2>&1 || status=$?
# run-clang-tidy always colours clang-tidy's output, and names every file it checks.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
if ((status != 0)) || grep -qE '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log"; then
  grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (generated|treated as errors)\.?$)' "$log" >&2
  echo "tidy: clang-tidy found the faults above (checks: .clang-tidy)" >&2
  exit 1
fi
