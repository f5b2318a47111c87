#!/bin/sh
# Runs a test program of the GTK shell on an X screen and a session bus of its own.
# The screen is a private Xvfb of 1920 x 1080 even when a display is set: ctest runs tests side by
# side, and on a shared screen without a window manager their windows, all centred, would stand
# over each other (the pixel checks read the screen) and take each other's focus. Listing the
# tests needs neither.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
if [ -z "$VELTARA_TEST_BUS" ] && command -v dbus-run-session >/dev/null 2>&1; then
  VELTARA_TEST_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
# The accessibility clients of GTK and WebKit are pointed at the private bus itself; asked for
# an accessibility bus, D-Bus would start daemons that outlive the test and hold its output open.
if [ -n "$VELTARA_TEST_BUS" ]; then
  export AT_SPI_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" NO_AT_BRIDGE=1
fi
# Xvfb picks a free display number itself and writes it once it accepts clients (two tests
# starting at once would race for the same number through xvfb-run -a).
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
while [ ! -s "$number" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with_display.sh: Xvfb did not start" >&2
    rm -f "$number"
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$number")"
export DISPLAY
rm -f "$number"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
