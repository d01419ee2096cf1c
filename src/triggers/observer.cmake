# The selection observer and the discovery trigger's placement: logic, no widgets.
add_lexiward_logic_library(lexiward_observer
  ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTrigger.h
  ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerPlacement.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTriggerPlacement.h
  ${CMAKE_CURRENT_LIST_DIR}/SelectionObserver.cpp ${CMAKE_CURRENT_LIST_DIR}/SelectionObserver.h
  ${CMAKE_CURRENT_LIST_DIR}/SelectionSignature.h
)
target_link_libraries(lexiward_observer PUBLIC Qt6::Core lexiward_selection lexiward_state lexiward_popup
                                               lexiward_platform)
