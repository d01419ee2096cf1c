#!/bin/sh
# Runs the placement test at one screen scale, set up the way a desktop sets it before Lexiward
# starts, and puts the session back afterwards:  hidpi.sh qt2|xft15|gdk2|monitors TEST [ARGS...]
set -u
mode=$1
shift
if [ -z "${LEXIWARD_TEST_KEYRING_PASSWORD:-}" ] || [ -z "${DISPLAY:-}" ]; then
    exec "$@"  # outside the private session: the test skips itself
fi
resources=""
case $mode in
    qt2) export QT_SCALE_FACTOR=2 ;;
    xft15)
        resources=$(xrdb -query)
        echo 'Xft.dpi: 144' | xrdb -merge ;;
    gdk2) export GDK_SCALE=2 ;;
    monitors)
        # Xvfb's frame buffer is the session's 1280 x 800: two RandR monitors split it.
        xrandr --setmonitor lexiward-left 360/95x800/211+0+0 screen &&
            xrandr --setmonitor lexiward-right 920/243x800/211+360+0 none || exit 1
        export QT_SCREEN_SCALE_FACTORS="lexiward-left=1;lexiward-right=2" ;;
    *) echo "hidpi.sh: unknown mode $mode" >&2; exit 2 ;;
esac
LEXIWARD_TEST_HIDPI=$mode "$@"
status=$?
case $mode in
    xft15) if [ -n "$resources" ]; then printf '%s\n' "$resources" | xrdb -load; else xrdb -remove; fi ;;
    monitors) xrandr --delmonitor lexiward-right; xrandr --delmonitor lexiward-left ;;
esac
exit $status
