#!/bin/sh
# Runs a Windows program of the build under Wine, in a private prefix of the build's own, with no
# display, no Mono or Gecko installer, and Wine's debug channels silent.
#   run_under_wine.sh PREFIX --init           creates the prefix afresh (removing an older one)
#   run_under_wine.sh PREFIX --end            ends every process and the server of the prefix
#   run_under_wine.sh PREFIX PROGRAM [ARG...] runs the program (creating the prefix if missing)
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The 64-bit loader itself where Debian puts it; the wrapper elsewhere.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=$(command -v wineserver)

init() {
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # wineboot fails to start the 32-bit half where only the 64-bit Wine is installed: harmless.
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$server" -w
  [ -d "$prefix/drive_c/windows/system32" ] || { echo "could not create the Wine prefix $prefix" >&2; exit 1; }
}

case "${1:-}" in
  --init) init ;;
  --end) "$server" -k 2>/dev/null || true ;;
  *)
    [ -d "$prefix/drive_c/windows/system32" ] || init
    exec "$wine" "$@"
    ;;
esac
