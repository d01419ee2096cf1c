#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace lexiward {

/**
 * org.freedesktop.Application on the session bus under com.lexiward.Lexiward: how a second
 * launch, `xdg-open lexiward://…`, `lexiward --rewrite` (the action "rewrite") and D-Bus
 * activation reach the running instance. Calls are taken only from peers of this user.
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
        /** The action "rewrite": the same path as the global shortcut. */
        std::function<void()> rewrite;
    };
    static constexpr const char* kRewriteAction = "rewrite";

    ApplicationService(QObject* host, Handlers handlers);

    /**
     * Registers the object and claims the bus name. False when another instance holds the name
     * (forward to it) or there is no session bus (run alone).
     */
    bool claim();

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
    /** True for a caller running as this user; anything else gets an access-denied error. */
    [[nodiscard]] static bool acceptCaller(const QDBusMessage& message);

    Handlers m_handlers;
};

}  // namespace lexiward
