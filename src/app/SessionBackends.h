#pragma once

#include "platform/DesktopSession.h"
#include "platform/Platform.h"
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/secret/LibsecretSecretStore.h"
#include "platform/wayland/NoKeySynthesizer.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11HotKeyApi.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/xdg/FreedesktopNotifications.h"
#include "platform/xdg/XdgLoginItemService.h"
#include "selection/KnownApplications.h"

#include <memory>

namespace lexiward {

class DataControlPasteboard;
class GnomeKeybindingHotKeyApi;
class KWinScripting;
class PortalHotKeyApi;
class PortalKeySynthesizer;
class ShortcutRoute;
class WaylandWorkspace;

/**
 * The real backends of this session, one per seam, chosen once at start-up:
 *
 * | seam          | X11               | KDE Plasma (Wayland)             | GNOME (Wayland)                         | other Wayland        |
 * |---------------|-------------------|----------------------------------|-----------------------------------------|----------------------|
 * | workspace     | EWMH              | accessibility bus + KWin script  | accessibility bus                       | accessibility bus    |
 * | hot key       | X11 grab          | GlobalShortcuts portal           | portal from GNOME 48, else a keybinding | X11 grab only        |
 * | clipboard     | X11               | data control                     | X11 (Mutter bridges it)                 | data control, or X11 |
 * | keys          | XTest             | RemoteDesktop portal             | Mutter's remote-desktop service         | none                 |
 * | positions     | the X11 window    | KWin's window origins            | none                                    | none                 |
 *
 * Lexiward's own windows are X11 windows in every session (XWayland under Wayland), so the X11
 * backends are built everywhere and serve those windows; a Wayland backend replaces one only for
 * the other applications. The workspace is seen through KnownApplications, which names the
 * applications it reports. Secrets (Secret Service), launch at login (XDG autostart) and
 * notifications (org.freedesktop.Notifications) are the same everywhere.
 */
class SessionBackends final {
public:
    explicit SessionBackends(const DesktopSession& session);
    ~SessionBackends();
    SessionBackends(const SessionBackends&) = delete;
    SessionBackends& operator=(const SessionBackends&) = delete;

    /**
     * Installs the platform for the shared services. Where the RemoteDesktop portal was asked
     * for a session, waits for its answer now: it comes by signals, and the local loop also
     * serves requests to the application service.
     */
    void install();

private:
    void chooseHotKey(const DesktopSession& session);
    void chooseWaylandClipboardAndKeys(const DesktopSession& session);

    X11Workspace m_x11Workspace;
    X11Pasteboard m_x11Pasteboard;
    XTestKeySynthesizer m_xtestKeys;
    X11EventMonitors m_monitors;
    X11HotKeyApi m_x11HotKeys;
    LibsecretSecretStore m_secrets;
    XdgLoginItemService m_loginItems;
    FreedesktopNotifications m_notifications;
    NoKeySynthesizer m_noKeys;

    std::unique_ptr<KWinScripting> m_kwin;
    std::unique_ptr<WaylandWorkspace> m_waylandWorkspace;
    std::unique_ptr<KnownApplications> m_knownApplications;
    std::unique_ptr<PortalHotKeyApi> m_portalHotKeys;
    std::unique_ptr<GnomeKeybindingHotKeyApi> m_gnomeHotKeys;
    std::unique_ptr<ShortcutRoute> m_shortcutRoute;
    std::unique_ptr<DataControlPasteboard> m_dataControl;
    std::unique_ptr<KeySynthesizer> m_waylandKeys;
    PortalKeySynthesizer* m_portalKeys = nullptr;  // opening until install()
    std::unique_ptr<AtspiAccessibilityApi> m_accessibility;

    Platform m_platform;
};

}  // namespace lexiward
