# The global shortcut: logic over the fake, and the X11 grabs on a real server.
add_lexiward_test(NAME tst_shortcutmanager SOURCES unit/triggers/tst_shortcutmanager.cpp LIBS lexiward_shortcut
                  LABELS unit)
add_lexiward_test(NAME tst_hotkey SOURCES desktop/tst_hotkey.cpp LIBS lexiward_shortcut lexiward_platform_x11
                  LABELS desktop)
set_property(TEST tst_hotkey APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
