#include "selection/AppCapabilityManager.h"

#include "state/UserDefaults.h"

namespace lexiward {

const QString AppCapabilityManager::kOtherAppsKey = QStringLiteral("enabled_other_apps");

std::optional<AppGroup> AppGroup::fromRawValue(const QString& bundleIdentifier)
{
    for (const Case c : allCases) {
        if (AppGroup(c).rawValue() == bundleIdentifier) {
            return AppGroup(c);
        }
    }
    return std::nullopt;
}

QString AppGroup::rawValue() const
{
    switch (m_case) {
    case notes: return QStringLiteral("com.apple.Notes");
    case teams: return QStringLiteral("com.microsoft.teams2");
    case mail: return QStringLiteral("com.apple.mail");
    case outlook: return QStringLiteral("com.microsoft.Outlook");
    case slack: return QStringLiteral("com.tinyspeck.slackmacgap");
    case safari: return QStringLiteral("com.apple.Safari");
    case chrome: return QStringLiteral("com.google.Chrome");
    case edge: return QStringLiteral("com.microsoft.edgemac");
    }
    return {};
}

QString AppGroup::displayName() const
{
    switch (m_case) {
    case notes: return QStringLiteral("Apple Notes");
    case teams: return QStringLiteral("Microsoft Teams");
    case mail: return QStringLiteral("Apple Mail");
    case outlook: return QStringLiteral("Microsoft Outlook");
    case slack: return QStringLiteral("Slack");
    case safari: return QStringLiteral("Safari");
    case chrome: return QStringLiteral("Google Chrome");
    case edge: return QStringLiteral("Microsoft Edge");
    }
    return {};
}

AppCapabilityManager& AppCapabilityManager::shared()
{
    static AppCapabilityManager* const instance = new AppCapabilityManager(UserDefaults::standard());
    return *instance;
}

AppCapabilityManager::AppCapabilityManager(UserDefaults& defaults) : m_defaults(defaults)
{
    const std::pair<QString, AppGroup> legacy[] = {{QStringLiteral("notesEnabled"), AppGroup::notes},
                                                   {QStringLiteral("teamsEnabled"), AppGroup::teams}};
    for (const auto& [key, group] : legacy) {
        if (m_defaults.contains(key)) {
            m_defaults.setBool(enabledKey(group), m_defaults.boolValue(key));
            m_defaults.remove(key);
        }
    }
}

QString AppCapabilityManager::enabledKey(AppGroup group)
{
    return QStringLiteral("enabled_") + group.rawValue();
}

const QSet<QString>& AppCapabilityManager::teamsBundleAliases()
{
    static const QSet<QString> aliases{QStringLiteral("com.microsoft.teams2"), QStringLiteral("com.microsoft.teams")};
    return aliases;
}

const QSet<QString>& AppCapabilityManager::sensitiveAppDenylist()
{
    static const QSet<QString> denylist{
        QStringLiteral("com.agilebits.onepassword7"), QStringLiteral("com.agilebits.onepassword-osx"),
        QStringLiteral("com.bitwarden.desktop"),      QStringLiteral("com.apple.keychainaccess"),
        QStringLiteral("com.apple.Passwords"),        QStringLiteral("com.lastpass.LastPass"),
        // The same kind of tools on Linux, by desktop-file id, Flatpak id and window class: a
        // copy taken there would carry a password to a provider.
        QStringLiteral("org.keepassxc.KeePassXC"),    QStringLiteral("keepassxc"),
        QStringLiteral("keepass2"),                   QStringLiteral("keepass"),
        QStringLiteral("org.kde.kwalletmanager5"),    QStringLiteral("org.kde.kwalletmanager"),
        QStringLiteral("kwalletmanager5"),            QStringLiteral("kwalletmanager"),
        QStringLiteral("org.gnome.World.Secrets"),    QStringLiteral("org.gnome.PasswordSafe"),
        QStringLiteral("gnome-passwordsafe"),         QStringLiteral("secrets"),
        QStringLiteral("org.gnome.seahorse.Application"), QStringLiteral("seahorse"),
        QStringLiteral("bitwarden"),                  QStringLiteral("1password"),
        QStringLiteral("com.onepassword.OnePassword"), QStringLiteral("in.sinew.Enpass-Desktop"),
        QStringLiteral("in.sinew.enpass"),            QStringLiteral("enpass"),
        QStringLiteral("net.keeweb.KeeWeb"),          QStringLiteral("keeweb"),
        QStringLiteral("me.proton.Pass"),             QStringLiteral("proton-pass"),
        QStringLiteral("com.nordpass.NordPass"),      QStringLiteral("nordpass"),
        QStringLiteral("org.kde.keysmith"),           QStringLiteral("IJHack.QtPass"),
        QStringLiteral("qtpass"),                     QStringLiteral("com.belmoussaoui.Authenticator"),
        QStringLiteral("org.kde.kleopatra"),          QStringLiteral("kleopatra"),
        QStringLiteral("org.gnupg.GPA"),              QStringLiteral("gpa"),
        QStringLiteral("com.github.keepassxreboot.KeePassXC"),
    };
    return denylist;
}

bool AppCapabilityManager::isSensitive(const QString& bundleIdentifier)
{
    // Desktop-file ids, Flatpak ids and window classes differ in case and suffix between
    // distributions: compare them folded.
    static const QSet<QString> folded = [] {
        QSet<QString> result;
        for (const QString& id : sensitiveAppDenylist()) {
            result.insert(id.toCaseFolded());
        }
        return result;
    }();
    const QString key = bundleIdentifier.toCaseFolded();
    return folded.contains(key) || (key.endsWith(u".desktop") && folded.contains(key.chopped(8)));
}

const QSet<QString>& AppCapabilityManager::terminalIds()
{
    static const QSet<QString> terminals{
        u"xterm"_qs, u"uxterm"_qs, u"debian-xterm"_qs, u"debian-uxterm"_qs, u"urxvt"_qs, u"rxvt"_qs,
        u"rxvt-unicode"_qs, u"urxvt-tabbed"_qs, u"st"_qs, u"st-256color"_qs, u"org.gnome.terminal"_qs,
        u"gnome-terminal"_qs, u"gnome-terminal-server"_qs, u"org.gnome.console"_qs, u"kgx"_qs, u"org.gnome.ptyxis"_qs,
        u"org.kde.konsole"_qs, u"konsole"_qs, u"org.kde.yakuake"_qs, u"yakuake"_qs, u"xfce4-terminal"_qs,
        u"org.xfce.terminal"_qs, u"mate-terminal"_qs, u"qterminal"_qs, u"lxterminal"_qs, u"com.gexperts.tilix"_qs,
        u"tilix"_qs, u"terminator"_qs, u"alacritty"_qs, u"org.alacritty.alacritty"_qs, u"kitty"_qs,
        u"org.wezfurlong.wezterm"_qs, u"wezterm"_qs, u"wezterm-gui"_qs, u"foot"_qs, u"footclient"_qs,
        u"terminology"_qs, u"guake"_qs, u"sakura"_qs, u"cool-retro-term"_qs, u"eterm"_qs, u"aterm"_qs,
        u"deepin-terminal"_qs, u"io.elementary.terminal"_qs, u"com.raggesilver.blackbox"_qs, u"tilda"_qs,
        u"roxterm"_qs, u"com.mitchellh.ghostty"_qs, u"ghostty"_qs, u"contour"_qs, u"cutefish-terminal"_qs,
        u"org.codeberg.dnkl.foot"_qs, u"xiterm"_qs, u"lilyterm"_qs, u"termite"_qs,
    };
    return terminals;
}

bool AppCapabilityManager::isTerminal(const std::optional<QString>& bundleIdentifier)
{
    if (!bundleIdentifier) {
        return false;
    }
    const QString key = bundleIdentifier->toCaseFolded();
    return terminalIds().contains(key) || (key.endsWith(u".desktop") && terminalIds().contains(key.chopped(8)));
}

bool AppCapabilityManager::isEnabled(const std::optional<QString>& bundleIdentifier, bool isPaused) const
{
    if (isPaused || !bundleIdentifier) {
        return false;
    }
    const QString& id = *bundleIdentifier;
    if (isSensitive(id)) {
        return false;  // whatever the switches say
    }
    // A stored switch decides; a group never switched is on.
    const auto groupSwitch = [this](AppGroup group) {
        const QString key = enabledKey(group);
        return m_defaults.contains(key) ? m_defaults.boolValue(key) : true;
    };
    if (id == u"com.microsoft.teams") {
        return groupSwitch(AppGroup::teams);
    }
    const std::optional<AppGroup> group = AppGroup::fromRawValue(id);
    if (!group) {
        return m_defaults.boolValue(kOtherAppsKey);  // off until switched on
    }
    return groupSwitch(*group);
}

bool AppCapabilityManager::isClipboardFirst(const std::optional<QString>& bundleIdentifier)
{
    if (!bundleIdentifier) {
        return false;
    }
    if (teamsBundleAliases().contains(*bundleIdentifier)) {
        return true;
    }
    const std::optional<AppGroup> group = AppGroup::fromRawValue(*bundleIdentifier);
    return group && (*group == AppGroup::teams || *group == AppGroup::slack);
}

}  // namespace lexiward
