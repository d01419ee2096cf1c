// Lexiward's own windows on the real X server of the private session: input meant for them never
// reaches the global monitors, the card window is on every desktop and above, and Copy leaves
// out the transient-write hint.
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"

#include <QProcess>
#include <QTest>
#include <QWidget>

using namespace lexiward;

class TestOwnWindows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void inputForOurWindowsIsNotReported();
    void cardWindowIsOnEveryDesktopAndAbove();
    void copyIsKeptByClipboardHistory();

private:
    static void xdotool(const QStringList& arguments) { QProcess::execute(u"xdotool"_qs, arguments); }
    static QString xprop(WId window, const QString& property)
    {
        QProcess query;
        query.start(u"xprop"_qs, {u"-id"_qs, QString::number(window), property});
        query.waitForFinished();
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }
};

void TestOwnWindows::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
        QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
    }
}

void TestOwnWindows::inputForOurWindowsIsNotReported()
{
    X11EventMonitors monitors;
    QVERIFY(monitors.isValid());
    int presses = 0;
    int keys = 0;
    const EventMonitors::Token mouse = monitors.addLeftMouseDownMonitor([&] { ++presses; });
    const EventMonitors::Token key = monitors.addKeyDownMonitor([&](int) { ++keys; });

    QWidget window;
    window.setWindowTitle(u"Lexiward settings stand-in"_qs);
    window.setGeometry(100, 100, 320, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A click and a key inside our window: not reported.
    const QPoint inside = window.mapToGlobal(window.rect().center());
    xdotool({u"mousemove"_qs, QString::number(inside.x()), QString::number(inside.y()), u"click"_qs, u"1"_qs});
    xdotool({u"key"_qs, u"shift"_qs});
    QTest::qWait(400);
    QCOMPARE(presses, 0);
    QCOMPARE(keys, 0);

    // Outside our windows (the desktop), with none of ours focused: reported.
    window.hide();
    QTRY_VERIFY(!QGuiApplication::focusWindow());
    xdotool({u"mousemove"_qs, u"700"_qs, u"600"_qs, u"click"_qs, u"1"_qs});
    QTRY_COMPARE(presses, 1);
    xdotool({u"key"_qs, u"shift"_qs});
    QTRY_COMPARE(keys, 1);
    monitors.removeMonitor(mouse);
    monitors.removeMonitor(key);
}

void TestOwnWindows::cardWindowIsOnEveryDesktopAndAbove()
{
    X11Workspace workspace;
    QVERIFY(workspace.isValid());
    QWidget card;
    card.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    card.setAttribute(Qt::WA_ShowWithoutActivating);
    card.resize(430, 300);
    QProcess root;
    root.start(u"xprop"_qs, {u"-root"_qs, u"_NET_SUPPORTED"_qs});
    root.waitForFinished();
    const QString supported = QString::fromUtf8(root.readAllStandardOutput());
    QVERIFY(supported.contains(u"_NET_WM_DESKTOP"_qs));
    for (int round = 0; round < 2; ++round) {  // hiding drops the states; each show asks again
        workspace.keepOnEveryDesktop(card.winId());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // On every desktop: desktop 0xFFFFFFFF, and the sticky state where the window manager has one
        // (openbox keeps omnipresence in the desktop number alone).
        QTRY_COMPARE(xprop(card.winId(), u"_NET_WM_DESKTOP"_qs), u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_qs);
        const QString state = xprop(card.winId(), u"_NET_WM_STATE"_qs);
        QVERIFY2(state.contains(u"_NET_WM_STATE_ABOVE"_qs), qPrintable(state));
        if (supported.contains(u"_NET_WM_STATE_STICKY"_qs)) {
            QVERIFY2(state.contains(u"_NET_WM_STATE_STICKY"_qs), qPrintable(state));
        }
        card.hide();
        QTest::qWait(100);
    }
}

void TestOwnWindows::copyIsKeptByClipboardHistory()
{
    X11Pasteboard pasteboard;
    QVERIFY(pasteboard.isValid());
    // What another client (a clipboard manager) is offered, asked while our loop serves it.
    const auto offered = [] {
        QProcess xclip;
        xclip.start(u"xclip"_qs, {u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, u"TARGETS"_qs, u"-o"_qs});
        if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000)) {
            xclip.kill();
            xclip.waitForFinished();
        }
        return QString::fromUtf8(xclip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    QVERIFY(pasteboard.copyPlainText(u"Copied by the user"_qs));
    QStringList targets = offered();
    QVERIFY2(targets.contains(u"UTF8_STRING"_qs), qPrintable(targets.join(u' ')));
    QVERIFY2(!targets.contains(u"x-kde-passwordManagerHint"_qs), qPrintable(targets.join(u' ')));
    // The paste path's own temporary writes keep the hint.
    QVERIFY(pasteboard.writePlainText(u"Pasted by Lexiward"_qs));
    targets = offered();
    QVERIFY2(targets.contains(u"x-kde-passwordManagerHint"_qs), qPrintable(targets.join(u' ')));
}

QTEST_MAIN(TestOwnWindows)
#include "tst_ownwindows.moc"
