#!/usr/bin/env bash
# Builds everything and runs every test: unit tests against the in-memory window system, the
# real windows under Xvfb, and the installed application end to end.
# Usage: scripts/test.sh [preset]   (release by default; "debug"; "sanitize" for ASan + UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j 2

# clang-tidy over src/, tools/, tests/ and bench/ (.clang-tidy): silent when clean, fails the run
# on a finding.
bash scripts/tidy.sh "$preset"

run() {
  if [[ -z "${DISPLAY:-}" ]]; then
    # One virtual screen and one session bus for the whole run.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
  else
    "$@"
  fi
}
run ctest --preset "$preset" --timeout 600 -j 2

# The Windows cross build.
bash scripts/test-windows.sh

# The dispatcher's fuzz target (clang + libFuzzer, ASan, UBSan), for a bounded time.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target veltara_fuzz_dispatch -j 2
ctest --test-dir build/fuzz -R '^fuzz\.' --output-on-failure
