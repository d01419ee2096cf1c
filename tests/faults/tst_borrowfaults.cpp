// The borrowed clipboard when the clipboard cannot be read whole, when borrows follow each other
// quickly, and when an owner's text is not clean, over the in-memory platform.
#include "platform/PasteboardText.h"
#include "platform/fake/FakeAccessibilityApi.h"
#include "platform/fake/FakeKeySynthesizer.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/SelectionEngine.h"

#include <QTest>

using namespace lexiward;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString kEditor = u"org.example.Editor"_qs;
const PasteboardItem kUserItem{{u"text/plain;charset=utf-8"_qs, "the user's clipboard"},
                               {u"image/png"_qs, QByteArray("\x89PNG\0\1", 6)}};

}  // namespace

class TestBorrowFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_pasteboard = FakePasteboard();
        m_keys = FakeKeySynthesizer();
        m_workspace = FakeWorkspace();
        m_workspace.frontmost = RunningApplication{kEditor, 42, false};
        m_workspace.running = {*m_workspace.frontmost};
        m_field = std::make_shared<FakeElement>();
        m_field->selectedText = u"hello there"_qs;
        m_field->range = TextRange{0, 11};
        m_field->acceptsWrites = false;  // the paste path
        m_api.focused = m_field;
        m_api.frozen = false;
        m_accessibility = std::make_unique<AccessibilityManager>(m_api);
        m_clipboard = std::make_unique<ClipboardManager>(m_pasteboard, m_keys);
        m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, m_workspace);
        SelectionEngine::Timing fast;
        fast.clipboardFirstCaptureTimeout = 45ms;
        fast.fallbackCaptureTimeout = 20ms;
        fast.activationSettle = 1ms;
        fast.clipboardFirstWriteSettle = 1ms;
        fast.restoreDelay = 200ms;
        fast.clipboardFirstRestoreDelay = 200ms;
        fast.readBackTimeout = 10ms;
        fast.pasteReadBackTimeout = 10ms;
        fast.readBackInterval = 2ms;
        fast.selectionRetryDelay = 1ms;
        m_engine->setTiming(fast);
        m_pasteboard.contents = {kUserItem};
        m_keys.onCopy = [this] { m_pasteboard.userCopies(u"copied selection"_qs); };
    }

    void unreadableClipboardIsNeverBorrowed()
    {
        // A frozen owner, or more than the caps: not an empty clipboard, and not one to copy over.
        m_pasteboard.unreadable = true;
        QCOMPARE(m_engine->capture(true), std::nullopt);
        QVERIFY(m_keys.posted.isEmpty());
        QVERIFY(m_pasteboard.log.isEmpty());

        const CapturedText capture{u"hello there"_qs, CaptureMethod::accessibility, std::nullopt, m_field, kEditor};
        std::optional<InjectionResult> result;
        m_engine->inject(u"Rewritten."_qs, capture, [&](InjectionResult r) { result = r; });
        QCOMPARE(result, std::optional(InjectionResult::failed));  // the card says so; nothing pasted
        QVERIFY(m_keys.posted.isEmpty());
        QVERIFY(m_pasteboard.log.isEmpty());
        QCOMPARE(m_pasteboard.contents, QList<PasteboardItem>{kUserItem});

        // An incomplete snapshot is never written back, whatever the counter says.
        const ClipboardManager::Snapshot incomplete = m_clipboard->takeSnapshot();
        QVERIFY(!incomplete.complete);
        m_clipboard->restore(incomplete, m_pasteboard.counter);
        QVERIFY(m_pasteboard.log.isEmpty());
    }

    void frozenApplicationGetsNoKeys()
    {
        // It would copy once it thaws, long after Lexiward gave up: the user's clipboard replaced for good.
        m_api.frozen = true;
        for (const bool force : {false, true}) {
            QCOMPARE(m_engine->capture(force), std::nullopt);
        }
        QVERIFY(m_keys.posted.isEmpty());
        QVERIFY(m_pasteboard.log.isEmpty());
    }

    void quickSecondBorrowKeepsTheUsersClipboard_data()
    {
        QTest::addColumn<bool>("secondCopyLands");
        QTest::newRow("second capture copies") << true;
        QTest::newRow("second capture finds no copy") << false;
    }

    /** A capture right after a paste, inside its restore delay, must not take the rewrite for the user's clipboard. */
    void quickSecondBorrowKeepsTheUsersClipboard()
    {
        QFETCH(bool, secondCopyLands);
        const CapturedText capture{u"hello there"_qs, CaptureMethod::accessibility, std::nullopt, m_field, kEditor};
        std::optional<InjectionResult> result;
        m_engine->inject(u"Rewritten."_qs, capture, [&](InjectionResult r) { result = r; });
        QCOMPARE(result, std::optional(InjectionResult::pasteSentUnconfirmable));
        QCOMPARE(m_pasteboard.readString(), std::optional(u"Rewritten."_qs));
        QVERIFY(m_clipboard->hasPendingRestore());

        if (!secondCopyLands) {
            m_keys.onCopy = nullptr;
        }
        const std::optional<CapturedText> second = m_engine->capture(true);
        QCOMPARE(bool(second), secondCopyLands);
        QVERIFY(!m_clipboard->hasPendingRestore());
        QCOMPARE(m_pasteboard.contents, QList<PasteboardItem>{kUserItem});
        QTest::qWait(300);  // past the first restore's delay: nothing moves any more
        QCOMPARE(m_pasteboard.contents, QList<PasteboardItem>{kUserItem});
    }

    void copyAfterPasteWinsOverThePendingRestore()
    {
        const CapturedText capture{u"hello there"_qs, CaptureMethod::accessibility, std::nullopt, m_field, kEditor};
        m_engine->inject(u"Rewritten."_qs, capture, [](InjectionResult) {});
        m_pasteboard.userCopies(u"copied by the user"_qs);
        // The next borrow snapshots the user's new copy, and the old snapshot never comes back.
        QVERIFY(m_engine->capture(true));
        QTest::qWait(300);
        QCOMPARE(m_pasteboard.readString(), std::optional(u"copied by the user"_qs));
    }

    void ownerTextIsDecodedByItsTypesRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("terminating NUL") << QByteArray("café ☕.\0", 11) << true << std::optional(u"café ☕."_qs);
        QTest::newRow("several NULs") << QByteArray("end\0\0\0", 6) << true << std::optional(u"end"_qs);
        QTest::newRow("only a NUL") << QByteArray("\0", 1) << true << std::optional(QString());
        QTest::newRow("embedded NUL") << QByteArray("two\0parts", 9) << true << std::optional<QString>();
        QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9") << true << std::optional<QString>();
        QTest::newRow("cut in a character") << QByteArray("caf\xc3") << true << std::optional<QString>();
        QTest::newRow("Latin-1") << QByteArray("caf\xe9\0", 5) << false << std::optional(u"café"_qs);
        QTest::newRow("Latin-1 embedded NUL") << QByteArray("a\0b", 3) << false << std::optional<QString>();
        QTest::newRow("plain") << QByteArray("Grüße — ☕ 😀\n") << true << std::optional(u"Grüße — ☕ 😀\n"_qs);
    }

    void ownerTextIsDecodedByItsTypesRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(utf8 ? pasteboardTextFromUtf8(bytes) : pasteboardTextFromLatin1(bytes), text);
    }

private:
    FakeAccessibilityApi m_api;
    FakePasteboard m_pasteboard;
    FakeKeySynthesizer m_keys;
    FakeWorkspace m_workspace;
    std::shared_ptr<FakeElement> m_field;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
};

QTEST_GUILESS_MAIN(TestBorrowFaults)
#include "tst_borrowfaults.moc"
