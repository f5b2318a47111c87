#!/usr/bin/env bash
# The 64-bit Windows cross build (mingw-w64) and its tests under Wine: the Win32 system layer
# (veltara_win32_tests) and the application logic's unit tests (veltara_unit_tests), in a private
# Wine prefix that the run creates afresh under build/windows (tests/win32/run_under_wine.sh).
# Usage: scripts/test-windows.sh   (scripts/test.sh runs it; the packages come from install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

cmake --preset windows >/dev/null
nice -n 10 cmake --build --preset windows -j 2
built=$SECONDS

status=0
ctest --preset windows --timeout 600 -j 2 || status=$?
# The programs' output as ctest recorded it, without Wine's carriage returns.
log=build/windows/Testing/Temporary/LastTest.clean.log
tr -d '\r' <build/windows/Testing/Temporary/LastTest.log >"$log"

# The summary: each program's counts, then what Wine could not exercise and why.
echo
echo "== Windows tests under Wine (build $((built - started)) s, tests $((SECONDS - built)) s)"
for program in veltara_win32_tests veltara_unit_tests; do
  awk -v program="$program" '
    index($0, program ".exe") && /Command:/ { on = 1 }
    on && /^\[  PASSED  \]/ { passed = $4 }
    on && /^\[  SKIPPED \] [0-9]/ { skipped = $4 }
    on && /^\[  FAILED  \] [0-9]/ { failed = $4 }
    on && /^Test time/ { on = 0 }
    END { printf "   %-20s %s passed, %s skipped, %s failed\n", program,
          passed ? passed : 0, skipped ? skipped : 0, failed ? failed : 0 }' "$log"
done
echo "   Left out of the unit tests (tests/win32/unit.cmake gives each reason):"
grep -a -m1 -o 'Google Test filter = -.*' "$log" | sed 's/^Google Test filter = -//' | tr ':' '\n' |
  sed 's/^/   - /'
echo "   Skipped under Wine, with the reason each test gave:"
awk '/: Skipped$/ { getline reason; getline verdict; sub(/^\[  SKIPPED \] /, "", verdict);
       sub(/ \([0-9]+ ms\)$/, "", verdict); printf "   - %s: %s\n", verdict, reason }' "$log"
exit "$status"
