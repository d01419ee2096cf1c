#!/usr/bin/env bash
# Installs what Lexiward needs, builds it, and starts it on your desktop (the first run opens
# onboarding; the on-device demo needs no key). On a machine without a display (a server, a
# container, CI) it brings up a private headless desktop instead and plays a scripted tour —
# select text in an editor, press Control–Alt–Space, watch the card stream the demo rewrite,
# Accept, read the editor back, open the tray menu and Settings — saving a screenshot of each
# step into a folder it prints. Exits non-zero when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lexiward lexiward_test_editor_qt

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "run: starting Lexiward on $DISPLAY (Quit from its tray menu, or Ctrl+C here)"
  exec build/src/app/lexiward "$@"
fi

out="${LEXIWARD_TOUR_DIR:-$PWD/build/tour-$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
echo "run: no display here; playing the tour in a private headless desktop"
scripts/desktop-session.sh run -- /usr/bin/python3 tests/desktop/tour.py \
  --lexiward "$PWD/build/src/app/lexiward" --editor "$PWD/build/tests/lexiward_test_editor_qt" --out "$out"
echo "run: screenshots in $out"
