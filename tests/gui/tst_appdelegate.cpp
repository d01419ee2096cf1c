// The application shell over fakes (offscreen): start-up order and onboarding, the shortcut
// path with its silent refusals, URLs, and termination.
#include "app/AppDelegate.h"
#include "app/OnboardingWindow.h"
#include "app/RecentRewritesWindow.h"
#include "app/SettingsWindowController.h"
#include "app/StatusMenu.h"
#include "platform/Platform.h"
#include "platform/fake/FakeAccessibilityApi.h"
#include "platform/fake/FakeDesktopNotifications.h"
#include "platform/fake/FakeEventMonitors.h"
#include "platform/fake/FakeHotKeyApi.h"
#include "platform/fake/FakeKeySynthesizer.h"
#include "platform/fake/FakeLoginItemService.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/xdg/FreedesktopNotifications.h"
#include "popup/PopupCardView.h"
#include "popup/PopupController.h"
#include "popup/PopupViewModel.h"
#include "popup/RewriteNotice.h"
#include "selection/SelectionEngine.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"
#include "triggers/ShortcutManager.h"
#include "support/NotificationServerStub.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace lexiward;

namespace {
QTemporaryDir* g_home = nullptr;
}

/** The open question a lexiward://launch-at-login?enabled=1 link asks, if any. */
QMessageBox* launchConfirmation()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

QAbstractButton* buttonOf(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

class TestAppDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // On a session bus of the test's own (tst_appdelegate_bus) the real notification backend
        // talks to a stand-in service there; elsewhere the recording fake takes its place.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && !bus.interface()->isServiceRegistered(u"org.freedesktop.Notifications"_qs)) {
            m_server = std::make_unique<NotificationServerStub>();
            QVERIFY(m_server->start());
            m_realNotifications = std::make_unique<FreedesktopNotifications>();
        }
        DesktopNotifications* notifications =
            m_realNotifications ? static_cast<DesktopNotifications*>(m_realNotifications.get()) : &m_fakeNotifications;
        Platform::install({&m_accessibility, &m_monitors, &m_hotKeys, &m_keys, &m_loginItems, &m_pasteboard,
                           &m_secrets, &m_workspace, notifications});
        m_accessibility.trusted = true;
        m_workspace.frontmost = RunningApplication{u"org.example.Editor"_qs, 4242, false};
    }

    // First launch: onboarding is not done, so its window comes up; the hot key is registered.
    void launchPresentsOnboardingAndRegistersTheHotKey()
    {
        QCOMPARE(AppState::shared().onboardingState(), OnboardingState::providerMissing);
        m_delegate.applicationDidFinishLaunching();
        QCOMPARE(m_hotKeys.registered(), (QList<FakeHotKeyApi::Combination>{{49, 6144}}));
        QVERIFY(!OnboardingWindow::find());  // deferred to a later turn
        QTRY_VERIFY(OnboardingWindow::find() && OnboardingWindow::find()->isVisible());
        // Presenting again reuses the one window.
        AppDelegate::presentOnboardingWindow();
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            windows += w->windowTitle() == u"Onboarding" ? 1 : 0;
        }
        QCOMPARE(windows, 1);
        // Finishing onboarding closes it.
        AppState::shared().setSelectedProvider(LLMProvider::demo);
        AppState::shared().setOnboardingState(OnboardingState::ready);
        QTRY_VERIFY(!OnboardingWindow::find()->isVisible());
    }

    void shortcutPath_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("app");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("printed");
        QTest::newRow("captured") << false << u"org.example.Editor"_qs << true << true << QString();
        QTest::newRow("paused") << true << u"org.example.Editor"_qs << true << false << QString();
        QTest::newRow("password manager") << false << u"org.keepassxc.KeePassXC"_qs << true << false << QString();
        QTest::newRow("nothing selected") << false << u"org.example.Editor"_qs << false << false
                                          << u"Failed to capture text\n"_qs;
    }
    void shortcutPath()
    {
        QFETCH(bool, paused);
        QFETCH(QString, app);
        QFETCH(bool, selection);
        QFETCH(bool, shown);
        QFETCH(QString, printed);
        UserDefaults::standard().setBool(u"enabled_other_apps"_qs, true);
        AppState::shared().setIsPaused(paused);
        m_workspace.frontmost = RunningApplication{app, 4242, false};
        auto field = std::make_shared<FakeElement>();
        field->setValue(u"Hello there friend"_qs, 0, 11);
        m_accessibility.focused = selection ? field : nullptr;
        PopupController::shared().card().hide();
        const int lookups = m_accessibility.focusLookups;
        const qsizetype copies = m_keys.posted.size();

        const QString out = capturingStdout([&] {
            m_hotKeys.press({49, 6144});
            QTest::qWait(50);  // the handler runs on a later turn
            if (!selection) {
                QTest::qWait(400);  // the clipboard fallback's wait
            }
        });
        QCOMPARE(PopupController::shared().card().isVisible(), shown);
        QCOMPARE(out, printed);
        if (paused || app.contains(u"KeePassXC")) {  // refused before any capture: no lookup, no copy
            QCOMPARE(m_accessibility.focusLookups, lookups);
            QCOMPARE(m_keys.posted.size(), copies);
        }
        if (shown) {
            QCOMPARE(PopupController::shared().capturedText()->text, u"Hello there"_qs);
        }
        AppState::shared().setIsPaused(false);
    }

    void aLinkTurnsLaunchAtLoginOnOnlyWhenTheUserConfirms()
    {
        m_loginItems.calls.clear();
        for (const auto& [answer, enabled] : {std::pair(u"Not Now"_qs, false), std::pair(u"Turn On"_qs, true)}) {
            m_delegate.openUrls({u"lexiward://launch-at-login?enabled=1"_qs});
            QMessageBox* box = launchConfirmation();
            QVERIFY(box);
            QCOMPARE(box->text(), u"Start Lexiward when you log in?"_qs);
            QVERIFY(m_loginItems.calls.isEmpty() || enabled);  // nothing changed before the answer
            QVERIFY(!AppState::shared().launchAtLoginEnabled());
            QAbstractButton* button = buttonOf(box, answer);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(!launchConfirmation());
            QCOMPARE(AppState::shared().launchAtLoginEnabled(), enabled);
        }
        QCOMPARE(m_loginItems.calls.size(), 1);
        QVERIFY(m_loginItems.calls.first().startsWith(u"register"));
        // Already on: nothing to ask. Off again from a link: at once, without a question.
        m_delegate.openUrls({u"lexiward://launch-at-login?enabled=1"_qs});
        QVERIFY(!launchConfirmation());
        m_delegate.openUrls({u"lexiward://launch-at-login?enabled=0"_qs});
        QVERIFY(!launchConfirmation());
        QVERIFY(!AppState::shared().launchAtLoginEnabled());
    }

    // Enter answers "Not Now"; links repeated while the question is open neither add a second
    // question nor take the focus from the window the user is typing in.
    void theLaunchAtLoginQuestionDefaultsToNotNowAndIsAskedOnce()
    {
        m_loginItems.calls.clear();
        const QString link = u"lexiward://launch-at-login?enabled=1"_qs;
        QVERIFY(!AppState::shared().launchAtLoginEnabled());
        m_delegate.openUrls({link});
        QMessageBox* box = launchConfirmation();
        QVERIFY(box);
        QCOMPARE(box->defaultButton(), buttonOf(box, u"Not Now"_qs));
        QCOMPARE(box->escapeButton(), buttonOf(box, u"Not Now"_qs));

        QWidget typing;
        typing.setWindowTitle(u"Typing"_qs);
        typing.show();
        typing.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&typing));
        m_delegate.openUrls({link, link});
        m_delegate.openUrls({link});
        QTest::qWait(50);
        int questions = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            questions += qobject_cast<QMessageBox*>(window) && window->isVisible() ? 1 : 0;
        }
        QCOMPARE(questions, 1);
        QCOMPARE(launchConfirmation(), box);
        QCOMPARE(QApplication::activeWindow(), &typing);

        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!launchConfirmation());
        QVERIFY(!AppState::shared().launchAtLoginEnabled());
        QVERIFY(m_loginItems.calls.filter(QRegularExpression(u"^register"_qs)).isEmpty());
        // Answered, the next link may ask again.
        m_delegate.openUrls({link});
        QVERIFY(launchConfirmation());
        QTest::keyClick(launchConfirmation(), Qt::Key_Escape);
        QTRY_VERIFY(!launchConfirmation());
        QVERIFY(!AppState::shared().launchAtLoginEnabled());
    }

    void urlsAreHandledInOrder()
    {
        m_loginItems.calls.clear();
        m_delegate.openUrls({u"LEXIWARD://settings"_qs, u"lexiward://launch-at-login?enabled=1"_qs,
                             u"lexiward://Settings"_qs, u"lexiward://launch-at-login?enabled=0"_qs});
        // On only asks (nothing registered); the off that follows answers the question still open.
        QVERIFY(m_loginItems.calls.filter(QRegularExpression(u"^register"_qs)).isEmpty());
        QVERIFY(!AppState::shared().launchAtLoginEnabled());
        QTRY_VERIFY(!launchConfirmation());
        QVERIFY(!SettingsWindowController::shared().window()->isVisible());  // neither settings URL matched

        m_delegate.openUrls({u"lexiward://settings"_qs});
        QWidget* settings = SettingsWindowController::shared().window();
        QVERIFY(settings->isVisible());
        QCOMPARE(settings->windowTitle(), u"Settings"_qs);
        QCOMPARE(settings->size(), QSize(500, 700));
        settings->close();  // hides; the window is kept for the next time
        QVERIFY(m_delegate.applicationShouldHandleReopen());
        QCOMPARE(SettingsWindowController::shared().window(), settings);
        QVERIFY(settings->isVisible());
        settings->close();
    }

    // The three first items keep their order; the rewrite items follow below a separator and track
    // the accepts. No item ever carries the user's text (a StatusNotifier host reads the menu over
    // the session bus): the texts are in the Recent Rewrites window, opened from the menu.
    void trayMenuRewrites()
    {
        StatusMenu* status = m_delegate.findChild<StatusMenu*>();
        QVERIFY(status);
        const auto labels = [&] {
            QStringList items;
            for (const QAction* action : status->menu().actions()) {
                items << (action->isSeparator() ? u"|"_qs : action->text());
                if (action->menu()) {
                    items << u"(submenu)"_qs;
                }
            }
            return items;
        };
        const QStringList items{u"Pause Lexiward"_qs, u"|"_qs, u"Settings..."_qs, u"|"_qs, u"Quit Lexiward"_qs,
                                u"|"_qs, u"Undo Last Rewrite"_qs, u"Paste Last Rewrite"_qs, u"Recent Rewrites..."_qs};
        QCOMPARE(labels(), items);
        const auto open = [&] { Q_EMIT status->menu().aboutToShow(); };
        open();
        QVERIFY(!status->undoAction()->isEnabled() && !status->pasteLastAction()->isEnabled());
        QVERIFY(!status->recentAction()->isEnabled());

        auto field = acceptInEditor(u"Hello there friend"_qs, 0, 11, u"Howdy"_qs);
        QCOMPARE(*field->value, u"Howdy friend"_qs);
        open();
        QCOMPARE(labels(), items);
        QVERIFY(status->undoAction()->isEnabled() && status->pasteLastAction()->isEnabled());
        QVERIFY(status->recentAction()->isEnabled());

        // The window: one at a time, the entry with its texts, the copy buttons on the clipboard.
        status->recentAction()->trigger();
        RecentRewritesWindow* window = m_delegate.recentRewritesWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), u"Recent Rewrites"_qs);
        status->recentAction()->trigger();
        QCOMPARE(m_delegate.recentRewritesWindow(), window);
        QCOMPARE(window->list()->count(), 1);
        QVERIFY(window->list()->item(0)->text().startsWith(u"Editor \u00b7 "_qs));
        QCOMPARE(window->rewriteView()->toPlainText(), u"Howdy"_qs);
        QCOMPARE(window->originalView()->toPlainText(), u"Hello there"_qs);
        QTest::mouseClick(window->copyOriginalButton(), Qt::LeftButton);
        QCOMPARE(m_pasteboard.readString(), std::optional(u"Hello there"_qs));
        QTest::mouseClick(window->copyRewriteButton(), Qt::LeftButton);
        QCOMPARE(m_pasteboard.readString(), std::optional(u"Howdy"_qs));

        // Undo from the menu: the field holds the original again, and undo is not offered twice.
        status->undoAction()->trigger();
        QTRY_COMPARE(*field->value, u"Hello there friend"_qs);
        open();
        QVERIFY(!status->undoAction()->isEnabled());

        // Pausing forgets every rewrite.
        acceptInEditor(u"one two"_qs, 4, 7, u"three"_qs);
        QCOMPARE(window->list()->count(), 2);
        AppState::shared().setIsPaused(true);
        QVERIFY(SelectionEngine::shared().history().isEmpty());
        QCOMPARE(window->list()->count(), 0);
        QVERIFY(window->rewriteView()->toPlainText().isEmpty());
        open();
        QVERIFY(!status->recentAction()->isEnabled() && !status->undoAction()->isEnabled());
        AppState::shared().setIsPaused(false);
        // Closed, the window is gone with whatever it showed.
        window->close();
        QTRY_VERIFY(!m_delegate.recentRewritesWindow());
    }

    // A declined undo says so in a desktop notification, never with the text itself.
    void declinedUndoNotifies()
    {
        const qsizetype before = shownNotifications().size();
        auto field = acceptInEditor(u"Hello there friend"_qs, 0, 11, u"Hi"_qs);
        field->value->append(u'!');  // the user typed since
        m_delegate.findChild<StatusMenu*>()->undoAction()->trigger();
        QTRY_COMPARE(shownNotifications().size(), before + 1);
        const auto [summary, body] = shownNotifications().last();
        QCOMPARE(summary, u"Undo Last Rewrite"_qs);
        QVERIFY(body.contains(u"clipboard"));
        QVERIFY(!body.contains(u"Hello"));
        QCOMPARE(*field->value, u"Hi friend!"_qs);
        QCOMPARE(m_pasteboard.readString(), std::optional(u"Hello there"_qs));
    }

    // Rewrite and Apply, written and read back: no card; the notice beside the selection, or a
    // notification where the selection has no place; Undo from either puts the original back.
    void rewriteAndApply_data()
    {
        QTest::addColumn<bool>("placed");
        QTest::newRow("beside the selection") << true;
        QTest::newRow("no place known") << false;
    }
    void rewriteAndApply()
    {
        QFETCH(bool, placed);
        AppState::shared().setSelectedProvider(LLMProvider::demo);  // answers offline, word by word
        const QString original = u"hello there friend"_qs;
        m_workspace.frontmost = RunningApplication{u"org.example.Editor"_qs, 4242, false};
        m_workspace.running = {*m_workspace.frontmost};
        auto field = std::make_shared<FakeElement>();
        field->setValue(original, 0, 11);
        if (placed) {
            field->bounds = QRectF(100, 100, 80, 16);
        }
        m_accessibility.focused = field;
        PopupController::shared().card().hide();
        const qsizetype notifications = shownNotifications().size();

        m_delegate.handleRewriteApplyShortcut();
        QTRY_VERIFY(*field->value != original);
        QVERIFY(field->value->endsWith(u" friend"_qs));  // the selection alone was replaced
        QTest::qWait(50);
        QVERIFY(!PopupController::shared().card().isVisible());
        if (placed) {
            QVERIFY(m_delegate.rewriteNotice() && m_delegate.rewriteNotice()->isVisible());
            QCOMPARE(shownNotifications().size(), notifications);
            m_delegate.rewriteNotice()->undoButton()->click();
        } else {
            QVERIFY(!m_delegate.rewriteNotice() || !m_delegate.rewriteNotice()->isVisible());
            QTRY_COMPARE(shownNotifications().size(), notifications + 1);
            QCOMPARE(shownNotifications().last().first, u"Rewritten"_qs);
            QVERIFY(!shownNotifications().last().second.contains(u"hello"));
            if (m_server) {
                return;  // the stand-in service cannot click; the fake below does
            }
            QVERIFY(m_fakeNotifications.invoke(u"undo"_qs));
        }
        QTRY_COMPARE(*field->value, original);
    }

    void terminationStopsTheHotKey()
    {
        acceptInEditor(u"one two"_qs, 4, 7, u"three"_qs);
        QVERIFY(!SelectionEngine::shared().history().isEmpty());
        m_delegate.applicationWillTerminate();
        QVERIFY(m_hotKeys.registered().isEmpty());
        QVERIFY(!m_hotKeys.hasHandler());
        QVERIFY(SelectionEngine::shared().history().isEmpty());  // quitting forgets the rewrites
    }

private:
    /** Summary and body of every notification shown so far, by whichever backend is installed. */
    QList<std::pair<QString, QString>> shownNotifications() const
    {
        QList<std::pair<QString, QString>> shown;
        if (m_server) {
            for (const NotificationServerStub::Received& r : m_server->received) {
                shown.append({r.summary, r.body});
            }
        } else {
            for (const FakeDesktopNotifications::Shown& s : m_fakeNotifications.shown) {
                shown.append({s.notification.summary, s.notification.body});
            }
        }
        return shown;
    }

    /** Accepts `rewrite` for `start`..`end` of a field in the editor, as the card's Accept does. */
    std::shared_ptr<FakeElement> acceptInEditor(const QString& text, qint64 start, qint64 end, const QString& rewrite)
    {
        m_workspace.frontmost = RunningApplication{u"org.example.Editor"_qs, 4242, false};
        m_workspace.running = {*m_workspace.frontmost};
        auto field = std::make_shared<FakeElement>();
        field->setValue(text, start, end);
        m_accessibility.focused = field;
        const std::optional<CapturedText> capture = SelectionEngine::shared().capture(false);
        std::optional<InjectionResult> result;
        SelectionEngine::shared().inject(rewrite, *capture, [&](InjectionResult r) { result = r; });
        [&] { QCOMPARE(result, std::optional(InjectionResult::success)); }();
        return field;
    }

    static QString capturingStdout(const std::function<void()>& work)
    {
        std::fflush(stdout);
        QTemporaryFile file;
        if (!file.open()) {
            return {};
        }
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(file.handle(), STDOUT_FILENO);
        work();
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        file.seek(0);
        // Only what the program printed itself: the test framework logs to standard output too.
        QString printed;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            if (!QRegularExpression(u"^Q[A-Z]+ +:"_qs).match(line).hasMatch()) {
                printed += line + u'\n';
            }
        }
        return printed;
    }

    FakeAccessibilityApi m_accessibility;
    FakeEventMonitors m_monitors;
    FakeHotKeyApi m_hotKeys;
    FakeKeySynthesizer m_keys;
    FakeLoginItemService m_loginItems;
    FakePasteboard m_pasteboard;
    FakeSecretStore m_secrets;
    FakeWorkspace m_workspace;
    FakeDesktopNotifications m_fakeNotifications;
    std::unique_ptr<NotificationServerStub> m_server;
    std::unique_ptr<FreedesktopNotifications> m_realNotifications;
    AppDelegate m_delegate;
};

int main(int argc, char* argv[])
{
    // The shared objects read the settings of this user: give the test a home of its own.
    QTemporaryDir home;
    g_home = &home;
    qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_qs).toUtf8());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestAppDelegate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appdelegate.moc"
