#!/usr/bin/env bash
# Installs every Debian 12 package Lexiward's build, tests and benchmarks need.
# Idempotent and non-interactive; runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libsecret-1-dev
  # the private desktop session of the desktop tests
  xvfb openbox dbus dbus-x11 at-spi2-core gnome-keyring x11-utils libglib2.0-bin procps
  # benchmarks
  libbenchmark-dev
)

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
