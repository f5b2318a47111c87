#!/bin/sh
# Runs a test program on the current X display, or on a private virtual one when there is none.
# The screen is large and 24-bit so that pages render as on a real desktop.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
