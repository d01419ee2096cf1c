# How the global shortcut reaches Lexiward in this session, for Settings and onboarding.
add_lexiward_logic_library(lexiward_shortcut_route
  ${CMAKE_CURRENT_LIST_DIR}/ShortcutRoute.cpp ${CMAKE_CURRENT_LIST_DIR}/ShortcutRoute.h)
target_link_libraries(lexiward_shortcut_route PUBLIC Qt6::Core lexiward_platform_shortcuts)
