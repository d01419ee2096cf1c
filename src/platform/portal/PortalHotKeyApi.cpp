#include "platform/portal/PortalHotKeyApi.h"

#include "platform/ShortcutText.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPortalHotKey, "com.lexiward.Lexiward.Shortcut.Portal", QtInfoMsg)

namespace lexiward {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr int kCallTimeoutMs = 5000;

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

}  // namespace
}  // namespace lexiward

Q_DECLARE_METATYPE(lexiward::PortalShortcut)
Q_DECLARE_METATYPE(lexiward::PortalShortcuts)

namespace lexiward {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    static const bool once = [] {
        // The slots' argument types are looked up by name when a signal is connected: until
        // something has used them, Qt 6.4 does not know these names and refuses the connection.
        qRegisterMetaType<QDBusObjectPath>();
        qRegisterMetaType<QDBusMessage>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
        return true;
    }();
    Q_UNUSED(once)
}

// KDE's portal keeps each session's shortcut in a kglobalaccel component named after the
// session token, and that component keeps its key reserved after the session closes; the
// portal's own ListShortcuts reports the preferred key even when kglobalaccel gave it none.
// So on KDE the component is cleared before a registration and after it ends, and the key
// is read back from kglobalaccel itself.
const QString kKGlobalAccel = QStringLiteral("org.kde.kglobalaccel");

bool hasKGlobalAccel(QDBusConnection& bus)
{
    return bus.interface()->isServiceRegistered(kKGlobalAccel);
}

void releaseKdeShortcut(QDBusConnection& bus, const QString& component, const QString& action)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kKGlobalAccel, QStringLiteral("/kglobalaccel"),
                                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("unregister"));
    call << component << action;
    bus.call(call, QDBus::Block, kCallTimeoutMs);
}

// The keys kglobalaccel gave the action (Qt key codes); empty when it gave none.
QList<int> kdeShortcutKeys(QDBusConnection& bus, const QString& component, const QString& action)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kKGlobalAccel, QStringLiteral("/kglobalaccel"),
                                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("shortcut"));
    call << QStringList{component, action, QString(), QString()};
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    QList<int> keys;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        for (int key : qdbus_cast<QList<int>>(reply.arguments().first())) {
            if (key != 0) {
                keys.append(key);
            }
        }
    }
    return keys;
}

PortalShortcuts shortcutsFrom(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<PortalShortcuts>(value.value<QDBusArgument>());
    }
    return value.value<PortalShortcuts>();
}

}  // namespace

PortalHotKeyApi::PortalHotKeyApi(QDBusConnection bus, QString sessionToken, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_sessionToken(std::move(sessionToken))
{
    registerTypes();
    m_releaseTimer = new QTimer(this);
    m_releaseTimer->setSingleShot(true);
    connect(m_releaseTimer, &QTimer::timeout, this, &PortalHotKeyApi::deliverHeld);
}

bool PortalHotKeyApi::listenForPresses()
{
    if (!m_listening) {
        // Any sender here, checked in onActivated against the portal's unique name.
        m_listening = m_bus.connect(QString(), kPath, kInterface, QStringLiteral("Activated"), this,
                                    SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage))) &&
                      m_bus.connect(QString(), kPath, kInterface, QStringLiteral("Deactivated"), this,
                                    SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage)));
    }
    return m_listening;
}

PortalHotKeyApi::~PortalHotKeyApi()
{
    const QList<Handle> handles = m_sessions.keys();
    for (Handle handle : handles) {
        unregisterHotKey(handle);
    }
}

bool PortalHotKeyApi::isAvailable()
{
    if (m_available) {
        return *m_available;
    }
    if (!m_bus.isConnected()) {
        m_available = false;
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kInterface << QStringLiteral("version");
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    const bool ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                    reply.arguments().first().value<QDBusVariant>().variant().toUInt() >= 1;
    if (!ok) {
        qCInfo(lcPortalHotKey, "No GlobalShortcuts portal on the session bus");
    }
    m_available = ok;
    return ok;
}

HotKeyApi::Result PortalHotKeyApi::installEventHandler(EventCallback callback)
{
    m_callback = std::move(callback);
    m_handler = ++m_next;
    return {kNoErr, m_handler};
}

void PortalHotKeyApi::removeEventHandler(Handle handler)
{
    if (handler == m_handler) {
        m_callback = nullptr;
        m_handler = 0;
    }
}

QString PortalHotKeyApi::portalOwner()
{
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(kService);
    return owner.isValid() ? owner.value() : QString();
}

QString PortalHotKeyApi::senderPathPart() const
{
    QString name = m_bus.baseService();
    if (name.startsWith(QLatin1Char(':'))) {
        name.remove(0, 1);
    }
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString PortalHotKeyApi::newToken(const char* prefix)
{
    return QStringLiteral("%1_%2_%3")
        .arg(QString::fromLatin1(prefix))
        .arg(++m_tokenCounter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

PortalHotKeyApi::Answer PortalHotKeyApi::request(const QString& method, const QVariantList& leadingArguments,
                                                 QVariantMap options)
{
    m_portalOwner = portalOwner();
    if (m_portalOwner.isEmpty()) {
        return {kStatusNoPortal, {}};
    }
    const QString token = newToken("lexiward");
    options.insert(QStringLiteral("handle_token"), token);
    // Subscribed before the call, so a quick answer is not missed.
    m_pendingPath = QStringLiteral("%1/request/%2/%3").arg(kPath, senderPathPart(), token);
    m_answer.reset();
    const auto subscribe = [this](const QString& path, bool on) {
        const char* slot = SLOT(onResponse(uint, QVariantMap, QDBusMessage));
        if (on) {
            m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this, slot);
        } else {
            m_bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), this, slot);
        }
    };
    subscribe(m_pendingPath, true);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    QVariantList arguments = leadingArguments;
    arguments.append(options);
    call.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        subscribe(m_pendingPath, false);
        m_pendingPath.clear();
        qCWarning(lcPortalHotKey, "GlobalShortcuts.%s failed: %s", qPrintable(method), qPrintable(reply.errorName()));
        return {kStatusCallFailed, {}};
    }
    const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
    if (handle != m_pendingPath) {
        // A portal older than the handle_token convention names its own path.
        subscribe(m_pendingPath, false);
        m_pendingPath = handle;
        subscribe(m_pendingPath, true);
    }
    if (!m_answer) {
        QEventLoop loop;
        QTimer::singleShot(kResponseTimeoutMs, &loop, &QEventLoop::quit);
        m_wait = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_wait = nullptr;
    }
    subscribe(m_pendingPath, false);
    Answer answer = m_answer.value_or(Answer{});
    if (!m_answer) {
        QDBusMessage close = QDBusMessage::createMethodCall(m_portalOwner, m_pendingPath, kRequestInterface,
                                                            QStringLiteral("Close"));
        m_bus.call(close, QDBus::NoBlock);
        qCWarning(lcPortalHotKey, "GlobalShortcuts.%s: no answer within %d ms", qPrintable(method), kResponseTimeoutMs);
    }
    m_pendingPath.clear();
    m_answer.reset();
    return answer;
}

void PortalHotKeyApi::onResponse(uint response, const QVariantMap& results, const QDBusMessage& message)
{
    // Only the portal's own connection, on the request this client awaits, may answer.
    if (m_pendingPath.isEmpty() || message.path() != m_pendingPath || message.service() != m_portalOwner ||
        m_answer) {
        qCWarning(lcPortalHotKey, "Ignoring a portal response from %s on %s", qPrintable(message.service()),
                  qPrintable(message.path()));
        return;
    }
    m_answer = Answer{int(response), results};
    if (m_wait) {
        m_wait->quit();
    }
}

HotKeyApi::Result PortalHotKeyApi::registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyIdentifier identifier)
{
    return registerHotKeys({{keyCode, modifiers, identifier, QString::fromLatin1(kShortcutId),
                             QStringLiteral("Rewrite the selected text")}})
        .first();
}

QList<HotKeyApi::Result> PortalHotKeyApi::registerHotKeys(const QList<Binding>& bindings)
{
    const auto all = [&bindings](int status) { return QList<Result>(bindings.size(), Result{status, 0}); };
    if (bindings.isEmpty()) {
        return {};
    }
    if (m_wait) {
        return all(kStatusCallFailed);  // a registration is already waiting for the portal
    }
    if (!isAvailable()) {
        return all(kStatusNoPortal);
    }
    QList<Result> results(bindings.size(), Result{kStatusNotBound, 0});
    PortalShortcuts shortcuts;
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        const Binding& binding = bindings[i];
        const std::optional<QString> trigger = ShortcutText::portalTrigger(binding.keyCode, binding.modifiers);
        if (!trigger || binding.name.isEmpty()) {
            results[i] = {kStatusNoTrigger, 0};
            continue;
        }
        shortcuts.append({binding.name,
                          {{QStringLiteral("description"), binding.description},
                           {QStringLiteral("preferred_trigger"), *trigger}}});
    }
    if (shortcuts.isEmpty()) {
        return results;
    }
    if (!listenForPresses()) {
        qCWarning(lcPortalHotKey, "Cannot receive the portal's shortcut signals");
        return all(kStatusCallFailed);
    }
    QElapsedTimer timer;
    timer.start();

    const QString sessionToken = m_sessionToken;
    const bool kde = hasKGlobalAccel(m_bus);
    const auto releaseAll = [this, &sessionToken] {
        for (const char* id : kShortcutIds) {
            releaseKdeShortcut(m_bus, sessionToken, QString::fromLatin1(id));
        }
    };
    if (kde) {
        // A key kept from an earlier run that ended without unregistering (or of an action no
        // longer set) would win over the one asked for now.
        releaseAll();
    }
    const QString expectedSession = QStringLiteral("%1/session/%2/%3").arg(kPath, senderPathPart(), sessionToken);
    const QVariantMap options{{QStringLiteral("session_handle_token"), sessionToken},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    const Answer created = request(QStringLiteral("CreateSession"), {}, options);
    if (created.status != 0) {
        qCWarning(lcPortalHotKey, "The portal refused the shortcut session (status %d)", created.status);
        for (Result& result : results) {
            if (result.status == kStatusNotBound) {
                result.status = created.status;
            }
        }
        return results;
    }
    const QVariant sessionValue = created.results.value(QStringLiteral("session_handle"));
    // Version 1 of the interface sends a string; later portals may send an object path.
    const QString session = sessionValue.userType() == qMetaTypeId<QDBusObjectPath>()
                                ? sessionValue.value<QDBusObjectPath>().path()
                                : sessionValue.toString();
    if (session != expectedSession) {
        qCWarning(lcPortalHotKey, "The portal answered with another session than the one asked for");
        if (!session.isEmpty()) {
            closeSession(session);
        }
        return all(kStatusCallFailed);
    }

    // Read back what the portal bound: a shortcut it could not give a key has no trigger.
    const Answer listed = request(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session))}, {});
    if (listed.status != 0) {
        closeSession(session);
        return all(listed.status);
    }
    const PortalShortcuts boundList = shortcutsFrom(listed.results.value(QStringLiteral("shortcuts")));
    bool anyBound = false;
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        if (results[i].status != kStatusNotBound) {
            continue;  // never asked for
        }
        const QString& id = bindings[i].name;
        QString bound;
        bool found = false;
        for (const PortalShortcut& s : boundList) {
            if (s.id == id) {
                found = true;
                bound = s.properties.value(QStringLiteral("trigger_description")).toString();
            }
        }
        if (found && kde && kdeShortcutKeys(m_bus, sessionToken, id).isEmpty()) {
            found = false;  // another component has the key
        }
        if (!found || bound.isEmpty()) {
            qCWarning(lcPortalHotKey, "The portal did not bind the shortcut %s", qPrintable(id));
            if (kde) {
                releaseKdeShortcut(m_bus, sessionToken, id);
            }
            continue;
        }
        if (i == 0) {
            m_boundTrigger = bound;
        }
        anyBound = true;
        const Handle handle = ++m_next;
        m_sessions.insert(handle, {session, id, bindings[i].identifier});
        results[i] = {kNoErr, handle};
    }
    if (!anyBound) {
        closeSession(session);
        if (kde) {
            releaseAll();
        }
        return results;
    }
    m_lastRegistrationMs = timer.elapsed();
    qCInfo(lcPortalHotKey, "Shortcuts bound through the portal in %lld ms", static_cast<long long>(m_lastRegistrationMs));
    return results;
}

void PortalHotKeyApi::unregisterHotKey(Handle hotKey)
{
    const auto it = m_sessions.find(hotKey);
    if (it == m_sessions.end()) {
        return;
    }
    const QString session = it->session;
    m_sessions.erase(it);
    for (const Bound& other : std::as_const(m_sessions)) {
        if (other.session == session) {
            return;  // its session stays open for the others; its presses are no longer ours
        }
    }
    closeSession(session);
    if (hasKGlobalAccel(m_bus)) {
        // Frees the keys, which KDE would otherwise keep for the closed session.
        for (const char* id : kShortcutIds) {
            releaseKdeShortcut(m_bus, m_sessionToken, QString::fromLatin1(id));
        }
    }
    if (m_sessions.isEmpty()) {
        m_boundTrigger.clear();
    }
}

void PortalHotKeyApi::closeSession(const QString& path)
{
    // Waited for: the next session reuses the same token, so this one must be gone first.
    const QString owner = m_portalOwner.isEmpty() ? kService : m_portalOwner;
    const QDBusMessage close = QDBusMessage::createMethodCall(owner, path, kSessionInterface, QStringLiteral("Close"));
    m_bus.call(close, QDBus::Block, kCallTimeoutMs);
}

void PortalHotKeyApi::onActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                                  const QVariantMap& options, const QDBusMessage& message)
{
    Q_UNUSED(timestamp)
    Q_UNUSED(options)
    if (const std::optional<HotKeyIdentifier> identifier = ourShortcut(session, shortcutId, message)) {
        m_held = identifier;
        // Once this portal has reported a release, wait for it (a long hold stays one press);
        // the timer then only guards against a release that never comes.
        m_releaseTimer->start(m_releaseSeen ? 5 * kReleaseWaitMs : kReleaseWaitMs);
    }
}

void PortalHotKeyApi::onDeactivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                                    const QVariantMap& options, const QDBusMessage& message)
{
    Q_UNUSED(timestamp)
    Q_UNUSED(options)
    if (ourShortcut(session, shortcutId, message)) {
        m_releaseSeen = true;
        deliverHeld();
    }
}

std::optional<HotKeyIdentifier> PortalHotKeyApi::ourShortcut(const QDBusObjectPath& session, const QString& shortcutId,
                                                             const QDBusMessage& message) const
{
    if (m_portalOwner.isEmpty() || message.service() != m_portalOwner) {
        return std::nullopt;
    }
    for (const Bound& bound : std::as_const(m_sessions)) {
        if (bound.session == session.path() && bound.id == shortcutId) {
            return bound.identifier;
        }
    }
    return std::nullopt;
}

void PortalHotKeyApi::deliverHeld()
{
    m_releaseTimer->stop();
    if (!m_held) {
        return;
    }
    const Event event{*m_held};
    m_held.reset();
    if (m_callback) {
        m_callback(&event);
    }
}

}  // namespace lexiward
