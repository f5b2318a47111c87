#!/usr/bin/env bash
# The 64-bit Windows cross build (mingw-w64): the application logic and the Win32 system layer.
# Usage: scripts/test-windows.sh   (scripts/test.sh runs it; the packages come from install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target veltara_core veltara_platform_win32
