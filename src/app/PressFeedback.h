#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace lexiward {

class DesktopNotifications;
class UserDefaults;
struct CapturedText;

/**
 * What a press of the shortcut (or `lexiward --rewrite`) that did nothing tells the user, as a
 * desktop notification: that Lexiward is off in the frontmost application, with an action that
 * turns it on there (its group's switch, else "Other Apps") and one that opens Settings, once per
 * application per run; that it cannot tell which application is in front, once per run; that
 * nothing was selected, each time, in place of the last such notice. Never for a password
 * manager, never while paused.
 */
class PressFeedback final {
public:
    using OpenSettings = std::function<void(const QString& activationToken)>;

    /** `notifications` may be null (no service): then nothing is shown. */
    PressFeedback(DesktopNotifications* notifications, UserDefaults& switches, OpenSettings openSettings);

    /** The policy said no for the frontmost application (`bundleIdentifier` empty: unknown). */
    void lexiwardIsOff(const std::optional<QString>& bundleIdentifier, bool isPaused);
    /** Lexiward acts in the frontmost application, and the capture found no selection there. */
    void nothingSelected(const std::optional<QString>& bundleIdentifier);
    /** Logs the way a press's selection was read, and its length (never the text). */
    static void captured(const CapturedText& capture);

    /** How Settings and notifications name an application: its group, its desktop file's Name, else its id. */
    [[nodiscard]] static QString applicationName(const QString& bundleIdentifier);

    static constexpr const char* kTurnOnAction = "turn-on";
    static constexpr const char* kSettingsAction = "settings";

private:
    DesktopNotifications* m_notifications;
    UserDefaults& m_switches;
    OpenSettings m_openSettings;
    QSet<QString> m_told;  // applications told about this run; the empty id stands for "unknown"
};

}  // namespace lexiward
