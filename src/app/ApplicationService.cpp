#include "app/ApplicationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace lexiward {

namespace {
constexpr int kForwardTimeoutMs = 5000;

QVariantMap platformData(const QString& startupId)
{
    QVariantMap data;
    if (!startupId.isEmpty()) {
        data.insert(QStringLiteral("desktop-startup-id"), startupId);
    }
    return data;
}
}  // namespace

ApplicationService::ApplicationService(QObject* host, Handlers handlers)
    : QDBusAbstractAdaptor(host), m_handlers(std::move(handlers))
{
}

bool ApplicationService::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), parent())) {
        return false;
    }
    // Not queued: a second process must learn at once that the name is taken.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(kServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        return false;
    }
    return true;
}

bool ApplicationService::forward(const QStringList& urls, const QString& startupId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call;
    if (urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                                              QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        call << platformData(startupId);
    } else {
        call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                                              QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        call << urls << platformData(startupId);
    }
    const QDBusMessage answer = bus.call(call, QDBus::Block, kForwardTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void ApplicationService::Activate(const QVariantMap& platformData)
{
    if (m_handlers.activate) {
        m_handlers.activate(platformData);
    }
}

void ApplicationService::Open(const QStringList& uris, const QVariantMap& platformData)
{
    if (m_handlers.open) {
        m_handlers.open(uris, platformData);
    }
}

void ApplicationService::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                        const QVariantMap& platformData)
{
    Q_UNUSED(actionName)
    Q_UNUSED(parameter)
    Q_UNUSED(platformData)  // Lexiward exports no actions
}

}  // namespace lexiward
