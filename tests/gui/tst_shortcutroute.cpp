// What Settings and onboarding say about the global shortcut in each kind of session, and the
// GNOME offer: nothing is written before the button, the button adds Lexiward's keyboard
// shortcut (through the real gsettings tool, on a private keyfile backend), the status is read
// back (and followed when it changes elsewhere; until it exists the status says the keys do
// nothing yet), and a combination another custom shortcut has is refused and said so.
#include "platform/gnome/GnomeKeybindingHotKeyApi.h"
#include "support/AppStateFixture.h"
#include "triggers/ShortcutRoute.h"
#include "windows/OnboardingView.h"
#include "windows/SettingsView.h"
#include "windows/ShortcutRouteView.h"
#include "windows/StatusLine.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;
using Kind = ShortcutRoute::Kind;

namespace {
const QString kNotSetUp = QStringLiteral(
    "Not set up yet \u2014 Control\u2013Alt\u2013Space does nothing until Lexiward\u2019s shortcut is in GNOME\u2019s "
    "keyboard shortcuts. Choose Add Keyboard Shortcut.");
}  // namespace

Q_DECLARE_METATYPE(ShortcutRoute::Kind)

class TestShortcutRoute : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->accessibility.trusted = true;
        m_dir = std::make_unique<QTemporaryDir>();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
        m_gnome = std::make_unique<GnomeKeybindingHotKeyApi>(GnomeKeybinding(QStringLiteral("gsettings"), m_env),
                                                             QStringLiteral("/usr/bin/lexiward"), true);
    }
    void cleanup()
    {
        m_settings.reset();
        m_onboarding.reset();
        ShortcutRoute::install(nullptr);
        m_route.reset();
        m_gnome.reset();
        m_fixture.reset();
    }

    void textsForEachSession_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("once");
        QTest::addColumn<bool>("inOnboarding");
        QTest::addColumn<bool>("button");
        QTest::newRow("X11") << Kind::x11Grab
                             << "In this X11 session Lexiward listens for the shortcut itself, in every application."
                             << QString() << false << false;
        QTest::newRow("KDE portal")
            << Kind::portal
            << "In this Wayland session the shortcut is registered with KDE Plasma through its global shortcuts "
               "service, now as Ctrl+Alt+Space."
            << "If the desktop asks you to approve Lexiward\u2019s shortcut, approve it once." << true << false;
        QTest::newRow("GNOME keybinding")
            << Kind::gnomeKeybinding
            << "In this GNOME session the shortcut is a GNOME keyboard shortcut that runs \u201Clexiward --rewrite\u201D."
            << "Choose Add Keyboard Shortcut once, and GNOME runs Lexiward when you press it." << true << true;
        QTest::newRow("none")
            << Kind::none
            << "This desktop offers Lexiward no global shortcut: bind \u201Clexiward --rewrite\u201D to a key in its "
               "keyboard settings, or use the Rewrite button beside a selection."
            << QString() << true << false;
    }
    void textsForEachSession()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, summary);
        QFETCH(QString, once);
        QFETCH(bool, inOnboarding);
        QFETCH(bool, button);
        install(kind);
        for (ShortcutRouteView* view : {settingsRoute(), onboardingRoute()}) {
            QCOMPARE(view->controls().summary->text(), summary);
            QCOMPARE(view->controls().onceAction->text(), once);
            QCOMPARE(view->controls().onceAction->isVisibleTo(view), !once.isEmpty());
            QCOMPARE(view->controls().addKeybinding->isVisibleTo(view), button);
        }
        QCOMPARE(m_onboarding->controls().shortcutCard->isVisibleTo(m_onboarding.get()), inOnboarding);
        QVERIFY(!m_gnome->keybinding().ownEntry());  // showing writes nothing
    }

    void gnomeOfferAddsOnlyWhenAsked()
    {
        install(Kind::gnomeKeybinding);
        ShortcutRouteView* view = settingsRoute();
        QCOMPARE(view->controls().addKeybinding->text(), QStringLiteral("Add Keyboard Shortcut"));
        // Until it is added the keys do nothing, and Settings says so.
        QVERIFY(view->controls().keybindingStatus->isVisibleTo(view));
        QCOMPARE(view->controls().keybindingStatus->text(), kNotSetUp);
        QVERIFY(!m_gnome->keybinding().ownEntry());

        QTest::mouseClick(view->controls().addKeybinding, Qt::LeftButton);
        const std::optional<GnomeKeybinding::Entry> entry = m_gnome->keybinding().ownEntry();
        QVERIFY(entry);
        QCOMPARE(entry->binding, QStringLiteral("<Control><Alt>space"));
        QCOMPARE(entry->command, QStringLiteral("/usr/bin/lexiward --rewrite"));
        QCOMPARE(view->controls().keybindingStatus->text(),
                 QStringLiteral("Added to GNOME\u2019s keyboard shortcuts as Control\u2013Alt\u2013Space."));
        QVERIFY(!view->controls().addKeybinding->isVisibleTo(view));
        // Onboarding shows the same, read back.
        QCOMPARE(onboardingRoute()->controls().keybindingStatus->text(), view->controls().keybindingStatus->text());

        // Another combination chosen: the button offers to update ours.
        m_fixture->state().setShortcutKeyCode(15);
        QVERIFY(view->controls().addKeybinding->isVisibleTo(view));
        QCOMPARE(view->controls().addKeybinding->text(), QStringLiteral("Update Keyboard Shortcut"));
        QTest::mouseClick(view->controls().addKeybinding, Qt::LeftButton);
        QCOMPARE(m_gnome->keybinding().ownEntry()->binding, QStringLiteral("<Control><Alt>r"));
        QVERIFY(!view->controls().addKeybinding->isVisibleTo(view));
    }

    // Adding the rewrite's keybinding registers again when Undo or Paste Last Rewrite has a shortcut,
    // so their keybindings follow at once; without one nothing more happens.
    void addingTheKeybindingAppliesTheOtherShortcuts()
    {
        install(Kind::gnomeKeybinding);
        ShortcutRouteView* view = settingsRoute();
        m_applied = 0;
        m_fixture->state().setExtraShortcut(ExtraShortcut::undoLast, ShortcutKeys{36, 6144});
        QTest::mouseClick(view->controls().addKeybinding, Qt::LeftButton);
        QVERIFY(m_gnome->keybinding().ownEntry());
        QCOMPARE(m_applied, 1);
        m_fixture->state().setExtraShortcut(ExtraShortcut::undoLast, std::nullopt);
        m_fixture->state().setShortcutKeyCode(15);
        QTest::mouseClick(view->controls().addKeybinding, Qt::LeftButton);
        QCOMPARE(m_applied, 1);
    }

    void gnomeStatusFollowsTheSettingsStore()
    {
        install(Kind::gnomeKeybinding);
        ShortcutRouteView* view = settingsRoute();
        QCOMPARE(view->controls().keybindingStatus->text(), kNotSetUp);
        QCOMPARE(onboardingRoute()->controls().keybindingStatus->text(), kNotSetUp);

        // Added outside this window (another copy of Lexiward, or by hand): both windows follow.
        const GnomeKeybinding elsewhere(QStringLiteral("gsettings"), m_env);
        QCOMPARE(elsewhere
                     .write({QString::fromLatin1(GnomeKeybinding::kName), QStringLiteral("/usr/bin/lexiward --rewrite"),
                             QStringLiteral("<Control><Alt>space")})
                     .kind,
                 GnomeKeybinding::Outcome::Kind::written);
        const QString added = QStringLiteral("Added to GNOME\u2019s keyboard shortcuts as Control\u2013Alt\u2013Space.");
        QTRY_COMPARE(view->controls().keybindingStatus->text(), added);
        QCOMPARE(onboardingRoute()->controls().keybindingStatus->text(), added);
        QVERIFY(!view->controls().addKeybinding->isVisibleTo(view));

        // Removed from GNOME's list again: not set up.
        QVERIFY(gsettings({QStringLiteral("set"), QString::fromLatin1(GnomeKeybinding::kListSchema),
                           QStringLiteral("custom-keybindings"), QStringLiteral("@as []")}));
        QTRY_COMPARE(view->controls().keybindingStatus->text(), kNotSetUp);
        QVERIFY(view->controls().addKeybinding->isVisibleTo(view));
    }

    void gnomeOfferRefusesATakenCombination()
    {
        // Someone's own shortcut already has Control–Alt–Space.
        const QString path = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
        const QString schema = QString::fromLatin1(GnomeKeybinding::kEntrySchema) + QLatin1Char(':') + path;
        QVERIFY(gsettings({QStringLiteral("set"), schema, QStringLiteral("name"), QStringLiteral("'Terminal'")}));
        QVERIFY(gsettings({QStringLiteral("set"), schema, QStringLiteral("binding"), QStringLiteral("'<Primary><Alt>space'")}));
        QVERIFY(gsettings({QStringLiteral("set"), QString::fromLatin1(GnomeKeybinding::kListSchema),
                           QStringLiteral("custom-keybindings"), QLatin1String("['") + path + QLatin1String("']")}));
        install(Kind::gnomeKeybinding);
        ShortcutRouteView* view = settingsRoute();
        QTest::mouseClick(view->controls().addKeybinding, Qt::LeftButton);
        QVERIFY(!m_gnome->keybinding().ownEntry());
        QCOMPARE(view->controls().keybindingStatus->text(),
                 QStringLiteral("\u201CTerminal\u201D already uses Control\u2013Alt\u2013Space in GNOME\u2019s keyboard "
                                "shortcuts \u2014 pick another combination."));
        QVERIFY(view->controls().addKeybinding->isVisibleTo(view));
    }

    void gnomeOfferFromAnUninstalledCopySaysSo()
    {
        // This copy runs from a build folder: GNOME is never given a command pointing there.
        m_gnome = std::make_unique<GnomeKeybindingHotKeyApi>(GnomeKeybinding(QStringLiteral("gsettings"), m_env),
                                                             QCoreApplication::applicationFilePath());
        install(Kind::gnomeKeybinding);
        ShortcutRouteView* view = settingsRoute();
        QTest::mouseClick(view->controls().addKeybinding, Qt::LeftButton);
        QVERIFY(!m_gnome->keybinding().ownEntry());
        QCOMPARE(view->controls().keybindingStatus->text(),
                 QStringLiteral("This copy of Lexiward is not installed, so GNOME is not given a shortcut that starts "
                                "it. Install Lexiward, then add the shortcut from the installed copy."));
    }

private:
    void install(Kind kind)
    {
        m_route = std::make_unique<ShortcutRoute>(kind, kind == Kind::portal ? QStringLiteral("KDE Plasma") : QString(),
                                                  m_gnome.get());
        m_route->portalTrigger = [] { return QStringLiteral("Ctrl+Alt+Space"); };
        ShortcutRoute::install(m_route.get());
        m_settings = std::make_unique<SettingsView>(m_fixture->state(), m_fixture->defaults(), [this] { ++m_applied; });
        m_settings->show();
        m_fixture->state().setOnboardingState(OnboardingState::accessibilityGranted);
        m_onboarding = std::make_unique<OnboardingView>(m_fixture->state());
        m_onboarding->show();
        QCoreApplication::processEvents();
    }
    ShortcutRouteView* settingsRoute() { return m_settings->controls().shortcutRoute; }
    ShortcutRouteView* onboardingRoute() { return m_onboarding->controls().shortcutRoute; }
    bool gsettings(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(m_env);
        tool.start(QStringLiteral("gsettings"), arguments);
        return tool.waitForFinished(5000) && tool.exitCode() == 0;
    }

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_env;
    std::unique_ptr<GnomeKeybindingHotKeyApi> m_gnome;
    std::unique_ptr<ShortcutRoute> m_route;
    int m_applied = 0;
    std::unique_ptr<SettingsView> m_settings;
    std::unique_ptr<OnboardingView> m_onboarding;
};

QTEST_MAIN(TestShortcutRoute)
#include "tst_shortcutroute.moc"
