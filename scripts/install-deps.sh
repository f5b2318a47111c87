#!/usr/bin/env bash
# Installs everything the shell needs to build, run and test on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang clang-format clang-tidy libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  bubblewrap xdg-dbus-proxy
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libx11-dev libxext-dev libxcb1-dev libpng-dev
  xvfb xauth x11-utils x11-xserver-utils openbox xcompmgr xdotool imagemagick dbus-x11 at-spi2-core
  weston xwayland
  python3 procps curl locales
  librsvg2-bin
  dpkg-dev file lintian appstream desktop-file-utils mmdebstrap
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest wine wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The user locales the tests run the shell under: numbers must not follow them.
for locale in fr_FR de_DE; do
  if ! locale -a 2>/dev/null | grep -qx "${locale}.utf8"; then
    if [[ $(id -u) -ne 0 ]]; then
      echo "install-deps: run as root to generate the ${locale}.UTF-8 locale" >&2
      exit 1
    fi
    localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
  fi
done
