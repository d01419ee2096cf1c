#pragma once

#include "platform/Workspace.h"
#include "platform/x11/X11Connection.h"
#include "platform/xdg/DesktopFileIndex.h"

#include <QHash>
#include <QMap>
#include <QRectF>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace lexiward {

/**
 * Applications and screens of an X11 desktop through EWMH (_NET_ACTIVE_WINDOW, _NET_WM_PID,
 * _NET_CLIENT_LIST_STACKING, the activation message), the pointer through XQueryPointer and
 * the screens through Qt (RandR, _NET_WORKAREA).
 *
 * An application is reported by what its window says (DesktopIds): the declared id is
 * _GTK_APPLICATION_ID, the Flatpak app id or _KDE_NET_WM_DESKTOP_FILE, in this order; the names
 * are WM_CLASS's class and instance (never the executable name), the class also the fallback;
 * desktopFileOf() matches them against the desktop files (StartupWMClass first).
 */
class X11Workspace final : public Workspace {
public:
    static constexpr std::chrono::milliseconds kActivationTimeout{500};

    X11Workspace();
    ~X11Workspace() override;

    [[nodiscard]] bool isValid() const { return m_x.isValid(); }

    std::optional<RunningApplication> frontmostApplication() override;
    QList<RunningApplication> runningApplications() override;
    QString desktopFileOf(const RunningApplication& application) override;
    bool activate(const RunningApplication& application) override;
    bool isActive(const RunningApplication& application) override;
    QPointF mouseLocation() override;
    QList<ScreenInfo> screens() override;
    bool openUrl(const QUrl& url) override;
    void keepOnEveryDesktop(quintptr windowId) override;
    bool hasCompositor() override;
    void setInputRegion(quintptr windowId, const QRect& region) override;
    /** SetInputFocus on Qt's own connection, after the window's hints Qt changed, waited for. */
    void takeKeyboardFocus(quintptr windowId) override;
    /** Activations come from PropertyNotify of _NET_ACTIVE_WINDOW on the root, on a connection of their own. */
    int addActivationObserver(ActivationHandler handler) override;
    void removeActivationObserver(int token) override;

    /** The process owning the active window (the accessibility search starts there). */
    [[nodiscard]] std::optional<qint64> activeProcessId();
    /**
     * The active window's client area on the root window, in device pixels, when that process
     * owns it (AtspiAccessibilityApi::WindowGeometry).
     */
    [[nodiscard]] std::optional<QRectF> activeWindowGeometry(qint64 processId);

private:
    struct Client {
        xcb_window_t window;
        qint64 pid;
    };
    [[nodiscard]] QList<Client> clientsTopFirst();
    [[nodiscard]] DesktopIds desktopIds(xcb_window_t window, qint64 pid);
    [[nodiscard]] DesktopIds readDesktopIds(xcb_window_t window, qint64 pid);
    [[nodiscard]] RunningApplication applicationOf(xcb_window_t window, qint64 pid, bool checkAlive);
    [[nodiscard]] std::optional<xcb_window_t> activeWindow();
    void readActivationEvents();

    x11::Connection m_x;
    xcb_atom_t m_activeWindow = XCB_NONE;
    xcb_atom_t m_wmPid = XCB_NONE;
    xcb_atom_t m_clientListStacking = XCB_NONE;
    xcb_atom_t m_gtkApplicationId = XCB_NONE;
    xcb_atom_t m_kdeDesktopFile = XCB_NONE;
    std::optional<DesktopFileIndex> m_desktopFiles;  // read on first use
    static constexpr qsizetype kApplicationIdCacheSize = 256;
    QHash<QPair<xcb_window_t, qint64>, DesktopIds> m_desktopIds;

    std::unique_ptr<x11::Connection> m_events;  // root PropertyNotify, only while somebody listens
    std::unique_ptr<QSocketNotifier> m_eventNotifier;
    QMap<int, ActivationHandler> m_activationObservers;
    int m_nextActivationObserver = 0;
    std::optional<qint64> m_lastActiveProcess;
};

}  // namespace lexiward
