# Shared by the private test sessions (desktop-session.sh, wayland-session.sh): sourced, not run.
# The sourcing script sets SESSION_NAME and KEYRING_PASSWORD and defines up DIR and down DIR.

log() { echo "$SESSION_NAME: $*" >&2; }

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local seconds=$1 what=$2; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then log "timed out waiting for $what"; return 1; fi
    sleep 0.05
  done
}

record() { echo "$1" >> "$DIR/pids"; }

alive() {  # a killed daemon that nobody reaps stays a zombie: look at its state, not kill -0
  local pid=$1
  [ -r "/proc/$pid/stat" ] || return 1
  local state
  state=$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ "$state" != "Z" ] && [ "$state" != "X" ]
}

bus_has() {  # bus_has NAME: NAME has an owner on the session bus
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

start_accessibility() {  # the AT-SPI bus (accessibility on) and its registry
  # AT_SPI_BUS_ADDRESS is set for the registry alone: applications that inherit it connect but
  # never register.
  /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 > "$DIR/at-spi-bus.log" 2>&1 &
  record $!
  wait_for 10 "org.a11y.Bus" gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' > /dev/null
  local a11y
  a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
         | sed -e "s/^('//" -e "s/',)$//")
  AT_SPI_BUS_ADDRESS="$a11y" /usr/libexec/at-spi2-registryd > "$DIR/registryd.log" 2>&1 &
  record $!
  wait_for 10 "org.a11y.atspi.Registry" sh -c "gdbus call --address '$a11y' --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.a11y.atspi.Registry | grep -q true"
}

start_keyring() {  # the Secret Service with the login keyring unlocked
  printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --daemonize --unlock --components=secrets \
    > "$DIR/keyring.log" 2>&1
  wait_for 10 "org.freedesktop.secrets" bus_has org.freedesktop.secrets
  record "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | sed -E 's/^\(uint32 ([0-9]+),\)$/\1/')"
}

stop_recorded() {  # stop what `record` wrote down, newest first; a killed daemon's children too
  [ -f "$DIR/pids" ] || return 0
  local pids children
  pids=$(tac "$DIR/pids")
  for pid in $pids; do
    children=$(pgrep -P "$pid" || true)
    kill -TERM $children "$pid" 2>/dev/null || true
  done
  local deadline=$((SECONDS + 2))
  for pid in $pids; do
    while alive "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  rm -f "$DIR/pids"
}

session_main() {  # the command line: up DIR | down DIR | run -- COMMAND...
  case "${1:-}" in
    up) up "$2" ;;
    down) down "$2" ;;
    run)
      shift
      [ "${1:-}" = "--" ] && shift
      session=$(mktemp -d "/tmp/lexiward-${SESSION_NAME%-session}.XXXXXX")
      trap 'down "$session"; rm -rf "$session"' EXIT
      up "$session"
      # shellcheck disable=SC1091
      set +e
      ( source "$session/env"; "$@" )
      status=$?
      set -e
      exit $status
      ;;
    *) echo "usage: $0 up DIR | down DIR | run -- COMMAND..." >&2; exit 2 ;;
  esac
}
