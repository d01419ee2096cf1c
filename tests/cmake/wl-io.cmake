# Clipboard and keys in a Wayland session (label `wayland`, run inside the private KWin session).
add_lexiward_test(NAME tst_waylandclipboard SOURCES wayland/tst_waylandclipboard.cpp wayland/WaylandPeers.h
                  LIBS lexiward_platform_wayland_io LABELS wayland TIMEOUT 120)
