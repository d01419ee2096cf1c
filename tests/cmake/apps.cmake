# The selection subsystem on real backends and in real applications.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEXIWARD_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
add_lexiward_test(NAME tst_pasteboard SOURCES desktop/tst_pasteboard.cpp
                  LIBS lexiward_platform_x11 PkgConfig::LEXIWARD_TEST_XCB LABELS desktop)
set_property(TEST tst_pasteboard APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
add_lexiward_test(NAME tst_desktopfileindex SOURCES unit/platform/tst_desktopfileindex.cpp
                  LIBS lexiward_platform_x11 lexiward_selection LABELS unit)

# Real applications (label `apps`, run inside the private session by scripts/test.sh); the
# packages come from scripts/deps/apps.txt.
# (The terminals' views are found on the accessibility bus directly, to click on their words.)
pkg_check_modules(LEXIWARD_APPS_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
add_lexiward_test(NAME tst_realapps SOURCES apps/tst_realapps.cpp
                  LIBS lexiward_selection lexiward_platform_linux lexiward_platform_x11 Qt6::Gui Qt6::DBus
                       PkgConfig::LEXIWARD_APPS_ATSPI
                  LABELS apps TIMEOUT 600)
target_compile_definitions(tst_realapps PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py"
  LEXIWARD_APPS_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/apps/fields.html"
  LEXIWARD_BINARY="$<TARGET_FILE:lexiward>")
add_dependencies(tst_realapps lexiward_test_editor_qt lexiward)
set_property(TEST tst_realapps APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")

# The focused-element lookup on LibreOffice Writer's tree against gedit's (bench label; run
# inside the private desktop session; the applications come from scripts/deps/apps.txt).
if(LEXIWARD_BUILD_BENCH)
  add_executable(bench_focuslookup ${PROJECT_SOURCE_DIR}/bench/bench_focuslookup.cpp)
  target_link_libraries(bench_focuslookup PRIVATE lexiward_platform_linux lexiward_platform_x11 Qt6::Gui)
  lexiward_target_defaults(bench_focuslookup)
  add_test(NAME bench_focuslookup COMMAND bench_focuslookup)
  set_tests_properties(bench_focuslookup PROPERTIES LABELS bench TIMEOUT 400
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_LOGGING_RULES=*.debug=false")
endif()
