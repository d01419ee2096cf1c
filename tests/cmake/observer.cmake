# The selection observer and the discovery trigger.
add_lexiward_test(NAME tst_selectionobserver SOURCES unit/triggers/tst_selectionobserver.cpp LIBS lexiward_observer
                  LABELS unit)
add_lexiward_test(NAME tst_triggerplacement SOURCES unit/triggers/tst_triggerplacement.cpp LIBS lexiward_observer
                  LABELS unit)
add_lexiward_test(NAME tst_discoverytrigger SOURCES gui/tst_discoverytrigger.cpp LIBS lexiward_observer_view
                  LABELS gui)
target_compile_definitions(tst_discoverytrigger PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
