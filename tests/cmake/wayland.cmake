# Wayland sessions (label `wayland`): run inside the private headless KWin session of
# scripts/wayland-session.sh; those also labelled `mutter` run again in its Mutter session
# (LEXIWARD_WAYLAND_COMPOSITOR tells a test which one it is in). The packages come from
# scripts/deps/wayland.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEXIWARD_TEST_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)

add_lexiward_test(NAME tst_waylandsession SOURCES wayland/tst_waylandsession.cpp
                  LIBS lexiward_platform_linux PkgConfig::LEXIWARD_TEST_ATSPI LABELS wayland mutter)
target_compile_definitions(tst_waylandsession PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
add_dependencies(tst_waylandsession lexiward_test_editor_qt)

add_lexiward_test(NAME tst_desktopsession SOURCES unit/platform/tst_desktopsession.cpp LIBS lexiward_platform
                  LABELS unit)

# Lexiward's side runs as it does in a Wayland session: its own windows on XWayland (xcb).
add_lexiward_test(NAME tst_waylandworkspace SOURCES wayland/tst_waylandworkspace.cpp
                  LIBS lexiward_selection lexiward_popup_view lexiward_platform_wayland Qt6::DBus
                       PkgConfig::LEXIWARD_TEST_ATSPI LABELS wayland mutter)
target_compile_definitions(tst_waylandworkspace PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
add_dependencies(tst_waylandworkspace lexiward_test_editor_qt)
set_property(TEST tst_waylandworkspace APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")

# The real program against Firefox and Chromium as native Wayland clients under KWin; the
# browsers come from scripts/deps/apps.txt.
if(TARGET lexiward)
  add_lexiward_test(NAME tst_waylandbrowsers SOURCES wayland/tst_waylandbrowsers.cpp support/NotificationServerStub.h
                    LIBS lexiward_platform_wayland Qt6::DBus PkgConfig::LEXIWARD_TEST_ATSPI LABELS wayland TIMEOUT 180)
  target_compile_definitions(tst_waylandbrowsers PRIVATE LEXIWARD_BINARY="$<TARGET_FILE:lexiward>")
  add_dependencies(tst_waylandbrowsers lexiward)
endif()
