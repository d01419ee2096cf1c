# The application shell: URL handling, and the program itself on a real desktop.
add_lexiward_test(NAME tst_lexiwardurl SOURCES unit/app/tst_lexiwardurl.cpp LIBS lexiward_app_logic LABELS unit)
add_lexiward_test(NAME tst_pressfeedback SOURCES unit/app/tst_pressfeedback.cpp LIBS lexiward_app_logic LABELS unit)

# The tour: the whole path from a selection to the rewrite written back, driven from outside.
if(TARGET lexiward)
  add_test(NAME tst_tour COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/tour.py
           --lexiward $<TARGET_FILE:lexiward> --editor $<TARGET_FILE:lexiward_test_editor_qt>
           --out ${CMAKE_BINARY_DIR}/artifacts/tour)
  set_tests_properties(tst_tour PROPERTIES LABELS desktop SKIP_RETURN_CODE 77 TIMEOUT 180)
  # Undo Last Rewrite's own shortcut after an Accept, and `lexiward --paste-last`, in the same editor.
  add_test(NAME tst_undoshortcut COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/undo_shortcut.py
           --lexiward $<TARGET_FILE:lexiward> --editor $<TARGET_FILE:lexiward_test_editor_qt>
           --out ${CMAKE_BINARY_DIR}/artifacts/undo-shortcut)
  set_tests_properties(tst_undoshortcut PROPERTIES LABELS desktop SKIP_RETURN_CODE 77 TIMEOUT 120)
  # Nearby text as context, switched on and off, in the GTK test editor.
  add_test(NAME tst_nearbycontext COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/nearby_context.py
           --lexiward $<TARGET_FILE:lexiward> --editor ${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py
           --out ${CMAKE_BINARY_DIR}/artifacts/nearby-context)
  set_tests_properties(tst_nearbycontext PROPERTIES LABELS desktop SKIP_RETURN_CODE 77 TIMEOUT 120)
  # Rewrite and Apply's key in the GTK test editor (written, the notice, its Undo) and in xterm (the card).
  add_test(NAME tst_rewriteapply COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/rewrite_apply.py
           --lexiward $<TARGET_FILE:lexiward> --editor ${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py
           --out ${CMAKE_BINARY_DIR}/artifacts/rewrite-apply)
  set_tests_properties(tst_rewriteapply PROPERTIES LABELS desktop SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

add_lexiward_test(NAME tst_appdelegate SOURCES gui/tst_appdelegate.cpp support/NotificationServerStub.h LIBS lexiward_app LABELS gui)
# The Recent Rewrites window the tray opens, rendered offscreen; its picture goes to build/artifacts.
add_lexiward_test(NAME tst_recentrewrites SOURCES gui/tst_recentrewrites.cpp LIBS lexiward_app LABELS gui)
target_compile_definitions(tst_recentrewrites PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")

# What `cmake --install` puts on a desktop validates with the desktop's own tools.
if(TARGET lexiward)
  add_test(NAME tst_install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(tst_install PROPERTIES LABELS install TIMEOUT 120)
  # The Debian package built from this tree: lintian, its dependencies, --help without a display.
  add_test(NAME tst_package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_package.sh ${CMAKE_BINARY_DIR}
           $<TARGET_FILE:lexiward>)
  set_tests_properties(tst_package PROPERTIES LABELS install TIMEOUT 300)
endif()

# The installed desktop file's launch path, and requests that arrive while Lexiward starts: in
# the private X11 session, and in the KWin session, where start-up waits on the portal.
if(TARGET lexiward)
  add_lexiward_test(NAME tst_launchpath SOURCES desktop/tst_launchpath.cpp LIBS Qt6::DBus LABELS desktop faults
                    TIMEOUT 240)
  target_compile_definitions(tst_launchpath PRIVATE LEXIWARD_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             LEXIWARD_INSTALL_PREFIX="${CMAKE_INSTALL_PREFIX}")
  add_dependencies(tst_launchpath lexiward)
  add_test(NAME tst_launchpath_kwin COMMAND tst_launchpath requestsDuringStartUpAreHandledAfterIt)
  set_tests_properties(tst_launchpath_kwin PROPERTIES LABELS "wayland;faults" TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false")
endif()

# A press that does nothing says why: the real program with a notification service on the bus.
if(TARGET lexiward)
  add_lexiward_test(NAME tst_silentpress SOURCES desktop/tst_silentpress.cpp support/NotificationServerStub.h
                    LIBS Qt6::DBus LABELS desktop)
  target_compile_definitions(tst_silentpress PRIVATE LEXIWARD_BINARY="$<TARGET_FILE:lexiward>"
                             LEXIWARD_TEST_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>")
  add_dependencies(tst_silentpress lexiward lexiward_test_editor_qt)
endif()

# The tray's export on the session bus, read back by a StatusNotifier host as a desktop panel reads it.
add_lexiward_test(NAME tst_trayexport SOURCES desktop/tst_trayexport.cpp LIBS lexiward_app LABELS desktop TIMEOUT 60)
target_compile_definitions(tst_trayexport PRIVATE
  LEXIWARD_STATUSNOTIFIER_HOST="${CMAKE_CURRENT_SOURCE_DIR}/desktop/statusnotifier_host.py")
set_property(TEST tst_trayexport APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
