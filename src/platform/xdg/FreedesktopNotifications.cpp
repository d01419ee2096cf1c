#include "platform/xdg/FreedesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

#include <iterator>

Q_LOGGING_CATEGORY(lcNotifications, "com.lexiward.Lexiward.Notifications", QtInfoMsg)

namespace lexiward {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTransientTimeoutMs = 4000;
}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

void FreedesktopNotifications::notify(const Notification& notification, ActionHandler onAction)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QStringList actions;
    for (const Action& action : notification.actions) {
        actions << action.key << action.label;
    }
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.lexiward.Lexiward")},
                      {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    if (notification.transient) {
        hints.insert(QStringLiteral("transient"), true);
    }
    const uint replaces = notification.tag.isEmpty() ? 0 : m_idByTag.value(notification.tag, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Lexiward") << replaces << QStringLiteral("com.lexiward.Lexiward") << notification.summary
         << notification.body << actions << hints << (notification.transient ? kTransientTimeoutMs : -1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, tag = notification.tag, handler = std::move(onAction)] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    qCInfo(lcNotifications, "No notification shown: %s", qPrintable(reply.error().name()));
                    return;
                }
                const uint id = reply.value();
                if (handler) {
                    m_handlers.insert(id, handler);
                }
                if (!tag.isEmpty()) {
                    m_idByTag.insert(tag, id);
                }
            });
}

void FreedesktopNotifications::onActivationToken(uint id, const QString& token)
{
    if (m_handlers.contains(id)) {
        m_tokens.insert(id, token);  // sent just before the action it belongs to
    }
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    const ActionHandler handler = m_handlers.take(id);
    const QString token = m_tokens.take(id);
    if (handler) {
        handler(actionKey, token);
    }
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    m_handlers.remove(id);
    m_tokens.remove(id);
    for (auto it = m_idByTag.begin(); it != m_idByTag.end();) {
        it = it.value() == id ? m_idByTag.erase(it) : std::next(it);
    }
}

}  // namespace lexiward
