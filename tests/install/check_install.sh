#!/usr/bin/env bash
# Installs the build into a scratch root and checks what a desktop reads from it: the desktop
# file and the AppStream metadata validate, the D-Bus service starts the installed binary, and
# every icon size is there.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
share="$root$prefix/share"
app=com.lexiward.Lexiward

test -x "$root$prefix/bin/lexiward"
desktop-file-validate "$share/applications/$app.desktop"
grep -qx 'MimeType=x-scheme-handler/lexiward;' "$share/applications/$app.desktop"
grep -qx 'DBusActivatable=true' "$share/applications/$app.desktop"
appstreamcli validate --no-net "$share/metainfo/$app.metainfo.xml" >/dev/null
grep -qx "Name=$app" "$share/dbus-1/services/$app.service"
grep -qx "Exec=$prefix/bin/lexiward --gapplication-service" "$share/dbus-1/services/$app.service"
test -f "$share/icons/hicolor/scalable/apps/$app.svg"
for size in 16 22 24 32 48 64 128 256; do
  file "$share/icons/hicolor/${size}x${size}/apps/$app.png" | grep -q "$size x $size"
done
echo "check_install: $(find "$root" -type f | wc -l) files installed and valid"
