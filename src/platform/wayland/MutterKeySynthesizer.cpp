#include "platform/wayland/MutterKeySynthesizer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace lexiward {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

}  // namespace

MutterKeySynthesizer::MutterKeySynthesizer(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
}

MutterKeySynthesizer::~MutterKeySynthesizer()
{
    stopSession();
}

void MutterKeySynthesizer::stopSession()
{
    if (m_session.isEmpty()) {
        return;
    }
    m_bus.disconnect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    m_bus.call(QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Stop")),
               QDBus::Block, kCallTimeoutMs);
    m_session.clear();
}

void MutterKeySynthesizer::chordFailed()
{
    stopSession();
}

bool MutterKeySynthesizer::isAvailable() const
{
    return m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(kService);
}

bool MutterKeySynthesizer::ensureSession()
{
    if (!m_session.isEmpty()) {
        return true;
    }
    if (!m_bus.isConnected()) {
        return false;
    }
    const QDBusReply<QDBusObjectPath> created = m_bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateSession")), QDBus::Block,
        kCallTimeoutMs);
    if (!created.isValid()) {
        return false;
    }
    const QString session = created.value().path();
    m_bus.connect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    const QDBusMessage started = m_bus.call(
        QDBusMessage::createMethodCall(kService, session, kSessionInterface, QStringLiteral("Start")), QDBus::Block,
        kCallTimeoutMs);
    if (started.type() != QDBusMessage::ReplyMessage) {
        m_bus.disconnect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
        return false;
    }
    m_session = session;
    return true;
}

bool MutterKeySynthesizer::sendKey(uint32_t evdevCode, bool pressed)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("NotifyKeyboardKeycode"));
    call << evdevCode << pressed;
    return m_bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void MutterKeySynthesizer::onClosed()
{
    m_bus.disconnect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    m_session.clear();
}

}  // namespace lexiward
