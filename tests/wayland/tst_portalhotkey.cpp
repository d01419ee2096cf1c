// The hot key through the GlobalShortcuts portal in a real KWin session: registration, the
// read-back of what was bound, and presses typed through the compositor reaching the callback.
// Keys are typed with the RemoteDesktop portal (a keys-only session): KWin takes them through
// its fake-input device into the same input pipeline, and global-shortcut matching, as a
// physical keyboard. A taken combination shows the conflict state, as a refused X11 grab does.
#include "platform/portal/PortalHotKeyApi.h"
#include "support/AppStateFixture.h"
#include "triggers/ShortcutManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace lexiward;

namespace {

constexpr HotKeyIdentifier kRewrite{0x58575244, 1};
constexpr quint32 kControlL = 0xffe3, kAltL = 0xffe9, kSpace = 0x20, kR = 0x72, kP = 0x70;
// The portal session (and KDE shortcut component) of these tests, apart from a real Lexiward's.
const QString kToken = QStringLiteral("lexiward_test");

/** A keys-only RemoteDesktop portal session on its own bus connection. */
class PortalKeyboard : public QObject {
    Q_OBJECT
public:
    explicit PortalKeyboard(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }
    ~PortalKeyboard() override
    {
        if (!m_session.isEmpty()) {
            m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), m_session,
                                                      QStringLiteral("org.freedesktop.portal.Session"),
                                                      QStringLiteral("Close")));
        }
    }

    bool start()
    {
        const QString token = QStringLiteral("lexiwardkeys%1").arg(QRandomGenerator::global()->generate());
        QVariantMap results;
        if (!request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}}, &results)) {
            return false;
        }
        m_session = results.value(QStringLiteral("session_handle")).toString();
        const QVariant session = QVariant::fromValue(QDBusObjectPath(m_session));
        return request(QStringLiteral("SelectDevices"), {session}, {{QStringLiteral("types"), 1u}}, &results) &&
               request(QStringLiteral("Start"), {session, QString()}, {}, &results);
    }

    void key(quint32 keysym, bool down)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("NotifyKeyboardKeysym"));
        call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << int(keysym) << uint(down ? 1 : 0);
        m_bus.call(call);
    }
    void chord(const QList<quint32>& keysyms)
    {
        for (quint32 k : keysyms) {
            key(k, true);
        }
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
            key(*it, false);
        }
    }

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results)
    {
        m_response = response;
        m_results = results;
        m_loop.quit();
    }

private:
    bool request(const QString& method, QVariantList arguments, QVariantMap options, QVariantMap* results)
    {
        const QString token = QStringLiteral("lexiwardreq%1").arg(QRandomGenerator::global()->generate());
        options.insert(QStringLiteral("handle_token"), token);
        const QString sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        m_bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), path, QStringLiteral("org.freedesktop.portal.Request"),
                      QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        m_response = 99;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.RemoteDesktop"), method);
        arguments.append(options);
        call.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning("RemoteDesktop.%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
            return false;
        }
        if (m_response == 99) {
            QTimer::singleShot(10000, &m_loop, &QEventLoop::quit);
            m_loop.exec();
        }
        *results = m_results;
        if (m_response != 0) {
            qWarning("RemoteDesktop.%s answered %u", qPrintable(method), m_response);
        }
        return m_response == 0;
    }

    QDBusConnection m_bus;
    QString m_session;
    QEventLoop m_loop;
    uint m_response = 99;
    QVariantMap m_results;
};

}  // namespace

class TestPortalHotKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QSKIP("needs the private KWin session (scripts/wayland-session.sh)");
        }
        m_api = std::make_unique<PortalHotKeyApi>(QDBusConnection::sessionBus(), kToken);
        QVERIFY2(m_api->isAvailable(), "the session has no GlobalShortcuts portal");
        m_callback = [this](const HotKeyApi::Event* event) {
            if (event && event->identifier) {
                m_pressed.append(*event->identifier);
                m_pressTimes.append(m_clock.nsecsElapsed());
            }
            return HotKeyApi::kNoErr;
        };
        m_api->installEventHandler(m_callback);
        // The portal's KDE backend is started by the first call and joins the compositor a
        // moment later; until then Start answers "failed".
        bool started = false;
        for (int attempt = 0; attempt < 10 && !started; ++attempt) {
            m_keyboard = std::make_unique<PortalKeyboard>(QStringLiteral("lexiward-keys%1").arg(attempt));
            started = m_keyboard->start();
            if (!started) {
                QTest::qWait(200);
            }
        }
        QVERIFY2(started, "no keys-only RemoteDesktop session");
        m_clock.start();
    }
    void cleanupTestCase()
    {
        m_keyboard.reset();
        m_api.reset();
    }

    void pressesReachTheCallback()
    {
        const HotKeyApi::Result result = m_api->registerHotKey(49, 6144, kRewrite);  // Control–Alt–Space
        QCOMPARE(result.status, HotKeyApi::kNoErr);
        QVERIFY(!m_api->boundTrigger().isEmpty());
        std::printf("portal registration %lld ms, bound \"%s\"\n", static_cast<long long>(m_api->lastRegistrationMs()),
                    qPrintable(m_api->boundTrigger()));

        // Latency from the key press sent to the callback, over several presses.
        QList<double> latencies;
        for (int i = 0; i < 7; ++i) {
            m_pressed.clear();
            m_pressTimes.clear();
            const qint64 sent = m_clock.nsecsElapsed();
            m_keyboard->chord({kControlL, kAltL, kSpace});
            QTRY_COMPARE_WITH_TIMEOUT(m_pressed.size(), 1, 5000);
            QCOMPARE(m_pressed.first(), kRewrite);
            latencies.append(double(m_pressTimes.first() - sent) / 1e6);
        }
        std::printf("portal press → callback: first %.1f ms", latencies.first());
        std::sort(latencies.begin(), latencies.end());
        std::printf(", median %.1f ms, max %.1f ms\n", latencies[latencies.size() / 2], latencies.last());
        // Held down, the combination is reported once, when it is let go: a copy or paste sent
        // while Control and Alt are still down would reach the application as another chord.
        m_pressed.clear();
        m_keyboard->key(kControlL, true);
        m_keyboard->key(kAltL, true);
        m_keyboard->key(kSpace, true);
        QTest::qWait(1000);
        QVERIFY(m_pressed.isEmpty());
        m_keyboard->key(kSpace, false);
        m_keyboard->key(kAltL, false);
        m_keyboard->key(kControlL, false);
        QTRY_COMPARE_WITH_TIMEOUT(m_pressed.size(), 1, 5000);
        QTest::qWait(300);
        QCOMPARE(m_pressed.size(), 1);

        m_api->unregisterHotKey(result.handle);

        // Once unregistered, the same keys deliver nothing.
        m_pressed.clear();
        m_keyboard->chord({kControlL, kAltL, kSpace});
        QTest::qWait(300);
        QVERIFY(m_pressed.isEmpty());
    }

    void reRegistrationBindsTheNewCombination()
    {
        const HotKeyApi::Result first = m_api->registerHotKey(49, 6144, kRewrite);
        QCOMPARE(first.status, HotKeyApi::kNoErr);
        m_api->unregisterHotKey(first.handle);
        const HotKeyApi::Result second = m_api->registerHotKey(15, 6144, kRewrite);  // Control–Alt–R
        QCOMPARE(second.status, HotKeyApi::kNoErr);
        std::printf("re-registered, bound \"%s\"\n", qPrintable(m_api->boundTrigger()));

        m_pressed.clear();
        m_keyboard->chord({kControlL, kAltL, kR});
        QTRY_COMPARE_WITH_TIMEOUT(m_pressed.size(), 1, 5000);
        m_pressed.clear();
        m_keyboard->chord({kControlL, kAltL, kSpace});
        QTest::qWait(300);
        QVERIFY2(m_pressed.isEmpty(), "the old combination still fires");
        m_api->unregisterHotKey(second.handle);
    }

    void aTakenCombinationIsAConflict()
    {
        // Another application holds Control–Alt–P through the portal.
        PortalHotKeyApi other(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lexiward-other")),
                              QStringLiteral("lexiward_test_other"));
        int otherPresses = 0;
        other.installEventHandler([&otherPresses](const HotKeyApi::Event*) {
            ++otherPresses;
            return HotKeyApi::kNoErr;
        });
        const HotKeyApi::Result held = other.registerHotKey(35, 6144, kRewrite);
        QCOMPARE(held.status, HotKeyApi::kNoErr);

        QCOMPARE(m_api->registerHotKey(35, 6144, kRewrite).status, PortalHotKeyApi::kStatusNotBound);

        // Through the shortcut manager: the conflict is shown and the last working one stays.
        AppStateFixture fixture;
        ShortcutManager manager(*m_api, fixture.state(), fixture.defaults());
        int presses = 0;
        manager.handler = [&presses] { ++presses; };
        manager.installEventHandlerIfNeeded();
        manager.registerGlobalShortcut();  // the default, Control–Alt–Space
        QVERIFY(!fixture.state().hasShortcutConflict());
        fixture.state().setShortcutKeyCode(35);
        manager.registerGlobalShortcut();
        QVERIFY(fixture.state().hasShortcutConflict());
        QVERIFY(manager.hasHotKey());

        m_keyboard->chord({kControlL, kAltL, kSpace});
        QTRY_COMPARE_WITH_TIMEOUT(presses, 1, 5000);
        m_keyboard->chord({kControlL, kAltL, kP});
        QTRY_COMPARE_WITH_TIMEOUT(otherPresses, 1, 5000);
        QTest::qWait(200);
        QCOMPARE(presses, 1);
        manager.stop();
        other.unregisterHotKey(held.handle);
        // m_api's callback was replaced by the manager's; give it back to the other tests.
        m_api->installEventHandler(m_callback);
    }

    // Undo Last Rewrite's shortcut beside the rewrite's: both in the one session (the same token),
    // each press reaching its own action; stopping frees both.
    void severalShortcutsShareTheSession()
    {
        AppStateFixture fixture;
        fixture.state().setExtraShortcut(ExtraShortcut::undoLast, ShortcutKeys{15, 6144});  // Control–Alt–R
        ShortcutManager manager(*m_api, fixture.state(), fixture.defaults());
        int rewrites = 0, undos = 0;
        manager.handler = [&rewrites] { ++rewrites; };
        manager.undoLastHandler = [&undos] { ++undos; };
        manager.installEventHandlerIfNeeded();
        manager.registerGlobalShortcut();
        QVERIFY(manager.hasHotKey() && manager.hasExtraHotKey(ExtraShortcut::undoLast));
        QVERIFY(!fixture.state().hasShortcutConflict());
        QVERIFY(!fixture.state().hasExtraShortcutConflict(ExtraShortcut::undoLast));

        m_keyboard->chord({kControlL, kAltL, kR});
        QTRY_COMPARE_WITH_TIMEOUT(undos, 1, 5000);
        m_keyboard->chord({kControlL, kAltL, kSpace});
        QTRY_COMPARE_WITH_TIMEOUT(rewrites, 1, 5000);
        QCOMPARE(undos, 1);

        manager.stop();
        m_keyboard->chord({kControlL, kAltL, kR});
        QTest::qWait(300);
        QCOMPARE(undos, 1);
        m_api->installEventHandler(m_callback);
        // The keys are free again: a registration of the rewrite's alone on R works.
        const HotKeyApi::Result again = m_api->registerHotKey(15, 6144, kRewrite);
        QCOMPARE(again.status, HotKeyApi::kNoErr);
        m_api->unregisterHotKey(again.handle);
    }

    void refusals()
    {
        // A key the portal cannot name is refused before any session is made.
        QCOMPARE(m_api->registerHotKey(99, 6144, kRewrite).status, PortalHotKeyApi::kStatusNoTrigger);
    }

    void noPortalIsARefusal()
    {
        // A bus without the portal (a connection to a name nobody owns stands for it).
        QDBusConnection bus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("lexiward-nobus"));
        PortalHotKeyApi api(bus);
        QVERIFY(!api.isAvailable());
        QCOMPARE(api.registerHotKey(49, 6144, kRewrite).status, PortalHotKeyApi::kStatusNoPortal);
    }

private:
    std::unique_ptr<PortalHotKeyApi> m_api;
    std::unique_ptr<PortalKeyboard> m_keyboard;
    HotKeyApi::EventCallback m_callback;
    QList<HotKeyIdentifier> m_pressed;
    QList<qint64> m_pressTimes;
    QElapsedTimer m_clock;
};

QTEST_GUILESS_MAIN(TestPortalHotKey)
#include "tst_portalhotkey.moc"
