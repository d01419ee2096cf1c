// Copy and paste chords through Mutter's remote-desktop service when a key is refused partway:
// no key stays down in a session that is still running, and the next chord works in a new one.
// Chords are key codes: the keymap's key for the letter, else the US one. A paste waits for
// Mutter to offer the new clipboard, read through the session, and never goes out without it.
// A stand-in for Mutter's service answers on the session bus of the private desktop session.
#include "FaultMeasures.h"
#include "platform/wayland/MutterKeySynthesizer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>

#include <deque>
#include <memory>
#include <tuple>

#include <unistd.h>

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
    QStringList priming;  // the reserved key 0 sent when the session opened
    bool clipboardRefused = false;
    bool clipboardEnabled = false;
    std::deque<QByteArray> offers;  // what each clipboard read gives, the last one from then on
    int reads = 0;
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
    void EnableClipboard(const QVariantMap& options)
    {
        static_cast<void>(options);
        if (m_state.clipboardRefused) {
            sendErrorReply(QDBusError::Failed, u"refused"_qs);
            return;
        }
        m_state.clipboardEnabled = true;
    }
    QDBusUnixFileDescriptor SelectionRead(const QString& mimeType)
    {
        ++m_state.reads;
        if (!m_state.clipboardEnabled || mimeType != u"text/plain;charset=utf-8" || m_state.offers.empty()) {
            sendErrorReply(QDBusError::Failed, u"nothing to read"_qs);
            return {};
        }
        const QByteArray data = m_state.offers.front();
        if (m_state.offers.size() > 1) {
            m_state.offers.pop_front();
        }
        int ends[2];
        if (::pipe(ends) != 0) {
            return {};
        }
        std::ignore = ::write(ends[1], data.constData(), size_t(data.size()));
        ::close(ends[1]);
        QDBusUnixFileDescriptor fd(ends[0]);  // a copy of its own
        ::close(ends[0]);
        return fd;
    }
    void NotifyKeyboardKeycode(uint keycode, bool pressed)
    {
        if (keycode == MutterKeySynthesizer::kPrimingKey) {
            m_state.priming.append(pressed ? u"0+"_qs : u"0-"_qs);
            return;
        }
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

/**
 * A Mutter that stops answering: its own connection and thread, so the chord's blocking calls
 * wait for a real peer. It answers CreateSession, Start and the key events before `stallFrom`,
 * then nothing at all.
 */
class StalledSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop.Session")
public:
    StalledSession(int stallFrom, QMutex& lock, QStringList& calls) : m_stallFrom(stallFrom), m_lock(lock), m_calls(calls) {}

public Q_SLOTS:
    void Start() {}
    void Stop() { record(u"Stop"_qs); }
    void NotifyKeyboardKeycode(uint keycode, bool pressed)
    {
        if (keycode == MutterKeySynthesizer::kPrimingKey) {
            return;  // answered: only the chord's keys stall
        }
        const QString name = keycode == kControl ? u"C"_qs : keycode == kKeyV ? u"v"_qs : QString::number(keycode);
        if (record(name + (pressed ? u"+"_qs : u"-"_qs)) > m_stallFrom) {
            setDelayedReply(true);  // and never answered
        }
    }

private:
    qsizetype record(const QString& call)
    {
        QMutexLocker locked(&m_lock);
        m_calls.append(call);
        return m_calls.size();
    }
    int m_stallFrom;
    QMutex& m_lock;
    QStringList& m_calls;
};

class StalledRemoteDesktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop")
public:
    StalledRemoteDesktop(QDBusConnection bus, int stallFrom, QMutex& lock, QStringList& calls)
        : m_bus(std::move(bus)), m_session(stallFrom, lock, calls)
    {
    }
    StalledSession& session() { return m_session; }

public Q_SLOTS:
    QDBusObjectPath CreateSession()
    {
        static const QString path = u"/org/gnome/Mutter/RemoteDesktop/Session/stalled"_qs;
        m_bus.registerObject(path, &m_session, QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
    StalledSession m_session;
};

class StalledService {
public:
    explicit StalledService(int stallFrom) : m_stallFrom(stallFrom) {}
    ~StalledService()
    {
        QDBusConnection(m_name).unregisterService(u"org.gnome.Mutter.RemoteDesktop"_qs);
        QDBusConnection::disconnectFromBus(m_name);
        m_thread.quit();
        m_thread.wait();
        m_desktop.reset();  // its thread has ended
    }
    bool start()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
        m_thread.start();
        m_desktop = std::make_unique<StalledRemoteDesktop>(bus, m_stallFrom, m_lock, m_calls);
        m_desktop->session().moveToThread(&m_thread);
        m_desktop->moveToThread(&m_thread);
        return bus.registerObject(u"/org/gnome/Mutter/RemoteDesktop"_qs, m_desktop.get(), QDBusConnection::ExportAllSlots) &&
               bus.registerService(u"org.gnome.Mutter.RemoteDesktop"_qs);
    }
    QStringList calls()
    {
        QMutexLocker locked(&m_lock);
        return m_calls;
    }

private:
    const QString m_name = u"lexiward-stalled-mutter"_qs;
    int m_stallFrom;
    QThread m_thread;
    QMutex m_lock;
    QStringList m_calls;
    std::unique_ptr<StalledRemoteDesktop> m_desktop;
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
            QTRY_VERIFY(first.stopped);  // sent without waiting: the chord had failed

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

    // A Mutter that stops answering partway costs one chord's time, not a timeout per key and
    // another for stopping the session; the releases and the stop still reach it, in order.
    void serviceStopsAnsweringMidChord_data()
    {
        QTest::addColumn<int>("stalled");  // the first key event of the chord left unanswered
        QTest::newRow("Control down") << 0;
        QTest::newRow("letter down") << 1;
        QTest::newRow("letter up") << 2;
        QTest::newRow("Control up") << 3;
    }

    void serviceStopsAnsweringMidChord()
    {
        QFETCH(int, stalled);
        StalledService service(stalled);
        QVERIFY(service.start());
        {
            MutterKeySynthesizer keys(QDBusConnection::sessionBus());
            QVERIFY(keys.open());
            lexiward::FaultMeasures measures;
            QVERIFY(!keys.postPaste());
            const qint64 ms = measures.elapsedMs();
            qInfo("a chord against a service that stopped answering at key event %d ended after %lld ms", stalled,
                  static_cast<long long>(ms));
            // One chord's time (with room for a loaded machine), where a wait per call took 4-5 s.
            QVERIFY2(ms < MutterKeySynthesizer::kChordTimeout.count() + 1000, qPrintable(QString::number(ms)));
            // Everything pressed went up again in that session, and the session was told to stop.
            const QStringList expected = stalled == 0 ? QStringList{u"C+"_qs, u"C-"_qs}
                                                      : QStringList{u"C+"_qs, u"v+"_qs, u"v-"_qs, u"C-"_qs};
            QTRY_COMPARE(service.calls(), expected + QStringList{u"Stop"_qs});
        }
    }

    // A paste waits until Mutter offers the new clipboard to its applications; one that never
    // comes (the previous clipboard still offered, or no clipboard access) means no paste.
    void pasteWaitsForTheOffer_data()
    {
        QTest::addColumn<QList<QByteArray>>("offers");  // what the reads give, in turn
        QTest::addColumn<bool>("refused");              // clipboard access refused
        QTest::addColumn<bool>("offered");
        QTest::newRow("offered at once") << QList<QByteArray>{"Rewritten."} << false << true;
        QTest::newRow("after the old clipboard") << QList<QByteArray>{"old", "old", "Rewritten."} << false << true;
        QTest::newRow("the old clipboard throughout") << QList<QByteArray>{"old"} << false << false;
        QTest::newRow("longer than the rewrite") << QList<QByteArray>{"Rewritten. And more"} << false << false;
        QTest::newRow("no owner") << QList<QByteArray>{} << false << false;
        QTest::newRow("no clipboard access") << QList<QByteArray>{"Rewritten."} << true << false;
    }

    void pasteWaitsForTheOffer()
    {
        QFETCH(QList<QByteArray>, offers);
        QFETCH(bool, refused);
        QFETCH(bool, offered);
        QDBusConnection bus = QDBusConnection::sessionBus();
        FakeRemoteDesktop service(-1);
        QVERIFY(bus.registerObject(u"/org/gnome/Mutter/RemoteDesktop"_qs, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(u"org.gnome.Mutter.RemoteDesktop"_qs));
        {
            MutterKeySynthesizer keys(bus);
            QVERIFY(keys.open());
            Session& session = service.sessions.front();
            session.offers.assign(offers.begin(), offers.end());
            session.clipboardRefused = refused;
            int served = 0;
            const bool result = keys.waitForPasteOffer(u"Rewritten."_qs, [&](std::chrono::milliseconds duration) {
                ++served;
                QThread::msleep(quint64(duration.count()));
            });
            QCOMPARE(result, offered);
            QVERIFY(session.calls.isEmpty());  // no key of its own
            if (refused) {
                QCOMPARE(session.reads, 0);
            } else if (offered) {
                QCOMPARE(session.reads, int(offers.size()));
            } else {
                QVERIFY2(session.reads > 2, qPrintable(QString::number(session.reads)));  // read until the bound
                QVERIFY(served > 0);
            }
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
            // The session's keyboard was made when it opened, by a key no layout gives a symbol.
            QCOMPARE(service.sessions.front().priming, (QStringList{u"0+"_qs, u"0-"_qs}));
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
