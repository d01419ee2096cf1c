# Wayland clipboard (data control) and keys (remote-desktop services) for KDE Plasma and GNOME.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()

# Protocol code generated at build time from the XML: C, in a library of its own without the
# project's C++ warning set.
enable_language(C)
set(lexiward_protocol_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${lexiward_protocol_dir})
set(lexiward_protocol_sources "")
set(lexiward_protocol_headers "")
foreach(protocol wlr-data-control-unstable-v1)
  set(xml ${CMAKE_CURRENT_SOURCE_DIR}/wayland/protocols/${protocol}.xml)
  add_custom_command(OUTPUT ${lexiward_protocol_dir}/${protocol}-client-protocol.h
                     COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${lexiward_protocol_dir}/${protocol}-client-protocol.h
                     DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${lexiward_protocol_dir}/${protocol}-protocol.c
                     COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${lexiward_protocol_dir}/${protocol}-protocol.c
                     DEPENDS ${xml} VERBATIM)
  list(APPEND lexiward_protocol_headers ${lexiward_protocol_dir}/${protocol}-client-protocol.h)
  list(APPEND lexiward_protocol_sources ${lexiward_protocol_dir}/${protocol}-protocol.c)
endforeach()
add_library(lexiward_wayland_protocols STATIC ${lexiward_protocol_sources})
target_link_libraries(lexiward_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
set_target_properties(lexiward_wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_lexiward_logic_library(lexiward_platform_wayland_io
  wayland/DataControlPasteboard.cpp wayland/DataControlPasteboard.h
  wayland/KeyChordSynthesizer.h wayland/NoKeySynthesizer.h
  wayland/MutterKeySynthesizer.cpp wayland/MutterKeySynthesizer.h
  wayland/PortalKeySynthesizer.cpp wayland/PortalKeySynthesizer.h
  ${lexiward_protocol_headers}
)
target_include_directories(lexiward_platform_wayland_io PRIVATE ${lexiward_protocol_dir})
target_link_libraries(lexiward_platform_wayland_io PUBLIC lexiward_platform Qt6::Core Qt6::DBus
                      PRIVATE lexiward_wayland_protocols PkgConfig::WAYLAND_CLIENT)

# The Wayland backends the program installs come together.
target_link_libraries(lexiward_platform_wayland PUBLIC lexiward_platform_wayland_io)
