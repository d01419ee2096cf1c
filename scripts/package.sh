#!/usr/bin/env bash
# Builds the Debian package: installs to /usr, resolves library dependencies with
# dpkg-shlibdeps. Prints the path of the .deb; install it with `sudo apt install ./<file>`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DLEXIWARD_BUILD_BENCH=OFF >/dev/null
cmake --build build-deb -j "$(nproc)" --target lexiward
(cd build-deb && cpack -G DEB >/dev/null)
ls "$PWD"/build-deb/lexiward_*.deb
