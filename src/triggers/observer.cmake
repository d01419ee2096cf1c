# The selection observer and the discovery trigger's placement: logic, no widgets.
add_lexiward_logic_library(lexiward_observer
  ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTrigger.h
  ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerPlacement.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerPlacement.h
  ${CMAKE_CURRENT_LIST_DIR}/SelectionObserver.cpp ${CMAKE_CURRENT_LIST_DIR}/SelectionObserver.h
  ${CMAKE_CURRENT_LIST_DIR}/SelectionSignature.h
)
target_link_libraries(lexiward_observer PUBLIC Qt6::Core lexiward_selection lexiward_state lexiward_popup
                                               lexiward_platform)

# The button window and the shared instances wired to it: widgets.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(lexiward_observer_view STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerController.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerController.h
  ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerView.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerView.h
  ${CMAKE_CURRENT_LIST_DIR}/SelectionObserverShared.cpp
)
target_include_directories(lexiward_observer_view PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lexiward_observer_view PUBLIC lexiward_observer lexiward_popup_view Qt6::Widgets)
lexiward_target_defaults(lexiward_observer_view)
