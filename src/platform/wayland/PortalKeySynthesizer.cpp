#include "platform/wayland/PortalKeySynthesizer.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace lexiward {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kKeyboard = 1;

}  // namespace

PortalKeySynthesizer::PortalKeySynthesizer(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    open();
}

bool PortalKeySynthesizer::waitForSession()
{
    if (m_step == Step::ready || m_step == Step::failed) {
        return m_step == Step::ready;
    }
    QEventLoop loop;
    QTimer poll;
    const QDeadlineTimer deadline(kOpenTimeout);
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, &deadline] {
        if (m_step == Step::ready || m_step == Step::failed || deadline.hasExpired()) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (m_step != Step::ready) {
        fail();
    }
    return m_step == Step::ready;
}

PortalKeySynthesizer::~PortalKeySynthesizer()
{
    if (!m_session.isEmpty()) {
        m_bus.call(QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Close")),
                   QDBus::Block, kCallTimeoutMs);
    }
}

void PortalKeySynthesizer::open()
{
    if (!m_bus.isConnected()) {
        m_step = Step::failed;
        return;
    }
    m_step = Step::creating;
    m_session.clear();
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("lexiward_keys_%1").arg(++m_token));
    if (!request(QStringLiteral("CreateSession"), {}, options)) {
        fail();
    }
}

bool PortalKeySynthesizer::request(const QString& method, const QVariantList& leading, QVariantMap options)
{
    // The request object's path is known in advance: listen before calling, so a quick
    // answer cannot come before the subscription.
    const QString token = QStringLiteral("lexiward_%1").arg(++m_token);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    if (!m_requestPath.isEmpty()) {
        m_bus.disconnect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    }
    m_requestPath = kPath + QStringLiteral("/request/") + sender + u'/' + token;
    m_bus.connect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    QVariantList arguments = leading;
    arguments.append(options);
    call.setArguments(arguments);
    return m_bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void PortalKeySynthesizer::onResponse(uint response, const QVariantMap& results)
{
    if (response != 0) {
        fail();  // refused (1: the user said no; 2: anything else)
        return;
    }
    switch (m_step) {
    case Step::creating: {
        m_session = results.value(QStringLiteral("session_handle")).toString();
        if (m_session.isEmpty()) {
            fail();
            return;
        }
        m_bus.connect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                      SLOT(onSessionClosed()));
        m_step = Step::selecting;
        QVariantMap options;
        options.insert(QStringLiteral("types"), kKeyboard);
        if (!request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_session))}, options)) {
            fail();
        }
        return;
    }
    case Step::selecting:
        m_step = Step::starting;
        if (!request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {})) {
            fail();
        }
        return;
    case Step::starting:
        if ((results.value(QStringLiteral("devices")).toUInt() & kKeyboard) == 0) {
            fail();  // a session without the keyboard cannot type
            return;
        }
        m_step = Step::ready;
        return;
    case Step::idle:
    case Step::ready:
    case Step::failed: return;
    }
}

void PortalKeySynthesizer::fail()
{
    m_step = Step::failed;
}

void PortalKeySynthesizer::onSessionClosed()
{
    m_bus.disconnect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
    m_session.clear();
    open();  // in the background: chords fail until the portal has answered
}

bool PortalKeySynthesizer::ensureSession()
{
    if (m_step == Step::failed) {
        open();  // a portal that came up later, or one that refused before, is asked again
    }
    return m_step == Step::ready;
}

bool PortalKeySynthesizer::sendKey(uint32_t evdevCode, bool pressed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("NotifyKeyboardKeycode"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), int(evdevCode), uint(pressed ? 1 : 0)});
    return m_bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace lexiward
