# Streams, the diff view and the card.
add_lexiward_test(NAME tst_httpstreamtask SOURCES unit/rewrite/tst_httpstreamtask.cpp LIBS lexiward_rewrite LABELS unit)
