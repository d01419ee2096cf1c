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
# Again under KWin on X11 (`plasma`): the button shown there, on every desktop, and its click.
set_property(TEST tst_observer APPEND PROPERTY LABELS plasma)

# The poll tick on a large accessible tree, and idle CPU with the observer running (bench label;
# run inside the private desktop session).
if(LEXIWARD_BUILD_BENCH)
  add_executable(lexiward_bench_wide_tree_app ${PROJECT_SOURCE_DIR}/bench/fixtures/wide_tree_app.cpp)
  target_link_libraries(lexiward_bench_wide_tree_app PRIVATE Qt6::Widgets)
  lexiward_target_defaults(lexiward_bench_wide_tree_app)
  add_executable(bench_observer_tick ${PROJECT_SOURCE_DIR}/bench/bench_observer_tick.cpp)
  target_link_libraries(bench_observer_tick PRIVATE lexiward_bench_support lexiward_observer lexiward_platform_linux
                                                    lexiward_platform_x11 Qt6::Widgets Qt6::Test)
  target_include_directories(bench_observer_tick PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_observer_tick PRIVATE
    LEXIWARD_WIDE_TREE_APP="$<TARGET_FILE:lexiward_bench_wide_tree_app>")
  add_dependencies(bench_observer_tick lexiward_bench_wide_tree_app)
  lexiward_target_defaults(bench_observer_tick)
  add_test(NAME bench_observer_tick COMMAND bench_observer_tick)
  set_tests_properties(bench_observer_tick PROPERTIES LABELS bench TIMEOUT 300
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_LOGGING_RULES=*.debug=false")
endif()
