# The accepted rewrites kept in memory: the history, undo and paste of the newest one.
add_lexiward_test(NAME tst_rewritehistory SOURCES unit/selection/tst_rewritehistory.cpp LIBS lexiward_selection
                  LABELS unit)

# The shell's test once more on a private session bus of its own, where the real notification
# backend shows a declined undo's notice to a stand-in notification service.
find_program(LEXIWARD_DBUS_RUN_SESSION dbus-run-session)
if(LEXIWARD_DBUS_RUN_SESSION)
  add_test(NAME tst_appdelegate_bus COMMAND ${LEXIWARD_DBUS_RUN_SESSION} -- $<TARGET_FILE:tst_appdelegate>)
  set_tests_properties(tst_appdelegate_bus PROPERTIES LABELS gui TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false")
endif()
