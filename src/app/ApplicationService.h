#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace lexiward {

/**
 * org.freedesktop.Application on the session bus under com.lexiward.Lexiward: how a second
 * launch, `xdg-open lexiward://…` and D-Bus activation reach the running instance.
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
    };

    ApplicationService(QObject* host, Handlers handlers);

    /**
     * Registers the object and claims the bus name. False when another instance holds the name
     * (forward to it) or there is no session bus (run alone).
     */
    bool claim();

    /** Hands the arguments to the instance holding the name; true when it took them. */
    static bool forward(const QStringList& urls, const QString& startupId);

public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    Handlers m_handlers;
};

}  // namespace lexiward
