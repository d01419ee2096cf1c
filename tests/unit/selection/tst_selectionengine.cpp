#include "platform/fake/FakeAccessibilityApi.h"
#include "platform/fake/FakeKeySynthesizer.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/SelectionEngine.h"

#include <QElapsedTimer>
#include <QTest>

using namespace lexiward;
using namespace std::chrono_literals;

namespace {

const QString kNotes = u"com.apple.Notes"_qs;
const QString kSlack = u"com.tinyspeck.slackmacgap"_qs;

PasteboardItem textItem(const QString& text)
{
    return {{u"text/plain;charset=utf-8"_qs, text.toUtf8()}};
}

}  // namespace

class TestSelectionEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void accessibilityReads();
    void clipboardManager();
    void captureByAccessibility();
    void captureFallsBackToClipboard();
    void clipboardFirstAndForcedCapture();
    void injectByAccessibility();
    void injectByPaste();
    void injectFailures();
    void pasteThatCannotBeSent_data();
    void pasteThatCannotBeSent();
    void userCopyDuringRestoreWindowSurvives();
    void refusedClipboardWriteIsNoPaste();
    void accessibilityWriteIsReadBack_data();
    void accessibilityWriteIsReadBack();
    void pasteIsReadBack();
    void staleTargetKeepsRewriteOnClipboard();
    void pasteOnlyIntoTheCheckedField();
    void terminals();
    void passwordManagerGetsNothing();
    void replacementCheck_data();
    void replacementCheck();

private:
    void frontmost(const QString& id, qint64 pid = 42)
    {
        m_workspace.frontmost = RunningApplication{id, pid, false};
        m_workspace.running = {*m_workspace.frontmost};
    }

    FakeAccessibilityApi m_api;
    FakePasteboard m_pasteboard;
    FakeKeySynthesizer m_keys;
    FakeWorkspace m_workspace;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
    std::shared_ptr<FakeElement> m_field;
};

void TestSelectionEngine::init()
{
    m_api = FakeAccessibilityApi();
    m_pasteboard = FakePasteboard();
    m_keys = FakeKeySynthesizer();
    m_workspace = FakeWorkspace();
    m_accessibility = std::make_unique<AccessibilityManager>(m_api);
    m_clipboard = std::make_unique<ClipboardManager>(m_pasteboard, m_keys);
    m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, m_workspace);
    SelectionEngine::Timing fast;
    fast.clipboardFirstCaptureTimeout = 45ms;
    fast.fallbackCaptureTimeout = 20ms;
    fast.activationSettle = 8ms;
    fast.clipboardFirstWriteSettle = 5ms;
    fast.restoreDelay = 50ms;
    fast.clipboardFirstRestoreDelay = 70ms;
    fast.readBackTimeout = 25ms;
    fast.unreadableReadBackTimeout = 100ms;
    fast.pasteReadBackTimeout = 60ms;
    fast.readBackInterval = 5ms;
    fast.selectionRetryDelay = 3ms;
    m_engine->setTiming(fast);

    m_field = std::make_shared<FakeElement>();
    m_field->selectedText = u"hello there"_qs;
    m_field->range = TextRange{0, 11};
    m_field->bounds = QRectF(100, 200, 80, 16);
    m_api.focused = m_field;
    m_pasteboard.contents = {textItem(u"the user's clipboard"_qs)};
    frontmost(kNotes);
    // The frontmost application copies its selection when asked to.
    m_keys.onCopy = [this] { m_pasteboard.userCopies(u"copied selection"_qs); };
}

void TestSelectionEngine::accessibilityReads()
{
    AccessibilityManager& ax = *m_accessibility;
    QCOMPARE(ax.getFocusedElement(), ElementRef(m_field));
    QCOMPARE(ax.getSelectionBounds(m_field), std::optional<QRectF>(QRectF(100, 200, 80, 16)));

    m_field->selectedText = QString();  // empty stays empty, not nothing
    QCOMPARE(ax.getSelectedText(m_field), std::optional<QString>(QString()));

    m_field->bounds = std::nullopt;  // a range but no bounds for it
    QCOMPARE(ax.getSelectionBounds(m_field), std::nullopt);

    for (const auto& [role, subrole] : {std::pair(u"AXSecureTextField"_qs, QString()), std::pair(u"AXTextField"_qs,
                                                                                                  u"AXSecureTextField"_qs)}) {
        m_field->role = role;
        m_field->subrole = subrole.isEmpty() ? std::nullopt : std::optional(subrole);
        QCOMPARE(ax.getFocusedElement(), ElementRef());  // password fields are never read
    }
    m_api.focused = nullptr;
    QCOMPARE(ax.getFocusedElement(), ElementRef());
}

void TestSelectionEngine::clipboardManager()
{
    ClipboardManager& clipboard = *m_clipboard;
    m_pasteboard.contents = {PasteboardItem{{u"text/plain"_qs, "a"}, {u"text/html"_qs, "<b>a</b>"}},
                             PasteboardItem{{u"image/png"_qs, QByteArray("\x89PNG\0\1", 6)}}};
    const ClipboardManager::Snapshot snapshot = clipboard.takeSnapshot();
    const qint64 written = *clipboard.writeString(u"rewrite"_qs);
    QCOMPARE(clipboard.readString(), std::optional(u"rewrite"_qs));
    clipboard.restore(snapshot, written);
    QCOMPARE(m_pasteboard.contents, snapshot.items);  // both items, all three types

    QVERIFY(clipboard.writeString(u"again"_qs));
    clipboard.restore(snapshot, written);  // the counter moved on: nothing written
    QCOMPARE(clipboard.readString(), std::optional(u"again"_qs));

    const ClipboardManager::Snapshot empty{m_pasteboard.counter, {}};
    clipboard.restore(empty, m_pasteboard.counter);
    QVERIFY(m_pasteboard.contents.isEmpty());

    // A zero timeout checks once; a counter that already moved returns at once.
    m_pasteboard.counterReads = 0;
    QVERIFY(!clipboard.waitForPasteboardChange(m_pasteboard.counter, 0ms));
    QCOMPARE(m_pasteboard.counterReads, 1);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(clipboard.waitForPasteboardChange(m_pasteboard.counter - 1, 10s));
    QVERIFY(clock.elapsed() < 1000);
    // A change that lands while waiting is seen.
    m_pasteboard.onCounterRead = [this](int reads) {
        if (reads == 3) {
            ++m_pasteboard.counter;
        }
    };
    m_pasteboard.counterReads = 0;
    QVERIFY(clipboard.waitForPasteboardChange(m_pasteboard.counter, 10s));
}

void TestSelectionEngine::captureByAccessibility()
{
    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->text, u"hello there"_qs);
    QCOMPARE(capture->method, CaptureMethod::accessibility);
    QCOMPARE(capture->bounds, std::optional<QRectF>(QRectF(100, 200, 80, 16)));
    QCOMPARE(capture->axElement, ElementRef(m_field));
    QCOMPARE(capture->sourceBundleIdentifier, std::optional(kNotes));
    QVERIFY(m_keys.posted.isEmpty());  // the clipboard is never touched

    m_field->selectedText = u"   "_qs;  // spaces are a selection, taken as read
    QCOMPARE(m_engine->capture(false)->text, u"   "_qs);
}

void TestSelectionEngine::captureFallsBackToClipboard()
{
    m_field->selectedText = QString();  // nothing selected as far as accessibility knows
    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->text, u"copied selection"_qs);
    QCOMPARE(capture->method, CaptureMethod::clipboard);
    QCOMPARE(capture->axElement, ElementRef());
    QCOMPARE(capture->bounds, std::nullopt);
    QCOMPARE(m_keys.posted, QStringList{u"copy"_qs});
    QCOMPARE(m_pasteboard.readString(), std::optional(u"the user's clipboard"_qs));  // restored at once

    // A password field: no copy is ever sent into it, asked for or not, and the clipboard is untouched.
    m_field->role = u"AXSecureTextField"_qs;
    m_keys.posted.clear();
    const QStringList log = m_pasteboard.log;
    for (const bool force : {false, true}) {
        QCOMPARE(m_engine->capture(force), std::nullopt);
    }
    frontmost(kSlack);
    QCOMPARE(m_engine->capture(false), std::nullopt);
    QVERIFY(m_keys.posted.isEmpty());
    QCOMPARE(m_api.textReads, 2);  // the secure field itself was never read
    QCOMPARE(m_pasteboard.log, log);
}

void TestSelectionEngine::clipboardFirstAndForcedCapture()
{
    frontmost(kSlack);
    std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->method, CaptureMethod::clipboard);
    QCOMPARE(m_api.textReads, 0);  // accessibility is skipped

    frontmost(kNotes);
    capture = m_engine->capture(true);
    QCOMPARE(capture->method, CaptureMethod::clipboard);
    QCOMPARE(capture->sourceBundleIdentifier, std::optional(kNotes));

    m_keys.onCopy = [this] { m_pasteboard.userCopies(QString()); };  // copied, but no text
    QCOMPARE(m_engine->capture(true), std::nullopt);
}

void TestSelectionEngine::injectByAccessibility()
{
    const CapturedText capture = *m_engine->capture(false);
    std::optional<InjectionResult> result;
    m_engine->inject(u"Grüße — ☕"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::success));  // before inject() returned
    QCOMPARE(m_field->writes, QStringList{u"Grüße — ☕"_qs});
    QVERIFY(m_pasteboard.writes.isEmpty());
}

void TestSelectionEngine::injectByPaste()
{
    m_field->acceptsWrites = false;  // e.g. Chromium: no editable text
    const CapturedText capture = *m_engine->capture(false);
    QString pastedFrom;
    m_keys.onPaste = [this, &pastedFrom] { pastedFrom = *m_pasteboard.readString(); };
    std::optional<InjectionResult> result;
    m_engine->inject(u"Rewritten."_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::pasteSentUnconfirmable));
    QCOMPARE(pastedFrom, u"Rewritten."_qs);
    QVERIFY(m_workspace.activations.isEmpty());  // already in front
    QCOMPARE(m_pasteboard.readString(), std::optional(u"Rewritten."_qs));
    QTRY_COMPARE(m_pasteboard.readString(), std::optional(u"the user's clipboard"_qs));

    // Clipboard-first: the source is brought forward even when it is in front.
    frontmost(kSlack);
    const CapturedText slack{u"hi"_qs, CaptureMethod::clipboard, std::nullopt, nullptr, kSlack};
    QElapsedTimer clock;
    clock.start();
    m_engine->inject(u"Hello."_qs, slack, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::pasteSentUnconfirmable));
    QCOMPARE(m_workspace.activations, QStringList{kSlack});
    QVERIFY(clock.elapsed() >= 8 + 5);  // activation settle, then the write settle
    QTest::qWait(55);
    QCOMPARE(m_pasteboard.readString(), std::optional(u"Hello."_qs));  // its restore waits longer
    QTRY_COMPARE(m_pasteboard.readString(), std::optional(u"the user's clipboard"_qs));
}

void TestSelectionEngine::injectFailures()
{
    m_field->acceptsWrites = false;
    const CapturedText capture = *m_engine->capture(false);
    std::optional<InjectionResult> result;
    const auto run = [&](const CapturedText& c) {
        result.reset();
        m_engine->inject(u"x"_qs, c, [&](InjectionResult r) { result = r; });
        return result;
    };

    // The source quit while the card was open.
    m_workspace.frontmost = RunningApplication{u"org.other.App"_qs, 7, false};
    m_workspace.running = {*m_workspace.frontmost};
    QCOMPARE(run(capture), std::optional(InjectionResult::failed));

    // Running, but the window manager will not activate it.
    m_workspace.running.append(RunningApplication{kNotes, 42, false});
    m_workspace.activationWorks = false;
    QCOMPARE(run(capture), std::optional(InjectionResult::failed));

    // Something is in front but the capture does not know its source.
    CapturedText anonymous = capture;
    anonymous.sourceBundleIdentifier = std::nullopt;
    QCOMPARE(run(anonymous), std::optional(InjectionResult::failed));

    // Neither is known: the paste goes ahead.
    m_workspace.frontmost = std::nullopt;
    QCOMPARE(run(anonymous), std::optional(InjectionResult::pasteSentUnconfirmable));

    // A terminated instance does not count.
    m_workspace.frontmost = RunningApplication{u"org.other.App"_qs, 7, false};
    m_workspace.running = {RunningApplication{kNotes, 42, true}};
    m_workspace.activationWorks = true;
    m_workspace.activations.clear();
    QCOMPARE(run(capture), std::optional(InjectionResult::failed));
    QVERIFY(m_workspace.activations.isEmpty());
}

void TestSelectionEngine::pasteThatCannotBeSent_data()
{
    QTest::addColumn<bool>("canPost");
    QTest::addColumn<bool>("offers");
    QTest::newRow("no key path") << false << true;
    // The desktop still offers the previous clipboard: Ctrl+V would paste that over the selection.
    QTest::newRow("rewrite never offered") << true << false;
}

void TestSelectionEngine::pasteThatCannotBeSent()
{
    QFETCH(bool, canPost);
    QFETCH(bool, offers);
    m_field->acceptsWrites = false;
    const CapturedText capture = *m_engine->capture(false);
    m_keys.canPost = canPost;
    m_keys.offers = offers;
    std::optional<InjectionResult> result;
    m_engine->inject(u"By hand."_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
    QCOMPARE(m_keys.awaited, QStringList{u"By hand."_qs});
    QVERIFY(!m_keys.posted.contains(u"paste"_qs));
    QTest::qWait(100);
    QCOMPARE(m_pasteboard.readString(), std::optional(u"By hand."_qs));  // left for a manual paste
}

void TestSelectionEngine::userCopyDuringRestoreWindowSurvives()
{
    m_field->acceptsWrites = false;
    const CapturedText capture = *m_engine->capture(false);
    std::optional<InjectionResult> result;
    m_engine->inject(u"Rewritten."_qs, capture, [&](InjectionResult r) { result = r; });
    m_pasteboard.userCopies(u"copied by the user meanwhile"_qs);
    QTest::qWait(120);
    QCOMPARE(m_pasteboard.readString(), std::optional(u"copied by the user meanwhile"_qs));
}

void TestSelectionEngine::refusedClipboardWriteIsNoPaste()
{
    m_field->acceptsWrites = false;
    const CapturedText capture = *m_engine->capture(false);
    for (const bool refused : {true, false}) {
        // Refused outright, or taken and lost at once: Ctrl+V would paste the old clipboard.
        m_pasteboard.refuseWrites = refused;
        m_pasteboard.ignoreWrites = !refused;
        m_keys.posted.clear();
        std::optional<InjectionResult> result;
        m_engine->inject(u"Rewritten."_qs, capture, [&](InjectionResult r) { result = r; });
        QCOMPARE(result, std::optional(InjectionResult::failed));
        QVERIFY(m_keys.posted.isEmpty());
        QCOMPARE(m_pasteboard.readString(), std::optional(u"the user's clipboard"_qs));
    }
}

Q_DECLARE_METATYPE(lexiward::FakeWrite)
Q_DECLARE_METATYPE(lexiward::InjectionResult)

void TestSelectionEngine::accessibilityWriteIsReadBack_data()
{
    QTest::addColumn<FakeWrite>("behaviour");
    QTest::addColumn<int>("refusedInserts");
    QTest::addColumn<int>("unreadableReads");
    QTest::addColumn<int>("staleReads");
    QTest::addColumn<InjectionResult>("expected");
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<QStringList>("keys");
    const QString replaced = u"say Grüße ☕ now"_qs;
    const QString deleted = u"say  now"_qs;
    const QStringList none;
    const QStringList paste{u"paste"_qs};
    constexpr int always = 1000;
    QTest::newRow("lands") << FakeWrite::applies << 0 << 0 << 0 << InjectionResult::success << replaced << none;
    // Firefox: the call says yes, nothing changes; the paste lands and is read back.
    QTest::newRow("ignored") << FakeWrite::ignored << 0 << 0 << 0 << InjectionResult::success << replaced << paste;
    // Timed out, landed anyway: no second copy by paste.
    QTest::newRow("lands late") << FakeWrite::appliesLate << 0 << 0 << 0 << InjectionResult::success << replaced
                                << none;
    // Deleted, not inserted: inserted once more.
    QTest::newRow("delete only") << FakeWrite::deletesOnly << 0 << 0 << 0 << InjectionResult::success << replaced
                                 << none;
    // Deleted and the insert refused: the user's text is put back before saying it failed.
    QTest::newRow("delete only, insert refused")
        << FakeWrite::deletesOnly << 1 << 0 << 0 << InjectionResult::failed << u"say hello there now"_qs << none;
    // A field that cannot be read back for a while is read again, and the outcome is decided
    // on what a read shows.
    QTest::newRow("ignored, read back late")
        << FakeWrite::ignored << 0 << 5 << 0 << InjectionResult::success << replaced << paste;
    QTest::newRow("delete only, read back late")
        << FakeWrite::deletesOnly << 1 << 5 << 0 << InjectionResult::failed << u"say hello there now"_qs << none;
    // Never readable: the write may have landed or damaged the field. Nothing is pasted on top
    // of it; the rewrite waits on the clipboard.
    QTest::newRow("lands, never readable")
        << FakeWrite::applies << 0 << always << 0 << InjectionResult::unconfirmed << replaced << none;
    QTest::newRow("delete only, never readable")
        << FakeWrite::deletesOnly << 0 << always << 0 << InjectionResult::unconfirmed << deleted << none;
    // The read still shows the old text while the selection is gone with the deletion: a
    // paste would land at the caret.
    QTest::newRow("delete only, stale read")
        << FakeWrite::deletesOnly << 0 << 0 << always << InjectionResult::unconfirmed << deleted << none;
}

void TestSelectionEngine::accessibilityWriteIsReadBack()
{
    QFETCH(FakeWrite, behaviour);
    QFETCH(int, refusedInserts);
    QFETCH(int, unreadableReads);
    QFETCH(int, staleReads);
    QFETCH(InjectionResult, expected);
    QFETCH(QString, finalText);
    QFETCH(QStringList, keys);
    m_field->setValue(u"say hello there now"_qs, 4, 15);
    m_field->writeBehaviour = behaviour;
    m_field->refusedInserts = refusedInserts;
    m_field->unreadableAfterWrite = unreadableReads;
    m_field->staleAfterWrite = staleReads;
    // A paste that reaches the field replaces its selection.
    m_keys.onPaste = [this] {
        m_field->value->replace(m_field->range->location, m_field->range->length, *m_pasteboard.readString());
    };
    const CapturedText capture = *m_engine->capture(false);
    QCOMPARE(capture.text, u"hello there"_qs);
    m_keys.posted.clear();
    std::optional<InjectionResult> result;
    m_engine->inject(u"Grüße ☕"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(expected));
    QCOMPARE(*m_field->value, finalText);
    QCOMPARE(m_keys.posted, keys);
    // The user's clipboard comes back, except where the rewrite waits there for a paste by hand.
    const QString clipboard = expected == InjectionResult::unconfirmed ? u"Grüße ☕"_qs : u"the user's clipboard"_qs;
    QTRY_COMPARE(m_pasteboard.readString(), std::optional(clipboard));
}

void TestSelectionEngine::pasteIsReadBack()
{
    m_field->setValue(u"one two three"_qs, 4, 7);
    m_field->acceptsWrites = false;  // Chromium: no editable text
    const CapturedText capture = *m_engine->capture(false);
    // Ctrl+V means something else here: nothing arrives. The rewrite stays on the clipboard.
    std::optional<InjectionResult> result;
    m_engine->inject(u"zwei"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
    QCOMPARE(m_keys.posted, QStringList({u"paste"_qs}));
    QTest::qWait(100);
    QCOMPARE(m_pasteboard.readString(), std::optional(u"zwei"_qs));

    // A clipboard capture is read back through the field that has focus.
    m_pasteboard.userCopies(u"the user's clipboard"_qs);
    m_keys.onCopy = [this] { m_pasteboard.userCopies(*m_field->selectedText); };
    m_keys.onPaste = [this] {
        m_field->value->replace(m_field->range->location, m_field->range->length, *m_pasteboard.readString());
    };
    const CapturedText copied = *m_engine->capture(true);
    QCOMPARE(copied.method, CaptureMethod::clipboard);
    m_engine->inject(u"zwei"_qs, copied, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::success));
    QCOMPARE(*m_field->value, u"one zwei three"_qs);
    QTRY_COMPARE(m_pasteboard.readString(), std::optional(u"the user's clipboard"_qs));
}

void TestSelectionEngine::staleTargetKeepsRewriteOnClipboard()
{
    m_field->setValue(u"one two three"_qs, 4, 7);
    const CapturedText capture = *m_engine->capture(false);
    m_field->select(0, 3);  // the user selected something else meanwhile
    std::optional<InjectionResult> result;
    m_engine->inject(u"zwei"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
    QVERIFY(m_field->writes.isEmpty());
    QVERIFY(m_keys.posted.isEmpty());
    QCOMPARE(*m_field->value, u"one two three"_qs);
    QTest::qWait(100);
    QCOMPARE(m_pasteboard.readString(), std::optional(u"zwei"_qs));
}

void TestSelectionEngine::pasteOnlyIntoTheCheckedField()
{
    // A browser field that answers yes to an accessibility write and changes nothing (Firefox),
    // while the browser has put the focus in a chat box of another tab since the capture.
    m_field->setValue(u"one two three"_qs, 4, 7);
    m_field->writeBehaviour = FakeWrite::ignored;
    const CapturedText capture = *m_engine->capture(false);
    auto chat = std::make_shared<FakeElement>();
    chat->setValue(u"see you at"_qs, 10, 10);
    m_api.focused = chat;
    m_keys.onPaste = [this] {  // Ctrl+V goes where the focus is
        FakeElement* field = m_api.focused.get();
        field->value->replace(field->range->location, field->range->length, *m_pasteboard.readString());
    };
    std::optional<InjectionResult> result;
    m_engine->inject(u"zwei"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::unconfirmed));  // the card: on the clipboard, paste by hand
    QVERIFY(m_keys.posted.isEmpty());
    QCOMPARE(*chat->value, u"see you at"_qs);
    QCOMPARE(*m_field->value, u"one two three"_qs);
    QTest::qWait(100);  // no restore takes it away
    QCOMPARE(m_pasteboard.readString(), std::optional(u"zwei"_qs));

    // The focus back in the field: the paste goes out and lands there.
    m_api.focused = m_field;
    m_engine->inject(u"zwei"_qs, capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::success));
    QCOMPARE(*m_field->value, u"one zwei three"_qs);
    QCOMPARE(*chat->value, u"see you at"_qs);
}

void TestSelectionEngine::terminals()
{
    // xterm: not on the accessibility bus; its selection is in PRIMARY.
    m_api.focused = nullptr;
    frontmost(u"xterm"_qs);
    m_pasteboard.activeSelection = u"ls -la"_qs;
    for (const bool force : {false, true}) {
        const std::optional<CapturedText> capture = m_engine->capture(force);
        QVERIFY(capture);
        QCOMPARE(capture->text, u"ls -la"_qs);
        QCOMPARE(capture->method, CaptureMethod::clipboard);
    }
    m_pasteboard.activeSelection = std::nullopt;
    QCOMPARE(m_engine->capture(false), std::nullopt);
    QVERIFY(m_keys.posted.isEmpty());  // never Ctrl+C: it would interrupt the foreground job

    // A terminal on the bus, whatever its id: read there, and never typed into.
    frontmost(u"org.example.NewTerminal"_qs);
    m_api.focused = m_field;
    m_field->role = u"terminal"_qs;
    m_field->acceptsWrites = false;
    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY(capture);
    QCOMPARE(capture->method, CaptureMethod::accessibility);
    for (const CapturedText& c : {*capture, CapturedText{u"x"_qs, CaptureMethod::clipboard, {}, {}, u"xterm"_qs}}) {
        std::optional<InjectionResult> result;
        m_engine->inject(u"ls -l ☕"_qs, c, [&](InjectionResult r) { result = r; });
        QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
        QCOMPARE(m_pasteboard.readString(), std::optional(u"ls -l ☕"_qs));
    }
    QVERIFY(m_keys.posted.isEmpty());
    QVERIFY(m_field->writes.isEmpty());
}

void TestSelectionEngine::passwordManagerGetsNothing()
{
    // Even when the engine is asked directly (a forced capture included): nothing read, nothing copied.
    for (const char16_t* id : {u"org.keepassxc.KeePassXC", u"keepassxc.desktop", u"com.bitwarden.desktop"}) {
        frontmost(QString::fromUtf16(id));
        const qint64 counter = m_pasteboard.changeCount();
        for (const bool force : {false, true}) {
            QCOMPARE(m_engine->capture(force), std::nullopt);
        }
        QCOMPARE(m_pasteboard.changeCount(), counter);
    }
    QVERIFY(m_keys.posted.isEmpty());
}

void TestSelectionEngine::replacementCheck_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("expected");
    QTest::newRow("middle") << u"a hello b"_qs << u"a Grüße b"_qs << u"hello"_qs << u"Grüße"_qs << true;
    QTest::newRow("shared start") << u"x wonderful y"_qs << u"x wow y"_qs << u"wonderful"_qs << u"wow"_qs << true;
    QTest::newRow("unchanged") << u"a hello b"_qs << u"a hello b"_qs << u"hello"_qs << u"Grüße"_qs << false;
    QTest::newRow("two copies") << u"a hello b"_qs << u"a Grüße Grüße b"_qs << u"hello"_qs << u"Grüße"_qs << false;
    QTest::newRow("deleted only") << u"a hello b"_qs << u"a  b"_qs << u"hello"_qs << u"Grüße"_qs << false;
    QTest::newRow("Qt paragraph separator") << u"one\ntwo"_qs << u"one\u2029zwei"_qs << u"two"_qs << u"zwei"_qs
                                            << true;
    QTest::newRow("repeated text") << u"ab ab ab"_qs << u"ab X ab"_qs << u"ab"_qs << u"X"_qs << true;
}

void TestSelectionEngine::replacementCheck()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);
    QFETCH(bool, expected);
    QCOMPARE(SelectionEngine::isReplacement(before, after, removed, inserted), expected);
}

QTEST_GUILESS_MAIN(TestSelectionEngine)
#include "tst_selectionengine.moc"
