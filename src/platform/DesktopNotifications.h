#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace lexiward {

/** Desktop notifications with actions (the freedesktop notification service). GUI thread only. */
class DesktopNotifications {
public:
    struct Action {
        QString key;
        QString label;
    };
    struct Notification {
        QString summary;
        QString body;
        QList<Action> actions;
        /** A later notification with the same tag takes this one's place on screen; empty: none. */
        QString tag;
        /** Leaves by itself after a short while and stays out of the desktop's notification history. */
        bool transient = false;
    };
    /** The action's key, and the desktop's activation token for a window it opens (empty when none came). */
    using ActionHandler = std::function<void(const QString& actionKey, const QString& activationToken)>;

    virtual ~DesktopNotifications() = default;

    /**
     * Shows `notification` without waiting for the service. `onAction` runs at most once, when
     * the user picks one of its actions. Where no service answers, nothing happens.
     */
    virtual void notify(const Notification& notification, ActionHandler onAction) = 0;
};

}  // namespace lexiward
