# The selection observer and the discovery trigger.
add_lexiward_test(NAME tst_selectionobserver SOURCES unit/triggers/tst_selectionobserver.cpp LIBS lexiward_observer
                  LABELS unit)
add_lexiward_test(NAME tst_triggerplacement SOURCES unit/triggers/tst_triggerplacement.cpp LIBS lexiward_observer
                  LABELS unit)
add_lexiward_test(NAME tst_discoverytrigger SOURCES gui/tst_discoverytrigger.cpp LIBS lexiward_observer_view
                  LABELS gui)
target_compile_definitions(tst_discoverytrigger PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")

# On a real desktop, against the target editors (scripts/desktop-session.sh).
add_lexiward_test(NAME tst_observer SOURCES desktop/tst_observer.cpp
                  LIBS lexiward_observer_view lexiward_platform_linux lexiward_platform_x11 LABELS desktop)
target_compile_definitions(tst_observer PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
add_dependencies(tst_observer lexiward_test_editor_qt)
set_property(TEST tst_observer APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
