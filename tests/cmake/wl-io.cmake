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

# Copy keys under a Cyrillic layout (KWin and Mutter): the keymap's physical keys, not keysyms.
add_lexiward_test(NAME tst_waylandlayouts SOURCES wayland/tst_waylandlayouts.cpp wayland/WaylandPeers.h
                  LIBS lexiward_selection lexiward_platform_wayland LABELS wayland mutter TIMEOUT 120)
target_compile_definitions(tst_waylandlayouts PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
add_dependencies(tst_waylandlayouts lexiward_test_editor_qt)
set_property(TEST tst_waylandlayouts APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
# The keyboard part of GNOME Shell for the Mutter session, which scripts/wayland-session.sh loads
# into Mutter from here: it applies the input sources the layout test sets.
enable_language(C)
pkg_check_modules(LEXIWARD_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(lexiward_test_gnome_keyboard MODULE wayland/gnome_keyboard_plugin.c)
target_link_libraries(lexiward_test_gnome_keyboard PRIVATE PkgConfig::LEXIWARD_TEST_GIO ${CMAKE_DL_LIBS})
set_target_properties(lexiward_test_gnome_keyboard PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(tst_waylandlayouts lexiward_test_gnome_keyboard)
