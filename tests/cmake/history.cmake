# The accepted rewrites kept in memory: the history, undo and paste of the newest one.
add_lexiward_test(NAME tst_rewritehistory SOURCES unit/selection/tst_rewritehistory.cpp LIBS lexiward_selection
                  LABELS unit)
