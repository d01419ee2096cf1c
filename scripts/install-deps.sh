#!/usr/bin/env bash
# Installs every Debian 12 package Lexiward's build, tests and benchmarks need.
# Idempotent and non-interactive; runs apt-get through sudo when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libsecret-1-dev libatspi2.0-dev
  libx11-dev libxtst-dev libxcb1-dev libxcb-xfixes0-dev libxcb-xinput-dev
  # the private desktop session of the desktop tests, and its GTK target editor
  xvfb openbox dbus dbus-x11 at-spi2-core libatk-adaptor gnome-keyring x11-utils libglib2.0-bin procps xdotool
  python3-gi gir1.2-gtk-3.0 fonts-dejavu-core
  # benchmarks
  libbenchmark-dev
  # ccache lets the plain and sanitizer builds share objects
  ccache
)
# Further packages, one list per area (the shell, the real-application tests, ...): one name per
# line, '#' starts a comment.
for list in scripts/deps/*.txt; do
  [ -e "$list" ] || continue
  while read -r line; do
    line=${line%%#*}
    for p in $line; do packages+=("$p"); done
  done < "$list"
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
