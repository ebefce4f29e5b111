#!/bin/bash
# Installs everything the shell needs to build, run and be tested on Debian 12 (as root).
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libbrotli-dev libidn2-dev libexpected-dev libicu-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-gi gir1.2-gtk-3.0 openssl ca-certificates util-linux procps
  xvfb xauth x11-utils openbox xdotool dbus dbus-x11 gnome-keyring libsecret-tools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
