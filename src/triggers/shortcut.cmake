# The global shortcut: logic over the HotKeyApi seam.
add_lexiward_logic_library(lexiward_shortcut
  ${CMAKE_CURRENT_LIST_DIR}/ShortcutManager.cpp ${CMAKE_CURRENT_LIST_DIR}/ShortcutManager.h)
target_link_libraries(lexiward_shortcut PUBLIC Qt6::Core lexiward_state lexiward_platform)
