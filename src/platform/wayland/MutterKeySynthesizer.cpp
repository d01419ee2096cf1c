#include "platform/wayland/MutterKeySynthesizer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace lexiward {

Q_LOGGING_CATEGORY(lcMutterKeys, "lexiward.platform.mutterkeys")

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kPlainText = QStringLiteral("text/plain;charset=utf-8");

}  // namespace

MutterKeySynthesizer::MutterKeySynthesizer(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
}

MutterKeySynthesizer::~MutterKeySynthesizer()
{
    stopSession();
}

int MutterKeySynthesizer::waitMs() const
{
    if (chordDeadline().isForever()) {
        return kCallTimeoutMs;
    }
    return int(std::min<qint64>(kCallTimeoutMs, chordDeadline().remainingTime()));
}

QDBusMessage MutterKeySynthesizer::ask(const QDBusMessage& message) const
{
    const int wait = waitMs();
    if (wait <= 0) {
        // The chord's time is up: what must still reach Mutter (a key release, Stop) goes out
        // without waiting for an answer that may never come.
        m_bus.send(message);
        return message.createErrorReply(QDBusError::Timeout, QStringLiteral("the chord's time is up"));
    }
    return m_bus.call(message, QDBus::Block, wait);
}

void MutterKeySynthesizer::stopSession()
{
    if (m_session.isEmpty()) {
        return;
    }
    m_bus.disconnect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    const QDBusMessage stop =
        QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Stop"));
    if (chordDeadline().isForever()) {
        m_bus.call(stop, QDBus::Block, kCallTimeoutMs);
    } else {
        m_bus.send(stop);  // within a chord that failed: Mutter may be the one not answering
    }
    m_session.clear();
    m_clipboardEnabled = false;
}

void MutterKeySynthesizer::chordFailed()
{
    qCWarning(lcMutterKeys) << "a key of the chord was refused or not answered in time; the keyboard session is stopped";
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
    const QDBusReply<QDBusObjectPath> created =
        ask(QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateSession")));
    if (!created.isValid()) {
        qCWarning(lcMutterKeys).noquote() << "Mutter's remote-desktop service gave no keyboard session:"
                                          << created.error().message();
        return false;
    }
    const QString session = created.value().path();
    m_bus.connect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    const QDBusMessage started =
        ask(QDBusMessage::createMethodCall(kService, session, kSessionInterface, QStringLiteral("Start")));
    if (started.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcMutterKeys).noquote() << "Mutter's remote-desktop session did not start:" << started.errorMessage();
        m_bus.disconnect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
        m_bus.send(QDBusMessage::createMethodCall(kService, session, kSessionInterface, QStringLiteral("Stop")));
        return false;
    }
    m_session = session;
    // Mutter makes a session's keyboard at its first key press, and applications take up a new
    // keyboard only a moment later: on a seat with no other keyboard the first chord's keys are
    // lost on the way. The reserved key 0 makes it now; no layout gives that key a symbol, and
    // whether Mutter answers it changes nothing.
    sendKey(kPrimingKey, true);
    sendKey(kPrimingKey, false);
    return true;
}

bool MutterKeySynthesizer::sendKey(uint32_t evdevCode, bool pressed)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("NotifyKeyboardKeycode"));
    call << evdevCode << pressed;
    return ask(call).type() == QDBusMessage::ReplyMessage;
}

void MutterKeySynthesizer::onClosed()
{
    qCInfo(lcMutterKeys) << "Mutter closed the keyboard session; the next chord opens another";
    m_bus.disconnect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    m_session.clear();
    m_clipboardEnabled = false;
}

bool MutterKeySynthesizer::ensureClipboard()
{
    if (m_clipboardEnabled) {
        return true;
    }
    QDBusMessage enable =
        QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("EnableClipboard"));
    enable << QVariantMap();
    const QDBusMessage reply = ask(enable);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcMutterKeys).noquote() << "Mutter's remote-desktop session gave no clipboard access:"
                                          << reply.errorMessage();
        return false;
    }
    m_clipboardEnabled = true;
    return true;
}

std::optional<QByteArray> MutterKeySynthesizer::readOffer(qsizetype limit, const QDeadlineTimer& deadline,
                                                          const Serve& serve)
{
    QDBusMessage read =
        QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("SelectionRead"));
    read << kPlainText;
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        m_bus.call(read, QDBus::Block, int(std::clamp<qint64>(deadline.remainingTime(), 1, kCallTimeoutMs)));
    if (!reply.isValid() || !reply.value().isValid()) {
        return std::nullopt;  // no owner, or Mutter still busy with a read
    }
    // Mutter fills the pipe from the owner, which may be Lexiward itself through XWayland: the
    // read never blocks, and Lexiward answers for its clipboard between tries.
    const int fd = reply.value().fileDescriptor();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return std::nullopt;
    }
    QByteArray bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, n);
            if (bytes.size() > limit) {
                return bytes;
            }
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            if (errno != EAGAIN || deadline.hasExpired()) {
                return std::nullopt;
            }
            serve(std::chrono::milliseconds(2));
        }
    }
}

bool MutterKeySynthesizer::waitForPasteOffer(const QString& text, const Serve& serve)
{
    const QDeadlineTimer deadline(kOfferTimeout, Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    if (!ensureSession() || !ensureClipboard()) {
        return false;  // nothing tells what a paste would insert
    }
    const QByteArray expected = text.toUtf8();
    for (int reads = 1;; ++reads) {
        const std::optional<QByteArray> offered = readOffer(expected.size(), deadline, serve);
        if (offered == expected) {
            qCDebug(lcMutterKeys, "Mutter offers the new clipboard after %lld ms (%d reads)",
                    static_cast<long long>(clock.elapsed()), reads);
            return true;
        }
        if (deadline.hasExpired()) {
            qCInfo(lcMutterKeys, "Mutter did not offer the new clipboard within %lld ms (%d reads, the last %s)",
                   static_cast<long long>(kOfferTimeout.count()), reads,
                   !offered ? "unreadable" : offered->isEmpty() ? "empty" : "other data");
            return false;
        }
        serve(std::min(kOfferPoll, std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()))));
    }
}

}  // namespace lexiward
