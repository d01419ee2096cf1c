#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace lexiward {

/**
 * org.freedesktop.Application on the session bus under com.lexiward.Lexiward: how a second
 * launch, `xdg-open lexiward://…`, `lexiward --rewrite` (the action "rewrite"; likewise
 * `--undo-last` and `--paste-last`) and D-Bus activation reach the running instance. Calls are taken only from peers of this user;
 * one whose sender has already left the bus only when it shows a window (Activate, the settings and onboarding links).
 *
 * The name is claimed before the rest of the program exists (a second start must find it at
 * once), so requests that arrive before launchFinished() are answered, kept in order and handled
 * then. In a process started by D-Bus activation the request that started it comes first; an
 * Activate there is the launch itself, not a reopen.
 */
class ApplicationService final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static constexpr const char* kServiceName = "com.lexiward.Lexiward";
    static constexpr const char* kObjectPath = "/com/lexiward/Lexiward";

    struct Handlers {
        std::function<void(const QVariantMap&)> activate;
        std::function<void(const QStringList&, const QVariantMap&)> open;
        /** The actions "rewrite", "undo-last", "paste-last": the same path as their shortcuts. */
        std::function<void(const QString& action)> action;
    };
    static constexpr const char* kRewriteAction = "rewrite";
    /** The actions this service takes, none with a parameter. */
    static constexpr const char* kActions[] = {"rewrite", "undo-last", "paste-last", "rewrite-apply"};

    ApplicationService(QObject* host, Handlers handlers);

    enum class Claim {
        claimed,
        /** Another instance holds the name: forward to it. */
        taken,
        /** No session bus, or it refused the object: run alone. */
        noBus,
    };
    /** Registers the object and claims the bus name. */
    Claim claim();

    /** This process was started by D-Bus activation (`--gapplication-service`). */
    void setStartedByActivation(bool started) { m_awaitingStartRequest = started; }
    /** The program is up: handles the requests kept so far, and from now on each as it comes. */
    void launchFinished();

    /** Hands the arguments to the instance holding the name; true when it took them. */
    static bool forward(const QStringList& urls, const QString& startupId);
    /** Asks the running instance (started by D-Bus activation when none runs) for an action. */
    static bool forwardAction(const QString& action, const QString& startupId);

public Q_SLOTS:
    void Activate(const QVariantMap& platformData, const QDBusMessage& message);
    void Open(const QStringList& uris, const QVariantMap& platformData, const QDBusMessage& message);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData,
                        const QDBusMessage& message);

private:
    /** What to make of a caller that left the bus before it could be checked. */
    enum class Departed { mayShowWindow, refused };
    /**
     * True for a caller running as this user, or one that has left when `departed` allows it;
     * one of another user gets an access-denied error.
     */
    [[nodiscard]] static bool acceptCaller(const QDBusMessage& message, Departed departed);
    /** Runs `request` now, or keeps it until launchFinished(). */
    void handle(std::function<void()> request);

    Handlers m_handlers;
    bool m_launched = false;
    bool m_awaitingStartRequest = false;
    QList<std::function<void()>> m_pending;
};

}  // namespace lexiward
