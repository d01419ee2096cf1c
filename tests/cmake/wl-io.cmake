# Clipboard and keys in a Wayland session (label `wayland`, run inside the private KWin session).
add_lexiward_test(NAME tst_waylandclipboard SOURCES wayland/tst_waylandclipboard.cpp wayland/WaylandPeers.h
                  LIBS lexiward_platform_wayland_io LABELS wayland TIMEOUT 120)

# The clipboard path end to end: keys through the RemoteDesktop portal, native Wayland editors.
add_lexiward_test(NAME tst_waylandpaste SOURCES wayland/tst_waylandpaste.cpp wayland/WaylandPeers.h
                  LIBS lexiward_selection lexiward_platform_wayland LABELS wayland TIMEOUT 120)
target_compile_definitions(tst_waylandpaste PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
add_dependencies(tst_waylandpaste lexiward_test_editor_qt)
set_property(TEST tst_waylandpaste APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
