#pragma once

#include "platform/DesktopNotifications.h"

#include <algorithm>
#include <utility>

namespace lexiward {

/** Records every notification; a test picks an action as the user would. */
class FakeDesktopNotifications final : public DesktopNotifications {
public:
    struct Shown {
        Notification notification;
        ActionHandler onAction;
    };

    void notify(const Notification& notification, ActionHandler onAction) override
    {
        shown.append({notification, std::move(onAction)});
    }

    /** Picks `key` on the last notification shown; false when it offers no such action. */
    bool invoke(const QString& key, const QString& activationToken = {})
    {
        if (shown.isEmpty()) {
            return false;
        }
        Shown& last = shown.last();
        const bool offered = std::any_of(last.notification.actions.cbegin(), last.notification.actions.cend(),
                                         [&](const Action& action) { return action.key == key; });
        if (!offered || !last.onAction) {
            return false;
        }
        const ActionHandler handler = std::exchange(last.onAction, nullptr);
        handler(key, activationToken);
        return true;
    }

    QList<Shown> shown;
};

}  // namespace lexiward
