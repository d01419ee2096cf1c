// The process-wide observer lives with the views: it drives the button window.
#include "platform/Platform.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"
#include "triggers/DiscoveryTriggerController.h"
#include "triggers/SelectionObserver.h"

namespace lexiward {

SelectionObserver& SelectionObserver::shared()
{
    static SelectionObserver* const instance = new SelectionObserver(SelectionObserver::Services{
        AppState::shared(), UserDefaults::standard(), AppCapabilityManager::shared(), AccessibilityManager::shared(),
        *Platform::current().workspace, *Platform::current().eventMonitors, DiscoveryTriggerController::shared()});
    return *instance;
}

}  // namespace lexiward
