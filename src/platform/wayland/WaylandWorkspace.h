#pragma once

#include "platform/Workspace.h"
#include "platform/atspi/AtspiActiveWindow.h"
#include "platform/xdg/DesktopFileIndex.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QTimer>

#include <chrono>
#include <optional>

namespace lexiward {

class KWinScripting;
class X11Workspace;

/**
 * Applications and activation in a Wayland session, where the X11 view (XWayland) shows only
 * X11 clients. The active window comes from the accessibility bus (AtspiActiveWindow), an
 * application's id from its accessible application and process matched against the desktop
 * files, activation and window positions from KWin's scripting where KWin runs. The pointer,
 * the screens and the states of Lexiward's own windows (X11 windows on XWayland) go through
 * `xwayland`; the pointer through KWin where it can, since XWayland only sees it over X11 windows.
 *
 * An application is reported by what the session says of its process (DesktopIds): the declared
 * id is the Flatpak app id, else the desktop file its launcher named for exactly this process
 * (GIO_LAUNCHED_DESKTOP_FILE); the names are the accessible application's name and the
 * executable, the first of them also the fallback; desktopFileOf() matches them against the
 * desktop files.
 */
class WaylandWorkspace final : public Workspace {
public:
    /** How long one KWin answer about the pointer or the active window stays good. */
    static constexpr std::chrono::milliseconds kKWinAnswerLifetime{100};
    /**
     * A window's deactivation and the next one's activation come from two applications, in
     * either order: "no application active" is reported only when nothing was activated this long after.
     */
    static constexpr std::chrono::milliseconds kDeactivationGrace{150};

    /** `kwin` may be null (another compositor): then activate() reports false. Neither is owned. */
    WaylandWorkspace(X11Workspace& xwayland, KWinScripting* kwin);
    ~WaylandWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    /** Searches the accessibility bus for an active window when none is known. */
    std::optional<RunningApplication> findFrontmostApplication() override;
    QList<RunningApplication> runningApplications() override;
    QString desktopFileOf(const RunningApplication& application) override;
    /** Through KWin scripting; false elsewhere (no compositor-neutral way to activate a window). */
    bool activate(const RunningApplication& application) override;
    bool isActive(const RunningApplication& application) override;
    QPointF mouseLocation() override;
    QList<ScreenInfo> screens() override;
    bool openUrl(const QUrl& url) override;
    void keepOnEveryDesktop(quintptr windowId) override;
    /** Wayland compositors always composite. */
    bool hasCompositor() override { return true; }
    void setInputRegion(quintptr windowId, const QRect& region) override;
    int addActivationObserver(ActivationHandler handler) override;
    void removeActivationObserver(int token) override;

    /**
     * The process of the active window: the accessibility bus's answer, else KWin's (an
     * application without accessibility is active). Feeds the accessibility backend.
     */
    [[nodiscard]] std::optional<qint64> activeProcessId();
    /**
     * Where the top-left of a window's surface is on the screen (window-system coordinates, y
     * down), for turning window-relative accessibility extents into screen positions: the
     * window of `processId` titled `title` (else its only or active window). Nothing where the
     * compositor does not tell (not KWin).
     */
    [[nodiscard]] std::optional<QPointF> windowOrigin(qint64 processId, const QString& title);

    /** A process's application as the session names it (see the class comment); nothing for no process. */
    [[nodiscard]] std::optional<RunningApplication> applicationOf(qint64 processId, const QString& applicationName);

private:
    [[nodiscard]] DesktopIds desktopIds(qint64 processId, const QString& applicationName);  // cached per process
    [[nodiscard]] DesktopIds readDesktopIds(qint64 processId, const QString& applicationName);
    void activeWindowChanged(const std::optional<AtspiActiveWindow::Window>& window);
    void notifyActivation(const std::optional<RunningApplication>& application);

    X11Workspace& m_xwayland;
    KWinScripting* m_kwin;
    AtspiActiveWindow m_active;
    std::optional<DesktopFileIndex> m_desktopFiles;  // read on first use
    static constexpr qsizetype kApplicationIdCacheSize = 256;
    QHash<QPair<qint64, qint64>, DesktopIds> m_desktopIds;  // (pid, start time) → ids

    std::optional<qint64> m_kwinActiveProcess;
    QElapsedTimer m_kwinActiveAge;
    QPointF m_kwinPointer;
    QElapsedTimer m_kwinPointerAge;

    QMap<int, ActivationHandler> m_activationObservers;
    int m_nextActivationObserver = 0;
    std::optional<qint64> m_lastActiveProcess;
    QTimer m_deactivation;
    QTimer m_firstSearch;
};

}  // namespace lexiward
