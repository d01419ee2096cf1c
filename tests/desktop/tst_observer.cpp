// The selection observer and the "Rewrite" button on a real desktop: a selection made in a
// target editor shows the button at its top-right without taking the editor's focus; a click
// opens the card with the accessibility capture and leaves the clipboard alone; Escape and a
// cleared selection hide it; a password field never shows it.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "popup/PopupCardView.h"
#include "popup/PopupController.h"
#include "rewrite/RewriteClient.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/AppStateFixture.h"
#include "support/FakeTextInjector.h"
#include "support/TargetEditor.h"
#include "support/WindowOnScreen.h"
#include "triggers/DiscoveryTriggerController.h"
#include "triggers/DiscoveryTriggerView.h"
#include "triggers/SelectionObserver.h"

#include <QApplication>
#include <QTest>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::Toolkit)

class TestObserver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void selectionShowsTheButtonAtItsTopRight_data();
    void selectionShowsTheButtonAtItsTopRight();
    void clickOpensTheCardWithTheAccessibilityCapture();
    void escapeHides();
    void clearingTheSelectionHides();
    void pollAloneFindsTheSelection();
    void passwordFieldNeverShows();
    void cleanupTestCase();

private:
    /** Brings the editor forward with `text` in `field` and selects [start, end). */
    void select(Editor& editor, const QString& field, const QString& text, int start, int end);
    [[nodiscard]] bool buttonVisible() const { return m_trigger->isVisible(); }
    static void xdotool(const QStringList& arguments) { QProcess::execute(u"xdotool"_qs, arguments); }
    static QString xprop(WId window, const QString& property)
    {
        QProcess query;
        query.start(u"xprop"_qs, {u"-id"_qs, QString::number(window), property});
        query.waitForFinished();
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }
    /** Shown by the window manager on every desktop and above, as it holds it. */
    static void verifyShownOnEveryDesktop(QWidget& view)
    {
        QTRY_VERIFY2(test::windowState(view).shown(), qPrintable(test::windowState(view).describe()));
        QTRY_COMPARE(xprop(view.winId(), u"_NET_WM_DESKTOP"_qs), u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_qs);
        const QString state = xprop(view.winId(), u"_NET_WM_STATE"_qs);
        QVERIFY2(state.contains(u"_NET_WM_STATE_ABOVE"_qs), qPrintable(state));
        if (supported().contains(u"_NET_WM_STATE_STICKY"_qs)) {  // openbox keeps it in the desktop number alone
            QVERIFY2(state.contains(u"_NET_WM_STATE_STICKY"_qs), qPrintable(state));
        }
    }
    static QString supported()
    {
        QProcess root;
        root.start(u"xprop"_qs, {u"-root"_qs, u"_NET_SUPPORTED"_qs});
        root.waitForFinished();
        return QString::fromUtf8(root.readAllStandardOutput());
    }
    static qint64 inputFocusPid()
    {
        QProcess query;
        query.start(u"xdotool"_qs, {u"getwindowfocus"_qs, u"getwindowpid"_qs});
        query.waitForFinished();
        return query.readAllStandardOutput().trimmed().toLongLong();
    }

    std::unique_ptr<X11Workspace> m_workspace;

    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<X11EventMonitors> m_monitors;
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<AppCapabilityManager> m_capabilities;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
    std::unique_ptr<RewriteClient> m_client;
    FakeTextInjector m_injector;
    std::unique_ptr<PopupController> m_popup;
    std::unique_ptr<DiscoveryTriggerController> m_trigger;
    std::unique_ptr<SelectionObserver> m_observer;
    std::unique_ptr<Editor> m_editor;
};

void TestObserver::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
        QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
    }
    m_workspace = std::make_unique<X11Workspace>();
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_monitors = std::make_unique<X11EventMonitors>();
    m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
    m_pasteboard = std::make_unique<X11Pasteboard>();
    m_keys = std::make_unique<XTestKeySynthesizer>();
    QVERIFY(m_workspace->isValid() && m_monitors->isValid() && m_pasteboard->isValid() && m_keys->isValid());

    m_fixture = std::make_unique<AppStateFixture>();  // the on-device demo: no network
    m_fixture->realAccessibility = m_api.get();
    m_fixture->defaults().setBool(AppCapabilityManager::kOtherAppsKey, true);  // the test editors are "other" apps
    QVERIFY(m_fixture->state().isAccessibilityTrusted());
    m_capabilities = std::make_unique<AppCapabilityManager>(m_fixture->defaults());
    m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
    m_clipboard = std::make_unique<ClipboardManager>(*m_pasteboard, *m_keys);
    m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, *m_applications);
    m_client = std::make_unique<RewriteClient>(m_fixture->state());
    m_popup = std::make_unique<PopupController>(*m_client, m_injector, *m_pasteboard, *m_applications, *m_monitors);
    m_trigger = std::make_unique<DiscoveryTriggerController>(
        *m_applications, *m_monitors, [this](bool force) { return m_engine->capture(force); },
        [this](const CapturedText& capture) { m_popup->show(capture); });
    m_observer = std::make_unique<SelectionObserver>(SelectionObserver::Services{
        m_fixture->state(), m_fixture->defaults(), *m_capabilities, *m_accessibility, *m_applications, *m_monitors,
        *m_trigger});
    QTRY_VERIFY(m_observer->isStarted());
}

void TestObserver::cleanup()
{
    xdotool({u"key"_qs, u"Escape"_qs});  // whatever is open goes away
    QTRY_VERIFY(!buttonVisible() && !m_popup->card().isVisible());
    m_editor.reset();
}

void TestObserver::cleanupTestCase()
{
    m_observer.reset();
    m_trigger.reset();
    m_popup.reset();
}

void TestObserver::select(Editor& editor, const QString& field, const QString& text, int start, int end)
{
    QVERIFY(editor.ready());
    editor.set(field, text);
    editor.command(u"focus "_qs + field);
    QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000));
    QTRY_COMPARE(m_observer->observedProcess(), std::optional<qint64>(editor.pid()));
    editor.command(u"select %1 %2 %3"_qs.arg(field).arg(start).arg(end));
}

void TestObserver::selectionShowsTheButtonAtItsTopRight_data()
{
    QTest::addColumn<Toolkit>("toolkit");
    QTest::newRow("qt") << Toolkit::qt;
    QTest::newRow("gtk") << Toolkit::gtk;
}

void TestObserver::selectionShowsTheButtonAtItsTopRight()
{
    QFETCH(Toolkit, toolkit);
    m_editor = std::make_unique<Editor>(toolkit);
    select(*m_editor, u"plain"_qs, u"select some words here"_qs, 7, 17);
    QElapsedTimer clock;
    clock.start();
    // (GTK selects a whole entry when it takes focus: wait for this selection, not that one.)
    QTRY_VERIFY_WITH_TIMEOUT(buttonVisible() && m_trigger->currentCapture() &&
                                 m_trigger->currentCapture()->text == u"some words",
                             3000);
    qInfo("selection to button on screen: %lld ms (poll every %lld ms)", static_cast<long long>(clock.elapsed()),
          static_cast<long long>(SelectionObserver::kPollInterval.count()));

    // Its top-left corner at the selection's top-right (Qt's coordinates are top-left, y down).
    const std::optional<CapturedText>& capture = m_trigger->currentCapture();
    QVERIFY(m_trigger->isAXCapture());
    QVERIFY(capture->bounds);
    const QRect field = m_editor->geometry(u"plain"_qs);
    QVERIFY(field.adjusted(-2, -2, 2, 2).contains(capture->bounds->toRect()));
    DiscoveryTriggerView* view = m_trigger->window();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // (Qt learns where the window manager mapped it a moment late under KWin.)
    QTRY_COMPARE(view->frameGeometry().topLeft(),
                 QPoint(qRound(capture->bounds->x() + capture->bounds->width()), qRound(capture->bounds->y())));
    QCOMPARE(view->size(), QSize(90, 30));

    // The editor keeps the focus.
    QTest::qWait(300);
    QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(m_editor->pid()));
    QCOMPARE(inputFocusPid(), m_editor->pid());

    // Seen: shown by the window manager on every desktop, and its label's pixels on the screen.
    verifyShownOnEveryDesktop(*view);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QRect label(view->rect().center() - QPoint(24, 6), QSize(48, 12));
    double difference = -1;
    QTRY_VERIFY2((difference = test::screenDifference(*view, label)) >= 0 && difference < 12,
                 qPrintable(u"screen vs. the button: mean difference %1"_qs.arg(difference)));
}

void TestObserver::clickOpensTheCardWithTheAccessibilityCapture()
{
    m_editor = std::make_unique<Editor>(Toolkit::qt);
    QVERIFY(m_editor->ready());
    m_editor->command(u"own-clipboard"_qs);  // the user's clipboard: text, HTML and an image
    const QString clipboard = m_editor->command(u"dump-clipboard"_qs);
    select(*m_editor, u"plain"_qs, u"please rewrite these words"_qs, 7, 26);
    QTRY_VERIFY_WITH_TIMEOUT(buttonVisible(), 3000);
    const qint64 counter = m_pasteboard->changeCount();
    // Clicked once the user could see it (shown again after the last test hid it: on every
    // desktop again). Before the window manager maps it a click lands in the editor.
    verifyShownOnEveryDesktop(*m_trigger->window());
    if (QTest::currentTestFailed()) {
        return;
    }

    // Where the X server has it: under KWin, Qt's own idea of a window it just mapped is for a
    // moment not yet where the window is (once at 0,0).
    const QRect onScreen = test::screenGeometry(*m_trigger->window());
    QCOMPARE(onScreen.size(), m_trigger->window()->size());
    const QPoint centre = onScreen.center();
    xdotool({u"mousemove"_qs, QString::number(centre.x()), QString::number(centre.y()), u"click"_qs, u"1"_qs});
    QTRY_VERIFY(m_popup->card().isVisible());
    QVERIFY(!buttonVisible());
    QVERIFY(m_popup->capturedText());
    QCOMPARE(m_popup->capturedText()->text, u"rewrite these words"_qs);
    QCOMPARE(m_popup->capturedText()->method, CaptureMethod::accessibility);

    // No copy was made: the clipboard is as the user left it, and the editor kept the focus.
    QCOMPARE(m_pasteboard->changeCount(), counter);
    QCOMPARE(m_editor->command(u"dump-clipboard"_qs), clipboard);
    QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(m_editor->pid()));
    QCOMPARE(inputFocusPid(), m_editor->pid());
}

void TestObserver::escapeHides()
{
    m_editor = std::make_unique<Editor>(Toolkit::qt);
    select(*m_editor, u"plain"_qs, u"escape from here"_qs, 0, 6);
    QTRY_VERIFY_WITH_TIMEOUT(buttonVisible(), 3000);
    xdotool({u"key"_qs, u"Escape"_qs});
    QTRY_VERIFY(!buttonVisible());
    // The same selection is not brought back by the poll.
    QTest::qWait(int(SelectionObserver::kPollInterval.count()) * 3);
    QVERIFY(!buttonVisible());
    QCOMPARE(m_editor->text(u"plain"_qs), u"escape from here"_qs);
}

void TestObserver::clearingTheSelectionHides()
{
    m_editor = std::make_unique<Editor>(Toolkit::qt);
    select(*m_editor, u"multi"_qs, u"first line\nsecond line"_qs, 11, 17);
    QTRY_VERIFY_WITH_TIMEOUT(buttonVisible(), 3000);
    m_editor->command(u"select multi 14 14"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(!buttonVisible(), 3000);
    QVERIFY(!m_observer->lastSelectionSignature());
}

void TestObserver::pollAloneFindsTheSelection()
{
    // An application that sends no accessibility events: the poll still finds the selection.
    m_editor = std::make_unique<Editor>(Toolkit::qt);
    select(*m_editor, u"plain"_qs, u"quiet application"_qs, 0, 5);
    QTRY_VERIFY_WITH_TIMEOUT(buttonVisible(), 3000);
    m_api->stopObserving();
    m_editor->command(u"select plain 6 17"_qs);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_trigger->currentCapture() && m_trigger->currentCapture()->text == u"application", 3000);
    qInfo("selection to button by the poll alone: %lld ms", static_cast<long long>(clock.elapsed()));
    m_editor->command(u"select plain 3 3"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(!buttonVisible(), 3000);
}

void TestObserver::passwordFieldNeverShows()
{
    m_editor = std::make_unique<Editor>(Toolkit::qt);
    select(*m_editor, u"password"_qs, u"hunter2 secret"_qs, 0, 7);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < SelectionObserver::kPollInterval.count() * 4) {
        QVERIFY(!buttonVisible());
        QTest::qWait(50);
    }
    QVERIFY(!m_observer->lastSelectionSignature());

    // The plain field of the same window still works: the observer was listening all along.
    m_editor->command(u"focus plain"_qs);
    m_editor->set(u"plain"_qs, u"visible words"_qs);
    m_editor->command(u"select plain 0 7"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(buttonVisible(), 3000);
}

QTEST_MAIN(TestObserver)
#include "tst_observer.moc"
