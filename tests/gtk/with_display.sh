#!/bin/sh
# Runs a test program of the GTK shell on a display and a session bus of its own.
# With no DISPLAY, a private Xvfb screen of 1920 x 1080 is started for it. A private session bus
# keeps the tray tests away from the user's own tray and bus. Listing the tests needs neither.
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
if [ -z "$DISPLAY" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
fi
exec "$@"
