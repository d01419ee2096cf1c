#include "state/AppState.h"

#include <QSignalSpy>
#include <QTest>

using namespace lexiward;

class TestAppState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void demoIsAlwaysReady();
    void readinessChecksKeyBeforeModel();
    void pastedKeyIsTrimmed();
    void notifiesOnEveryAssignment();
};

void TestAppState::demoIsAlwaysReady()
{
    AppState state;
    QCOMPARE(state.selectedProvider(), LLMProvider::demo);
    QCOMPARE(state.modelName(), u"Local rules"_qs);
    state.setApiKey(u"gsk_something"_qs);
    state.setModelName(QString());
    QVERIFY(state.providerIsReady());
    QCOMPARE(state.rewriteAPIKey(), QString());
    QCOMPARE(state.providerConfigurationError(), std::nullopt);
}

void TestAppState::readinessChecksKeyBeforeModel()
{
    AppState state;
    state.setSelectedProvider(LLMProvider::groq);
    state.setModelName(QString());
    QCOMPARE(state.providerConfigurationError(), std::optional(u"Enter a Groq API key in Settings."_qs));
    QVERIFY(!state.providerIsReady());

    state.setApiKey(u"gsk_abc"_qs);
    QCOMPARE(state.providerConfigurationError(), std::optional(u"Choose a Groq model in Settings."_qs));

    state.setModelName(u"llama-3.3-70b-versatile"_qs);
    QCOMPARE(state.providerConfigurationError(), std::nullopt);
    QVERIFY(state.providerIsReady());  // no connection test needed
}

void TestAppState::pastedKeyIsTrimmed()
{
    AppState state;
    state.setSelectedProvider(LLMProvider::anthropic);
    state.setModelName(u"claude-haiku-4-5"_qs);
    state.setApiKey(u"sk-ant-abc\n"_qs);
    QCOMPARE(state.rewriteAPIKey(), u"sk-ant-abc"_qs);
    QVERIFY(state.providerIsReady());
}

void TestAppState::notifiesOnEveryAssignment()
{
    AppState state;
    QSignalSpy model(&state, &AppState::modelNameChanged);
    QSignalSpy key(&state, &AppState::apiKeyChanged);
    QSignalSpy provider(&state, &AppState::selectedProviderChanged);
    state.setModelName(state.modelName());
    state.setApiKey(state.apiKey());
    state.setSelectedProvider(state.selectedProvider());
    QCOMPARE(model.size(), 1);
    QCOMPARE(key.size(), 1);
    QCOMPARE(provider.size(), 1);
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
