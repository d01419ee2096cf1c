#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace lexiward {

/**
 * The active top-level window of the desktop as applications report it on the accessibility
 * bus (window:activate / window:deactivate, and object:state-changed:active on top-level
 * objects), for sessions where the window system does not tell (Wayland). Applications that do
 * not speak AT-SPI are not seen: while one of them is active there is no active window here.
 * GUI thread only; events arrive through the GLib main loop Qt runs.
 */
class AtspiActiveWindow final {
public:
    /**
     * An application's first activation can come before its accessibility bridge is up, and an
     * application that dies sends no deactivation: with no (live) active window known, the
     * desktop is searched for one again, at most this often.
     */
    static constexpr std::chrono::milliseconds kRescanInterval{500};

    struct Window {
        qint64 processId = 0;
        QString title;            // the top-level object's accessible name
        QString applicationName;  // the accessible application's name (often the program's)
        friend bool operator==(const Window&, const Window&) = default;
    };
    using ChangeHandler = std::function<void(const std::optional<Window>& window)>;

    AtspiActiveWindow();
    ~AtspiActiveWindow();
    AtspiActiveWindow(const AtspiActiveWindow&) = delete;
    AtspiActiveWindow& operator=(const AtspiActiveWindow&) = delete;

    /** Whether the event listeners are registered (the accessibility bus answered). */
    [[nodiscard]] bool isValid() const { return m_valid; }

    /** The active window, or nothing (none, or one of an application without accessibility). */
    [[nodiscard]] std::optional<Window> active();
    /**
     * active() for a user's request: with no active window known, the desktop is searched now,
     * however recently it was searched last.
     */
    [[nodiscard]] std::optional<Window> searchActive();
    /**
     * No search of the desktop for the next kRescanInterval: for a start, whose first questions
     * should not wait for every application on the bus (search later with searchActive()).
     */
    void postponeSearch() { m_sinceScan.start(); }
    /** Processes in the order their windows were last active, the most recent first. */
    [[nodiscard]] QList<qint64> recentProcesses() const { return m_recent; }
    /** Called after every change of the active window (also between windows of one process). */
    void setChangeHandler(ChangeHandler handler) { m_onChange = std::move(handler); }

    /** Called for every window event (the event stays the caller's). */
    void deliver(void* event);

    /** The accessible application's name of a process, or empty (not on the bus). */
    [[nodiscard]] static QString applicationName(qint64 processId);

private:
    void scan();
    void setActive(void* object);  // AtspiAccessible, or null
    void remember(qint64 processId);

    bool m_valid = false;
    void* m_activeObject = nullptr;  // AtspiAccessible, one reference
    std::optional<Window> m_active;
    QList<qint64> m_recent;
    QElapsedTimer m_sinceScan;  // invalid: never searched
    QElapsedTimer m_sinceCheck;  // since the active window was last asked whether it still exists
    ChangeHandler m_onChange;
};

}  // namespace lexiward
