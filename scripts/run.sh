#!/usr/bin/env bash
# Builds and installs the application with the substitute backend into build/app, then runs it.
# Without a display it runs under Xvfb (nothing to see, but the whole start-up happens).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j 2
rm -rf build/app
cmake --install build/release --prefix build/app

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/app/veltara
else
  echo "run: no display; starting under Xvfb (Ctrl+C stops the application and its backend)" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/app/veltara
fi
