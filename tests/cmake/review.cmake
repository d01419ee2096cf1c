# Streams, the diff view and the card.
add_lexiward_test(NAME tst_httpstreamtask SOURCES unit/rewrite/tst_httpstreamtask.cpp LIBS lexiward_rewrite LABELS unit)
add_lexiward_test(NAME tst_cardlayout SOURCES gui/tst_cardlayout.cpp LIBS lexiward_popup_view LABELS gui)
target_compile_definitions(tst_cardlayout PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_lexiward_test(NAME tst_ownwindows SOURCES desktop/tst_ownwindows.cpp
                  LIBS lexiward_platform_x11 Qt6::Widgets LABELS desktop)
set_property(TEST tst_ownwindows APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
