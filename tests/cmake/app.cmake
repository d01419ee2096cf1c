# The application shell: URL handling, and the program itself on a real desktop.
add_lexiward_test(NAME tst_lexiwardurl SOURCES unit/app/tst_lexiwardurl.cpp LIBS lexiward_app_logic LABELS unit)

# The tour: the whole path from a selection to the rewrite written back, driven from outside.
if(TARGET lexiward)
  add_test(NAME tst_tour COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/tour.py
           --lexiward $<TARGET_FILE:lexiward> --editor $<TARGET_FILE:lexiward_test_editor_qt>
           --out ${CMAKE_BINARY_DIR}/artifacts/tour)
  set_tests_properties(tst_tour PROPERTIES LABELS desktop SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()

add_lexiward_test(NAME tst_appdelegate SOURCES gui/tst_appdelegate.cpp LIBS lexiward_app LABELS gui)

# What `cmake --install` puts on a desktop validates with the desktop's own tools.
if(TARGET lexiward)
  add_test(NAME tst_install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(tst_install PROPERTIES LABELS install TIMEOUT 120)
endif()
