#!/usr/bin/env bash
# A private headless Wayland session for tests: a D-Bus session bus, KWin (virtual output,
# XWayland), the AT-SPI bus and registry, an unlocked gnome-keyring, and xdg-desktop-portal with
# its KDE backend ready for activation, each started after the previous one answers.
# LEXIWARD_WAYLAND_COMPOSITOR=mutter starts a headless Mutter instead (a GNOME session's
# compositor, without GNOME Shell: no scripting, no portal backend).
#
#   scripts/wayland-session.sh up DIR     start; DIR/env holds the variables to export
#   scripts/wayland-session.sh down DIR   stop everything started by `up DIR`
#   scripts/wayland-session.sh run -- CMD start, run CMD inside, stop; exits with CMD's status
#
# Inside: WAYLAND_DISPLAY (a socket name unique to this session, so sessions run side by side),
# DISPLAY (the compositor's XWayland; XAUTHORITY too under Mutter), XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP=KDE (GNOME under Mutter); QT_QPA_PLATFORM is unset, so Qt programs pick
# Wayland unless told otherwise.
set -euo pipefail

KEYRING_PASSWORD="${LEXIWARD_TEST_KEYRING_PASSWORD:-lexiward-test-keyring}"
KWIN="${LEXIWARD_KWIN:-/usr/bin/kwin_wayland}"
COMPOSITOR="${LEXIWARD_WAYLAND_COMPOSITOR:-kwin}"

SESSION_NAME=wayland-session
# shellcheck source=scripts/session-lib.sh
source "$(dirname "$0")/session-lib.sh"

up() {
  DIR=$(realpath -m "$1")
  mkdir -p "$DIR"
  : > "$DIR/pids"
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM
  unset GDK_BACKEND SESSION_MANAGER
  export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_SESSION_TYPE=wayland
  case "$COMPOSITOR" in
    kwin) export XDG_CURRENT_DESKTOP=KDE ;;
    mutter) export XDG_CURRENT_DESKTOP=GNOME ;;
    *) log "unknown compositor '$COMPOSITOR' (kwin or mutter)"; return 2 ;;
  esac
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

  # 1. Session bus (never an inherited one: activated services would join the wrong bus).
  local bus
  bus=$(env -u DBUS_SESSION_BUS_ADDRESS dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  record "$(echo "$bus" | sed -n 2p)"

  # 2. The compositor. It starts the announce script once Wayland and XWayland are up, with both
  #    displays in its environment: that is the readiness check, and how DISPLAY is learnt (the
  #    compositor picks a free one).
  local socket="lexiward-wl-$$-$RANDOM"
  export WAYLAND_DISPLAY="$socket"
  # Activated services (the portals) must see the session they serve, or they offer nothing.
  dbus-update-activation-environment XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY \
    XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  cat > "$DIR/announce.sh" <<ANNOUNCE
#!/bin/sh
printf '%s\n%s\n%s\n' "\$DISPLAY" "\${XAUTHORITY:-}" "\$\$" > '$DIR/xdisplay.tmp' && mv '$DIR/xdisplay.tmp' '$DIR/xdisplay'
# Mutter ends the session when its command ends.
exec sleep 2147483647
ANNOUNCE
  chmod +x "$DIR/announce.sh"
  rm -f "$DIR/xdisplay"
  local compositor
  if [ "$COMPOSITOR" = kwin ]; then
    # The installed binary carries a file capability that a container may refuse to exec
    # ("Operation not permitted"); a copy has none and needs none.
    cp "$KWIN" "$DIR/kwin_wayland"
    # XWayland needs the X11 socket folder; the tests read the screen through KWin's screenshot
    # interface, which otherwise answers only to privileged desktop components.
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
    KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "$DIR/kwin_wayland" --virtual --xwayland --width 1280 --height 800 --socket "$socket" \
      --no-lockscreen "$DIR/announce.sh" > "$DIR/compositor.log" 2>&1 &
    compositor=$!
  else
    # Mutter takes its keyboard layouts only from GNOME Shell: the tests' stand-in for the shell's
    # keyboard part applies the input sources (built with the tests; without it, us only).
    local plugin="${LEXIWARD_MUTTER_PLUGIN:-$(dirname "$0")/../build/tests/liblexiward_test_gnome_keyboard.so}"
    local plugin_option=()
    if [ -f "$plugin" ]; then plugin_option=(--mutter-plugin="$(realpath "$plugin")"); fi
    mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display="$socket" "${plugin_option[@]}" \
      -- "$DIR/announce.sh" > "$DIR/compositor.log" 2>&1 &
    compositor=$!
  fi
  record "$compositor"
  if ! wait_for 30 "$COMPOSITOR and XWayland" test -s "$DIR/xdisplay" || ! alive "$compositor"; then
    cat "$DIR/compositor.log" >&2
    return 1
  fi
  export DISPLAY=$(sed -n 1p "$DIR/xdisplay")
  record "$(sed -n 3p "$DIR/xdisplay")"  # the announce script's sleep: KWin does not end it
  local xauthority
  xauthority=$(sed -n 2p "$DIR/xdisplay")
  if [ -n "$xauthority" ]; then export XAUTHORITY="$xauthority"; fi
  wait_for 10 "XWayland $DISPLAY" xdpyinfo
  if [ "$COMPOSITOR" = kwin ]; then
    wait_for 10 "org.kde.KWin" bus_has org.kde.KWin
  fi
  dbus-update-activation-environment DISPLAY ${XAUTHORITY:+XAUTHORITY}

  # 3. Accessibility bus and registry; 4. Secret Service with the login keyring unlocked.
  start_accessibility
  start_keyring

  # 5. The portals start on first use (D-Bus activation, as children of the session bus). They
  #    must be installed; their start is left to the first caller. (GNOME's backend is not part of
  #    the Mutter session: it needs GNOME Shell.)
  local service
  for service in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde; do
    [ "$COMPOSITOR" = kwin ] || break
    if ! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
         --method org.freedesktop.DBus.ListActivatableNames | grep -q "'$service'"; then
      log "$service cannot be activated (is xdg-desktop-portal(-kde) installed?)"
      return 1
    fi
  done

  cat > "$DIR/env" <<ENV
export HOME='$HOME'
export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'
export XDG_CONFIG_HOME='$XDG_CONFIG_HOME'
export XDG_DATA_HOME='$XDG_DATA_HOME'
export XDG_CACHE_HOME='$XDG_CACHE_HOME'
export XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP='$XDG_CURRENT_DESKTOP'
export WAYLAND_DISPLAY='$WAYLAND_DISPLAY'
export DISPLAY='$DISPLAY'
export LEXIWARD_WAYLAND_COMPOSITOR='$COMPOSITOR'
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
export LEXIWARD_TEST_KEYRING_PASSWORD='$KEYRING_PASSWORD'
export LEXIWARD_WAYLAND_SESSION_DIR='$DIR'
unset AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM GDK_BACKEND
${XAUTHORITY:+export XAUTHORITY='$XAUTHORITY'}
ENV
  if [ -z "${XAUTHORITY:-}" ]; then echo "unset XAUTHORITY" >> "$DIR/env"; fi
  log "up: $COMPOSITOR on $WAYLAND_DISPLAY, XWayland $DISPLAY ($DIR)"
}

down() {
  DIR=$(realpath -m "$1")
  stop_recorded
  rm -f "$DIR/kwin_wayland"
}

session_main "$@"
