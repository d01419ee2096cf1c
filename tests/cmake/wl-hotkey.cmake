# The global shortcut in Wayland sessions: trigger texts and the GNOME keybinding list (unit),
# and the GlobalShortcuts portal in the private KWin session (wayland).
add_lexiward_test(NAME tst_portalhotkey SOURCES wayland/tst_portalhotkey.cpp
                  LIBS lexiward_platform_shortcuts lexiward_shortcut
                  LABELS wayland TIMEOUT 90)
add_lexiward_test(NAME tst_shortcuttext SOURCES unit/platform/tst_shortcuttext.cpp LIBS lexiward_platform_shortcuts
                  LABELS unit)
add_lexiward_test(NAME tst_gnomekeybinding SOURCES unit/platform/tst_gnomekeybinding.cpp
                  LIBS lexiward_platform_shortcuts LABELS unit)
