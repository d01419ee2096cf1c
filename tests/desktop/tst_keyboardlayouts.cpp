// Keyboards without Latin letters: a Cyrillic or Greek layout copies, pastes and fires
// Control–Alt–R. The shortcut's keys are pressed as key codes through XTest, as a user's keyboard
// sends them; every editor is started after its layout is loaded, so it reads keys through it.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/x11/X11HotKeyApi.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/AppStateFixture.h"
#include "support/TargetEditor.h"
#include "triggers/ShortcutManager.h"

#include <xcb/xtest.h>

#include <QProcess>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::Toolkit)

namespace {

// X key codes of the evdev key code set (Xvfb's and XWayland's).
constexpr int kControl = 37, kAlt = 64, kKeyC = 54, kKeyR = 27, kKeyP = 33, kKeyI = 31, kKeyO = 32;

void setLayout(const QString& layout, const QString& variant = {})
{
    QStringList arguments{u"-layout"_qs, layout, u"-variant"_qs, variant, u"-option"_qs, QString()};
    QCOMPARE(QProcess::execute(u"setxkbmap"_qs, arguments), 0);
}

// Presses and releases keys in order, then releases them in reverse, as fingers would;
// `whileHeld` runs on the same connection between the presses and the releases.
void pressKeys(const QList<int>& codes, const std::function<void(xcb_connection_t*)>& whileHeld = {})
{
    x11::Connection x;
    QVERIFY(x.isValid());
    for (const int code : codes) {
        xcb_test_fake_input(x.get(), XCB_KEY_PRESS, uint8_t(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    if (whileHeld) {
        whileHeld(x.get());
    }
    for (auto it = codes.crbegin(); it != codes.crend(); ++it) {
        xcb_test_fake_input(x.get(), XCB_KEY_RELEASE, uint8_t(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));  // a round trip: all sent
}

}  // namespace

class TestKeyboardLayouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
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
    void cleanupTestCase() { setLayout(u"us"_qs); }

    void keysResolveToPhysicalKeys_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<int>("keycode");
        QTest::newRow("us: c") << u"us"_qs << QString() << uint('c') << kKeyC;
        // No Latin letters at all: the key where a US keyboard has the letter.
        // (Not c or v: the chords bind those to a spare key under such a keymap.)
        QTest::newRow("ru: x") << u"ru"_qs << QString() << uint('x') << 53;
        QTest::newRow("ru: b") << u"ru"_qs << QString() << uint('b') << 56;
        QTest::newRow("ru: R") << u"ru"_qs << QString() << uint('R') << kKeyR;
        QTest::newRow("gr: p") << u"gr"_qs << QString() << uint('p') << kKeyP;
        // A Latin group anywhere in the keymap wins over the US position.
        QTest::newRow("ru,us: c") << u"ru,us"_qs << u","_qs << uint('c') << kKeyC;
        QTest::newRow("ru,dvorak: c") << u"ru,us"_qs << u",dvorak"_qs << uint('c') << kKeyI;
        QTest::newRow("dvorak: r") << u"us"_qs << u"dvorak"_qs << uint('r') << kKeyO;
        // Keys every layout has keep their place.
        QTest::newRow("ru: Control_L") << u"ru"_qs << QString() << 0xffe3u << kControl;
        QTest::newRow("ru: space") << u"ru"_qs << QString() << uint(' ') << 65;
        QTest::newRow("ru: a digit") << u"ru"_qs << QString() << uint('1') << 10;
    }
    void keysResolveToPhysicalKeys()
    {
        QFETCH(QString, layout);
        QFETCH(QString, variant);
        QFETCH(uint, keysym);
        QFETCH(int, keycode);
        setLayout(layout, variant);
        x11::Connection x;
        QCOMPARE(int(x.keymap().physicalKeyFor(keysym)), keycode);
    }

    void clipboardCaptureAndPasteBack_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<Toolkit>("toolkit");
        // No Latin group: the letters go on a spare key.
        for (const QString& layout : {u"ru"_qs, u"gr"_qs}) {
            QTest::newRow(qPrintable(layout + u", Qt"_qs)) << layout << Toolkit::qt;
            QTest::newRow(qPrintable(layout + u", GTK"_qs)) << layout << Toolkit::gtk;
        }
        // Russian active, a Latin group behind it: the key labelled C.
        QTest::newRow("ru,us, GTK") << u"ru,us"_qs << Toolkit::gtk;
    }
    void clipboardCaptureAndPasteBack()
    {
        QFETCH(QString, layout);
        QFETCH(Toolkit, toolkit);
        setLayout(layout);
        Editor owner(Toolkit::qt);  // holds the user's clipboard: text, HTML and an image
        QCOMPARE(owner.command(u"own-clipboard"_qs), u"ok"_qs);
        const QString before = owner.command(u"dump-clipboard"_qs);

        Editor editor(toolkit);
        QVERIFY(editor.ready());
        editor.set(u"multi"_qs, u"one two three"_qs);
        editor.command(u"focus multi"_qs);
        editor.command(u"select multi 4 7"_qs);
        QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000));

        // The synthesized Control+C copies: the capture goes through the clipboard.
        const std::optional<CapturedText> capture = m_engine->capture(true);
        QVERIFY(capture);
        QCOMPARE(capture->text, u"two"_qs);
        QCOMPARE(capture->method, CaptureMethod::clipboard);
        QCOMPARE(owner.command(u"dump-clipboard"_qs), before);

        // The synthesized Control+V pastes: the field reads back with the rewrite.
        std::optional<InjectionResult> result;
        m_engine->inject(u"два ✓"_qs, *capture, [&](InjectionResult r) { result = r; });
        QCOMPARE(result, std::optional(InjectionResult::success));
        QTRY_COMPARE(editor.text(u"multi"_qs), u"one два ✓ three"_qs);
        QTest::qWait(int(m_engine->timing().restoreDelay.count()) + 200);
        QCOMPARE(owner.command(u"dump-clipboard"_qs), before);
    }

    void letterShortcutFires_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("ru") << u"ru"_qs;
        QTest::newRow("gr") << u"gr"_qs;
    }
    void letterShortcutFires()
    {
        QFETCH(QString, layout);
        setLayout(layout);
        Shortcut shortcut;
        shortcut.start(15);  // Control–Alt–R
        QVERIFY(!shortcut.fixture.state().hasShortcutConflict());
        pressKeys({kControl, kAlt, kKeyR});
        QTRY_COMPARE(shortcut.presses.load(), 1);
    }

    void aRefusedShortcutIsRetriedWhenTheKeymapChanges()
    {
        setLayout(u"us"_qs);
        // Another client holds Control–Alt on the key R has on a US layout.
        x11::Connection other;
        const std::unique_ptr<xcb_generic_error_t, x11::FreeDeleter> error(xcb_request_check(
            other.get(), xcb_grab_key_checked(other.get(), 1, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                              kKeyR, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        QVERIFY(!error);
        Shortcut shortcut;
        shortcut.start(15);
        QVERIFY(shortcut.fixture.state().hasShortcutConflict());

        setLayout(u"us"_qs, u"dvorak"_qs);  // R moves to another key, which is free
        QTRY_VERIFY(!shortcut.fixture.state().hasShortcutConflict());
        pressKeys({kControl, kAlt, kKeyO});
        QTRY_COMPARE(shortcut.presses.load(), 1);
    }

    void aKeyboardChangeAnywhereInTheChordKeepsThePress_data()
    {
        // The server announces a keyboard change whenever another device starts typing (a second
        // keyboard, the first synthesized key of a session), often on the chord's own first key.
        // `n` is such a notice (here: a spare key code gets a symbol or loses it), `C+`/`C-` Control
        // down/up, `A` Alt, `R` the letter. Each script runs several times, its steps further
        // apart each time, so a notice also lands while the grabs are being renewed.
        QTest::addColumn<QString>("script");
        QTest::newRow("before the press") << u"n C+ A+ R+ R- A- C-"_qs;
        QTest::newRow("between press and release") << u"C+ A+ R+ n R- A- C-"_qs;
        QTest::newRow("after the release") << u"C+ A+ R+ R- A- C- n"_qs;
    }
    void aKeyboardChangeAnywhereInTheChordKeepsThePress()
    {
        QFETCH(QString, script);
        setLayout(u"us"_qs);
        Shortcut shortcut;
        shortcut.start(15);
        QVERIFY(!shortcut.fixture.state().hasShortcutConflict());
        xcb_keycode_t spare = 0;
        {
            x11::Connection x;
            spare = x.keymap().spareKeycode();
        }
        QVERIFY(spare != 0);
        constexpr int kRounds = 16;
        std::atomic<int> lost = 0;
        // Typed from another thread while this one runs the shortcut's loop, as a user's keyboard
        // types while Lexiward works.
        std::thread typist([&] {
            x11::Connection x;
            bool bound = false;
            for (int round = 0; round < kRounds; ++round) {
                for (const QString& step : script.split(u' ')) {
                    if (step == u"n") {
                        bound = !bound;
                        const xcb_keysym_t symbol = bound ? 0xffd7 /* F26 */ : XCB_NO_SYMBOL;
                        const xcb_keysym_t syms[2] = {symbol, symbol};
                        xcb_change_keyboard_mapping(x.get(), 1, spare, 2, syms);
                    } else {
                        const int code = step[0] == u'C' ? kControl : step[0] == u'A' ? kAlt : kKeyR;
                        xcb_test_fake_input(x.get(), step[1] == u'+' ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                            uint8_t(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                    }
                    xcb_flush(x.get());
                    std::this_thread::sleep_for(std::chrono::milliseconds(round));
                }
                // The next chord only once this one is delivered (or certainly lost).
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                while (shortcut.presses < round + 1 - lost && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (shortcut.presses < round + 1 - lost) {
                    ++lost;
                }
            }
            if (bound) {
                const xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
                xcb_change_keyboard_mapping(x.get(), 1, spare, 2, none);
            }
            free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
        });
        const bool ended = QTest::qWaitFor([&] { return shortcut.presses + lost == kRounds; }, 60'000);
        typist.join();
        QVERIFY(ended);
        QCOMPARE(lost.load(), 0);
        QCOMPARE(shortcut.presses.load(), kRounds);
    }

    void aLayoutMovingTheKeyWhileHeldKeepsThePress()
    {
        // Control–Alt–R held while the layout changes so that R is on another key now: the
        // release comes on the key that was pressed, and the press counts.
        setLayout(u"us"_qs);
        Shortcut shortcut;
        shortcut.start(15);
        QVERIFY(!shortcut.fixture.state().hasShortcutConflict());
        pressKeys({kControl, kAlt, kKeyR}, [](xcb_connection_t* c) {
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the keys are down
            setLayout(u"us"_qs, u"dvorak"_qs);
        });
        QTRY_COMPARE(shortcut.presses.load(), 1);
        // And the next press goes to where R is now.
        pressKeys({kControl, kAlt, kKeyO});
        QTRY_COMPARE(shortcut.presses.load(), 2);
        setLayout(u"us"_qs);
    }

private:
    // The hot key as the program sets it up: the manager over the X11 grabs.
    struct Shortcut {
        AppStateFixture fixture;
        X11HotKeyApi api;
        std::unique_ptr<ShortcutManager> manager;
        std::atomic<int> presses = 0;

        void start(qint64 keyCode)
        {
            fixture.state().setShortcutKeyCode(keyCode);
            manager = std::make_unique<ShortcutManager>(api, fixture.state(), fixture.defaults());
            manager->handler = [this] { ++presses; };
            manager->installEventHandlerIfNeeded();
            manager->registerGlobalShortcut();
        }
    };

    std::unique_ptr<X11Workspace> m_workspace;

    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
};

QTEST_MAIN(TestKeyboardLayouts)
#include "tst_keyboardlayouts.moc"
