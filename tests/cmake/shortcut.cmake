# The global shortcut: logic over the fake, and the X11 grabs on a real server.
add_lexiward_test(NAME tst_shortcutmanager SOURCES unit/triggers/tst_shortcutmanager.cpp LIBS lexiward_shortcut
                  LABELS unit)
