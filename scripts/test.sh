#!/usr/bin/env bash
# Everything from a fresh Debian 12 machine to a passing suite: install the packages,
# configure, build, run every test (the desktop ones inside a private headless X11 session, the
# wayland ones inside a private headless KWin session); then
# an ASan+UBSan build runs the unit, gui and net tests again.
# Set LEXIWARD_SKIP_SANITIZE=1 to skip the sanitizer pass while iterating.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
# Fault tests run in the session their other label names; one with none would run outside any session.
if ctest --test-dir build -N -L faults -LE 'unit|gui|net|desktop|apps|monitors|wayland|mutter' | grep -q 'Total Tests: [1-9]'; then
  echo "a test labelled faults names no session to run in" >&2
  exit 1
fi
ctest --test-dir build --output-on-failure -j "$jobs" -LE 'bench|desktop|apps|monitors|wayland|mutter'
# Real X server, accessibility bus and keyring: in a private session, one test at a time.
scripts/desktop-session.sh run -- ctest --test-dir build --output-on-failure -L 'desktop|apps'
# Two monitors at different scales, in a fresh session: that run leaves the X server unfit for later tests.
scripts/desktop-session.sh run -- ctest --test-dir build --output-on-failure -L monitors
# The card and the "Rewrite" button once more under KDE Plasma's window manager (KWin on X11).
LEXIWARD_X11_WM=kwin scripts/desktop-session.sh run -- ctest --test-dir build --output-on-failure -L plasma
# Native Wayland clients: in a private headless KWin session, when any such test is built; those
# also labelled `mutter` once more under a headless Mutter (GNOME's compositor).
if ctest --test-dir build -N -L wayland | grep -q 'Total Tests: [1-9]'; then
  scripts/wayland-session.sh run -- ctest --test-dir build --output-on-failure -L wayland
fi
if ctest --test-dir build -N -L mutter | grep -q 'Total Tests: [1-9]'; then
  LEXIWARD_WAYLAND_COMPOSITOR=mutter scripts/wayland-session.sh run -- ctest --test-dir build --output-on-failure -L mutter
fi

if [ "${LEXIWARD_SKIP_SANITIZE:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLEXIWARD_SANITIZE=ON -DLEXIWARD_BUILD_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|net|gui'
fi
