#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 root, starts `veltara` from /usr/bin under
# Xvfb as an ordinary user, sees the main window on the backend's page, closes it (a fresh
# installation quits on close), removes the package and checks that nothing of it is left outside
# the user's own folders.
#
# Usage: clean_root_test.sh <package.deb> <wm-close program>   (as root)
#
# The root is made with mmdebstrap from the Debian mirror (VELTARA_DEBIAN_MIRROR, else Debian's
# default) with the package's dependencies and the test's tools already in it, and cached as a
# tar file under /var/cache/veltara-pkgtest, keyed by the package's dependency list: a later run
# only unpacks it. Everything runs in private mount, network and process namespaces.
set -euo pipefail

deb=$(realpath "$1")
wm_close=$(realpath "$2")
cache=${VELTARA_PKGTEST_CACHE:-/var/cache/veltara-pkgtest}
suite=bookworm
mirror=${VELTARA_DEBIAN_MIRROR:-}
tools=(xvfb xauth xdotool x11-utils procps passwd)

step() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*"; }

[[ $(id -u) -eq 0 ]] || { echo "clean_root_test: must run as root" >&2; exit 1; }

# The package's dependencies as package names (first of each alternative, versions dropped).
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' |
  grep -v '^$' | sort -u | paste -sd, -)
includes="$depends,$(IFS=,; echo "${tools[*]}")"
key=$(printf '%s\n' "$suite" "$mirror" "$includes" v1 | sha256sum | cut -c1-16)
tarball="$cache/$suite-$key.tar"

mkdir -p "$cache"
if [[ ! -f $tarball ]]; then
  # One maker at a time; a run that waited finds the root made.
  exec 9>"$cache/lock"
  flock 9
  if [[ ! -f $tarball ]]; then
    step "making a clean $suite root (cached as $tarball)"
    find "$cache" -maxdepth 1 -name "$suite-*.tar" -delete
    mmdebstrap --variant=apt --format=tar --include="$includes" \
      --customize-hook='chroot "$1" useradd --create-home --uid 1000 --shell /bin/bash tester' \
      "$suite" "$tarball.part" ${mirror:+"$mirror"}
    mv "$tarball.part" "$tarball"
  fi
  exec 9>&-
fi

work=$(mktemp -d /var/tmp/veltara-pkgtest.XXXXXX)
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir "$root" "$work/files"
cp "$deb" "$work/files/veltara.deb"
cp "$wm_close" "$work/files/wm-close"

# As the user: a private X screen, the command from the PATH, the main window on the backend's
# page, then a close as a window manager sends it.
cat > "$work/files/as-user.sh" <<'EOF'
set -u
fail() { echo "FAIL: $*"; echo "--- shell output"; cat ~/out.txt ~/err.txt 2>/dev/null | tail -40; exit 1; }
wait_until() {  # seconds, description, command...
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out after ${limit}s waiting for $what"
    sleep 0.2
  done
}
Xvfb :7 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
# The PATH a login shell gives an ordinary user on Debian.
export DISPLAY=:7 NO_AT_BRIDGE=1 PATH=/usr/local/bin:/usr/bin:/bin:/usr/games
wait_until 20 "the X screen" xdpyinfo
[ "$(command -v veltara)" = /usr/bin/veltara ] || fail "veltara is not /usr/bin/veltara"
cd ~
veltara > out.txt 2> err.txt &
shell=$!
main_window() {
  for w in $(xdotool search --onlyvisible --name '^Veltara$'); do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 500x400' || { echo "$w"; return 0; }
  done
  return 1
}
wait_until 60 "the main window" main_window
wait_until 20 "the backend's page" grep -q '^\[demo-backend\] GET / 200' out.txt
main=$(main_window)
echo "main window $main: $(xdotool getwindowname "$main"), $(xdotool getwindowgeometry "$main" | grep Geometry)"
grep -q '^\[Integrity\] Backend vérifié' out.txt || fail "the installed backend was not verified"
/tmp/wm-close "$main"
for _ in $(seq 100); do kill -0 $shell 2>/dev/null || break; sleep 0.2; done
kill -0 $shell 2>/dev/null && fail "the shell is still running 20 s after the close"
wait $shell
status=$?
[ $status -eq 0 ] || fail "the shell ended with status $status"
grep -q '^\[App\] Backend arrêté' out.txt || fail "the backend was not stopped"
pgrep -f veltara_backend- >/dev/null && fail "a backend process is left"
echo "closed: status 0, backend stopped"
EOF

cat > "$work/files/inside.sh" <<'EOF'
set -euo pipefail
# Everything but the kernel's and the run's own folders, with what identifies each entry.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \) -prune \
    -o -type d -printf '%p d %m %u\n' -o -printf '%p %y %m %u %s %T@ %l\n' | sort
}
snapshot > /tmp/before.txt
echo "installing"
cd /tmp
apt-get install -y /tmp/veltara.deb > /tmp/apt-install.log 2>&1 ||
  { cat /tmp/apt-install.log; exit 1; }
for f in /opt/veltara/veltara /opt/veltara/veltara-shell /opt/veltara/veltara-guard /opt/veltara/backend.manifest.json \
         /opt/veltara/binaries/veltara_backend-x86_64-unknown-linux-gnu \
         /usr/share/applications/com.veltara.app.desktop \
         /usr/share/metainfo/com.veltara.app.metainfo.xml \
         /usr/share/icons/hicolor/256x256/apps/com.veltara.app.png \
         /usr/share/icons/hicolor/scalable/apps/com.veltara.app.svg; do
  [ -e "$f" ] || { echo "FAIL: $f is not installed"; exit 1; }
done
[ "$(readlink /usr/bin/veltara)" = /opt/veltara/veltara ] || { echo "FAIL: /usr/bin/veltara"; exit 1; }
setpriv --reuid=tester --regid=tester --init-groups --reset-env bash /tmp/as-user.sh
echo "user data left: $(cd /home/tester && find .local .config -maxdepth 2 2>/dev/null | paste -sd' ' -)"
echo "removing"
apt-get purge -y veltara > /tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log; exit 1; }
snapshot > /tmp/after.txt
# What may differ: the user's home, and the records apt and dpkg keep of what they did.
filter() {
  grep -vE '^/home/tester|^/var/lib/dpkg/|^/var/log/|^/var/cache/(apt|debconf|ldconfig)/|^/var/lib/apt/|^/etc/ld\.so\.cache ' "$1" || true
}
if ! diff <(filter /tmp/before.txt) <(filter /tmp/after.txt) > /tmp/left.txt; then
  echo "FAIL: the package left these changes behind:"
  cat /tmp/left.txt
  exit 1
fi
dpkg-query -W veltara >/dev/null 2>&1 && { echo "FAIL: dpkg still knows veltara"; exit 1; }
echo "removed: nothing left outside the user's folders"
EOF

# The root lives in memory, in a mount namespace of its own: unpacking is fast and nothing has to
# be deleted afterwards.
unshare --mount --net --pid --fork bash -c '
  set -e
  root=$1 files=$2 tarball=$3
  mount --make-rprivate /
  mount -t tmpfs -o size=6g,mode=755 tmpfs "$root"
  printf "[%(%H:%M:%S)T] unpacking the root\n" -1
  tar -C "$root" --numeric-owner -xpf "$tarball"
  cp "$files"/* "$root/tmp/"
  ip link set lo up 2>/dev/null || true
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind /sys "$root/sys"
  mount -t tmpfs tmpfs "$root/run"
  printf "[%(%H:%M:%S)T] installing, running and removing the package in the root\n" -1
  exec chroot "$root" /bin/bash /tmp/inside.sh
' bash "$root" "$work/files" "$tarball"
step "done"
