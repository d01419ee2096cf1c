# Wayland sessions: the active window from the accessibility bus, KWin scripting for window
# positions and activation; Lexiward's own windows stay X11 windows on XWayland, so this builds
# on the X11 backends.
add_library(lexiward_platform_wayland STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wayland/WaylandWorkspace.cpp ${CMAKE_CURRENT_LIST_DIR}/wayland/WaylandWorkspace.h
  ${CMAKE_CURRENT_LIST_DIR}/wayland/XWaylandKeyLookup.cpp ${CMAKE_CURRENT_LIST_DIR}/wayland/XWaylandKeyLookup.h
)
target_include_directories(lexiward_platform_wayland PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lexiward_platform_wayland PUBLIC lexiward_platform_x11 lexiward_platform_linux)
lexiward_target_defaults(lexiward_platform_wayland)
