// Copy and paste chords through Mutter's remote-desktop service when a key is refused partway:
// no key stays down in a session that is still running, and the next chord works in a new one.
// Chords are key codes: the keymap's key for the letter, else the US one.
// A stand-in for Mutter's service answers on the session bus of the private desktop session.
#include "platform/wayland/MutterKeySynthesizer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QSet>
#include <QTest>

#include <deque>

using namespace lexiward;

namespace {

// Linux input codes of the US keys.
constexpr uint kControl = 29;
constexpr uint kKeyC = 46;
constexpr uint kKeyV = 47;

struct Session {
    bool started = false;
    bool stopped = false;
    QSet<uint> held;     // keys down as the service sees them
    QStringList calls;   // "C+", "c-", "12+", … in order
};

/** One remote-desktop session of the stand-in. */
class FakeSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop.Session")
public:
    FakeSession(Session& state, int& notifications, int refuse, QObject* parent)
        : QObject(parent), m_state(state), m_notifications(notifications), m_refuse(refuse)
    {
    }

public Q_SLOTS:
    void Start() { m_state.started = true; }
    void Stop() { m_state.stopped = true; }
    void NotifyKeyboardKeycode(uint keycode, bool pressed)
    {
        const QString name = keycode == kControl ? u"C"_qs
                             : keycode == kKeyC  ? u"c"_qs
                             : keycode == kKeyV  ? u"v"_qs
                                                 : QString::number(keycode);
        m_state.calls.append(name + (pressed ? u"+"_qs : u"-"_qs));
        if (m_notifications++ == m_refuse) {
            sendErrorReply(QDBusError::Failed, u"refused"_qs);
            return;
        }
        if (m_state.stopped) {
            sendErrorReply(QDBusError::Failed, u"stopped"_qs);
            return;
        }
        if (pressed) {
            m_state.held.insert(keycode);
        } else {
            m_state.held.remove(keycode);
        }
    }

private:
    Session& m_state;
    int& m_notifications;
    int m_refuse;
};

/** The service object: one new session per CreateSession. */
class FakeRemoteDesktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop")
public:
    explicit FakeRemoteDesktop(int refuse) : m_refuse(refuse) {}
    std::deque<Session> sessions;  // stable references: each session object keeps one
    int notifications = 0;

public Q_SLOTS:
    QDBusObjectPath CreateSession()
    {
        sessions.emplace_back();
        const QString path = u"/org/gnome/Mutter/RemoteDesktop/Session/%1"_qs.arg(sessions.size());
        auto* session = new FakeSession(sessions.back(), notifications, m_refuse, this);
        QDBusConnection::sessionBus().registerObject(path, session, QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }

private:
    int m_refuse;
};

}  // namespace

class TestMutterChord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QFAIL("needs a session bus: scripts/desktop-session.sh run -- ctest -L faults");
        }
    }

    void keyRefusedMidChord_data()
    {
        QTest::addColumn<int>("refused");  // which key event of the first chord the service refuses
        QTest::newRow("Control down") << 0;
        QTest::newRow("letter down") << 1;
        QTest::newRow("letter up") << 2;
        QTest::newRow("Control up") << 3;
    }

    void keyRefusedMidChord()
    {
        QFETCH(int, refused);
        QDBusConnection bus = QDBusConnection::sessionBus();
        FakeRemoteDesktop service(refused);
        QVERIFY(bus.registerObject(u"/org/gnome/Mutter/RemoteDesktop"_qs, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(u"org.gnome.Mutter.RemoteDesktop"_qs));
        {
            MutterKeySynthesizer keys(bus);
            QVERIFY(keys.isAvailable());
            QVERIFY(keys.open());
            QVERIFY(!keys.postCopy());

            QCOMPARE(service.sessions.size(), 1);
            const Session& first = service.sessions.front();
            // What may have gone down went up in the same session, and that session was stopped.
            QVERIFY2(first.calls.endsWith(u"C-"_qs), qPrintable(first.calls.join(u' ')));
            QVERIFY(first.stopped);

            // The next chord gets a session of its own and goes through whole.
            QVERIFY(keys.postPaste());
            QCOMPARE(service.sessions.size(), 2);
            QCOMPARE(service.sessions.back().calls, (QStringList{u"C+"_qs, u"v+"_qs, u"v-"_qs, u"C-"_qs}));
            QVERIFY(service.sessions.back().held.isEmpty());
        }
        // No session is left running with a key down, and the last one is stopped on the way out.
        for (const Session& session : std::as_const(service.sessions)) {
            QVERIFY(session.stopped);
        }
        bus.unregisterService(u"org.gnome.Mutter.RemoteDesktop"_qs);
        bus.unregisterObject(u"/org/gnome/Mutter/RemoteDesktop"_qs, QDBusConnection::UnregisterTree);
    }

    // Key codes, not keysyms: the keys the lookup names (the keymap's), else the US positions.
    void pressesThePhysicalKeys()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        FakeRemoteDesktop service(-1);
        QVERIFY(bus.registerObject(u"/org/gnome/Mutter/RemoteDesktop"_qs, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(u"org.gnome.Mutter.RemoteDesktop"_qs));
        {
            MutterKeySynthesizer keys(bus);
            QVERIFY(keys.postCopy());  // no lookup: the US keys
            keys.setKeyLookup([](uint32_t keysym) -> uint32_t { return keysym == 0x63 ? 37 : 0; });  // Dvorak's c
            QVERIFY(keys.postCopy());
            QVERIFY(keys.postPaste());  // the lookup does not know v: its US key
            QCOMPARE(service.sessions.size(), 1);
            QCOMPARE(service.sessions.front().calls,
                     (QStringList{u"C+"_qs, u"c+"_qs, u"c-"_qs, u"C-"_qs, u"C+"_qs, u"37+"_qs, u"37-"_qs, u"C-"_qs,
                                  u"C+"_qs, u"v+"_qs, u"v-"_qs, u"C-"_qs}));
        }
        bus.unregisterService(u"org.gnome.Mutter.RemoteDesktop"_qs);
        bus.unregisterObject(u"/org/gnome/Mutter/RemoteDesktop"_qs, QDBusConnection::UnregisterTree);
    }
};

QTEST_GUILESS_MAIN(TestMutterChord)
#include "tst_mutterchord.moc"
