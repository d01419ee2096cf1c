#include "selection/AppCapabilityManager.h"

#include "state/UserDefaults.h"

#include <iterator>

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

namespace {

struct GroupRow {
    AppGroup::Case group;
    const char16_t* id;
    const char16_t* name;  // as application menus name it
};

// Products that exist on more than one platform (Teams, Slack, Chrome, Edge) keep the ids their
// stored switches have always had.
constexpr GroupRow kGroups[] = {
    {AppGroup::textEditor, u"org.gnome.TextEditor", u"Text Editor"},
    {AppGroup::gedit, u"org.gnome.gedit", u"gedit"},
    {AppGroup::kate, u"org.kde.kate", u"Kate"},
    {AppGroup::kwrite, u"org.kde.kwrite", u"KWrite"},
    {AppGroup::mousepad, u"org.xfce.mousepad", u"Mousepad"},
    {AppGroup::pluma, u"org.mate.pluma", u"Pluma"},
    {AppGroup::xed, u"org.x.editor", u"Xed"},
    {AppGroup::featherpad, u"featherpad", u"FeatherPad"},
    {AppGroup::teams, u"com.microsoft.teams2", u"Microsoft Teams"},
    {AppGroup::thunderbird, u"org.mozilla.Thunderbird", u"Thunderbird"},
    {AppGroup::evolution, u"org.gnome.Evolution", u"Evolution"},
    {AppGroup::geary, u"org.gnome.Geary", u"Geary"},
    {AppGroup::libreOffice, u"org.libreoffice.LibreOffice", u"LibreOffice"},
    {AppGroup::slack, u"com.tinyspeck.slackmacgap", u"Slack"},
    {AppGroup::firefox, u"org.mozilla.firefox", u"Firefox"},
    {AppGroup::chrome, u"com.google.Chrome", u"Google Chrome and Chromium"},
    {AppGroup::edge, u"com.microsoft.edgemac", u"Microsoft Edge"},
};
static_assert([] {
    for (size_t i = 0; i < AppGroup::allCases.size(); ++i) {
        if (std::size(kGroups) != AppGroup::allCases.size() || kGroups[i].group != AppGroup::allCases[i] ||
            size_t(kGroups[i].group) != i) {
            return false;
        }
    }
    return true;
}(), "one row per group, in the order of the cases");

const GroupRow& rowOf(AppGroup::Case group)
{
    return kGroups[size_t(group)];
}

}  // namespace

QString AppGroup::rawValue() const
{
    return QString::fromUtf16(rowOf(m_case).id);
}

QString AppGroup::displayName() const
{
    return QString::fromUtf16(rowOf(m_case).name);
}

AppCapabilityManager& AppCapabilityManager::shared()
{
    static AppCapabilityManager* const instance = new AppCapabilityManager(UserDefaults::standard());
    return *instance;
}

AppCapabilityManager::AppCapabilityManager(UserDefaults& defaults) : m_defaults(defaults)
{
    // The first releases' Notes and Teams switches (Notes has no Linux group; its key is kept).
    const std::pair<QString, QString> legacy[] = {
        {QStringLiteral("notesEnabled"), QStringLiteral("enabled_com.apple.Notes")},
        {QStringLiteral("teamsEnabled"), enabledKey(AppGroup::teams)}};
    for (const auto& [key, replacement] : legacy) {
        if (m_defaults.contains(key)) {
            m_defaults.setBool(replacement, m_defaults.boolValue(key));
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
    const std::optional<AppGroup> group = groupOf(id);
    if (!group) {
        return m_defaults.boolValue(kOtherAppsKey);  // off until switched on
    }
    return groupSwitch(*group);
}

std::optional<AppGroup> AppCapabilityManager::groupOf(const QString& bundleIdentifier)
{
    if (bundleIdentifier == u"com.microsoft.teams") {
        return AppGroup::teams;  // classic Teams follows the switch of the current one
    }
    return AppGroup::fromRawValue(bundleIdentifier);
}

QString AppCapabilityManager::switchKeyFor(const QString& bundleIdentifier)
{
    const std::optional<AppGroup> group = groupOf(bundleIdentifier);
    return group ? enabledKey(*group) : kOtherAppsKey;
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
