# Placement at other screen scales (Lexiward at 2× and 1.5×, a GTK editor at 2×, two monitors at
# 1× and 2×), each set up by hidpi.sh in the private desktop session before the test starts.
add_lexiward_test(NAME tst_devicecoordinates SOURCES unit/platform/tst_devicecoordinates.cpp LIBS lexiward_platform
                  LABELS unit)
add_executable(tst_hidpi desktop/tst_hidpi.cpp)
target_link_libraries(tst_hidpi PRIVATE Qt6::Test lexiward_popup_view lexiward_selection lexiward_platform_linux
                      lexiward_platform_x11)
target_include_directories(tst_hidpi PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(tst_hidpi PRIVATE
  LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts"
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
lexiward_target_defaults(tst_hidpi)
add_dependencies(tst_hidpi lexiward_test_editor_qt)
foreach(mode qt2 xft15 gdk2)
  add_test(NAME tst_hidpi_${mode} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/hidpi.sh ${mode} $<TARGET_FILE:tst_hidpi>)
  set_tests_properties(tst_hidpi_${mode} PROPERTIES LABELS desktop TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_LOGGING_RULES=*.debug=false")
endforeach()
# The two-monitor run leaves the X server so that a later Qt editor under a Cyrillic keymap does
# not copy (cause not found: keymap, monitors and processes are back as they were), so it runs
# in a session of its own (label `monitors`).
add_test(NAME tst_hidpi_monitors COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/hidpi.sh monitors $<TARGET_FILE:tst_hidpi>)
set_tests_properties(tst_hidpi_monitors PROPERTIES LABELS monitors TIMEOUT 120
                     ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_LOGGING_RULES=*.debug=false")
