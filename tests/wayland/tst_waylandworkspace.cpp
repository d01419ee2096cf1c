// The Wayland workspace in a real session (scripts/wayland-session.sh), against native Wayland Qt
// and GTK editors. Under KWin: the frontmost application follows every switch as KWin itself
// reports it, activation goes through KWin, selections have their bounds on the screen and the
// card opens beside a native window's selection without taking its focus. Under Mutter
// (LEXIWARD_WAYLAND_COMPOSITOR=mutter), which tells nothing: the frontmost application still
// follows, activation is refused, bounds are unknown and the card opens at the fallback place,
// again without taking the focus. Both: a window active before the workspace existed is found,
// ids from the accessible application and the desktop files, capture and write-back through the
// accessibility bus, read back; a native terminal's selection (Konsole; GNOME Terminal under KWin)
// read exactly and nothing written to it.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/kwin/KWinScripting.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/fake/FakePasteboard.h"
#include "popup/CardButtons.h"
#include "popup/PopupCardView.h"
#include "popup/PopupController.h"
#include "popup/PopupViewModel.h"
#include "popup/ScreenCoordinates.h"
#include "rewrite/RewriteClient.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/AppStateFixture.h"
#include "support/FakeTextInjector.h"
#include "support/TargetEditor.h"
#include "support/TerminalView.h"
#include "support/WindowOnScreen.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::Toolkit)

class TestWaylandWorkspace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void frontmostFollowsEverySwitchLikeKWin();
    void frontmostFollowsNewAndClosedWindows();
    void applicationIdFromTheAccessibleApplication_data();
    void applicationIdFromTheAccessibleApplication();
    void activatesWhereTheCompositorAllows();
    void captureAndWriteBackThroughAccessibility_data();
    void captureAndWriteBackThroughAccessibility();
    void cardKeepsTheEditorActive();
    void terminalIsReadNotWritten_data();
    void terminalIsReadNotWritten();

private:
    /** Makes `editor` the active window (through KWin, as a user's click would) and selects. */
    bool bringUp(Editor& editor, const QString& field, const QString& text, int start, int end);
    /**
     * The second editor of the switching tests. Headless Mutter never focuses a GTK window that
     * opened without an activation token (a launcher gives one in a real GNOME session), and
     * nothing here can hand one out: Qt windows, which it does focus, stand in there.
     */
    [[nodiscard]] Toolkit secondToolkit() const { return m_kwin ? Toolkit::gtk : Toolkit::qt; }
    /** Whether the focused element's selection reads `text` on the accessibility bus. */
    bool selectionReadable(const QString& text)
    {
        const ElementRef focused = m_api->focusedElement();
        return focused && m_api->selectedText(focused) == text;
    }
    /** What the compositor told the editor's window (the only answer Mutter gives). */
    static bool editorActive(Editor& editor) { return editor.command(u"active"_qs) == u"yes"; }
    [[nodiscard]] std::optional<qint64> kwinActivePid()
    {
        const auto active = m_kwin->activeWindow();
        return active && *active ? std::optional<qint64>((*active)->processId) : std::nullopt;
    }
    /** KWin's (normal) window of a process: where its surface lies on the screen. */
    [[nodiscard]] std::optional<KWinWindow> kwinWindowOf(qint64 pid, bool normal = true)
    {
        for (const KWinWindow& window : m_kwin->windows().value_or(QList<KWinWindow>())) {
            if (window.processId == pid && (window.normalWindow || !normal)) {
                return window;
            }
        }
        return std::nullopt;
    }

    bool m_underKWin = true;
    std::unique_ptr<KWinScripting> m_kwin;  // null under Mutter
    std::unique_ptr<X11Workspace> m_xwayland;
    std::unique_ptr<WaylandWorkspace> m_workspace;
    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
};

void TestWaylandWorkspace::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
             "run inside scripts/wayland-session.sh");
    QCOMPARE(QGuiApplication::platformName(), u"xcb"_qs);  // Lexiward's own windows: XWayland
    m_underKWin = qEnvironmentVariable("LEXIWARD_WAYLAND_COMPOSITOR", u"kwin"_qs) == u"kwin";
    if (m_underKWin) {
        m_kwin = std::make_unique<KWinScripting>();
        QVERIFY2(m_kwin->isAvailable(), "KWin's scripting interface does not answer");
    } else {
        QVERIFY(!KWinScripting().isAvailable());
    }
    m_xwayland = std::make_unique<X11Workspace>();
    QVERIFY(m_xwayland->isValid());
    m_workspace = std::make_unique<WaylandWorkspace>(*m_xwayland, m_kwin.get());
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
    m_api->setWindowOrigin([this](qint64 pid, const QString& title) { return m_workspace->windowOrigin(pid, title); });
    m_pasteboard = std::make_unique<X11Pasteboard>();
    m_keys = std::make_unique<XTestKeySynthesizer>();
    m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
    m_clipboard = std::make_unique<ClipboardManager>(*m_pasteboard, *m_keys);
    m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, *m_applications);
}

bool TestWaylandWorkspace::bringUp(Editor& editor, const QString& field, const QString& text, int start, int end)
{
    if (!editor.ready()) {
        return false;
    }
    if (m_kwin) {
        if (!QTest::qWaitFor([&] { return kwinWindowOf(editor.pid()).has_value(); }, 5000)) {
            qWarning("no KWin window for the editor");
            return false;
        }
        // Activated first: GTK drops a selection made in an unfocused window.
        if (!m_kwin->activateProcess(editor.pid())) {
            qWarning("KWin did not activate the editor");
            return false;
        }
    } else if (!QTest::qWaitFor([&] { return editorActive(editor); }, 5000)) {
        qWarning("Mutter did not activate the new window");  // it focuses new windows
        return false;
    }
    editor.set(field, text);
    editor.command(u"focus "_qs + field);
    editor.command(u"select %1 %2 %3"_qs.arg(field).arg(start).arg(end));
    if (!QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000)) {
        qWarning("the accessibility bus did not report the editor active");
        return false;
    }
    return true;
}

void TestWaylandWorkspace::frontmostFollowsEverySwitchLikeKWin()
{
    if (!m_kwin) {
        QSKIP("switches windows through KWin scripting");
    }
    Editor qt(Toolkit::qt, {}, EditorDisplay::wayland);
    Editor gtk(Toolkit::gtk, {}, EditorDisplay::wayland);
    QVERIFY(qt.ready() && gtk.ready());
    QTRY_VERIFY_WITH_TIMEOUT(kwinWindowOf(qt.pid()) && kwinWindowOf(gtk.pid()), 10'000);

    // The accessibility bus alone, as under a compositor that tells nothing (no KWin fallback).
    WaylandWorkspace atspiOnly(*m_xwayland, nullptr);
    QList<std::optional<RunningApplication>> reported;
    const int token = atspiOnly.addActivationObserver(
        [&](const std::optional<RunningApplication>& application) { reported.append(application); });
    QVERIFY(token != 0);

    QList<qint64> latencies;
    QList<qint64> scriptTimes;
    for (int k = 0; k < 8; ++k) {
        const qint64 target = k % 2 == 0 ? qt.pid() : gtk.pid();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_kwin->activateProcess(target));  // the compositor switches, as on a click
        scriptTimes.append(clock.elapsed());
        QTRY_VERIFY_WITH_TIMEOUT(atspiOnly.frontmostApplication() && atspiOnly.frontmostApplication()->processId == target,
                                 5000);
        latencies.append(clock.elapsed());
        QCOMPARE(kwinActivePid(), std::optional<qint64>(target));  // the compositor's own answer
        QVERIFY(atspiOnly.isActive({{}, target, false}));
        QTRY_VERIFY(!reported.isEmpty() && reported.last() && reported.last()->processId == target);
    }
    atspiOnly.removeActivationObserver(token);
    // One report per switch: no spurious "nothing active" between two applications.
    QCOMPARE(std::count_if(reported.begin(), reported.end(), [](const auto& app) { return !app.has_value(); }), 0);
    // The application of the last switch, found among the running ones.
    KnownApplications named(atspiOnly);
    const QString gtkId = named.named(atspiOnly.applicationOf(gtk.pid(), {}).value()).bundleIdentifier;
    QCOMPARE(runningApplications(named, gtkId).value(0).processId, gtk.pid());
    // Without a compositor that activates windows, activation is refused (callers skip the paste).
    QVERIFY(!atspiOnly.activate({{}, qt.pid(), false}));

    std::sort(latencies.begin(), latencies.end());
    std::sort(scriptTimes.begin(), scriptTimes.end());
    qInfo("frontmost switch: KWin activation script %lld ms (median); activation request → reported by the "
          "accessibility bus: median %lld ms, max %lld ms",
          static_cast<long long>(scriptTimes.at(scriptTimes.size() / 2)),
          static_cast<long long>(latencies.at(latencies.size() / 2)), static_cast<long long>(latencies.last()));
}

void TestWaylandWorkspace::frontmostFollowsNewAndClosedWindows()
{
    // Compositors activate a new window, and another one when the active window closes.
    const auto frontmostIs = [this](qint64 pid) {
        const std::optional<RunningApplication> front = m_applications->frontmostApplication();
        return front && front->processId == pid;
    };
    Editor qt(Toolkit::qt, {}, EditorDisplay::wayland);
    QVERIFY(qt.ready());
    QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(qt.pid()) && editorActive(qt), 10'000);
    {
        // Lexiward started after the window became active: the accessibility bus alone, which
        // sent that activation before anyone listened. A request finds it at once; a start
        // searches once its event loop runs, and observers hear of it as of an activation.
        WaylandWorkspace late(*m_xwayland, nullptr);
        QCOMPARE(late.findFrontmostApplication().value_or(RunningApplication{}).processId, qt.pid());
        WaylandWorkspace starting(*m_xwayland, nullptr);
        std::optional<RunningApplication> reported;
        const int token = starting.addActivationObserver(
            [&](const std::optional<RunningApplication>& application) { reported = application; });
        QVERIFY(token != 0);
        QTRY_VERIFY(reported && reported->processId == qt.pid());
        QCOMPARE(starting.frontmostApplication().value_or(RunningApplication{}).processId, qt.pid());
        starting.removeActivationObserver(token);
    }
    {
        Editor gtk(secondToolkit(), {}, EditorDisplay::wayland);
        QVERIFY(gtk.ready());
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(gtk.pid()) && editorActive(gtk), 10'000);
        QTRY_VERIFY(!editorActive(qt));  // told a little after the new window
        QCOMPARE(gtk.command(u"quit"_qs), u"ok"_qs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(qt.pid()) && editorActive(qt), 10'000);
}

void TestWaylandWorkspace::applicationIdFromTheAccessibleApplication_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("id");
    // No desktop file: the accessible application's own name.
    QTest::newRow("own name") << QStringList() << u"lexiward-test-editor-qt"_qs;
    // The desktop file whose program it names (policy groups use desktop-file ids).
    QTest::newRow("desktop file") << QStringList{u"--wm-class"_qs, u"gedit"_qs} << u"org.gnome.gedit"_qs;
    // A product Lexiward knows by another id.
    QTest::newRow("known product") << QStringList{u"--wm-class"_qs, u"slack"_qs} << u"com.tinyspeck.slackmacgap"_qs;
}

void TestWaylandWorkspace::applicationIdFromTheAccessibleApplication()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, id);
    Editor editor(Toolkit::qt, arguments, EditorDisplay::wayland);
    QVERIFY(bringUp(editor, u"plain"_qs, u"text"_qs, 0, 2));
    const std::optional<RunningApplication> front = m_applications->frontmostApplication();
    QVERIFY(front);
    QCOMPARE(front->processId, editor.pid());
    QCOMPARE(front->bundleIdentifier, id);
    QVERIFY(!front->isTerminated);
}

void TestWaylandWorkspace::activatesWhereTheCompositorAllows()
{
    Editor first(Toolkit::qt, {}, EditorDisplay::wayland);
    QVERIFY(bringUp(first, u"plain"_qs, u"one"_qs, 0, 1));
    Editor second(secondToolkit(), {}, EditorDisplay::wayland);
    QVERIFY(bringUp(second, u"plain"_qs, u"two"_qs, 0, 1));
    const RunningApplication target = m_applications->named(m_workspace->applicationOf(first.pid(), {}).value());
    QVERIFY(!m_workspace->isActive(target));
    if (!m_kwin) {
        // No compositor-neutral way to activate another window: refused, so callers skip the
        // paste and keep the rewrite on the clipboard; nothing changes.
        QVERIFY(!m_workspace->activate(target));
        QTest::qWait(200);
        // (The old window hears of its deactivation a little after the new one of its activation.)
        QTRY_VERIFY(!editorActive(first));
        QVERIFY(editorActive(second));
        QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(second.pid()));
        return;
    }
    QVERIFY(m_workspace->activate(target));
    QCOMPARE(kwinActivePid(), std::optional<qint64>(first.pid()));
    QTRY_COMPARE(m_applications->frontmostApplication()->processId, first.pid());
    QTRY_VERIFY(editorActive(first));
    // A process without a window cannot be activated, and nothing changes.
    QVERIFY(!m_workspace->activate({u"gone"_qs, 999'999'999, true}));
    QCOMPARE(kwinActivePid(), std::optional<qint64>(first.pid()));
}

void TestWaylandWorkspace::captureAndWriteBackThroughAccessibility_data()
{
    QTest::addColumn<Toolkit>("toolkit");
    QTest::newRow("qt") << Toolkit::qt;
    QTest::newRow("gtk") << Toolkit::gtk;
}

void TestWaylandWorkspace::captureAndWriteBackThroughAccessibility()
{
    QFETCH(Toolkit, toolkit);
    if (toolkit == Toolkit::gtk && !m_kwin) {
        QSKIP("headless Mutter does not focus a GTK window opened without an activation token");
    }
    Editor editor(toolkit, {}, EditorDisplay::wayland);
    const QString replacement = u"Grüße — café ☕ 😀 ok"_qs;
    for (const QString& field : {u"plain"_qs, u"multi"_qs}) {
        QVERIFY(bringUp(editor, field, u"hello wonderful world"_qs, 6, 15));
        const qint64 counter = m_pasteboard->changeCount();
        // A user presses the hot key a moment after selecting: the selection made just now by
        // the editor's commands must first be readable (without the KWin round trip of the
        // activation, a native Qt editor under Mutter is sometimes asked a few ms too early).
        QTRY_VERIFY(selectionReadable(u"wonderful"_qs));
        const std::optional<CapturedText> capture = m_engine->capture(false);
        QVERIFY(capture);
        QCOMPARE(capture->text, u"wonderful"_qs);
        QCOMPARE(capture->method, CaptureMethod::accessibility);
        QVERIFY(capture->sourceBundleIdentifier && !capture->sourceBundleIdentifier->isEmpty());
        QCOMPARE(m_pasteboard->changeCount(), counter);  // the clipboard was not touched

        if (m_kwin) {
            // On the screen: inside the field, whose place is the window's (KWin) plus the
            // field's within the window (the editor's own answer: window-relative on Wayland).
            QVERIFY(capture->bounds);
            const std::optional<KWinWindow> window = kwinWindowOf(editor.pid());
            QVERIFY(window);
            const QRect box = editor.geometry(field).translated(window->bufferGeometry.topLeft().toPoint());
            const QRectF bounds = *capture->bounds;
            QVERIFY2(bounds.width() > 0 && bounds.height() > 0 && box.adjusted(-2, -2, 2, 2).contains(bounds.toRect()) &&
                         bounds.x() > box.x() + 4,
                     qPrintable(u"bounds %1,%2 %3x%4 field %5,%6 %7x%8"_qs.arg(bounds.x()).arg(bounds.y())
                                    .arg(bounds.width()).arg(bounds.height()).arg(box.x()).arg(box.y())
                                    .arg(box.width()).arg(box.height())));
        } else {
            // Window-relative extents without the window's place: unknown, not a wrong place.
            QVERIFY(!capture->bounds);
        }

        std::optional<InjectionResult> result;
        m_engine->inject(replacement, *capture, [&](InjectionResult r) { result = r; });
        QCOMPARE(result, std::optional(InjectionResult::success));
        QTRY_COMPARE(editor.text(field), u"hello "_qs + replacement + u" world"_qs);
    }
}

void TestWaylandWorkspace::cardKeepsTheEditorActive()
{
    Editor editor(Toolkit::qt, {}, EditorDisplay::wayland);
    QVERIFY(bringUp(editor, u"multi"_qs, u"select some words here"_qs, 7, 17));
    QTRY_VERIFY(selectionReadable(u"some words"_qs));
    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->bounds.has_value(), m_kwin != nullptr);

    AppStateFixture fixture;  // the on-device demo: no network
    RewriteClient client(fixture.state());
    FakeTextInjector injector;
    FakePasteboard pasteboard;
    X11EventMonitors monitors;
    PopupController controller(client, injector, pasteboard, *m_applications, monitors);
    controller.show(*capture);
    QWidget& card = controller.card();
    QVERIFY(QTest::qWaitForWindowExposed(&card));

    if (m_kwin) {
        // Beside the selection as the placement rule says, in Qt's top-left coordinates ...
        const QList<ScreenInfo> screens = m_workspace->screens();
        const qreal height = screens.first().frame.height();
        const QRectF expected =
            ScreenCoordinates::toTopLeft(*PopupPlacement::frame(*capture->bounds, screens, height), height);
        // (Qt learns the place of a new window from the server a moment after showing it.)
        QTRY_COMPARE(controller.cardOnScreen().topLeft(), expected.topLeft().toPoint());
        // ... and there on KWin's screen too (an X11 window keeps its exact place), not active.
        std::optional<KWinWindow> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = kwinWindowOf(QCoreApplication::applicationPid(), false)) &&
                                     shown->frameGeometry.toRect() == card.frameGeometry(),
                                 5000);
        QVERIFY(!shown->active);
    }
    // The editor keeps the focus: by the compositor's word to the editor, KWin's own where it
    // runs, and the accessibility bus's.
    QTest::qWait(300);
    QVERIFY(editorActive(editor));
    if (m_kwin) {
        QCOMPARE(kwinActivePid(), std::optional<qint64>(editor.pid()));
    }
    QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(editor.pid()));
    QVERIFY(card.isVisible() && !card.isActiveWindow());

    // Seen: the compositor shows the window (KWin hides utility windows of inactive
    // applications, and ours is never active), also once activation has settled again after
    // the user goes back to the editor.
    if (m_kwin) {
        QVERIFY(m_kwin->activateProcess(editor.pid()));
    }
    QTest::qWait(500);
    const test::WindowState state = test::windowState(card);
    QVERIFY2(state.shown(), qPrintable(state.describe()));
    if (m_kwin) {  // KWin's own output holds the card's pixels (Mutter offers no screenshot here)
        QTRY_VERIFY(!controller.viewModel().isStreaming());
        auto& view = static_cast<PopupCardView&>(card);
        const QWidget* accept = view.primaryButton();
        const QRect area(accept->mapTo(&view, QPoint(0, 0)), accept->size());
        double difference = -1;
        QTRY_VERIFY2((difference = test::screenDifference(view, area)) >= 0 && difference < 12,
                     qPrintable(u"KWin's screen vs. the card's Accept button: mean difference %1"_qs.arg(difference)));
    }
}

void TestWaylandWorkspace::terminalIsReadNotWritten_data()
{
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<qsizetype>("endShift");  // what the terminal adds to the end of a range it is given
    // Konsole counts the end of a range it is given inclusively.
    QTest::newRow("konsole") << u"konsole"_qs << qsizetype(1);
    QTest::newRow("gnome-terminal") << u"gnome-terminal"_qs << qsizetype(0);
}

void TestWaylandWorkspace::terminalIsReadNotWritten()
{
    QFETCH(QString, terminal);
    QFETCH(qsizetype, endShift);
    if (QStandardPaths::findExecutable(terminal).isEmpty()) {
        QFAIL(qPrintable(terminal + u" is not installed (scripts/deps/apps.txt lists it)"_qs));
    }
    if (terminal == u"gnome-terminal" && !m_kwin) {
        QSKIP("headless Mutter does not focus a GTK window opened without an activation token");
    }
    QTemporaryDir dir;
    const QString original = u"hello wonderful world"_qs;
    const QString marker = dir.filePath(u"sigint"_qs);  // the foreground job notes every SIGINT it gets
    const QString script = u"echo %1; trap 'echo INT >> %2' INT; while :; do sleep 0.2; done"_qs.arg(original, marker);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_qs, u"wayland"_qs);
    env.insert(u"GDK_BACKEND"_qs, u"wayland"_qs);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_qs, u"1"_qs);
    env.remove(u"NO_AT_BRIDGE"_qs);
    if (!env.value(u"LANG"_qs).contains(u"UTF-8"_qs, Qt::CaseInsensitive) &&
        !env.value(u"LANG"_qs).contains(u"utf8"_qs, Qt::CaseInsensitive)) {
        env.insert(u"LANG"_qs, u"C.UTF-8"_qs);  // GNOME Terminal refuses other locales
    }
    QProcess process;  // the process owning the terminal's window
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto stop = qScopeGuard([&] {
        process.kill();
        process.waitForFinished();
    });
    if (terminal == u"konsole") {
        process.start(u"konsole"_qs, {u"--separate"_qs, u"--nofork"_qs, u"-e"_qs, u"sh"_qs, u"-c"_qs, script});
    } else {
        // Its server is started here, so the window's process is this test's own.
        process.start(u"/usr/libexec/gnome-terminal-server"_qs, {});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.gnome.Terminal"_qs), 10'000);
        QProcess command;
        command.setProcessEnvironment(env);
        command.start(u"gnome-terminal"_qs, {u"--"_qs, u"sh"_qs, u"-c"_qs, script});
        QVERIFY(command.waitForFinished(10'000));
    }
    QVERIFY(process.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_workspace->activeProcessId(), std::optional<qint64>(process.processId()), 15'000);
    ElementRef view;
    QTRY_VERIFY_WITH_TIMEOUT((view = m_api->focusedElement()) && m_api->role(view) == u"terminal"_qs &&
                                 m_api->textContents(view).value_or(QString()).contains(original),
                             10'000);
    // "wonderful" (no pointer reaches a native window here).
    QVERIFY(m_api->selectRange(view, TextRange{6, 9 - endShift}));
    QTRY_COMPARE(m_api->selectedText(view), std::optional(u"wonderful"_qs));

    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->text, u"wonderful"_qs);  // exactly the selection
    QCOMPARE(capture->method, CaptureMethod::accessibility);
    if (m_kwin) {
        // Where the card goes: on the word, in the view's first line (KWin's window place plus the
        // view's place in it; Konsole answers relative to its view).
        const std::optional<KWinWindow> window = kwinWindowOf(process.processId());
        const std::optional<QRect> inWindow = test::terminalViewExtents(process.processId());
        QVERIFY(window && inWindow && capture->bounds);
        const QRectF onScreen = QRectF(*inWindow).translated(window->bufferGeometry.topLeft());
        const QRectF word = *capture->bounds;
        QVERIFY2(onScreen.contains(word.center()) && word.top() < onScreen.top() + 2 * word.height(),
                 qPrintable(u"bounds %1,%2 %3x%4, view %5,%6"_qs.arg(word.x()).arg(word.y()).arg(word.width())
                                .arg(word.height()).arg(onScreen.x()).arg(onScreen.y())));
    }
    std::optional<InjectionResult> result;
    m_engine->inject(u"Grüße"_qs, *capture, [&](InjectionResult r) { result = r; });
    // Nothing is typed into the terminal: the rewrite waits on the clipboard, nothing to undo.
    QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
    QVERIFY(!m_engine->canUndo());
    QTest::qWait(500);
    QVERIFY2(!QFile::exists(marker), "the foreground job got SIGINT");
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(!m_api->textContents(view).value_or(QString()).contains(u"Grüße"_qs));
}

QTEST_MAIN(TestWaylandWorkspace)
#include "tst_waylandworkspace.moc"
