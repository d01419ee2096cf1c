#pragma once

#include <QSet>
#include <QString>

#include <array>
#include <optional>

namespace lexiward {

class UserDefaults;

/**
 * The applications Settings lists by name, in its order (editors and notes, chat, mail, office,
 * browsers); the raw value is the application id AppIds::knownId() gives every variant of it.
 */
class AppGroup final {
public:
    enum Case {
        textEditor, gedit, kate, kwrite, mousepad, pluma, xed, featherpad,
        teams, thunderbird, evolution, geary, libreOffice, slack, firefox, chrome, edge
    };
    static constexpr std::array<Case, 17> allCases{textEditor, gedit, kate, kwrite, mousepad, pluma,
                                                   xed, featherpad, teams, thunderbird, evolution, geary,
                                                   libreOffice, slack, firefox, chrome, edge};

    constexpr AppGroup(Case c) : m_case(c) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Case() const { return m_case; }  // NOLINT(google-explicit-constructor)

    /** Exact, case-sensitive match of the raw values; anything else is no group. */
    [[nodiscard]] static std::optional<AppGroup> fromRawValue(const QString& bundleIdentifier);
    [[nodiscard]] QString rawValue() const;
    [[nodiscard]] QString displayName() const;

private:
    Case m_case;
};

/**
 * Whether Lexiward may act in the frontmost application: the pause switch, a denylist of
 * password managers, the per-group switches and the one for all other applications (kept in
 * UserDefaults, read on every call). Also tells the clipboard-first applications apart.
 */
class AppCapabilityManager final {
public:
    static AppCapabilityManager& shared();

    /** Migrates the legacy Notes and Teams switches once, then answers from `defaults`. */
    explicit AppCapabilityManager(UserDefaults& defaults);

    [[nodiscard]] bool isEnabled(const std::optional<QString>& bundleIdentifier, bool isPaused) const;

    /** Teams (either id) and Slack: selections there are read and written through the clipboard. */
    [[nodiscard]] static bool isClipboardFirst(const std::optional<QString>& bundleIdentifier);
    [[nodiscard]] static const QSet<QString>& teamsBundleAliases();
    [[nodiscard]] static const QSet<QString>& sensitiveAppDenylist();
    /** Password managers and keyring tools: the denylist, matched without regard to case or a ".desktop" suffix. */
    [[nodiscard]] static bool isSensitive(const QString& bundleIdentifier);
    /**
     * Terminal emulators, by application id or window class. There Ctrl+C interrupts the
     * foreground job and Ctrl+V inserts the next key literally: no copy or paste chord is
     * ever sent to them.
     */
    [[nodiscard]] static bool isTerminal(const std::optional<QString>& bundleIdentifier);
    [[nodiscard]] static const QSet<QString>& terminalIds();
    /** The settings key of a group's switch. */
    [[nodiscard]] static QString enabledKey(AppGroup group);
    /** The group an application belongs to (classic Teams to Teams), or none: "Other Apps". */
    [[nodiscard]] static std::optional<AppGroup> groupOf(const QString& bundleIdentifier);
    /** The settings key of the switch that decides for an application: its group's or "Other Apps". */
    [[nodiscard]] static QString switchKeyFor(const QString& bundleIdentifier);
    static const QString kOtherAppsKey;

private:
    UserDefaults& m_defaults;
};

}  // namespace lexiward
