# Keyboards without Latin letters: copy, paste and a letter shortcut on physical keys, pressed
# by key code in the private desktop session.
pkg_check_modules(KEYS_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
add_lexiward_test(NAME tst_keyboardlayouts SOURCES desktop/tst_keyboardlayouts.cpp
                  LIBS lexiward_selection lexiward_shortcut lexiward_platform_linux lexiward_platform_x11
                       PkgConfig::KEYS_XTEST Qt6::Gui LABELS desktop)
target_compile_definitions(tst_keyboardlayouts PRIVATE
  LEXIWARD_QT_EDITOR="$<TARGET_FILE:lexiward_test_editor_qt>"
  LEXIWARD_GTK_EDITOR="${CMAKE_CURRENT_SOURCE_DIR}/desktop/editors/gtk_editor.py")
add_dependencies(tst_keyboardlayouts lexiward_test_editor_qt)
set_property(TEST tst_keyboardlayouts APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=xcb")
