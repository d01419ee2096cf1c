// The global shortcut on a real X server: presses through XTest reach the handler whatever the
// lock keys, a combination another client holds is refused with the previous one kept, and
// stop() gives the grab back.
#include "platform/x11/X11HotKeyApi.h"
#include "support/AppStateFixture.h"
#include "triggers/ShortcutManager.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

using namespace lexiward;

class TestHotKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
            QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
        }
    }
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_api = std::make_unique<X11HotKeyApi>();
        QVERIFY(m_api->isValid());
        m_manager = std::make_unique<ShortcutManager>(*m_api, m_fixture->state(), m_fixture->defaults());
        m_manager->handler = [this] { ++m_presses; };
        m_manager->installEventHandlerIfNeeded();
        m_manager->registerGlobalShortcut();
        QVERIFY(m_manager->hasHotKey());
        m_presses = 0;
    }
    void cleanup()
    {
        m_manager.reset();
        m_api.reset();
        m_fixture.reset();
        setLock(u"Num_Lock"_qs, false);
        setLock(u"Caps_Lock"_qs, false);
    }

    void pressesArriveWithAnyLockKey_data()
    {
        QTest::addColumn<bool>("numLock");
        QTest::addColumn<bool>("capsLock");
        QTest::newRow("no locks") << false << false;
        QTest::newRow("Num Lock") << true << false;
        QTest::newRow("Caps Lock") << false << true;
        QTest::newRow("both") << true << true;
    }
    void pressesArriveWithAnyLockKey()
    {
        QFETCH(bool, numLock);
        QFETCH(bool, capsLock);
        setLock(u"Num_Lock"_qs, numLock);
        setLock(u"Caps_Lock"_qs, capsLock);
        xdotool({u"key"_qs, u"ctrl+alt+space"_qs});
        QTRY_COMPARE(m_presses, 1);
        // Another chord with the same key is not the shortcut.
        xdotool({u"key"_qs, u"ctrl+space"_qs});
        QTest::qWait(200);
        QCOMPARE(m_presses, 1);
    }

    void aHeldCombinationReportsOnce()
    {
        xdotool({u"keydown"_qs, u"ctrl+alt+space"_qs});
        QTest::qWait(700);  // longer than the auto-repeat delay
        xdotool({u"keyup"_qs, u"space"_qs});
        xdotool({u"keyup"_qs, u"ctrl+alt"_qs});
        QTRY_COMPARE(m_presses, 1);
        QTest::qWait(200);
        QCOMPARE(m_presses, 1);
    }

    void aCombinationAnotherClientHoldsIsRefused()
    {
        // Another X client (its own connection) holds Control+Alt+R.
        X11HotKeyApi other;
        QCOMPARE(other.registerHotKey(15, 6144, {1, 1}).status, HotKeyApi::kNoErr);
        m_fixture->state().setShortcutKeyCode(15);
        m_manager->registerGlobalShortcut();
        QVERIFY(m_fixture->state().hasShortcutConflict());
        QCOMPARE(m_fixture->state().shortcutKeyCode(), 15);
        // The previous combination still works.
        xdotool({u"key"_qs, u"ctrl+alt+space"_qs});
        QTRY_COMPARE(m_presses, 1);
    }

    void stopGivesTheGrabBack()
    {
        m_manager->stop();
        X11HotKeyApi other;
        QCOMPARE(other.registerHotKey(49, 6144, {1, 1}).status, HotKeyApi::kNoErr);
        xdotool({u"key"_qs, u"ctrl+alt+space"_qs});
        QTest::qWait(200);
        QCOMPARE(m_presses, 0);
    }

private:
    static void xdotool(const QStringList& arguments) { QProcess::execute(u"xdotool"_qs, arguments); }
    // The server's modifier state, which carries the lock keys.
    bool lockIsOn(const QString& key)
    {
        x11::Connection x;
        const x11::Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr));
        const uint16_t bit = key == u"Num_Lock" ? X11HotKeyApi().numLockMask() : uint16_t(XCB_MOD_MASK_LOCK);
        return pointer && bit && (pointer->mask & bit);
    }
    void setLock(const QString& key, bool on)
    {
        if (lockIsOn(key) != on) {
            xdotool({u"key"_qs, key});
            QTRY_COMPARE(lockIsOn(key), on);
        }
    }

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<X11HotKeyApi> m_api;
    std::unique_ptr<ShortcutManager> m_manager;
    int m_presses = 0;
};

QTEST_MAIN(TestHotKey)
#include "tst_hotkey.moc"
