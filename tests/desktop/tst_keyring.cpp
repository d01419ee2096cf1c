// The key flows against a real gnome-keyring in the private session (scripts/desktop-session.sh).
#include "platform/secret/LibsecretSecretStore.h"
#include "support/AppStateFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>

using namespace lexiward;

class TestKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void saveReadReplaceDelete();
    void keyFlowsThroughAppState();
    // Locking cannot be undone without a prompt: this one runs last.
    void lockedKeyringNeedsAuthorizationWithoutPrompting();

private:
    LibsecretSecretStore m_store;
};

void TestKeyring::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD")) {
        QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
    }
}

void TestKeyring::saveReadReplaceDelete()
{
    const QString service = u"com.lexiward.apiKey.test-"_qs + QString::number(QCoreApplication::applicationPid());
    QCOMPARE(m_store.read(service, u"user"_qs, false).kind, KeychainReadResult::notFound);
    QVERIFY(m_store.save("sk-first", service, u"user"_qs));
    QVERIFY(m_store.save("sk-second \xc3\xa9", service, u"user"_qs));  // storing again replaces
    QCOMPARE(m_store.read(service, u"user"_qs, false),
             (KeychainReadResult{KeychainReadResult::success, "sk-second \xc3\xa9", 0}));
    QCOMPARE(m_store.read(service, u"other"_qs, false).kind, KeychainReadResult::notFound);
    QVERIFY(m_store.remove(service, u"user"_qs));
    QCOMPARE(m_store.read(service, u"user"_qs, false).kind, KeychainReadResult::notFound);
    QVERIFY(m_store.remove(service, u"user"_qs));  // absent counts as removed
}

void TestKeyring::keyFlowsThroughAppState()
{
    {
        AppStateFixture f;
        f.realSecrets = &m_store;
        AppState& state = f.state();
        f.useProvider(LLMProvider::groq);
        state.setApiKey(u" gsk_remembered\n"_qs);
        QVERIFY(state.saveAPIKey(false));
        QCOMPARE(state.providerStatusMessage(), u"Saved securely."_qs);
    }
    // The next launch loads it silently.
    AppStateFixture next;
    next.realSecrets = &m_store;
    next.defaults().setString(u"selectedProvider"_qs, u"groq"_qs);
    AppState& state = next.state();
    next.settle();
    QCOMPARE(state.apiKey(), u"gsk_remembered"_qs);
    QVERIFY(state.hasRememberedAPIKey());
    QCOMPARE(state.providerStatusMessage(),
             u"Remembered key loaded automatically. Test the connection before rewriting."_qs);
    QVERIFY(state.forgetStoredAPIKey());
    QCOMPARE(m_store.read(AppState::keychainService(LLMProvider::groq), u"user"_qs, false).kind,
             KeychainReadResult::notFound);
}

void TestKeyring::lockedKeyringNeedsAuthorizationWithoutPrompting()
{
    const QString service = AppState::keychainService(LLMProvider::openAI);
    QVERIFY(m_store.save("sk-locked-away", service, u"user"_qs));

    QDBusMessage lock = QDBusMessage::createMethodCall(
        u"org.freedesktop.secrets"_qs, u"/org/freedesktop/secrets"_qs, u"org.freedesktop.Secret.Service"_qs, u"Lock"_qs);
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(u"/org/freedesktop/secrets/aliases/default"_qs)});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));

    // A prompt would block this call until somebody answered it; nobody will.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_store.read(service, u"user"_qs, false).kind, KeychainReadResult::interactionRequired);
    QVERIFY(clock.elapsed() < 10'000);

    AppStateFixture f;
    f.realSecrets = &m_store;
    f.defaults().setString(u"selectedProvider"_qs, u"openAI"_qs);
    AppState& state = f.state();
    f.settle();
    QCOMPARE(state.apiKey(), QString());
    QVERIFY(state.hasRememberedAPIKey());
    QCOMPARE(state.providerStatusMessage(), u"Saved key needs one-time authorization. Choose Load Saved Key."_qs);
}

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
