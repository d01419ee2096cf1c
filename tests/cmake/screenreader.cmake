# The card from the keyboard and for screen readers, offscreen.
add_lexiward_test(NAME tst_cardkeyboard SOURCES gui/tst_cardkeyboard.cpp LIBS lexiward_popup_view LABELS gui)
# The same binary's event count on the real accessibility bridge (xcb, the session's AT-SPI bus).
add_test(NAME tst_cardevents COMMAND tst_cardkeyboard longStreamSendsFewEvents)
set_tests_properties(tst_cardevents PROPERTIES LABELS desktop TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1;LEXIWARD_COUNT_ACCESSIBILITY_EVENTS=1")
# The real program with a real screen reader: what Orca says for the card from the keyboard and
# for Settings (tests/desktop/screen_reader.py; one Orca start).
if(TARGET lexiward)
  add_test(NAME tst_screenreader COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/screen_reader.py
           --lexiward $<TARGET_FILE:lexiward> --editor $<TARGET_FILE:lexiward_test_editor_qt>
           --out ${CMAKE_BINARY_DIR}/artifacts/screen-reader)
  set_tests_properties(tst_screenreader PROPERTIES LABELS desktop SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
