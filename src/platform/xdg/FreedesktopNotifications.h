#pragma once

#include "platform/DesktopNotifications.h"

#include <QHash>
#include <QObject>

namespace lexiward {

/**
 * org.freedesktop.Notifications on the session bus. Calls never wait for the service; its
 * ActionInvoked, ActivationToken and NotificationClosed signals are taken only from the current
 * owner of the service's name.
 */
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QObject* parent = nullptr);

    void notify(const Notification& notification, ActionHandler onAction) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);

private:
    QHash<uint, ActionHandler> m_handlers;
    QHash<uint, QString> m_tokens;
    QHash<QString, uint> m_idByTag;
};

}  // namespace lexiward
