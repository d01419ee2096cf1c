// Session detection: which backends a session gets, from the variables the session manager sets.
#include "platform/DesktopSession.h"

#include <QTest>

using namespace lexiward;
using Protocol = DesktopSession::Protocol;
using Desktop = DesktopSession::Desktop;

Q_DECLARE_METATYPE(lexiward::DesktopSession::Protocol)
Q_DECLARE_METATYPE(lexiward::DesktopSession::Desktop)

class TestDesktopSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void detects_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<Desktop>("desktop");
        QTest::newRow("plasma wayland") << "wayland" << "wayland-0" << "KDE" << Protocol::wayland << Desktop::kde;
        QTest::newRow("plasma x11") << "x11" << "" << "KDE" << Protocol::x11 << Desktop::kde;
        QTest::newRow("gnome wayland") << "wayland" << "wayland-0" << "GNOME" << Protocol::wayland << Desktop::gnome;
        QTest::newRow("ubuntu") << "wayland" << "wayland-0" << "ubuntu:GNOME" << Protocol::wayland << Desktop::gnome;
        QTest::newRow("gnome classic") << "x11" << "" << "GNOME-Classic:GNOME" << Protocol::x11 << Desktop::gnome;
        QTest::newRow("gnome flashback") << "x11" << "" << "GNOME-Flashback:GNOME" << Protocol::x11 << Desktop::gnome;
        QTest::newRow("case ignored") << "Wayland" << "" << "kde" << Protocol::wayland << Desktop::kde;
        QTest::newRow("sway") << "wayland" << "wayland-1" << "sway" << Protocol::wayland << Desktop::other;
        QTest::newRow("xfce") << "x11" << "" << "XFCE" << Protocol::x11 << Desktop::other;
        QTest::newRow("gnomish name is not gnome") << "x11" << "" << "GNOMEX" << Protocol::x11 << Desktop::other;
        // A session that names no type (started from a tty or a script) goes by the display.
        QTest::newRow("tty with wayland display") << "tty" << "wayland-0" << "KDE" << Protocol::wayland << Desktop::kde;
        QTest::newRow("no type, wayland display") << "" << "wayland-0" << "" << Protocol::wayland << Desktop::other;
        QTest::newRow("no type, no display") << "" << "" << "" << Protocol::x11 << Desktop::other;
        QTest::newRow("unspecified") << "unspecified" << " " << "" << Protocol::x11 << Desktop::other;
        // An X11 session with a nested compositor's display around is still X11.
        QTest::newRow("x11 with nested wayland") << "x11" << "wayland-1" << "KDE" << Protocol::x11 << Desktop::kde;
        QTest::newRow("empty list items") << "wayland" << "w" << "::KDE:" << Protocol::wayland << Desktop::kde;
    }

    void detects()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, currentDesktop);
        QFETCH(Protocol, protocol);
        QFETCH(Desktop, desktop);
        const DesktopSession session = DesktopSession::fromValues(sessionType, waylandDisplay, currentDesktop);
        QCOMPARE(session.protocol, protocol);
        QCOMPARE(session.desktop, desktop);
        QCOMPARE(session.isWayland(), protocol == Protocol::wayland);
    }

    void describes()
    {
        QCOMPARE(DesktopSession::fromValues(u"wayland"_qs, {}, u"KDE"_qs).describe(), u"wayland/kde"_qs);
        QCOMPARE(DesktopSession::fromValues(u"x11"_qs, {}, u"GNOME"_qs).describe(), u"x11/gnome"_qs);
        QCOMPARE(DesktopSession::fromValues({}, {}, {}).describe(), u"x11/other"_qs);
    }

    void readsTheEnvironment()
    {
        qputenv("XDG_SESSION_TYPE", "wayland");
        qputenv("WAYLAND_DISPLAY", "wayland-7");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        QCOMPARE(DesktopSession::current(), (DesktopSession{Protocol::wayland, Desktop::gnome}));
    }
};

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktopsession.moc"
