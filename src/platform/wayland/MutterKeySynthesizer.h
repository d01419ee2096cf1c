#pragma once

#include "platform/wayland/KeyChordSynthesizer.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace lexiward {

/**
 * GNOME (Mutter): keys through Mutter's own remote-desktop service on the session bus
 * (`org.gnome.Mutter.RemoteDesktop`), a keyboard-only session without any screen cast and
 * without a dialog. Its key codes reach native Wayland and X11 windows alike.
 *
 * Mutter takes a new X11 clipboard over to its Wayland clients a moment after the X11 owner
 * changes (it asks the owner for its types first): a paste sent before then inserts the previous
 * clipboard. So a paste waits until the session's own clipboard read, which reads what a Wayland
 * client's paste would get, gives the text just written.
 */
class MutterKeySynthesizer final : public QObject, public KeyChordSynthesizer {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 1000;
    /** KEY_RESERVED: pressed and released once when a session opens (see ensureSession). */
    static constexpr uint32_t kPrimingKey = 0;
    /** How long a paste waits for Mutter to offer the new clipboard; no paste after that. */
    static constexpr std::chrono::milliseconds kOfferTimeout{1500};
    /** Between two reads of the offered clipboard. */
    static constexpr std::chrono::milliseconds kOfferPoll{25};

    explicit MutterKeySynthesizer(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~MutterKeySynthesizer() override;

    /** Mutter's service is on the bus. */
    [[nodiscard]] bool isAvailable() const;
    /**
     * Opens the keyboard session now (at start-up, so a Mutter that does not answer costs the
     * call timeout once there instead of at the first chord); false when none could be had.
     */
    bool open() { return ensureSession(); }

    bool waitForPasteOffer(const QString& text, const Serve& serve) override;

protected:
    bool ensureSession() override;
    bool sendKey(uint32_t evdevCode, bool pressed) override;
    /** Stops the session (Mutter lets go of every key it holds for it) and opens a new one next time. */
    void chordFailed() override;

private Q_SLOTS:
    void onClosed();

private:
    /** How long a call may wait now: the call timeout, within a chord at most what is left of it. */
    [[nodiscard]] int waitMs() const;
    /** A blocking call within waitMs(); none left: sent without waiting, and a timeout error. */
    QDBusMessage ask(const QDBusMessage& message) const;
    void stopSession();
    /** The session's clipboard access, turned on once per session. */
    bool ensureClipboard();
    /**
     * The plain text Mutter offers now, read through the session: nothing when there is no
     * owner or the read failed; at most `limit` + 1 bytes (more cannot be the text looked for).
     */
    std::optional<QByteArray> readOffer(qsizetype limit, const QDeadlineTimer& deadline, const Serve& serve);

    QDBusConnection m_bus;
    QString m_session;
    bool m_clipboardEnabled = false;
};

}  // namespace lexiward
