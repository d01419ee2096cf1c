#!/usr/bin/env bash
# A private headless desktop for tests: Xvfb, a D-Bus session bus, openbox, the AT-SPI bus
# and registry, and an unlocked gnome-keyring, each started after the previous one answers.
# LEXIWARD_X11_WM=kwin runs KDE Plasma's window manager (kwin_x11) instead of openbox, with
# XDG_CURRENT_DESKTOP=KDE, as a Plasma X11 session has it.
#
#   scripts/desktop-session.sh up DIR     start; DIR/env holds the variables to export
#   scripts/desktop-session.sh down DIR   stop everything started by `up DIR`
#   scripts/desktop-session.sh run -- CMD start, run CMD inside, stop; exits with CMD's status
set -euo pipefail

KEYRING_PASSWORD="${LEXIWARD_TEST_KEYRING_PASSWORD:-lexiward-test-keyring}"
WM="${LEXIWARD_X11_WM:-openbox}"

SESSION_NAME=desktop-session
# shellcheck source=scripts/session-lib.sh
source "$(dirname "$0")/session-lib.sh"

up() {
  DIR=$(realpath -m "$1")
  mkdir -p "$DIR"
  : > "$DIR/pids"
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY
  export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_SESSION_TYPE=x11
  case "$WM" in
    openbox) unset XDG_CURRENT_DESKTOP ;;
    kwin) export XDG_CURRENT_DESKTOP=KDE ;;
    *) log "unknown window manager '$WM' (openbox or kwin)"; return 2 ;;
  esac
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

  # 1. X server on a free display. Not -displayfd: servers starting at the same time all probe
  #    :0 upwards and can break each other's sockets; a random high number avoids that race.
  local attempt n=""
  for attempt in 1 2 3 4 5; do
    n=$(( RANDOM % 800 + 100 ))
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > "$DIR/xvfb.log" 2>&1 &
    local xvfb=$!
    export DISPLAY=":$n"
    if wait_for 10 "X server $DISPLAY" xdpyinfo && kill -0 "$xvfb" 2>/dev/null; then
      record "$xvfb"
      echo "$n" > "$DIR/display"
      break
    fi
    kill "$xvfb" 2>/dev/null || true
    n=""
  done
  if [ -z "$n" ]; then log "no X server could be started"; cat "$DIR/xvfb.log" >&2; return 1; fi

  # 2. Session bus (never an inherited one: activated services would join the wrong bus).
  local bus
  bus=$(env -u DBUS_SESSION_BUS_ADDRESS dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  record "$(echo "$bus" | sed -n 2p)"

  # 3. Window manager.
  #    Under load openbox now and then fails to open a display that xdpyinfo just reached
  #    ("Failed to open the display"): start it again when it exits.
  local wm="" try
  for try in 1 2 3; do
    if [ "$WM" = kwin ]; then
      kwin_x11 --replace >> "$DIR/wm.log" 2>&1 &
    else
      openbox --sm-disable >> "$DIR/wm.log" 2>&1 &
    fi
    wm=$!
    if wait_for 20 "$WM" wm_settled "$wm" && alive "$wm"; then
      break
    fi
    kill "$wm" 2>/dev/null || true
    wm=""
  done
  if [ -z "$wm" ]; then cat "$DIR/wm.log" >&2; return 1; fi
  record "$wm"

  # 4. Accessibility bus and registry; 5. Secret Service with the login keyring unlocked.
  start_accessibility
  start_keyring

  cat > "$DIR/env" <<ENV
export HOME='$HOME'
export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'
export XDG_CONFIG_HOME='$XDG_CONFIG_HOME'
export XDG_DATA_HOME='$XDG_DATA_HOME'
export XDG_CACHE_HOME='$XDG_CACHE_HOME'
export DISPLAY='$DISPLAY'
export XDG_SESSION_TYPE=x11
${XDG_CURRENT_DESKTOP:+export XDG_CURRENT_DESKTOP='$XDG_CURRENT_DESKTOP'}
export LEXIWARD_X11_WM='$WM'
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
export LEXIWARD_TEST_KEYRING_PASSWORD='$KEYRING_PASSWORD'
unset AT_SPI_BUS_ADDRESS
ENV
  if [ -z "${XDG_CURRENT_DESKTOP:-}" ]; then echo "unset XDG_CURRENT_DESKTOP" >> "$DIR/env"; fi
  log "up on $DISPLAY with $WM ($DIR)"
}

wm_settled() {  # the window manager is managing the screen, or has given up
  alive "$1" || return 0
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

down() {
  DIR=$(realpath -m "$1")
  stop_recorded
}

session_main "$@"
