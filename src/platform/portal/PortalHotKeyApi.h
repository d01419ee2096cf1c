#pragma once

#include "platform/HotKeyApi.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <optional>

class QDBusMessage;
class QEventLoop;

namespace lexiward {

/**
 * Hot keys through the desktop portal's GlobalShortcuts interface (KDE Plasma 5.27 and later,
 * GNOME 48 and later): each registration is its own portal session whose shortcuts (all of
 * registerHotKeys' bindings, by their names) are passed in CreateSession (KDE 5.27 binds nothing
 * on BindShortcuts alone), then read back with ListShortcuts. The session closes when the last
 * of its shortcuts is unregistered. A press (the portal's Activated signal) reaches the event callback when the
 * keys are let go (Deactivated), or shortly after where a portal never reports that.
 *
 * The portal answers through Request objects. Only a Response sent by the portal's own bus
 * connection on the request path this client expects is taken, and only Activated and
 * Deactivated signals from that connection for a session this client created. Registration waits for the answer
 * in a local event loop (user input held back) so that it can report refusal synchronously.
 *
 * On KDE the binding is read back from kglobalaccel, which the portal's ListShortcuts does not
 * reflect (it names the preferred key even when another application holds it), and the
 * session's kglobalaccel entry is cleared before registering and after unregistering, since
 * KDE keeps it, key reserved, after the session ends.
 */
class PortalHotKeyApi final : public QObject, public HotKeyApi {
    Q_OBJECT
public:
    static constexpr int kStatusNoPortal = -20;         // no GlobalShortcuts portal on the bus
    static constexpr int kStatusNoTrigger = -21;        // the combination has no portal text
    static constexpr int kStatusNoResponse = -22;       // the portal did not answer in time
    static constexpr int kStatusNotBound = -23;         // answered, but the shortcut has no key
    static constexpr int kStatusCallFailed = -24;       // the portal refused the call itself
    // A positive status is the portal's own response code: 1 cancelled, 2 other failure.

    static constexpr int kResponseTimeoutMs = 25000;     // a portal may show a dialog first
    static constexpr const char* kShortcutId = "rewrite";
    /** Every shortcut id Lexiward binds; KDE keeps keys by id, so each is freed before a session. */
    static constexpr const char* kShortcutIds[] = {"rewrite", "undo-last", "paste-last", "rewrite-apply"};

    /**
     * `sessionToken` names the portal session, and so KDE's shortcut component, which keeps
     * the binding across sessions and launches: the same token every time (tests use others).
     */
    explicit PortalHotKeyApi(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QString sessionToken = QStringLiteral("lexiward"), QObject* parent = nullptr);
    ~PortalHotKeyApi() override;

    /** True when the bus has a portal that offers GlobalShortcuts (version 1 or later). */
    [[nodiscard]] bool isAvailable();
    /** What the portal reports the first binding's trigger to be ("Ctrl+Alt+Space"), for Settings. */
    [[nodiscard]] QString boundTrigger() const { return m_boundTrigger; }

    Result installEventHandler(EventCallback callback) override;
    void removeEventHandler(Handle handler) override;
    /** One binding named kShortcutId. */
    Result registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyIdentifier identifier) override;
    QList<Result> registerHotKeys(const QList<Binding>& bindings) override;
    void unregisterHotKey(Handle hotKey) override;

    /** How long the last successful registration took, from CreateSession to the read-back. */
    [[nodiscard]] qint64 lastRegistrationMs() const { return m_lastRegistrationMs; }

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
    void onDeactivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                       const QVariantMap& options, const QDBusMessage& message);
    void onActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                     const QVariantMap& options, const QDBusMessage& message);

private:
    struct Answer {
        int status = kStatusNoResponse;
        QVariantMap results;
    };
    /** Calls a portal method that answers through a Request; waits for its Response. */
    Answer request(const QString& method, const QVariantList& leadingArguments, QVariantMap options);
    [[nodiscard]] QString portalOwner();
    [[nodiscard]] QString senderPathPart() const;
    [[nodiscard]] QString newToken(const char* prefix);
    void closeSession(const QString& path);
    bool listenForPresses();

    QDBusConnection m_bus;
    QString m_sessionToken;
    EventCallback m_callback;
    Handle m_handler = 0;
    Handle m_next = 0;
    struct Bound {
        QString session;  // its session's path
        QString id;       // the shortcut's id there
        HotKeyIdentifier identifier;
    };
    QMap<Handle, Bound> m_sessions;
    std::optional<bool> m_available;
    bool m_listening = false;
    // A press is reported when the keys are let go, as on X11: a copy or paste sent while the
    // user still holds Control and Alt would arrive as another chord. Portals that never say
    // so are answered after kReleaseWait.
    static constexpr int kReleaseWaitMs = 400;
    std::optional<HotKeyIdentifier> m_held;
    bool m_releaseSeen = false;
    QTimer* m_releaseTimer = nullptr;
    void deliverHeld();
    /** The identifier of the signal's session, when the portal sent it for our shortcut in a session of ours. */
    [[nodiscard]] std::optional<HotKeyIdentifier> ourShortcut(const QDBusObjectPath& session, const QString& shortcutId,
                                                              const QDBusMessage& message) const;
    QString m_portalOwner;  // unique name of the portal when the current request was made

    // The request now awaited.
    QString m_pendingPath;
    std::optional<Answer> m_answer;
    QEventLoop* m_wait = nullptr;

    QString m_boundTrigger;
    qint64 m_lastRegistrationMs = -1;
    quint32 m_tokenCounter = 0;
};

}  // namespace lexiward
