// Copy keys under a Cyrillic layout in a real Wayland session: the compositor's keymap is set to
// Russian with a Latin group behind it (what GNOME Shell builds from a single Russian input source,
// and a Plasma user's "ru,us"), Russian active. A copy sent through the session's key path (the
// RemoteDesktop portal under KWin, Mutter's remote-desktop service under Mutter) captures the
// selection of a native editor through the clipboard, and the user's clipboard comes back byte
// for byte. Keysyms failed here: the compositor looks them up in the active (Russian) group only.
#include "platform/kwin/KWinScripting.h"
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/MutterKeySynthesizer.h"
#include "platform/wayland/PortalKeySynthesizer.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/wayland/XWaylandKeyLookup.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/TargetEditor.h"
#include "wayland/WaylandPeers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QGuiApplication>
#include <QTest>

using namespace lexiward;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(lexiward::Toolkit)

namespace {

const QString kUserType = u"text/html"_qs;
const QByteArray kUserBytes("<meta charset=\"utf-8\"><b>the user's own</b> clipboard — é");
constexpr xcb_keysym_t kCyrillicEs = 0x6d3;  // the letter on the key labelled C in the Russian layout

std::pair<QString, QByteArray> firstEntry(Pasteboard& pasteboard)
{
    return pasteboard.items().value_or(QList<PasteboardItem>{}).value(0).value(0);
}

/** `xclip`: the user's clipboard owned by an X11 client, served until another owner takes it. */
class XClipCopy {
public:
    XClipCopy(const QString& type, const QByteArray& bytes)
    {
        m_process.start(u"xclip"_qs, {u"-quiet"_qs, u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, type, u"-i"_qs});
        if (m_process.waitForStarted()) {
            m_process.write(bytes);
            m_process.closeWriteChannel();
        }
    }
    ~XClipCopy()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

}  // namespace

class TestWaylandLayouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void copyUnderRussian_data();
    void copyUnderRussian();

private:
    /**
     * Sets the user's layouts the way the desktop does (Plasma: the layout list; GNOME: the input
     * sources); true once XWayland's mirror of the compositor's keymap has Cyrillic or not, as asked.
     */
    bool setLayouts(const QStringList& layouts);
    bool bringUp(Editor& editor);
    /** Presses and releases Shift through a remote-desktop session of the test's own (Mutter). */
    void tapShift();

    bool m_underKWin = true;
    std::unique_ptr<KWinScripting> m_kwin;  // null under Mutter
    std::unique_ptr<X11Workspace> m_xwayland;
    std::unique_ptr<WaylandWorkspace> m_workspace;
    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<KeyChordSynthesizer> m_keys;
    QString m_mutterSession;
};

void TestWaylandLayouts::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
             "run inside scripts/wayland-session.sh");
    m_underKWin = qEnvironmentVariable("LEXIWARD_WAYLAND_COMPOSITOR", u"kwin"_qs) == u"kwin";
    if (m_underKWin) {
        m_kwin = std::make_unique<KWinScripting>();
        QVERIFY2(m_kwin->isAvailable(), "KWin's scripting interface does not answer");
        auto data = std::make_unique<DataControlPasteboard>();
        QVERIFY2(data->isValid(), "the compositor offers no data control");
        m_pasteboard = std::move(data);
        auto portal = std::make_unique<PortalKeySynthesizer>();
        QVERIFY2(portal->waitForSession(), "the RemoteDesktop portal gave no keyboard session");
        m_keys = std::move(portal);
    } else {
        m_pasteboard = std::make_unique<X11Pasteboard>();  // Mutter bridges it to Wayland
        auto mutter = std::make_unique<MutterKeySynthesizer>();
        QVERIFY2(mutter->isAvailable() && mutter->open(), "Mutter's remote-desktop service gave no session");
        m_keys = std::move(mutter);
    }
    m_keys->setKeyLookup(xwaylandKeyLookup());
    m_xwayland = std::make_unique<X11Workspace>();
    QVERIFY(m_xwayland->isValid());
    m_workspace = std::make_unique<WaylandWorkspace>(*m_xwayland, m_kwin.get());
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
    m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
    // Both give the keymap "ru,us", Russian active.
    QVERIFY2(setLayouts(m_underKWin ? QStringList{u"ru"_qs, u"us"_qs} : QStringList{u"ru"_qs}),
             "the compositor did not take the Russian layout");
}

void TestWaylandLayouts::cleanupTestCase()
{
    if (m_keys) {
        QVERIFY(setLayouts({u"us"_qs}));  // the tests after this one type Latin letters
    }
}

bool TestWaylandLayouts::setLayouts(const QStringList& layouts)
{
    if (m_underKWin) {
        // Plasma's keyboard settings: kxkbrc, then the signal KWin reloads it on.
        QFile config(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(u"kxkbrc"_qs));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        config.write("[Layout]\nUse=true\nLayoutList=" + layouts.join(u',').toUtf8() + "\n");
        config.close();
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(u"/Layouts"_qs, u"org.kde.keyboard"_qs, u"reloadConfig"_qs));
    } else {
        // GNOME's input sources; the session's keyboard stand-in for GNOME Shell applies them
        // (and, as the shell does, puts the locale's layout, here us, behind them).
        QStringList sources;
        for (const QString& layout : layouts) {
            sources.append(u"('xkb', '%1')"_qs.arg(layout));
        }
        if (QProcess::execute(u"gsettings"_qs, {u"set"_qs, u"org.gnome.desktop.input-sources"_qs, u"sources"_qs,
                                                 u"["_qs + sources.join(u", "_qs) + u"]"_qs}) != 0) {
            return false;
        }
    }
    const bool cyrillic = layouts.contains(u"ru"_qs);
    x11::Connection x;
    return QTest::qWaitFor(
        [&] {
            if (!m_underKWin) {
                tapShift();  // XWayland takes Mutter's new keymap with the next key it is sent
            }
            return (x.keymap().keycodeFor(kCyrillicEs) != 0) == cyrillic;
        },
        10'000);
}

void TestWaylandLayouts::tapShift()
{
    const QString service = u"org.gnome.Mutter.RemoteDesktop"_qs;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_mutterSession.isEmpty()) {
        const QDBusReply<QDBusObjectPath> created = bus.call(
            QDBusMessage::createMethodCall(service, u"/org/gnome/Mutter/RemoteDesktop"_qs, service, u"CreateSession"_qs));
        if (!created.isValid()) {
            return;
        }
        m_mutterSession = created.value().path();
        bus.call(QDBusMessage::createMethodCall(service, m_mutterSession, service + u".Session"_qs, u"Start"_qs));
    }
    for (const bool pressed : {true, false}) {
        QDBusMessage key = QDBusMessage::createMethodCall(service, m_mutterSession, service + u".Session"_qs,
                                                          u"NotifyKeyboardKeycode"_qs);
        key << uint(42) << pressed;  // left Shift
        bus.call(key);
    }
}

bool TestWaylandLayouts::bringUp(Editor& editor)
{
    if (!editor.ready()) {
        return false;
    }
    if (m_kwin) {
        const auto hasWindow = [&] {
            const auto windows = m_kwin->windows().value_or(QList<KWinWindow>());
            return std::any_of(windows.begin(), windows.end(),
                               [&](const KWinWindow& w) { return w.processId == editor.pid() && w.normalWindow; });
        };
        if (!QTest::qWaitFor(hasWindow, 5000) || !m_kwin->activateProcess(editor.pid())) {
            return false;
        }
    } else if (!QTest::qWaitFor([&] { return editor.command(u"active"_qs) == u"yes"; }, 5000)) {
        return false;  // Mutter focuses a new window
    }
    // Activated first: GTK drops a selection made in an unfocused window.
    editor.set(u"plain"_qs, u"hello wonderful world"_qs);
    editor.command(u"focus plain"_qs);
    editor.command(u"select plain 6 15"_qs);
    return QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000);
}

void TestWaylandLayouts::copyUnderRussian_data()
{
    QTest::addColumn<Toolkit>("toolkit");
    QTest::newRow("gtk") << Toolkit::gtk;
    QTest::newRow("qt") << Toolkit::qt;
}

void TestWaylandLayouts::copyUnderRussian()
{
    QFETCH(Toolkit, toolkit);
    ClipboardManager clipboard(*m_pasteboard, *m_keys);
    SelectionEngine engine(*m_accessibility, clipboard, *m_applications);
    SelectionEngine::Timing timing;
    timing.restoreDelay = 150ms;  // the restore is checked below
    engine.setTiming(timing);

    // The user's clipboard, owned by another client of the kind the session's clipboard serves.
    std::unique_ptr<WlCopy> wlUser;
    std::unique_ptr<XClipCopy> xUser;
    if (m_underKWin) {
        wlUser = std::make_unique<WlCopy>(kUserType, kUserBytes);
    } else {
        xUser = std::make_unique<XClipCopy>(kUserType, kUserBytes);
    }
    QVERIFY(QTest::qWaitFor([&] { return firstEntry(*m_pasteboard) == std::pair(kUserType, kUserBytes); }, 5000));

    Editor editor(toolkit, {}, EditorDisplay::wayland);
    QVERIFY(bringUp(editor));
    const std::optional<CapturedText> capture = engine.capture(true);
    QVERIFY2(capture, "Control+C under the Russian layout copied nothing");
    QCOMPARE(capture->text, u"wonderful"_qs);
    QCOMPARE(capture->method, CaptureMethod::clipboard);

    // The user's clipboard comes back after the restore delay, byte for byte.
    QTRY_COMPARE_WITH_TIMEOUT(firstEntry(*m_pasteboard), std::pair(kUserType, kUserBytes), 3000);
    if (m_underKWin) {
        wlUser.reset();  // only what Lexiward put back can answer now
        QCOMPARE(pasteWhileServing(*m_pasteboard, kUserType), std::optional(kUserBytes));
    }
}

QTEST_MAIN(TestWaylandLayouts)
#include "tst_waylandlayouts.moc"
