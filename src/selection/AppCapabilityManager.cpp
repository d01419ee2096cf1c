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
    };
    return denylist;
}

bool AppCapabilityManager::isEnabled(const std::optional<QString>& bundleIdentifier, bool isPaused) const
{
    if (isPaused || !bundleIdentifier) {
        return false;
    }
    const QString& id = *bundleIdentifier;
    if (sensitiveAppDenylist().contains(id)) {
        return false;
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
