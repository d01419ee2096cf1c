// Capture and injection on the real backends (AT-SPI, X11 clipboard, XTest, EWMH) against a Qt
// and a GTK editor, inside the private desktop session.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/TargetEditor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::Toolkit)
Q_DECLARE_METATYPE(lexiward::AtspiAccessibilityApi::FocusLookup)

class TestSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void captureThroughAccessibility_data();
    void captureThroughAccessibility();
    void passwordFieldIsNeverRead_data() { captureThroughAccessibility_data(); }
    void passwordFieldIsNeverRead();
    void captureThroughClipboard();
    void injectThroughAccessibility_data() { captureThroughAccessibility_data(); }
    void injectThroughAccessibility();
    void injectThroughPasteRestoresClipboard();
    void userCopyDuringRestoreWindowSurvives();
    void quitSourceGivesFailed();
    void frozenTargetDoesNotFreezeCapture_data();
    void frozenTargetDoesNotFreezeCapture();
    void observesOneProcess();
    void preparingChangesNothing_data() { captureThroughAccessibility_data(); }
    void preparingChangesNothing();

private:
    bool bringUp(Editor& editor, const QString& field, const QString& text, int start, int end);

    std::unique_ptr<X11Workspace> m_workspace;

    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
};

void TestSelection::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
        QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
    }
    m_workspace = std::make_unique<X11Workspace>();
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
    m_pasteboard = std::make_unique<X11Pasteboard>();
    m_keys = std::make_unique<XTestKeySynthesizer>();
    QVERIFY(m_workspace->isValid() && m_pasteboard->isValid() && m_keys->isValid());
    m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
    m_clipboard = std::make_unique<ClipboardManager>(*m_pasteboard, *m_keys);
    m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, *m_applications);
}

bool TestSelection::bringUp(Editor& editor, const QString& field, const QString& text, int start, int end)
{
    if (!editor.ready()) {
        return false;
    }
    editor.set(field, text);
    editor.command(u"focus "_qs + field);
    editor.command(u"select %1 %2 %3"_qs.arg(field).arg(start).arg(end));
    return QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000);
}

void TestSelection::captureThroughAccessibility_data()
{
    QTest::addColumn<Toolkit>("toolkit");
    QTest::newRow("qt") << Toolkit::qt;
    QTest::newRow("gtk") << Toolkit::gtk;
}

void TestSelection::captureThroughAccessibility()
{
    QFETCH(Toolkit, toolkit);
    Editor editor(toolkit);
    for (const QString& field : {u"plain"_qs, u"multi"_qs}) {
        QVERIFY(bringUp(editor, field, u"hello wonderful world"_qs, 6, 15));
        const qint64 counter = m_pasteboard->changeCount();
        QElapsedTimer clock;
        clock.start();
        const std::optional<CapturedText> capture = m_engine->capture(false);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(capture);
        QCOMPARE(capture->text, u"wonderful"_qs);
        QCOMPARE(capture->method, CaptureMethod::accessibility);
        QVERIFY(capture->axElement);
        QVERIFY(capture->sourceBundleIdentifier && !capture->sourceBundleIdentifier->isEmpty());
        QCOMPARE(m_pasteboard->changeCount(), counter);  // the clipboard was not touched
        // The selection's rectangle lies inside the field, on screen, right of its start.
        QVERIFY(capture->bounds);
        const QRect box = editor.geometry(field);
        const QRectF bounds = *capture->bounds;
        QVERIFY2(bounds.width() > 0 && bounds.height() > 0, qPrintable(u"%1"_qs.arg(bounds.width())));
        QVERIFY2(box.adjusted(-2, -2, 2, 2).contains(bounds.toRect()),
                 qPrintable(u"bounds %1,%2 %3x%4 field %5,%6 %7x%8"_qs.arg(bounds.x()).arg(bounds.y())
                                .arg(bounds.width()).arg(bounds.height()).arg(box.x()).arg(box.y())
                                .arg(box.width()).arg(box.height())));
        QVERIFY(bounds.x() > box.x() + 4);
        qInfo("capture through accessibility (%s, %s): %lld ms", toolkit == Toolkit::qt ? "Qt" : "GTK",
              qPrintable(field), static_cast<long long>(elapsed));
    }
}

void TestSelection::passwordFieldIsNeverRead()
{
    QFETCH(Toolkit, toolkit);
    Editor editor(toolkit);
    QVERIFY(bringUp(editor, u"password"_qs, u"hunter2 secret"_qs, 0, 7));
    const ElementRef focused = m_api->focusedElement();
    QVERIFY(focused);
    QCOMPARE(m_api->role(focused), std::optional(u"AXSecureTextField"_qs));
    QCOMPARE(m_accessibility->getFocusedElement(), ElementRef());
    // The copy fallback gets nothing from a password field either.
    QCOMPARE(m_engine->capture(false), std::nullopt);
}

void TestSelection::captureThroughClipboard()
{
    Editor owner(Toolkit::qt);
    QCOMPARE(owner.command(u"own-clipboard"_qs), u"ok"_qs);
    const QString before = owner.command(u"dump-clipboard"_qs);

    const std::pair<QStringList, bool> cases[] = {
        {{}, true},                                // forceClipboard, as the trigger asks
        {{u"--wm-class"_qs, u"Slack"_qs}, false},  // a clipboard-first application
    };
    for (const auto& [arguments, force] : cases) {
        Editor editor(Toolkit::qt, arguments);
        QVERIFY(bringUp(editor, u"plain"_qs, u"copy me please"_qs, 5, 7));
        QElapsedTimer clock;
        clock.start();
        const std::optional<CapturedText> capture = m_engine->capture(force);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(capture);
        QCOMPARE(capture->text, u"me"_qs);
        QCOMPARE(capture->method, CaptureMethod::clipboard);
        QVERIFY(!capture->axElement);
        QVERIFY(!capture->bounds);
        if (!force) {
            QCOMPARE(capture->sourceBundleIdentifier, std::optional(u"com.tinyspeck.slackmacgap"_qs));
        }
        qInfo("capture through the clipboard: %lld ms", static_cast<long long>(elapsed));
        QCOMPARE(owner.command(u"dump-clipboard"_qs), before);  // the user's clipboard is back, byte for byte
    }
}

void TestSelection::injectThroughAccessibility()
{
    QFETCH(Toolkit, toolkit);
    Editor editor(toolkit);
    const QString replacement = u"Grüße — café ☕ 😀 ok"_qs;
    for (const QString& field : {u"plain"_qs, u"multi"_qs}) {
        QVERIFY(bringUp(editor, field, u"hello wonderful world"_qs, 6, 15));
        const std::optional<CapturedText> capture = m_engine->capture(false);
        QVERIFY(capture && capture->method == CaptureMethod::accessibility);
        std::optional<InjectionResult> result;
        QElapsedTimer clock;
        clock.start();
        m_engine->inject(replacement, *capture, [&](InjectionResult r) { result = r; });
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(result, std::optional(InjectionResult::success));
        QTRY_COMPARE(editor.text(field), u"hello "_qs + replacement + u" world"_qs);
        qInfo("injection through accessibility (%s, %s): %lld ms", toolkit == Toolkit::qt ? "Qt" : "GTK",
              qPrintable(field), static_cast<long long>(elapsed));
    }
}

void TestSelection::injectThroughPasteRestoresClipboard()
{
    Editor owner(Toolkit::qt);
    QCOMPARE(owner.command(u"own-clipboard"_qs), u"ok"_qs);
    const QString before = owner.command(u"dump-clipboard"_qs);
    QVERIFY(before.contains(u"image/png=iVBORw0KGgo"_qs));

    Editor editor(Toolkit::qt);
    QVERIFY(bringUp(editor, u"multi"_qs, u"one two three"_qs, 4, 7));
    const std::optional<CapturedText> capture = m_engine->capture(true);  // no element: the paste path
    QVERIFY(capture);
    QCOMPARE(capture->text, u"two"_qs);
    std::optional<InjectionResult> result;
    QElapsedTimer clock;
    clock.start();
    m_engine->inject(u"zwei ✓"_qs, *capture, [&](InjectionResult r) { result = r; });
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(result, std::optional(InjectionResult::success));  // the paste was read back in the field
    QTRY_COMPARE(editor.text(u"multi"_qs), u"one zwei ✓ three"_qs);
    qInfo("injection through paste: %lld ms until the paste was sent", static_cast<long long>(elapsed));
    QTest::qWait(int(m_engine->timing().restoreDelay.count()) + 200);
    QCOMPARE(owner.command(u"dump-clipboard"_qs), before);  // text, HTML and image, byte-identical
}

void TestSelection::userCopyDuringRestoreWindowSurvives()
{
    Editor owner(Toolkit::qt);
    QCOMPARE(owner.command(u"own-clipboard"_qs), u"ok"_qs);
    Editor editor(Toolkit::qt);
    QVERIFY(bringUp(editor, u"multi"_qs, u"one two three"_qs, 4, 7));
    const std::optional<CapturedText> capture = m_engine->capture(true);
    QVERIFY(capture);
    std::optional<InjectionResult> result;
    m_engine->inject(u"2"_qs, *capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::success));
    QTRY_COMPARE(editor.text(u"multi"_qs), u"one 2 three"_qs);
    QCOMPARE(owner.command(u"copy-text newer%20copy"_qs), u"ok"_qs);  // the user copies meanwhile
    QTest::qWait(int(m_engine->timing().restoreDelay.count()) + 200);
    QCOMPARE(m_pasteboard->readString(), std::optional(u"newer copy"_qs));
}

void TestSelection::quitSourceGivesFailed()
{
    std::optional<CapturedText> capture;
    {
        Editor editor(Toolkit::gtk);
        QVERIFY(bringUp(editor, u"plain"_qs, u"soon gone"_qs, 0, 4));
        capture = m_engine->capture(false);
        QVERIFY(capture);
        editor.kill();
    }
    QTRY_VERIFY(runningApplications(*m_applications, *capture->sourceBundleIdentifier).isEmpty());
    std::optional<InjectionResult> result;
    m_engine->inject(u"never"_qs, *capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::failed));
}

void TestSelection::frozenTargetDoesNotFreezeCapture_data()
{
    QTest::addColumn<AtspiAccessibilityApi::FocusLookup>("lookup");
    QTest::addColumn<bool>("ownsClipboard");
    // The remembered focus is one call; a search walks the tree, where every object could cost
    // the call timeout again.
    QTest::newRow("remembered focus") << AtspiAccessibilityApi::FocusLookup::fast << false;
    QTest::newRow("tree walk") << AtspiAccessibilityApi::FocusLookup::treeWalk << false;
    QTest::newRow("tree walk, frozen clipboard owner") << AtspiAccessibilityApi::FocusLookup::treeWalk << true;
}

void TestSelection::frozenTargetDoesNotFreezeCapture()
{
    QFETCH(AtspiAccessibilityApi::FocusLookup, lookup);
    QFETCH(bool, ownsClipboard);
    Editor editor(Toolkit::qt);
    QVERIFY(bringUp(editor, u"plain"_qs, u"frozen text"_qs, 0, 6));
    if (ownsClipboard) {
        QCOMPARE(editor.command(u"own-clipboard"_qs), u"ok"_qs);
    }
    m_api->setFocusLookup(lookup);
    const auto restoreLookup = qScopeGuard([this] { m_api->setFocusLookup(AtspiAccessibilityApi::FocusLookup::fast); });
    const qint64 counter = m_pasteboard->changeCount();
    QCOMPARE(editor.command(u"freeze 4000"_qs), u"ok"_qs);
    QElapsedTimer clock;
    clock.start();
    const std::optional<CapturedText> capture = m_engine->capture(false);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(capture, std::nullopt);
    // Nothing was sent to it: a copy it handled after Lexiward gave up would change the clipboard.
    QCOMPARE(m_pasteboard->changeCount(), counter);
    qInfo("capture from a frozen application gave up after %lld ms", static_cast<long long>(elapsed));
    QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));  // a hang detector, not a speed target
    QTest::qWait(4500);  // thawed: the copy it might have queued would show now
    QCOMPARE(m_pasteboard->changeCount(), counter);
}

void TestSelection::observesOneProcess()
{
    Editor watched(Toolkit::gtk);
    Editor other(Toolkit::qt);
    QVERIFY(watched.ready() && other.ready());
    QList<AccessibilityEvent> events;
    QVERIFY(m_api->observe(watched.pid(), [&](AccessibilityEvent e, const ElementRef& source) {
        QVERIFY(source);
        events.append(e);
    }));
    // The watched editor may still report its own start-up (its window losing focus to the
    // other one's): only what follows counts.
    QTest::qWait(300);
    events.clear();

    other.set(u"plain"_qs, u"not watched"_qs);
    other.command(u"focus plain"_qs);
    other.command(u"select plain 0 3"_qs);
    QTest::qWait(300);
    QVERIFY(events.isEmpty());

    QVERIFY(bringUp(watched, u"plain"_qs, u"watch this"_qs, 0, 5));
    QTRY_VERIFY(events.contains(AccessibilityEvent::selectionChanged));
    QVERIFY(events.contains(AccessibilityEvent::valueChanged));
    watched.command(u"focus multi"_qs);
    QTRY_VERIFY(events.contains(AccessibilityEvent::focusChanged));

    m_api->stopObserving();
    events.clear();
    watched.command(u"select plain 1 2"_qs);
    QTest::qWait(300);
    QVERIFY(events.isEmpty());
}

void TestSelection::preparingChangesNothing()
{
    // Done after start-up, in whatever application is active: its field, selection and the
    // clipboard stay as they were, and the press after it captures as usual.
    QFETCH(Toolkit, toolkit);
    Editor editor(toolkit);
    QVERIFY(bringUp(editor, u"multi"_qs, u"hello wonderful world"_qs, 6, 15));
    const qint64 counter = m_pasteboard->changeCount();
    m_api->prepare();
    QCOMPARE(editor.text(u"multi"_qs), u"hello wonderful world"_qs);
    QCOMPARE(m_pasteboard->changeCount(), counter);
    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->text, u"wonderful"_qs);
    QCOMPARE(capture->method, CaptureMethod::accessibility);
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
