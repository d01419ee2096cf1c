#include "app/ApplicationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QTimer>

#include <utility>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcApplicationService, "com.lexiward.Lexiward.Application", QtInfoMsg)

#include <algorithm>
#include <iterator>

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

ApplicationService::Claim ApplicationService::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return Claim::noBus;
    }
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), parent())) {
        return Claim::noBus;
    }
    // Not queued: a second process must learn at once that the name is taken.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(kServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        return Claim::claimed;
    }
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    return reply.isValid() ? Claim::taken : Claim::noBus;
}

void ApplicationService::launchFinished()
{
    if (m_launched) {
        return;
    }
    m_launched = true;
    if (!m_pending.isEmpty()) {
        qCInfo(lcApplicationService, "Handling %lld request(s) that arrived during start-up", qlonglong(m_pending.size()));
    }
    // A request may run a local event loop (a capture waits on the clipboard) and queue more.
    while (!m_pending.isEmpty()) {
        const std::function<void()> request = m_pending.takeFirst();
        request();
    }
}

void ApplicationService::handle(std::function<void()> request)
{
    if (m_launched) {
        request();
    } else {
        m_pending.append(std::move(request));
    }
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

bool ApplicationService::forwardAction(const QString& action, const QString& startupId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("ActivateAction"));
    call << action << QVariantList() << platformData(startupId);
    const QDBusMessage answer = bus.call(call, QDBus::Block, kForwardTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

bool ApplicationService::acceptCaller(const QDBusMessage& message)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusReply<uint> uid = bus.interface()->serviceUid(message.service());
    if (uid.isValid() && uid.value() == ::getuid()) {
        return true;
    }
    // Launchers send and exit (gtk-launch, `gio open`), often before the request is read. A
    // session bus admits only its own user's connections, so one that is already gone was ours.
    if (!uid.isValid() && uid.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return true;
    }
    qCWarning(lcApplicationService, "Refusing %s from a peer of another user", qPrintable(message.member()));
    message.setDelayedReply(true);
    bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Not a peer of this user")));
    return false;
}

void ApplicationService::Activate(const QVariantMap& platformData, const QDBusMessage& message)
{
    if (!acceptCaller(message)) {
        return;
    }
    if (std::exchange(m_awaitingStartRequest, false)) {
        return;  // the launcher's own request: starting was all it asked for
    }
    handle([this, platformData] {
        if (m_handlers.activate) {
            m_handlers.activate(platformData);
        }
    });
}

void ApplicationService::Open(const QStringList& uris, const QVariantMap& platformData, const QDBusMessage& message)
{
    if (!acceptCaller(message)) {
        return;
    }
    m_awaitingStartRequest = false;
    handle([this, uris, platformData] {
        if (m_handlers.open) {
            m_handlers.open(uris, platformData);
        }
    });
}

void ApplicationService::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                        const QVariantMap& platformData, const QDBusMessage& message)
{
    Q_UNUSED(platformData)
    if (!acceptCaller(message)) {
        return;
    }
    const bool known = std::any_of(std::begin(kActions), std::end(kActions),
                                   [&](const char* name) { return actionName == QLatin1String(name); });
    if (!known || !parameter.isEmpty()) {
        message.setDelayedReply(true);
        QDBusConnection::sessionBus().send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("Lexiward's actions are \"rewrite\", \"undo-last\" and \"paste-last\", without a parameter")));
        return;
    }
    m_awaitingStartRequest = false;
    if (actionName == QLatin1String(kRewriteAction)) {
        qCInfo(lcApplicationService, "Rewrite requested over D-Bus");
    } else {
        qCInfo(lcApplicationService, "Action %s requested over D-Bus", qPrintable(actionName));
    }
    // After the reply: the capture may wait on the clipboard, and the caller should not.
    QTimer::singleShot(0, this, [this, actionName] {
        handle([this, actionName] {
            if (m_handlers.action) {
                m_handlers.action(actionName);
            }
        });
    });
}

}  // namespace lexiward
