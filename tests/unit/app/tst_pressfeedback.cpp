// A press that does nothing says why: one notification per application and run, naming it, whose
// action turns Lexiward on there; silence for password managers and while paused; "Nothing
// selected here" each time in place of the last one.
#include "app/PressFeedback.h"
#include "platform/fake/FakeDesktopNotifications.h"
#include "selection/AppCapabilityManager.h"
#include "state/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;

using OptionalId = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalId)

class TestPressFeedback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // An application Lexiward knows only by its desktop file.
        QVERIFY(QDir().mkpath(m_data.filePath(u"applications"_qs)));
        QFile entry(m_data.filePath(u"applications/org.example.Notebook.desktop"_qs));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Notebook\nExec=notebook\n\n[Desktop Action New]\nName=New\n");
        entry.close();
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    }
    void init()
    {
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(u"settings-%1.json"_qs.arg(++m_n)));
        m_notifications = FakeDesktopNotifications();
        m_settingsOpened.clear();
        m_feedback = std::make_unique<PressFeedback>(&m_notifications, *m_defaults,
                                                     [this](const QString& token) { m_settingsOpened << token; });
    }

    void offApplicationIsNamedAndTurnedOn_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("turnOnLabel");
        QTest::addColumn<QString>("switchKey");
        QTest::newRow("a group switched off") << QVariantMap{{u"enabled_org.gnome.gedit"_qs, false}} << u"org.gnome.gedit"_qs
                                              << u"Lexiward is off in gedit"_qs << u"Turn On for gedit"_qs
                                              << u"enabled_org.gnome.gedit"_qs;
        QTest::newRow("classic Teams: the Teams switch") << QVariantMap{{u"enabled_com.microsoft.teams2"_qs, false}}
                                                        << u"com.microsoft.teams"_qs
                                                        << u"Lexiward is off in Microsoft Teams"_qs
                                                        << u"Turn On for Microsoft Teams"_qs
                                                        << u"enabled_com.microsoft.teams2"_qs;
        QTest::newRow("another app, by its desktop file's name")
            << QVariantMap() << u"org.example.Notebook"_qs << u"Lexiward is off in Notebook"_qs
            << u"Turn On for Other Apps"_qs << u"enabled_other_apps"_qs;
        QTest::newRow("another app without a desktop file, by its id")
            << QVariantMap() << u"lexiward-test-editor-qt"_qs << u"Lexiward is off in lexiward-test-editor-qt"_qs
            << u"Turn On for Other Apps"_qs << u"enabled_other_apps"_qs;
    }
    void offApplicationIsNamedAndTurnedOn()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, id);
        QFETCH(QString, summary);
        QFETCH(QString, turnOnLabel);
        QFETCH(QString, switchKey);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            m_defaults->setBool(it.key(), it.value().toBool());
        }
        const AppCapabilityManager policy(*m_defaults);
        QVERIFY(!policy.isEnabled(id, false));

        m_feedback->lexiwardIsOff(id, false);
        QCOMPARE(m_notifications.shown.size(), qsizetype(1));
        const DesktopNotifications::Notification& shown = m_notifications.shown.first().notification;
        QCOMPARE(shown.summary, summary);
        QCOMPARE(shown.actions.size(), qsizetype(2));
        QCOMPARE(shown.actions.at(0).label, turnOnLabel);
        QCOMPARE(shown.actions.at(1).label, u"Open Settings"_qs);

        // Once per application and run, whatever the user does with it.
        m_feedback->lexiwardIsOff(id, false);
        QCOMPARE(m_notifications.shown.size(), qsizetype(1));

        QVERIFY(m_notifications.invoke(QString::fromLatin1(PressFeedback::kTurnOnAction)));
        QCOMPARE(m_defaults->object(switchKey), QJsonValue(true));
        QVERIFY(policy.isEnabled(id, false));
        QVERIFY(m_settingsOpened.isEmpty());
    }

    void silentWherePausedOrAPasswordManager_data()
    {
        QTest::addColumn<OptionalId>("id");
        QTest::addColumn<bool>("paused");
        QTest::newRow("paused, in an app that is off") << OptionalId(u"org.example.Notebook"_qs) << true;
        QTest::newRow("paused, nothing in front") << OptionalId() << true;
        QTest::newRow("a password manager") << OptionalId(u"org.keepassxc.KeePassXC"_qs) << false;
        QTest::newRow("a password manager by another name") << OptionalId(u"Bitwarden"_qs) << false;
    }
    void silentWherePausedOrAPasswordManager()
    {
        QFETCH(OptionalId, id);
        QFETCH(bool, paused);
        m_defaults->setBool(AppCapabilityManager::kOtherAppsKey, false);
        m_feedback->lexiwardIsOff(id, paused);
        QVERIFY(m_notifications.shown.isEmpty());
    }

    void eachApplicationOnceAndSettingsWithItsToken()
    {
        m_feedback->lexiwardIsOff(u"org.example.Notebook"_qs, false);
        m_feedback->lexiwardIsOff(u"org.kde.okular"_qs, false);
        m_feedback->lexiwardIsOff(u"org.example.Notebook"_qs, false);
        QCOMPARE(m_notifications.shown.size(), qsizetype(2));
        QVERIFY(m_notifications.invoke(QString::fromLatin1(PressFeedback::kSettingsAction), u"token-1"_qs));
        QCOMPARE(m_settingsOpened, QStringList{u"token-1"_qs});
        QVERIFY(!m_defaults->contains(AppCapabilityManager::kOtherAppsKey));  // only Settings opened
    }

    void frontmostUnknownOncePerRun()
    {
        m_feedback->lexiwardIsOff(std::nullopt, false);
        m_feedback->lexiwardIsOff(std::nullopt, false);
        QCOMPARE(m_notifications.shown.size(), qsizetype(1));
        const DesktopNotifications::Notification& shown = m_notifications.shown.first().notification;
        QCOMPARE(shown.summary, u"Lexiward can't tell which app is in front"_qs);
        QCOMPARE(shown.actions.size(), qsizetype(1));  // nothing to turn on
        QVERIFY(m_notifications.invoke(QString::fromLatin1(PressFeedback::kSettingsAction)));
        QCOMPARE(m_settingsOpened.size(), qsizetype(1));
    }

    void nothingSelectedEachTimeInPlaceOfTheLast()
    {
        m_feedback->nothingSelected(u"org.gnome.gedit"_qs);
        m_feedback->nothingSelected(u"org.gnome.gedit"_qs);
        QCOMPARE(m_notifications.shown.size(), qsizetype(2));
        for (const auto& [notification, onAction] : std::as_const(m_notifications.shown)) {
            QCOMPARE(notification.summary, u"Nothing selected here"_qs);
            QVERIFY(notification.body.contains(u"in gedit"_qs));
            QCOMPARE(notification.tag, m_notifications.shown.first().notification.tag);
            QVERIFY(!notification.tag.isEmpty());
            QVERIFY(notification.transient);
        }
    }

    void withoutANotificationServiceNothingBreaks()
    {
        PressFeedback feedback(nullptr, *m_defaults, nullptr);
        feedback.lexiwardIsOff(u"org.example.Notebook"_qs, false);
        feedback.lexiwardIsOff(std::nullopt, false);
        feedback.nothingSelected(std::nullopt);
        QVERIFY(!m_defaults->contains(AppCapabilityManager::kOtherAppsKey));
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_data;
    int m_n = 0;
    std::unique_ptr<UserDefaults> m_defaults;
    FakeDesktopNotifications m_notifications;
    QStringList m_settingsOpened;
    std::unique_ptr<PressFeedback> m_feedback;
};

QTEST_GUILESS_MAIN(TestPressFeedback)
#include "tst_pressfeedback.moc"
