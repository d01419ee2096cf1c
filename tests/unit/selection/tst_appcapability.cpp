#include "selection/AppCapabilityManager.h"
#include "platform/fake/FakeWorkspace.h"
#include "selection/AppIds.h"
#include "selection/KnownApplications.h"
#include "state/UserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;

using OptionalId = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalId)
Q_DECLARE_METATYPE(lexiward::DesktopIds)

class TestAppCapability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(u"settings-%1.json"_qs.arg(++m_n))); }
    void groups();
    void isEnabled_data();
    void isEnabled();
    void legacySwitchesMigrateOnce();
    void clipboardFirst();
    void linuxPasswordManagersAlwaysDenied();
    void terminals();
    void linuxApplicationsJoinTheirGroup_data();
    void linuxApplicationsJoinTheirGroup();
    void passwordManagersMapToDeniedIds_data();
    void passwordManagersMapToDeniedIds();
    void applicationsNamedFromWhatTheDesktopSaid_data();
    void applicationsNamedFromWhatTheDesktopSaid();

private:
    QTemporaryDir m_dir;
    int m_n = 0;
    std::unique_ptr<UserDefaults> m_defaults;
};

void TestAppCapability::groups()
{
    QStringList names;
    for (const auto group : AppGroup::allCases) {
        QCOMPARE(AppGroup::fromRawValue(AppGroup(group).rawValue()), std::optional<AppGroup>(group));
        names.append(AppGroup(group).displayName());
    }
    QCOMPARE(names, (QStringList{u"Text Editor"_qs, u"gedit"_qs, u"Kate"_qs, u"KWrite"_qs, u"Mousepad"_qs, u"Pluma"_qs,
                                 u"Xed"_qs, u"FeatherPad"_qs, u"Microsoft Teams"_qs, u"Thunderbird"_qs,
                                 u"Evolution"_qs, u"Geary"_qs, u"LibreOffice"_qs, u"Slack"_qs, u"Firefox"_qs,
                                 u"Google Chrome and Chromium"_qs, u"Microsoft Edge"_qs}));
    QVERIFY(!AppGroup::fromRawValue(u"org.gnome.Gedit"_qs));
    // Products that exist elsewhere too keep the ids their stored switches have.
    for (const auto& [group, id] : {std::pair{AppGroup::teams, u"com.microsoft.teams2"}, {AppGroup::slack, u"com.tinyspeck.slackmacgap"},
                                    {AppGroup::chrome, u"com.google.Chrome"}, {AppGroup::edge, u"com.microsoft.edgemac"}}) {
        QCOMPARE(AppCapabilityManager::enabledKey(group), u"enabled_"_qs + QString::fromUtf16(id));
    }
}

void TestAppCapability::isEnabled_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<OptionalId>("id");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("expected");
    const QVariantMap none;
    const QVariantMap othersOn{{u"enabled_other_apps"_qs, true}};
    QTest::newRow("fresh: a group") << none << OptionalId(u"com.google.Chrome"_qs) << false << true;
    QTest::newRow("fresh: another app") << none << OptionalId(u"org.kde.okular"_qs) << false << false;
    QTest::newRow("other apps on") << othersOn << OptionalId(u"org.kde.okular"_qs) << false << true;
    QTest::newRow("paused") << othersOn << OptionalId(u"org.gnome.gedit"_qs) << true << false;
    QTest::newRow("no id") << othersOn << OptionalId() << false << false;
    QTest::newRow("denylisted") << othersOn << OptionalId(u"com.bitwarden.desktop"_qs) << false << false;
    QTest::newRow("an id in another case is another app") << none << OptionalId(u"org.gnome.Gedit"_qs) << false << false;
    QTest::newRow("Firefox off") << QVariantMap{{u"enabled_org.mozilla.firefox"_qs, false}}
                                 << OptionalId(u"org.mozilla.firefox"_qs) << false << false;
    QTest::newRow("Firefox off leaves Chrome") << QVariantMap{{u"enabled_org.mozilla.firefox"_qs, false}}
                                               << OptionalId(u"com.google.Chrome"_qs) << false << true;
    QTest::newRow("Chrome switched on earlier") << QVariantMap{{u"enabled_com.google.Chrome"_qs, true}, {u"enabled_other_apps"_qs, false}}
                                                << OptionalId(u"com.google.Chrome"_qs) << false << true;
    QTest::newRow("a Mac-only switch decides nothing") << QVariantMap{{u"enabled_com.apple.Notes"_qs, true}}
                                                       << OptionalId(u"com.apple.Notes"_qs) << false << false;
    QTest::newRow("classic Teams, nothing stored") << none << OptionalId(u"com.microsoft.teams"_qs) << false << true;
    QTest::newRow("classic Teams follows Teams") << QVariantMap{{u"enabled_com.microsoft.teams2"_qs, false}}
                                                 << OptionalId(u"com.microsoft.teams"_qs) << false << false;
}

void TestAppCapability::isEnabled()
{
    QFETCH(QVariantMap, stored);
    QFETCH(OptionalId, id);
    QFETCH(bool, paused);
    QFETCH(bool, expected);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        m_defaults->setBool(it.key(), it.value().toBool());
    }
    const AppCapabilityManager policy(*m_defaults);
    QCOMPARE(policy.isEnabled(id, paused), expected);
}

void TestAppCapability::legacySwitchesMigrateOnce()
{
    m_defaults->setBool(u"notesEnabled"_qs, false);
    m_defaults->setBool(u"teamsEnabled"_qs, false);
    m_defaults->setBool(u"enabled_com.microsoft.teams2"_qs, true);  // replaced by the legacy value
    const AppCapabilityManager policy(*m_defaults);
    QVERIFY(!policy.isEnabled(u"com.microsoft.teams2"_qs, false));
    QCOMPARE(m_defaults->object(u"enabled_com.apple.Notes"_qs), QJsonValue(false));
    QCOMPARE(m_defaults->object(u"enabled_com.microsoft.teams2"_qs), QJsonValue(false));
    QVERIFY(!m_defaults->contains(u"notesEnabled"_qs));
    QVERIFY(!m_defaults->contains(u"teamsEnabled"_qs));

    m_defaults->setBool(u"enabled_com.microsoft.teams2"_qs, true);
    const AppCapabilityManager again(*m_defaults);  // nothing left to migrate
    QVERIFY(again.isEnabled(u"com.microsoft.teams2"_qs, false));
}

void TestAppCapability::clipboardFirst()
{
    for (const char16_t* id : {u"com.microsoft.teams", u"com.microsoft.teams2", u"com.tinyspeck.slackmacgap"}) {
        QVERIFY(AppCapabilityManager::isClipboardFirst(QString::fromUtf16(id)));
    }
    for (const char16_t* id : {u"org.gnome.gedit", u"com.google.Chrome", u"com.microsoft.Teams2", u""}) {
        QVERIFY(!AppCapabilityManager::isClipboardFirst(QString::fromUtf16(id)));
    }
    QVERIFY(!AppCapabilityManager::isClipboardFirst(std::nullopt));
}

void TestAppCapability::linuxPasswordManagersAlwaysDenied()
{
    // Every switch on, "other apps" included: a password manager still gets nothing.
    m_defaults->setBool(AppCapabilityManager::kOtherAppsKey, true);
    for (const auto group : AppGroup::allCases) {
        m_defaults->setBool(AppCapabilityManager::enabledKey(group), true);
    }
    const AppCapabilityManager policy(*m_defaults);
    for (const char16_t* id : {u"org.keepassxc.KeePassXC", u"KeePassXC", u"keepassxc.desktop", u"org.kde.kwalletmanager5",
                               u"kwalletmanager5", u"org.gnome.World.Secrets", u"secrets", u"org.gnome.seahorse.Application",
                               u"Seahorse", u"com.bitwarden.desktop", u"Bitwarden", u"1Password", u"in.sinew.Enpass-Desktop",
                               u"KeeWeb", u"org.kde.kleopatra"}) {
        QVERIFY2(!policy.isEnabled(QString::fromUtf16(id), false), qPrintable(QString::fromUtf16(id)));
    }
    QVERIFY(policy.isEnabled(u"org.gnome.TextEditor"_qs, false));
}

void TestAppCapability::terminals()
{
    for (const char16_t* id : {u"xterm", u"XTerm", u"org.gnome.Terminal", u"org.kde.konsole.desktop", u"xfce4-terminal",
                               u"mate-terminal", u"qterminal", u"lxterminal", u"com.gexperts.Tilix", u"terminator",
                               u"Alacritty", u"kitty", u"org.wezfurlong.wezterm", u"URxvt"}) {
        QVERIFY2(AppCapabilityManager::isTerminal(QString::fromUtf16(id)), qPrintable(QString::fromUtf16(id)));
    }
    for (const char16_t* id : {u"org.gnome.gedit", u"firefox-esr", u"com.google.Chrome", u"xtermish"}) {
        QVERIFY(!AppCapabilityManager::isTerminal(QString::fromUtf16(id)));
    }
    QVERIFY(!AppCapabilityManager::isTerminal(std::nullopt));
}

void TestAppCapability::linuxApplicationsJoinTheirGroup_data()
{
    // What a window or process shows on Linux (desktop-file, GTK, KDE or Flatpak id, window
    // class, program name), and the group whose switch decides; none: "Other Apps".
    QTest::addColumn<QString>("linuxId");
    QTest::addColumn<QString>("group");
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        {u"org.gnome.TextEditor", u"Text Editor"}, {u"gnome-text-editor", u"Text Editor"},
        {u"org.gnome.gedit", u"gedit"},            {u"gedit", u"gedit"},
        {u"org.kde.kate.desktop", u"Kate"},        {u"kwrite", u"KWrite"},
        {u"org.xfce.mousepad", u"Mousepad"},       {u"Mousepad", u"Mousepad"},
        {u"pluma", u"Pluma"},                      {u"xed", u"Xed"},
        {u"featherpad", u"FeatherPad"},            {u"thunderbird", u"Thunderbird"},
        {u"org.mozilla.Thunderbird", u"Thunderbird"}, {u"net.thunderbird.Thunderbird", u"Thunderbird"},
        {u"org.gnome.Evolution", u"Evolution"},    {u"geary", u"Geary"},
        {u"libreoffice-writer", u"LibreOffice"},   {u"libreoffice-calc", u"LibreOffice"},
        {u"soffice.bin", u"LibreOffice"},          {u"org.libreoffice", u"LibreOffice"},          {u"org.libreoffice.LibreOffice", u"LibreOffice"},
        {u"firefox-esr", u"Firefox"},              {u"firefox", u"Firefox"},
        {u"org.mozilla.firefox", u"Firefox"},      {u"chromium", u"Google Chrome and Chromium"},
        {u"Chromium", u"Google Chrome and Chromium"}, {u"org.chromium.Chromium", u"Google Chrome and Chromium"},
        {u"chromium-browser", u"Google Chrome and Chromium"}, {u"google-chrome", u"Google Chrome and Chromium"},
        {u"brave-browser", u"Google Chrome and Chromium"}, {u"com.brave.Browser", u"Google Chrome and Chromium"},
        {u"vivaldi-stable", u"Google Chrome and Chromium"}, {u"chromium.desktop", u"Google Chrome and Chromium"},
        {u"microsoft-edge", u"Microsoft Edge"},    {u"com.slack.Slack", u"Slack"},
        {u"teams-for-linux", u"Microsoft Teams"},  {u"microsoft teams - preview", u"Microsoft Teams"},
        {u"org.kde.okular", u""},                  {u"debian-xterm", u""},
        {u"org.geany.Geany", u""},                 {u"kwrite-ish", u""},
    };
    for (const auto& [id, group] : rows) {
        QTest::newRow(qPrintable(QString::fromUtf16(id))) << QString::fromUtf16(id) << QString::fromUtf16(group);
    }
}

void TestAppCapability::linuxApplicationsJoinTheirGroup()
{
    QFETCH(QString, linuxId);
    QFETCH(QString, group);
    const QString id = AppIds::knownId(linuxId);
    const std::optional<AppGroup> found = AppCapabilityManager::groupOf(id);
    QCOMPARE(found ? found->displayName() : QString(), group);
    QCOMPARE(AppIds::knownId(id), id);  // a known id stays itself
    // Out of the box (nothing stored): on exactly in the groups.
    QCOMPARE(AppCapabilityManager(*m_defaults).isEnabled(id, false), !group.isEmpty());
    QCOMPARE(AppCapabilityManager::switchKeyFor(id),
             found ? AppCapabilityManager::enabledKey(*found) : AppCapabilityManager::kOtherAppsKey);
}

void TestAppCapability::passwordManagersMapToDeniedIds_data()
{
    // What such a window shows: a desktop-file or Flatpak id, or its WM_CLASS instance or class.
    QTest::addColumn<QString>("linuxId");
    QTest::addColumn<QString>("expected");
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        {u"keepassxc", u"org.keepassxc.KeePassXC"},
        {u"KeePassXC", u"org.keepassxc.KeePassXC"},
        {u"org.keepassxc.KeePassXC.desktop", u"org.keepassxc.KeePassXC"},
        {u"com.github.keepassxreboot.KeePassXC", u"org.keepassxc.KeePassXC"},
        {u"KeePass2", u"keepass2"},
        {u"kwalletmanager5", u"org.kde.kwalletmanager5"},
        {u"org.kde.kwalletmanager", u"org.kde.kwalletmanager5"},
        {u"secrets", u"org.gnome.World.Secrets"},
        {u"org.gnome.PasswordSafe", u"org.gnome.World.Secrets"},
        {u"seahorse", u"com.apple.keychainaccess"},
        {u"Bitwarden", u"com.bitwarden.desktop"},
        {u"1Password", u"com.agilebits.onepassword7"},
        {u"Enpass", u"in.sinew.Enpass-Desktop"},
        {u"KeeWeb", u"net.keeweb.KeeWeb"},
        {u"Proton Pass", u"me.proton.Pass"},
        {u"NordPass", u"com.nordpass.NordPass"},
        {u"QtPass", u"IJHack.QtPass"},
        {u"kleopatra", u"org.kde.kleopatra"},
        {u"keysmith", u"org.kde.keysmith"},
        {u"gpa", u"org.gnupg.GPA"},
    };
    for (const auto& [id, expected] : rows) {
        QTest::newRow(qPrintable(QString::fromUtf16(id))) << QString::fromUtf16(id) << QString::fromUtf16(expected);
    }
}

void TestAppCapability::passwordManagersMapToDeniedIds()
{
    QFETCH(QString, linuxId);
    QFETCH(QString, expected);
    const QString id = AppIds::knownId(linuxId);
    QCOMPARE(id, expected);
    QVERIFY(AppCapabilityManager::sensitiveAppDenylist().contains(id));
    // Denied whatever the switches say: every group on, and "other apps" too.
    m_defaults->setBool(AppCapabilityManager::kOtherAppsKey, true);
    for (const auto group : AppGroup::allCases) {
        m_defaults->setBool(AppCapabilityManager::enabledKey(group), true);
    }
    QVERIFY(!AppCapabilityManager(*m_defaults).isEnabled(id, false));
}


void TestAppCapability::applicationsNamedFromWhatTheDesktopSaid_data()
{
    QTest::addColumn<DesktopIds>("ids");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("desktopFilesRead");
    const QString none;
    // A declared id wins, mapped to its group; names are not looked at.
    QTest::newRow("declared") << DesktopIds{u"chromium.desktop"_qs, {u"Navigator"_qs}, u"Navigator"_qs} << u"com.google.Chrome"_qs << false;
    QTest::newRow("declared unknown") << DesktopIds{u"org.example.Notes"_qs, {u"keepassxc"_qs}, none} << u"org.example.Notes"_qs << false;
    // A known name (class or instance) before any desktop file: no files read.
    QTest::newRow("known instance") << DesktopIds{none, {u"Firefox-esr"_qs, u"firefox-esr"_qs}, u"Firefox-esr"_qs} << u"org.mozilla.firefox"_qs << false;
    QTest::newRow("password manager") << DesktopIds{none, {u"KeePassXC"_qs, u"keepassxc"_qs}, u"KeePassXC"_qs} << u"org.keepassxc.KeePassXC"_qs << false;
    // Unknown names: the desktop file they match, mapped; else the fallback.
    QTest::newRow("desktop file") << DesktopIds{none, {u"Gedit-ish"_qs}, u"Gedit-ish"_qs} << u"org.gnome.gedit"_qs << true;
    QTest::newRow("fallback") << DesktopIds{none, {u"XTerm"_qs, u"xterm"_qs}, u"XTerm"_qs} << u"XTerm"_qs << true;
}

void TestAppCapability::applicationsNamedFromWhatTheDesktopSaid()
{
    QFETCH(DesktopIds, ids);
    QFETCH(QString, expected);
    QFETCH(bool, desktopFilesRead);
    FakeWorkspace platform;
    platform.desktopFiles.insert(u"Gedit-ish"_qs, u"gedit"_qs);
    const RunningApplication reported{{}, 42, false, ids};
    platform.frontmost = reported;
    platform.running = {reported, RunningApplication{u"org.example.Other"_qs, 43, false, {}}};
    KnownApplications known(platform);
    QCOMPARE(known.frontmostApplication().value().bundleIdentifier, expected);
    QCOMPARE(platform.desktopFilesAsked > 0, desktopFilesRead);
    QCOMPARE(known.frontmostApplication()->desktopIds, ids);  // what the desktop said stays with it
    // Found by Lexiward's id among the running ones; an application already named keeps its id.
    QCOMPARE(runningApplications(known, expected).value(0).processId, qint64(42));
    QCOMPARE(runningApplications(known, u"org.example.Other"_qs).value(0).processId, qint64(43));
    // Activations are reported named too.
    std::optional<RunningApplication> heard;
    const int token = known.addActivationObserver([&](const std::optional<RunningApplication>& app) { heard = app; });
    platform.activateApplication(reported);
    QCOMPARE(heard.value().bundleIdentifier, expected);
    known.removeActivationObserver(token);
}

QTEST_GUILESS_MAIN(TestAppCapability)
#include "tst_appcapability.moc"
