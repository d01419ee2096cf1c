// The global shortcut over a fake hot-key service: registration, refusal and fallback, and
// how presses reach the handler.
#include "platform/fake/FakeHotKeyApi.h"
#include "support/AppStateFixture.h"
#include "triggers/ShortcutManager.h"

#include <QTest>

using namespace lexiward;
using Combination = FakeHotKeyApi::Combination;

Q_DECLARE_METATYPE(lexiward::ShortcutKeys)

class TestShortcutManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_api = std::make_unique<FakeHotKeyApi>();
        m_presses = 0;
        m_undos = 0;
        m_pastes = 0;
        m_applies = 0;
    }
    void cleanup()
    {
        m_manager.reset();
        m_api.reset();
        m_fixture.reset();
    }

    void firstLaunchRegistersTheDefault()
    {
        start();
        QCOMPARE(m_api->registered(), (QList<Combination>{{49, 6144}}));
        QVERIFY(!state().hasShortcutConflict());
        QCOMPARE(state().lastWorkingShortcutKeyCode(), std::optional<qint64>(49));
        QCOMPARE(state().lastWorkingShortcutModifiers(), std::optional<qint64>(6144));
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("activeBefore");
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<qint64>("modifiers");
        QTest::addColumn<QList<Combination>>("registeredAfter");
        QTest::addColumn<qint64>("attemptsAfterStart");
        // A taken combination: the previous one comes back, the choice stays in the state.
        QTest::newRow("taken, one active before") << true << qint64(15) << qint64(4096) << QList<Combination>{{49, 6144}}
                                                   << qint64(2);
        QTest::newRow("taken at launch") << false << qint64(15) << qint64(4096) << QList<Combination>{} << qint64(1);
        // Never registered, and the previous registration stays.
        QTest::newRow("no modifiers") << true << qint64(15) << qint64(0) << QList<Combination>{{49, 6144}} << qint64(0);
        QTest::newRow("modifiers beyond 32 bits")
            << true << qint64(15) << (qint64(1) << 33) << QList<Combination>{{49, 6144}} << qint64(0);
        QTest::newRow("negative modifiers") << true << qint64(15) << qint64(-4096) << QList<Combination>{{49, 6144}}
                                            << qint64(0);
    }
    void refusals()
    {
        QFETCH(bool, activeBefore);
        QFETCH(qint64, keyCode);
        QFETCH(qint64, modifiers);
        QFETCH(QList<Combination>, registeredAfter);
        QFETCH(qint64, attemptsAfterStart);
        m_api->taken.append({15, 4096});
        if (!activeBefore) {
            state().setShortcutKeyCode(keyCode);
            state().setShortcutModifiers(modifiers);
        }
        start();
        if (activeBefore) {
            const qsizetype before = m_api->attempts.size();
            state().setShortcutKeyCode(keyCode);
            state().setShortcutModifiers(modifiers);
            m_manager->registerGlobalShortcut();
            QCOMPARE(m_api->attempts.size() - before, attemptsAfterStart);
        }
        QCOMPARE(m_api->registered(), registeredAfter);
        QVERIFY(state().hasShortcutConflict());
        QCOMPARE(state().shortcutKeyCode(), keyCode);  // the choice is shown in Settings as a conflict
        QCOMPARE(state().shortcutModifiers(), modifiers);
        if (activeBefore) {  // the last working values are those of the default
            QCOMPARE(state().lastWorkingShortcutModifiers(), std::optional<qint64>(6144));
        }
    }

    void aFreeCombinationReplacesTheOldOneAndClearsTheConflict()
    {
        m_api->taken.append({15, 4096});
        start();
        state().setShortcutKeyCode(15);
        state().setShortcutModifiers(4096);
        m_manager->registerGlobalShortcut();
        QVERIFY(state().hasShortcutConflict());
        state().setShortcutKeyCode(35);
        state().setShortcutModifiers(4096 + 512);
        m_manager->registerGlobalShortcut();
        QCOMPARE(m_api->registered(), (QList<Combination>{{35, 4608}}));  // never two at once
        QVERIFY(!state().hasShortcutConflict());
        QCOMPARE(state().lastWorkingShortcutKeyCode(), std::optional<qint64>(35));
    }

    void aKeymapChangeRetriesARefusedCombination_data()
    {
        QTest::addColumn<bool>("activeBefore");
        QTest::newRow("refused at launch") << false;
        QTest::newRow("refused, the previous one held") << true;
    }
    void aKeymapChangeRetriesARefusedCombination()
    {
        QFETCH(bool, activeBefore);
        m_api->taken.append({15, 6144});  // no key for R in the keymap, say
        if (!activeBefore) {
            state().setShortcutKeyCode(15);
        }
        start();
        if (activeBefore) {
            state().setShortcutKeyCode(15);
            m_manager->registerGlobalShortcut();
        }
        QVERIFY(state().hasShortcutConflict());
        m_api->changeKeyboard();  // still refused: nothing changes
        QVERIFY(state().hasShortcutConflict());
        QCOMPARE(m_api->registered(), (activeBefore ? QList<Combination>{{49, 6144}} : QList<Combination>{}));

        m_api->taken.clear();  // the user added a Latin layout
        m_api->changeKeyboard();
        QVERIFY(!state().hasShortcutConflict());
        QCOMPARE(m_api->registered(), (QList<Combination>{{15, 6144}}));
        QCOMPARE(m_api->press({15, 6144}), HotKeyApi::kNoErr);
        QTRY_COMPARE(m_presses, 1);

        const qsizetype attempts = m_api->attempts.size();
        m_api->changeKeyboard();  // a combination that is held is left alone
        QCOMPARE(m_api->attempts.size(), attempts);
    }

    void pressesReachTheHandlerOnALaterTurn()
    {
        start();
        QCOMPARE(m_api->press({49, 6144}), HotKeyApi::kNoErr);
        QCOMPARE(m_presses, 0);  // deferred, not inside the platform callback
        QTRY_COMPARE(m_presses, 1);
        m_manager->deliverPress();  // the D-Bus action's way in: the same deferred path
        QCOMPARE(m_presses, 1);
        QTRY_COMPARE(m_presses, 2);
    }

    void foreignEventsAreNotHandled_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("null event") << 0;
        QTest::newRow("no identifier") << 1;
        QTest::newRow("other signature") << 2;
        QTest::newRow("other id") << 3;
    }
    void foreignEventsAreNotHandled()
    {
        QFETCH(int, kind);
        start();
        HotKeyApi::Event event;
        if (kind == 2) event.identifier = HotKeyIdentifier{0x41424344, 1};
        if (kind == 3) event.identifier = HotKeyIdentifier{ShortcutManager::kIdentifier.signature, 9};
        QCOMPARE(m_api->deliver(kind == 0 ? nullptr : &event), HotKeyApi::kEventNotHandled);
        QTest::qWait(20);
        QCOMPARE(m_presses, 0);
    }

    void nothingHappensBeforeTheHandlerIsSet()
    {
        m_manager = std::make_unique<ShortcutManager>(*m_api, state(), m_fixture->defaults());
        m_manager->installEventHandlerIfNeeded();
        m_manager->registerGlobalShortcut();
        QVERIFY(m_api->attempts.isEmpty());
        QVERIFY(!state().hasShortcutConflict());
    }

    void handlerIsInstalledOnce()
    {
        start();
        m_manager->installEventHandlerIfNeeded();
        QCOMPARE(m_api->installCalls, 1);
    }

    void aRefusedHandlerStillRegisters()
    {
        m_api->refuseHandler = true;
        start();
        QVERIFY(!m_manager->hasEventHandler());
        QCOMPARE(m_api->registered().size(), 1);  // registration reports the platform's answer
        QCOMPARE(m_api->press({49, 6144}), HotKeyApi::kEventNotHandled);
    }

    void stopReleasesEverything()
    {
        start();
        m_manager->stop();
        QVERIFY(m_api->registered().isEmpty());
        QVERIFY(!m_api->hasHandler());
        QVERIFY(!m_manager->handler);
        m_manager->deliverPress();  // a request from outside (the D-Bus action) is cut off too
        QTest::qWait(0);
        QCOMPARE(m_presses, 0);
        m_api->changeKeyboard();
        m_manager->registerGlobalShortcut();  // no handler any more: nothing registers
        QVERIFY(m_api->registered().isEmpty());
    }

    // Undo, Paste Last Rewrite and Rewrite and Apply's shortcuts: registered beside the rewrite's,
    // each press to its own handler, Undo and Paste cut off while paused, all after stop.
    void extraShortcutsRegisterAndDispatch()
    {
        state().setExtraShortcut(ExtraShortcut::undoLast, ShortcutKeys{15, 6144});
        state().setExtraShortcut(ExtraShortcut::pasteLast, ShortcutKeys{35, 6144 + 256});
        state().setExtraShortcut(ExtraShortcut::rewriteApply, ShortcutKeys{36, 6144});
        QCOMPARE(m_fixture->reread().integerValue(u"rewriteApplyShortcutKeyCode"_qs), std::optional<qint64>(36));
        start();
        QCOMPARE(m_api->registered(), (QList<Combination>{{49, 6144}, {15, 6144}, {35, 6400}, {36, 6144}}));
        QVERIFY(m_manager->hasExtraHotKey(ExtraShortcut::rewriteApply));
        QCOMPARE(m_api->press({36, 6144}), HotKeyApi::kNoErr);
        QTRY_COMPARE(m_applies, 1);
        m_manager->deliverPress(*ShortcutManager::actionNamed(u"rewrite-apply"_qs));
        QTRY_COMPARE(m_applies, 2);
        QCOMPARE(m_presses, 0);
        // The same combination as Undo's is refused, like any clash.
        state().setExtraShortcut(ExtraShortcut::rewriteApply, ShortcutKeys{15, 6144});
        QCOMPARE(int(state().extraShortcutProblem(ExtraShortcut::rewriteApply)), int(ShortcutProblem::sameAsOther));
        m_manager->registerGlobalShortcut();
        QVERIFY(!m_manager->hasExtraHotKey(ExtraShortcut::rewriteApply));
        QVERIFY(state().hasExtraShortcutConflict(ExtraShortcut::rewriteApply));
        state().setExtraShortcut(ExtraShortcut::rewriteApply, std::nullopt);
        m_manager->registerGlobalShortcut();
        QCOMPARE(m_api->registered(), (QList<Combination>{{49, 6144}, {15, 6144}, {35, 6400}}));
        QVERIFY(m_manager->hasExtraHotKey(ExtraShortcut::undoLast) && m_manager->hasExtraHotKey(ExtraShortcut::pasteLast));
        QVERIFY(!state().hasExtraShortcutConflict(ExtraShortcut::undoLast));

        QCOMPARE(m_api->press({15, 6144}), HotKeyApi::kNoErr);
        QTRY_COMPARE(m_undos, 1);
        QCOMPARE(m_api->press({35, 6400}), HotKeyApi::kNoErr);
        QTRY_COMPARE(m_pastes, 1);
        QCOMPARE(m_presses, 0);
        // `lexiward --undo-last` / the D-Bus action come the same way.
        m_manager->deliverPress(*ShortcutManager::actionNamed(u"undo-last"_qs));
        QTRY_COMPARE(m_undos, 2);
        QCOMPARE(ShortcutManager::actionName(ShortcutManager::Action::pasteLast), u"paste-last"_qs);

        // Paused: neither acts (the rewrite's press goes on to its handler, which says why).
        state().setIsPaused(true);
        m_api->press({15, 6144});
        m_api->press({35, 6400});
        m_api->press({49, 6144});
        QTRY_COMPARE(m_presses, 1);
        QCOMPARE(m_undos, 2);
        QCOMPARE(m_pastes, 1);
        state().setIsPaused(false);

        // Removed in Settings and applied: no longer held.
        state().setExtraShortcut(ExtraShortcut::pasteLast, std::nullopt);
        m_manager->registerGlobalShortcut();
        QCOMPARE(m_api->registered(), (QList<Combination>{{49, 6144}, {15, 6144}}));
        m_manager->stop();
        QVERIFY(m_api->registered().isEmpty());
        m_manager->deliverPress(ShortcutManager::Action::undoLast);
        QTest::qWait(20);
        QCOMPARE(m_undos, 2);
    }

    void extraShortcutRules_data()
    {
        QTest::addColumn<ShortcutKeys>("undo");
        QTest::addColumn<ShortcutKeys>("paste");
        QTest::addColumn<int>("undoProblem");
        QTest::addColumn<int>("pasteProblem");
        QTest::addColumn<bool>("undoConflict");
        QTest::addColumn<bool>("pasteConflict");
        QTest::addColumn<QList<Combination>>("registered");
        const int none = int(ShortcutProblem::none);
        QTest::newRow("both free") << ShortcutKeys{15, 6144} << ShortcutKeys{35, 6144} << none << none << false << false
                                   << QList<Combination>{{49, 6144}, {15, 6144}, {35, 6144}};
        QTest::newRow("the rewrite's") << ShortcutKeys{49, 6144} << ShortcutKeys{35, 6144}
                                       << int(ShortcutProblem::sameAsRewrite) << none << true << false
                                       << QList<Combination>{{49, 6144}, {35, 6144}};
        QTest::newRow("each other's") << ShortcutKeys{15, 4096} << ShortcutKeys{15, 4096}
                                      << int(ShortcutProblem::sameAsOther) << int(ShortcutProblem::sameAsOther) << true
                                      << true << QList<Combination>{{49, 6144}};
        QTest::newRow("no modifier") << ShortcutKeys{15, 0} << ShortcutKeys{35, 6144}
                                     << int(ShortcutProblem::noModifier) << none << true << false
                                     << QList<Combination>{{49, 6144}, {35, 6144}};
        QTest::newRow("a key not in the list") << ShortcutKeys{99, 6144} << ShortcutKeys{35, 6144}
                                               << int(ShortcutProblem::unknownKey) << none << true << false
                                               << QList<Combination>{{49, 6144}, {35, 6144}};
        // Another client holds it: refused by the platform, the others unaffected.
        QTest::newRow("taken") << ShortcutKeys{36, 4096} << ShortcutKeys{35, 6144} << none << none << true << false
                               << QList<Combination>{{49, 6144}, {35, 6144}};
    }
    void extraShortcutRules()
    {
        QFETCH(ShortcutKeys, undo);
        QFETCH(ShortcutKeys, paste);
        QFETCH(int, undoProblem);
        QFETCH(int, pasteProblem);
        QFETCH(bool, undoConflict);
        QFETCH(bool, pasteConflict);
        QFETCH(QList<Combination>, registered);
        m_api->taken.append({36, 4096});
        state().setExtraShortcut(ExtraShortcut::undoLast, undo);
        state().setExtraShortcut(ExtraShortcut::pasteLast, paste);
        QCOMPARE(int(state().extraShortcutProblem(ExtraShortcut::undoLast)), undoProblem);
        QCOMPARE(int(state().extraShortcutProblem(ExtraShortcut::pasteLast)), pasteProblem);
        start();
        QCOMPARE(m_api->registered(), registered);
        QVERIFY(!state().hasShortcutConflict());  // the rewrite's own is never held back by them
        QCOMPARE(state().hasExtraShortcutConflict(ExtraShortcut::undoLast), undoConflict);
        QCOMPARE(state().hasExtraShortcutConflict(ExtraShortcut::pasteLast), pasteConflict);
        // Stored as chosen, so Settings shows the choice with its conflict.
        QCOMPARE(state().extraShortcut(ExtraShortcut::undoLast), std::optional(undo));
        QCOMPARE(m_fixture->reread().integerValue(u"undoLastShortcutKeyCode"_qs), std::optional(undo.keyCode));
        QCOMPARE(m_fixture->reread().integerValue(u"undoLastShortcutModifiers"_qs), std::optional(undo.modifiers));
    }

    // A refused rewrite's combination falls back to the last working one; the extra ones stay held.
    void aRefusedRewriteKeepsTheExtraShortcuts()
    {
        m_api->taken.append({15, 4096});
        state().setExtraShortcut(ExtraShortcut::undoLast, ShortcutKeys{35, 6144});
        start();
        state().setShortcutKeyCode(15);
        state().setShortcutModifiers(4096);
        m_manager->registerGlobalShortcut();
        QVERIFY(state().hasShortcutConflict());
        QCOMPARE(m_api->registered(), (QList<Combination>{{49, 6144}, {35, 6144}}));
        QVERIFY(!state().hasExtraShortcutConflict(ExtraShortcut::undoLast));
        QCOMPARE(m_api->press({35, 6144}), HotKeyApi::kNoErr);
        QTRY_COMPARE(m_undos, 1);
    }

    // Unset out of the box; a stored pair is read at launch, half a pair or a refused one is dropped.
    void extraShortcutsAreReadAtLaunch()
    {
        QVERIFY(!state().extraShortcut(ExtraShortcut::undoLast));
        QVERIFY(!state().extraShortcut(ExtraShortcut::pasteLast));
        QVERIFY(!m_fixture->reread().contains(u"undoLastShortcutKeyCode"_qs));

        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->defaults().setInteger(u"undoLastShortcutKeyCode"_qs, 36);
        m_fixture->defaults().setInteger(u"undoLastShortcutModifiers"_qs, 4096 + 512);
        m_fixture->defaults().setInteger(u"pasteLastShortcutKeyCode"_qs, 35);
        m_fixture->defaults().setInteger(u"pasteLastShortcutModifiers"_qs, 0);
        QCOMPARE(state().extraShortcut(ExtraShortcut::undoLast), std::optional(ShortcutKeys{36, 4608}));
        QVERIFY(!state().extraShortcut(ExtraShortcut::pasteLast));
        QVERIFY(!m_fixture->reread().contains(u"pasteLastShortcutKeyCode"_qs));
        QVERIFY(!m_fixture->reread().contains(u"pasteLastShortcutModifiers"_qs));
        // Removed: both keys leave the file.
        state().setExtraShortcut(ExtraShortcut::undoLast, std::nullopt);
        QVERIFY(!m_fixture->reread().contains(u"undoLastShortcutKeyCode"_qs));
        QVERIFY(!m_fixture->reread().contains(u"undoLastShortcutModifiers"_qs));
    }

private:
    AppState& state() { return m_fixture->state(); }
    void start()
    {
        m_manager = std::make_unique<ShortcutManager>(*m_api, state(), m_fixture->defaults());
        m_manager->handler = [this] { ++m_presses; };
        m_manager->undoLastHandler = [this] { ++m_undos; };
        m_manager->pasteLastHandler = [this] { ++m_pastes; };
        m_manager->rewriteApplyHandler = [this] { ++m_applies; };
        m_manager->installEventHandlerIfNeeded();
        m_manager->registerGlobalShortcut();
    }

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<FakeHotKeyApi> m_api;
    std::unique_ptr<ShortcutManager> m_manager;
    int m_presses = 0;
    int m_undos = 0;
    int m_pastes = 0;
    int m_applies = 0;
};

QTEST_MAIN(TestShortcutManager)
#include "tst_shortcutmanager.moc"
