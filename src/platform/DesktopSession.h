#pragma once

#include <QString>

namespace lexiward {

/**
 * The kind of graphical session Lexiward runs in, read once at start-up from the variables the
 * session manager sets: it decides which platform backends are installed.
 */
struct DesktopSession {
    enum class Protocol { x11, wayland };
    enum class Desktop { kde, gnome, other };

    Protocol protocol = Protocol::x11;
    Desktop desktop = Desktop::other;

    /**
     * From XDG_SESSION_TYPE, WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP. A session that says
     * "wayland", or says nothing usable ("tty", "unspecified", empty) while a Wayland display is
     * set, is Wayland; one that says "x11" is X11 even with a (nested) Wayland display around.
     * XDG_CURRENT_DESKTOP is a colon-separated list, case ignored: KDE, or GNOME (also its
     * derivatives such as "ubuntu:GNOME" or "GNOME-Classic").
     */
    [[nodiscard]] static DesktopSession fromValues(const QString& sessionType, const QString& waylandDisplay,
                                                   const QString& currentDesktop);
    /** The session of this process's environment. */
    [[nodiscard]] static DesktopSession current();

    [[nodiscard]] bool isWayland() const { return protocol == Protocol::wayland; }
    /** For logs: "wayland/kde", "x11/other", ... */
    [[nodiscard]] QString describe() const;

    friend bool operator==(const DesktopSession&, const DesktopSession&) = default;
};

}  // namespace lexiward
