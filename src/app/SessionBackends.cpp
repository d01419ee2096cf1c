#include "app/SessionBackends.h"

#include "platform/gnome/GnomeKeybindingHotKeyApi.h"
#include "platform/kwin/KWinScripting.h"
#include "platform/portal/PortalHotKeyApi.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/MutterKeySynthesizer.h"
#include "platform/wayland/PortalKeySynthesizer.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/wayland/XWaylandKeyLookup.h"
#include "triggers/ShortcutRoute.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <cstdio>

namespace lexiward {

namespace {

// GNOME Shell's major version from its D-Bus property, 0 when it does not answer.
int gnomeShellMajorVersion()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    const QString version = reply.arguments().first().value<QDBusVariant>().variant().toString();
    return version.section(QLatin1Char('.'), 0, 0).toInt();
}

}  // namespace

SessionBackends::SessionBackends(const DesktopSession& session)
    : m_loginItems(XdgLoginItemService::forThisProcess())
{
    if (!m_x11Workspace.isValid() || !m_x11Pasteboard.isValid() || !m_xtestKeys.isValid() || !m_x11HotKeys.isValid()) {
        std::fputs("Lexiward: the X server lacks an extension it needs (XTest, XFixes or XInput 2.2).\n", stderr);
    }
    m_platform = Platform{.accessibility = nullptr, .eventMonitors = &m_monitors, .hotKeys = &m_x11HotKeys,
                          .keys = &m_xtestKeys, .loginItems = &m_loginItems, .pasteboard = &m_x11Pasteboard,
                          .secrets = &m_secrets, .workspace = &m_x11Workspace, .notifications = &m_notifications};

    // Wayland: XWayland sees X11 clients only. The active window comes from the accessibility
    // bus, window positions and activation from the compositor where it tells (KWin).
    std::function<std::optional<qint64>()> activeProcessId = [this] { return m_x11Workspace.activeProcessId(); };
    if (session.isWayland()) {
        // Only where KWin runs: elsewhere every question would be a failed script load.
        if (KWinScripting::runsIn(session)) {
            m_kwin = std::make_unique<KWinScripting>();
        }
        m_waylandWorkspace = std::make_unique<WaylandWorkspace>(m_x11Workspace, m_kwin.get());
        m_platform.workspace = m_waylandWorkspace.get();
        activeProcessId = [this] { return m_waylandWorkspace->activeProcessId(); };
    }
    // The backends report what the desktop says of an application; Lexiward's policy names it, here once.
    m_knownApplications = std::make_unique<KnownApplications>(*m_platform.workspace);
    m_platform.workspace = m_knownApplications.get();

    if (session.isWayland()) {
        chooseHotKey(session);
        chooseWaylandClipboardAndKeys(session);
    }

    m_accessibility = std::make_unique<AtspiAccessibilityApi>(activeProcessId);
    if (m_waylandWorkspace) {
        m_accessibility->setWindowOrigin([this](qint64 processId, const QString& title) {
            return m_waylandWorkspace->windowOrigin(processId, title);
        });
    } else {
        m_accessibility->setWindowGeometry(
            [this](qint64 processId) { return m_x11Workspace.activeWindowGeometry(processId); });
    }
    m_platform.accessibility = m_accessibility.get();
}

SessionBackends::~SessionBackends() = default;

// An X11 grab sees keys only while an X11 window has focus, so under Wayland the desktop's
// GlobalShortcuts portal takes the hot key where there is one (KDE; GNOME from 48 on); GNOME
// without it gets a custom keybinding running `lexiward --rewrite`, added when the user asks.
void SessionBackends::chooseHotKey(const DesktopSession& session)
{
    const bool gnome = session.desktop == DesktopSession::Desktop::gnome;
    const QString desktopName = session.desktop == DesktopSession::Desktop::kde ? QStringLiteral("KDE Plasma")
                                : gnome                                         ? QStringLiteral("GNOME")
                                                                                : QString();
    m_portalHotKeys = std::make_unique<PortalHotKeyApi>();
    // GNOME's own portal backend has GlobalShortcuts from GNOME 48 on; before that the frontend
    // may still offer the interface through another desktop's backend, which fails.
    if ((!gnome || gnomeShellMajorVersion() >= 48) && m_portalHotKeys->isAvailable()) {
        m_platform.hotKeys = m_portalHotKeys.get();
        m_shortcutRoute = std::make_unique<ShortcutRoute>(ShortcutRoute::Kind::portal, desktopName);
        m_shortcutRoute->portalTrigger = [this] { return m_portalHotKeys->boundTrigger(); };
    } else if (GnomeKeybinding keybinding; gnome && keybinding.isAvailable()) {
        m_gnomeHotKeys = std::make_unique<GnomeKeybindingHotKeyApi>(std::move(keybinding),
                                                                    QCoreApplication::applicationFilePath());
        m_platform.hotKeys = m_gnomeHotKeys.get();
        m_shortcutRoute = std::make_unique<ShortcutRoute>(ShortcutRoute::Kind::gnomeKeybinding, desktopName,
                                                          m_gnomeHotKeys.get());
    } else {
        // Nothing global: the X11 grab still serves X11 windows, and Settings says what to bind.
        m_shortcutRoute = std::make_unique<ShortcutRoute>(ShortcutRoute::Kind::none, desktopName);
    }
    std::fprintf(stderr, "Lexiward: %s session, shortcut through %s\n", qPrintable(session.describe()),
                 m_platform.hotKeys == m_portalHotKeys.get()  ? "the GlobalShortcuts portal"
                 : m_platform.hotKeys == m_gnomeHotKeys.get() ? "a GNOME keybinding"
                                                              : "an X11 grab only");
    ShortcutRoute::install(m_shortcutRoute.get());
}

// Clipboard: data control where the compositor offers it (KWin, wlroots); elsewhere (Mutter) the
// X11 clipboard, which that compositor bridges to Wayland both ways. Keys: XTest reaches only X11
// windows. KDE: the RemoteDesktop portal; GNOME: Mutter's own remote-desktop service; neither: no
// key path, so chords report that they were not sent.
void SessionBackends::chooseWaylandClipboardAndKeys(const DesktopSession& session)
{
    m_dataControl = std::make_unique<DataControlPasteboard>();
    if (m_dataControl->isValid()) {
        m_platform.pasteboard = m_dataControl.get();
    }
    if (session.desktop == DesktopSession::Desktop::kde) {
        auto portal = std::make_unique<PortalKeySynthesizer>();
        portal->setKeyLookup(xwaylandKeyLookup());
        m_portalKeys = portal.get();
        m_waylandKeys = std::move(portal);
    } else if (session.desktop == DesktopSession::Desktop::gnome) {
        auto mutter = std::make_unique<MutterKeySynthesizer>();
        mutter->setKeyLookup(xwaylandKeyLookup());
        if (mutter->isAvailable() && mutter->open()) {
            m_waylandKeys = std::move(mutter);
        }
    }
    m_platform.keys = m_waylandKeys ? m_waylandKeys.get() : &m_noKeys;
}

void SessionBackends::install()
{
    Platform::install(m_platform);
    if (m_portalKeys && !m_portalKeys->waitForSession()) {
        m_platform.keys = &m_noKeys;
        Platform::install(m_platform);  // nothing has taken the key path from the platform yet
    }
    if (m_platform.keys == &m_noKeys) {
        std::fputs("Lexiward: no way to send copy and paste keys in this Wayland session; text is read and "
                   "written through the accessibility bus only, and a rewrite that needs a paste is left on "
                   "the clipboard.\n",
                   stderr);
    }
}

}  // namespace lexiward
