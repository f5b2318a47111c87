#!/bin/sh
# Runs a test program on the current X display, or on a private virtual one when there is none.
# The screen is large and 24-bit so that pages render as on a real desktop.
# The browser engine's accessibility client is pointed at the session bus itself: asked for an
# accessibility bus, the engine waits for D-Bus to start one (up to 30 s when it is slow to
# answer) before its first page loads, and the daemons started for it outlive the test.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export AT_SPI_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
fi
export NO_AT_BRIDGE=1
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
