// The clipboard path end to end in a real KWin session, against native Wayland Qt and GTK
// editors: a copy sent through the RemoteDesktop portal captures the selection through the
// data-control clipboard, a paste writes the rewrite back (read back from the editor), and the
// user's own clipboard is put back byte for byte both times. Without a key path the rewrite
// stays on the clipboard and the result says a manual paste is needed.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/kwin/KWinScripting.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/NoKeySynthesizer.h"
#include "platform/wayland/PortalKeySynthesizer.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/x11/X11Workspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/TargetEditor.h"
#include "wayland/WaylandPeers.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

using namespace lexiward;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(lexiward::Toolkit)

namespace {

const QString kUserType = u"text/html"_qs;
const QByteArray kUserBytes("<meta charset=\"utf-8\"><b>the user's own</b> clipboard — é");

/** The first type of the clipboard's first item with its bytes (empty when it holds none or cannot be read). */
std::pair<QString, QByteArray> firstEntry(Pasteboard& pasteboard)
{
    return pasteboard.items().value_or(QList<PasteboardItem>{}).value(0).value(0);
}

}  // namespace

class TestWaylandPaste : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void copyCapturesAndPasteWritesBack_data();
    void copyCapturesAndPasteWritesBack();
    void withoutAKeyPathTheRewriteStaysOnTheClipboard();

private:
    bool bringUp(Editor& editor, const QString& text, int start, int end);
    [[nodiscard]] SelectionEngine::Timing timing() const
    {
        SelectionEngine::Timing t;
        t.restoreDelay = 150ms;  // the restore is checked below: no need to wait the product's half second
        return t;
    }

    std::unique_ptr<KWinScripting> m_kwin;
    std::unique_ptr<X11Workspace> m_xwayland;
    std::unique_ptr<WaylandWorkspace> m_workspace;
    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<DataControlPasteboard> m_pasteboard;
};

void TestWaylandPaste::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
             "run inside scripts/wayland-session.sh");
    m_kwin = std::make_unique<KWinScripting>();
    QVERIFY2(m_kwin->isAvailable(), "KWin's scripting interface does not answer");
    m_xwayland = std::make_unique<X11Workspace>();
    QVERIFY(m_xwayland->isValid());
    m_workspace = std::make_unique<WaylandWorkspace>(*m_xwayland, m_kwin.get());
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
    m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
    m_pasteboard = std::make_unique<DataControlPasteboard>();
    QVERIFY2(m_pasteboard->isValid(), "the compositor offers no data control");
}

bool TestWaylandPaste::bringUp(Editor& editor, const QString& text, int start, int end)
{
    const auto hasWindow = [&] {
        const auto windows = m_kwin->windows().value_or(QList<KWinWindow>());
        return std::any_of(windows.begin(), windows.end(),
                           [&](const KWinWindow& w) { return w.processId == editor.pid() && w.normalWindow; });
    };
    if (!editor.ready() || !QTest::qWaitFor(hasWindow, 5000) || !m_kwin->activateProcess(editor.pid())) {
        return false;
    }
    // Activated first: GTK drops a selection made in an unfocused window.
    editor.set(u"plain"_qs, text);
    editor.command(u"focus plain"_qs);
    editor.command(u"select plain %1 %2"_qs.arg(start).arg(end));
    return QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000);
}

void TestWaylandPaste::copyCapturesAndPasteWritesBack_data()
{
    QTest::addColumn<Toolkit>("toolkit");
    QTest::newRow("qt") << Toolkit::qt;
    QTest::newRow("gtk") << Toolkit::gtk;
}

void TestWaylandPaste::copyCapturesAndPasteWritesBack()
{
    QFETCH(Toolkit, toolkit);
    PortalKeySynthesizer keys;
    QVERIFY2(keys.waitForSession(), "the RemoteDesktop portal gave no keyboard session");
    ClipboardManager clipboard(*m_pasteboard, keys);
    SelectionEngine engine(*m_accessibility, clipboard, *m_applications);
    engine.setTiming(timing());

    WlCopy user(kUserType, kUserBytes);  // the user's clipboard, owned by a native client
    QVERIFY(QTest::qWaitFor([&] { return firstEntry(*m_pasteboard).first == kUserType; }, 5000));
    Editor editor(toolkit, {}, EditorDisplay::wayland);
    QVERIFY(bringUp(editor, u"hello wonderful world"_qs, 6, 15));

    // Capture by a copy (the path of applications not read through the accessibility bus).
    QElapsedTimer clock;
    clock.start();
    const std::optional<CapturedText> capture = engine.capture(true);
    const qint64 captureMs = clock.elapsed();
    QVERIFY(capture);
    QCOMPARE(capture->text, u"wonderful"_qs);
    QCOMPARE(capture->method, CaptureMethod::clipboard);
    user.kill();  // from here on only what Lexiward put back can answer
    QCOMPARE(pasteWhileServing(*m_pasteboard, kUserType), std::optional(kUserBytes));

    // Write back by a paste, read back from the editor.
    const QString rewrite = u"Grüße — café ☕ 😀"_qs;
    std::optional<InjectionResult> result;
    clock.restart();
    engine.inject(rewrite, *capture, [&](InjectionResult r) { result = r; });
    const qint64 injectMs = clock.elapsed();
    QCOMPARE(result, std::optional(InjectionResult::success));
    QCOMPARE(editor.text(u"plain"_qs), u"hello "_qs + rewrite + u" world"_qs);

    // The user's clipboard comes back after the restore delay, byte for byte.
    QTRY_COMPARE_WITH_TIMEOUT(firstEntry(*m_pasteboard).second, kUserBytes, 3000);
    QCOMPARE(pasteWhileServing(*m_pasteboard, kUserType), std::optional(kUserBytes));
    qInfo("capture by copy (portal Ctrl+C, data-control read, restore) %lld ms; paste with read-back %lld ms",
          captureMs, injectMs);
}

void TestWaylandPaste::withoutAKeyPathTheRewriteStaysOnTheClipboard()
{
    NoKeySynthesizer keys;
    ClipboardManager clipboard(*m_pasteboard, keys);
    SelectionEngine engine(*m_accessibility, clipboard, *m_applications);
    engine.setTiming(timing());
    Editor editor(Toolkit::qt, {}, EditorDisplay::wayland);
    QVERIFY(bringUp(editor, u"keep this text"_qs, 5, 9));
    WlCopy user(kUserType, kUserBytes);
    QVERIFY(QTest::qWaitFor([&] { return firstEntry(*m_pasteboard).first == kUserType; }, 5000));

    // No copy can be sent: a forced clipboard capture finds nothing, and the clipboard is untouched.
    QCOMPARE(engine.capture(true), std::nullopt);
    QCOMPARE(pasteWhileServing(*m_pasteboard, kUserType), std::optional(kUserBytes));

    // A paste that cannot be sent is never reported as sent: the rewrite waits on the clipboard.
    const std::optional<QString> source = m_applications->frontmostApplication()->bundleIdentifier;
    const CapturedText capture{u"this"_qs, CaptureMethod::clipboard, std::nullopt, nullptr, source};
    std::optional<InjectionResult> result;
    engine.inject(u"that"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
    QCOMPARE(pasteWhileServing(*m_pasteboard, u"text/plain;charset=utf-8"_qs), std::optional(QByteArray("that")));
    QCOMPARE(editor.text(u"plain"_qs), u"keep this text"_qs);
}

QTEST_MAIN(TestWaylandPaste)
#include "tst_waylandpaste.moc"
