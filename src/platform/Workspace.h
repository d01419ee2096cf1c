#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace lexiward {

/**
 * What the desktop says names an application, strongest first. The window system reports it as
 * it stands; which id Lexiward keeps for it is decided above the platform.
 */
struct DesktopIds {
    QString declared;   // an id the application or its sandbox declares: GTK or Flatpak application id, KDE or launched desktop file
    QStringList names;  // names that mean an application only where they are known: window class and instance, program name
    QString fallback;   // what to call it when nothing better is known
    [[nodiscard]] bool isEmpty() const { return declared.isEmpty() && names.isEmpty() && fallback.isEmpty(); }
    friend bool operator==(const DesktopIds&, const DesktopIds&) = default;
};

/** A running application as the window system sees it. */
struct RunningApplication {
    QString bundleIdentifier;  // Lexiward's id for it ("bundle identifier"), set above the platform; may be empty
    qint64 processId = 0;
    bool isTerminated = false;
    DesktopIds desktopIds = {};  // as the window system reported them
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

/**
 * One display: its frame and the part not covered by panels, in window-system coordinates
 * (Qt's logical pixels), and how many device pixels one of them spans (DeviceCoordinates).
 */
struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame;
    qreal devicePixelRatio = 1;
    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

/** Applications, activation, the pointer and the screens (EWMH and RandR on X11). GUI thread only. */
class Workspace {
public:
    virtual ~Workspace() = default;

    /** The application owning the active window, or nothing (no active window, the desktop). */
    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() = 0;
    /**
     * frontmostApplication() for a user's request (the shortcut): where the active window is
     * learnt from events and none is known, it is looked for now rather than at the next search.
     */
    [[nodiscard]] virtual std::optional<RunningApplication> findFrontmostApplication()
    {
        return frontmostApplication();
    }
    /** Running applications with windows, the most recently active first, one entry per process. */
    [[nodiscard]] virtual QList<RunningApplication> runningApplications() = 0;
    /**
     * The installed desktop file (its id, without ".desktop") that the application's names
     * match, or empty. The files are read on first use, so this is asked only where the
     * declared id and the known names said nothing.
     */
    [[nodiscard]] virtual QString desktopFileOf(const RunningApplication& application)
    {
        (void)application;
        return {};
    }
    /** Asks the window manager to activate one of the application's windows; true when it is now active. */
    virtual bool activate(const RunningApplication& application) = 0;
    /** Whether the application owns the active window now. */
    [[nodiscard]] virtual bool isActive(const RunningApplication& application) = 0;

    /** The pointer, in window-system coordinates (origin bottom-left of the main display, y up). */
    [[nodiscard]] virtual QPointF mouseLocation() = 0;
    /** All displays, the main display first, in window-system coordinates. */
    [[nodiscard]] virtual QList<ScreenInfo> screens() = 0;
    /** Opens a URL with the desktop's handler. */
    virtual bool openUrl(const QUrl& url) = 0;

    /**
     * Asks the window manager to show a window of ours on every desktop and above full-screen
     * windows, where it allows that. Best called before each show: window managers drop these
     * states when a window is hidden.
     */
    virtual void keepOnEveryDesktop(quintptr windowId) = 0;
    /** Whether a compositing manager runs, so translucent window parts are drawn translucent. */
    [[nodiscard]] virtual bool hasCompositor() = 0;
    /**
     * Makes only `region` (window coordinates) of a window of ours take pointer input: clicks on
     * the rest, such as a drawn shadow, go to the windows below. An empty region restores the
     * whole window. Where the platform cannot, nothing changes.
     */
    virtual void setInputRegion(quintptr windowId, const QRect& region)
    {
        (void)windowId;
        (void)region;
    }

    /**
     * Gives a window of ours the keyboard at once, before any key the user types next (a window
     * manager's activation lands a moment later, and keys typed meanwhile would go to the
     * application that had the focus). The window must be shown and accept focus. Where the
     * platform cannot, nothing happens and the activation alone moves the focus.
     */
    virtual void takeKeyboardFocus(quintptr windowId) { (void)windowId; }

    /** Receives the application that just became active (nothing: no window is active now). */
    using ActivationHandler = std::function<void(const std::optional<RunningApplication>& application)>;
    /**
     * Calls `handler` on the GUI thread whenever another application becomes active (a switch
     * between windows of one application is not reported). Returns a token for
     * removeActivationObserver(); 0 when the platform cannot report activations.
     */
    virtual int addActivationObserver(ActivationHandler handler) = 0;
    virtual void removeActivationObserver(int token) = 0;
};

}  // namespace lexiward
