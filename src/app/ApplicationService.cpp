#include "app/ApplicationService.h"

#include "app/LexiwardUrl.h"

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

bool ApplicationService::acceptCaller(const QDBusMessage& message, Departed departed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusReply<uint> uid = bus.interface()->serviceUid(message.service());
    if (uid.isValid() && uid.value() == ::getuid()) {
        return true;
    }
    // Launchers send and exit (gtk-launch, `gio open`), often before the request is read, so a
    // caller that has left can no longer be asked who it was. A session bus may admit other users
    // too, so that is taken only for what merely shows a Lexiward window; never for an action (it
    // reads the selection and sends it away) or a setting. Our own `lexiward --rewrite`,
    // `lexiward lexiward://…` wait for the answer, so they are still there to be checked.
    const bool gone =
        !uid.isValid() && uid.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    if (gone && departed == Departed::mayShowWindow) {
        return true;
    }
    if (gone) {
        qCWarning(lcApplicationService, "Refusing %s from a caller that left before it could be checked",
                  qPrintable(message.member()));
        return false;  // nobody is left to answer
    }
    qCWarning(lcApplicationService, "Refusing %s from a peer of another user", qPrintable(message.member()));
    message.setDelayedReply(true);
    bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Not a peer of this user")));
    return false;
}

void ApplicationService::Activate(const QVariantMap& platformData, const QDBusMessage& message)
{
    if (!acceptCaller(message, Departed::mayShowWindow)) {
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
    // Only the settings and onboarding links merely show a window; launch at login is a setting.
    const bool windowsOnly = std::all_of(uris.begin(), uris.end(), [](const QString& uri) {
        const std::optional<UrlAction> action = urlAction(uri);
        return action && (std::holds_alternative<OpenSettings>(*action) || std::holds_alternative<OpenOnboarding>(*action));
    });
    if (!acceptCaller(message, windowsOnly ? Departed::mayShowWindow : Departed::refused)) {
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
    if (!acceptCaller(message, Departed::refused)) {
        return;
    }
    const bool known = std::any_of(std::begin(kActions), std::end(kActions),
                                   [&](const char* name) { return actionName == QLatin1String(name); });
    if (!known || !parameter.isEmpty()) {
        message.setDelayedReply(true);
        QDBusConnection::sessionBus().send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("Lexiward's actions are \"rewrite\", \"undo-last\", \"paste-last\" and "
                           "\"rewrite-apply\", without a parameter")));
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
