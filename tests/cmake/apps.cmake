# The selection subsystem on real backends and in real applications.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEXIWARD_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
add_lexiward_test(NAME tst_pasteboard SOURCES desktop/tst_pasteboard.cpp
                  LIBS lexiward_platform_x11 PkgConfig::LEXIWARD_TEST_XCB LABELS desktop)
set_property(TEST tst_pasteboard APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
add_lexiward_test(NAME tst_desktopfileindex SOURCES unit/platform/tst_desktopfileindex.cpp
                  LIBS lexiward_platform_x11 LABELS unit)
