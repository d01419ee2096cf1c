#include "platform/atspi/AtspiAccessibilityApi.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace lexiward {

namespace {

QDBusMessage statusCall(const QString& method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), method);
    message << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    return message;
}

}  // namespace

bool AtspiAccessibilityApi::isProcessTrusted()
{
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(statusCall(QStringLiteral("Get")), QDBus::Block, int(kBusTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool AtspiAccessibilityApi::requestTrust()
{
    QDBusMessage set = statusCall(QStringLiteral("Set"));
    set << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, int(kBusTimeout.count()));
    return isProcessTrusted();
}

bool AtspiAccessibilityApi::openAccessibilitySettings()
{
    // The accessibility pages of the desktops that have one.
    const std::pair<const char16_t*, QStringList> candidates[] = {
        {u"gnome-control-center", {QStringLiteral("universal-access")}},
        {u"systemsettings", {QStringLiteral("kcm_access")}},
        {u"xfce4-accessibility-settings", {}},
        {u"mate-at-properties", {}},
    };
    for (const auto& [program, arguments] : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromUtf16(program));
        if (!path.isEmpty() && QProcess::startDetached(path, arguments)) {
            return true;
        }
    }
    return false;
}

}  // namespace lexiward
