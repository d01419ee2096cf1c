#pragma once

#include "platform/wayland/KeyChordSynthesizer.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>

namespace lexiward {

/**
 * KDE Plasma: keys through the RemoteDesktop portal (`org.freedesktop.portal.RemoteDesktop`), a
 * keyboard-only session (no screen cast). Plasma 5.27 starts such a session without asking the
 * user. Construction starts opening the session; the portal answers by signals, so it opens
 * as the event loop runs, or inside waitForSession(). One the portal closes later is opened again
 * in the background, and chords sent meanwhile report failure.
 */
class PortalKeySynthesizer : public QObject, public KeyChordSynthesizer {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOpenTimeout{3000};
    static constexpr int kCallTimeoutMs = 1000;

    explicit PortalKeySynthesizer(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalKeySynthesizer() override;

    /** A session is open and sends keys. */
    [[nodiscard]] bool isReady() const { return m_step == Step::ready; }
    /**
     * Waits in a local event loop until the opening started at construction succeeds or fails,
     * at most kOpenTimeout; true when a session is open. The loop dispatches whatever else is
     * queued, so the program calls it only once everything such a dispatch reaches exists.
     */
    bool waitForSession();

protected:
    bool ensureSession() override;
    bool sendKey(uint32_t evdevCode, bool pressed) override;

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed();

private:
    enum class Step { idle, creating, selecting, starting, ready, failed };

    void open();
    /** Calls a portal method that answers by a Response signal on a request object. */
    bool request(const QString& method, const QVariantList& leading, QVariantMap options);
    void fail();

    QDBusConnection m_bus;
    Step m_step = Step::idle;
    QString m_requestPath;
    QString m_session;
    quint64 m_token = 0;
};

}  // namespace lexiward
