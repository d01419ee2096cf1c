#include "selection/AppCapabilityManager.h"
#include "state/UserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;

using OptionalId = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalId)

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
    QCOMPARE(names, (QStringList{u"Apple Notes"_qs, u"Microsoft Teams"_qs, u"Apple Mail"_qs, u"Microsoft Outlook"_qs,
                                 u"Slack"_qs, u"Safari"_qs, u"Google Chrome"_qs, u"Microsoft Edge"_qs}));
    QVERIFY(!AppGroup::fromRawValue(u"com.apple.notes"_qs));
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
    QTest::newRow("fresh: another app") << none << OptionalId(u"org.gnome.TextEditor"_qs) << false << false;
    QTest::newRow("other apps on") << othersOn << OptionalId(u"org.gnome.TextEditor"_qs) << false << true;
    QTest::newRow("paused") << othersOn << OptionalId(u"com.apple.Notes"_qs) << true << false;
    QTest::newRow("no id") << othersOn << OptionalId() << false << false;
    QTest::newRow("denylisted") << othersOn << OptionalId(u"com.bitwarden.desktop"_qs) << false << false;
    QTest::newRow("Notes in lower case is another app") << none << OptionalId(u"com.apple.notes"_qs) << false << false;
    QTest::newRow("Safari off") << QVariantMap{{u"enabled_com.apple.Safari"_qs, false}}
                                << OptionalId(u"com.apple.Safari"_qs) << false << false;
    QTest::newRow("Safari off leaves Chrome") << QVariantMap{{u"enabled_com.apple.Safari"_qs, false}}
                                              << OptionalId(u"com.google.Chrome"_qs) << false << true;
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
    m_defaults->setBool(u"teamsEnabled"_qs, true);
    m_defaults->setBool(u"enabled_com.microsoft.teams2"_qs, false);  // replaced by the legacy value
    const AppCapabilityManager policy(*m_defaults);
    QVERIFY(!policy.isEnabled(u"com.apple.Notes"_qs, false));
    QCOMPARE(m_defaults->object(u"enabled_com.apple.Notes"_qs), QJsonValue(false));
    QCOMPARE(m_defaults->object(u"enabled_com.microsoft.teams2"_qs), QJsonValue(true));
    QVERIFY(!m_defaults->contains(u"notesEnabled"_qs));
    QVERIFY(!m_defaults->contains(u"teamsEnabled"_qs));

    m_defaults->setBool(u"enabled_com.apple.Notes"_qs, true);
    const AppCapabilityManager again(*m_defaults);  // nothing left to migrate
    QVERIFY(again.isEnabled(u"com.apple.Notes"_qs, false));
}

void TestAppCapability::clipboardFirst()
{
    for (const char16_t* id : {u"com.microsoft.teams", u"com.microsoft.teams2", u"com.tinyspeck.slackmacgap"}) {
        QVERIFY(AppCapabilityManager::isClipboardFirst(QString::fromUtf16(id)));
    }
    for (const char16_t* id : {u"com.apple.Notes", u"com.google.Chrome", u"com.microsoft.Teams2", u""}) {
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

QTEST_GUILESS_MAIN(TestAppCapability)
#include "tst_appcapability.moc"
