# Streams, the diff view and the card.
add_lexiward_test(NAME tst_httpstreamtask SOURCES unit/rewrite/tst_httpstreamtask.cpp LIBS lexiward_rewrite LABELS unit)
add_lexiward_test(NAME tst_cardlayout SOURCES gui/tst_cardlayout.cpp LIBS lexiward_popup_view LABELS gui)
target_compile_definitions(tst_cardlayout PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
