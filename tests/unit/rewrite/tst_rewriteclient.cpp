#include "rewrite/RewriteClient.h"
#include "support/AppStateFixture.h"
#include "support/FakeProviderStreamer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace lexiward;

using OptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Collects what a request reports.
struct Recorder {
    QStringList updates;
    std::optional<std::optional<RewriteError>> finished;  // outer: called at all; inner: the error

    UpdateHandler onUpdate() { return [this](const QString& text) { updates.append(text); }; }
    RewriteCompletion onFinished()
    {
        return [this](const std::optional<RewriteError>& error) {
            QVERIFY(!finished.has_value());  // exactly once
            finished = error;
        };
    }
};

}  // namespace

class TestRewriteClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void prompt_data();
    void prompt();
    void demoRewrite_data();
    void demoRewrite();
    void tokenBudget_data();
    void tokenBudget();
    void demoStreamsWordByWord();
    void demoStopsWhenCancelled();
    void demoOfWhiteSpaceEndsWithoutUpdates();
    void demoIgnoresRemoteSettings();
    void refusesProviderThatIsNotReady();
    void streamsRemoteProvider();
    void mapsStreamFailures();
    void timeLimitCutsOffLongStream();
    void cancelledRequestReportsNothing();
    void validationChecksBeforeSending();
    void validationNeedsText();

private:
    AppStateFixture m_fixture;
    AppState& m_state = m_fixture.state();
    std::shared_ptr<FakeProviderStreamer> m_streamer;
    std::unique_ptr<RewriteClient> m_client;
};

void TestRewriteClient::init()
{
    m_fixture.useProvider(LLMProvider::openAI);
    m_state.setApiKey(u" sk-test-key\n"_qs);
    m_state.setModelName(u" gpt-4.1-mini "_qs);
    m_streamer = std::make_shared<FakeProviderStreamer>();
    m_client = std::make_unique<RewriteClient>(m_state, m_streamer);
}

void TestRewriteClient::prompt_data()
{
    QTest::addColumn<QString>("tone");
    QTest::addColumn<OptionalText>("instruction");
    QTest::addColumn<OptionalText>("context");
    QTest::addColumn<QString>("expected");
    const QString tail =
        u"\nReturn only the rewritten text: no markdown, quotation marks, labels, or commentary.\n\nText:\nhello there"_qs;
    QTest::newRow("concise") << u"concise"_qs << OptionalText() << OptionalText()
                             << u"Rewrite the following text.\nMake it concise and direct."_qs + tail;
    QTest::newRow("improve") << u"improve"_qs << OptionalText() << OptionalText()
                             << u"Rewrite the following text.\nMake it professional, natural, and clear."_qs + tail;
    QTest::newRow("friendly") << u"friendly"_qs << OptionalText() << OptionalText()
                              << u"Rewrite the following text.\nMake it warm and approachable."_qs + tail;
    QTest::newRow("expand") << u"expand"_qs << OptionalText() << OptionalText()
                            << u"Rewrite the following text.\nExpand it with useful detail without inventing facts."_qs + tail;
    QTest::newRow("custom keeps the instruction as typed")
        << u"custom"_qs << OptionalText(u"  shorter "_qs) << OptionalText()
        << u"Rewrite the following text.\nInstruction:   shorter "_qs + tail;
    QTest::newRow("custom without instruction") << u"custom"_qs << OptionalText(u""_qs) << OptionalText()
                                                << u"Rewrite the following text."_qs + tail;
    QTest::newRow("instruction with another tone is ignored")
        << u"friendly"_qs << OptionalText(u"ignored"_qs) << OptionalText()
        << u"Rewrite the following text.\nMake it warm and approachable."_qs + tail;
    QTest::newRow("unknown tone") << u"IMPROVE"_qs << OptionalText() << OptionalText()
                                  << u"Rewrite the following text."_qs + tail;
    QTest::newRow("context") << u"concise"_qs << OptionalText() << OptionalText(u"Earlier message"_qs)
                             << u"Rewrite the following text.\nConversation context:\n<context>\nEarlier message\n</context>"
                                u"\nMake it concise and direct."_qs + tail;
    QTest::newRow("empty context adds nothing") << u"concise"_qs << OptionalText() << OptionalText(u""_qs)
                                                << u"Rewrite the following text.\nMake it concise and direct."_qs + tail;
}

void TestRewriteClient::prompt()
{
    QFETCH(QString, tone);
    QFETCH(OptionalText, instruction);
    QFETCH(OptionalText, context);
    QFETCH(QString, expected);
    QCOMPARE(RewriteClient::rewritePrompt(u"hello there"_qs, tone, instruction, context), expected);
}

void TestRewriteClient::demoRewrite_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tone");
    QTest::addColumn<QString>("expected");
    QTest::newRow("im in the middle") << u"so im here"_qs << u"improve"_qs << u"So I'm here."_qs;
    QTest::newRow("im at the start") << u"im here"_qs << u"improve"_qs << u"Im here."_qs;
    QTest::newRow("concise") << u"i have done it"_qs << u"concise"_qs << u"I done it."_qs;
    QTest::newRow("friendly") << u"Great work!"_qs << u"friendly"_qs << u"Just a quick note: Great work!"_qs;
    QTest::newRow("expand") << u"ok?"_qs << u"expand"_qs
                            << u"Ok? Please let me know if you would like any additional detail."_qs;
    QTest::newRow("let see, any case") << u"well LET SEE now"_qs << u"improve"_qs << u"Well let's see now."_qs;
    QTest::newRow("trimmed first") << u"\n  hello \u2029"_qs << u"custom"_qs << u"Hello."_qs;
    QTest::newRow("only white space") << u" \t\n"_qs << u"improve"_qs << QString();
    QTest::newRow("upper case may grow") << u"\u00DFtrasse"_qs << u"improve"_qs << u"SStrasse."_qs;
    QTest::newRow("first character is a cluster") << u"e\u0301t\u00E9"_qs << u"improve"_qs << u"E\u0301t\u00E9."_qs;
    QTest::newRow("last character with a mark is not a full stop") << u"done.\u0301"_qs << u"improve"_qs
                                                                   << u"Done.\u0301."_qs;
    QTest::newRow("unknown tone") << u"x"_qs << u"poetic"_qs << u"X."_qs;
}

void TestRewriteClient::demoRewrite()
{
    QFETCH(QString, text);
    QFETCH(QString, tone);
    QFETCH(QString, expected);
    QCOMPARE(RewriteClient::demoRewrite(text, tone, std::nullopt), expected);
    if (tone == u"improve") {  // the instruction is ignored, also for a revise
        QCOMPARE(RewriteClient::demoRewrite(text, u"custom"_qs, u"make it rhyme"_qs), expected);
    }
}

void TestRewriteClient::tokenBudget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // A short selection reserves no more than a free tier can spare (tokens per minute count it).
    QTest::newRow("3") << QString(3, u'a') << 1024;
    QTest::newRow("515") << QString(515, u'a') << 1024;
    QTest::newRow("600") << QString(600, u'a') << 1200;
    QTest::newRow("1100") << QString(1100, u'a') << 2200;
    QTest::newRow("4096") << QString(4096, u'a') << 8192;
    QTest::newRow("10000") << QString(10000, u'a') << 8192;
    QTest::newRow("characters, not UTF-16 units") << QString(u"\U0001F600"_qs).repeated(1100) << 2200;
}

void TestRewriteClient::tokenBudget()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(RewriteClient::maxTokens(text), expected);
}

void TestRewriteClient::demoStreamsWordByWord()
{
    Recorder r;
    bool finished = false;
    QElapsedTimer clock;
    clock.start();
    const TaskHandle task = RewriteClient::streamDemo(u"so im   here\nnow"_qs, u"improve"_qs, std::nullopt, r.onUpdate(),
                                                      [&] { finished = true; });
    QVERIFY(r.updates.isEmpty());  // nothing happens before the first word's delay
    QTRY_VERIFY(finished);
    // Runs of spaces collapse; a line break stays inside its piece.
    QCOMPARE(r.updates, (QStringList{u"So"_qs, u"So I'm"_qs, u"So I'm here\nnow."_qs}));
    QVERIFY(clock.elapsed() >= 3 * (RewriteClient::kDemoWordDelay.count() - 1));
}

void TestRewriteClient::demoStopsWhenCancelled()
{
    Recorder r;
    bool finished = false;
    TaskHandle task;
    task = RewriteClient::streamDemo(u"one two three four"_qs, u"improve"_qs, std::nullopt,
                                     [&](const QString& text) {
                                         r.updates.append(text);
                                         task->cancel();  // from inside the update itself
                                     },
                                     [&] { finished = true; });
    QTRY_COMPARE(r.updates.size(), 1);
    QTest::qWait(int(RewriteClient::kDemoWordDelay.count()) * 4);
    QCOMPARE(r.updates.size(), 1);
    QVERIFY(!finished);
}

void TestRewriteClient::demoOfWhiteSpaceEndsWithoutUpdates()
{
    m_state.setSelectedProvider(LLMProvider::demo);
    Recorder r;
    const TaskHandle task = m_client->rewriteStream(u" \n "_qs, u"improve"_qs, {}, {}, r.onUpdate(), r.onFinished());
    QVERIFY(!r.finished);
    QTRY_VERIFY(r.finished.has_value());
    QCOMPARE(*r.finished, std::nullopt);
    QVERIFY(r.updates.isEmpty());
}

void TestRewriteClient::demoIgnoresRemoteSettings()
{
    m_state.setSelectedProvider(LLMProvider::demo);
    m_state.setApiKey(QString());
    m_state.setModelName(u"not a model"_qs);
    Recorder r;
    const TaskHandle task = m_client->rewriteStream(u"hi there"_qs, u"friendly"_qs, {}, u"ctx"_qs, r.onUpdate(),
                                                    r.onFinished());
    QTRY_VERIFY(r.finished.has_value());
    QCOMPARE(*r.finished, std::nullopt);
    // The context is not sent anywhere; the demo only says that it arrived, by its length.
    QCOMPARE(r.updates.last(), u"Just a quick note: Hi there. (Demo: 3 characters of nearby text arrived with the selection.)"_qs);
    QVERIFY(m_streamer->streams.isEmpty());

    // Without one (nearby text off, the default) the demo's rewrite is exactly what it always was.
    Recorder plain;
    const TaskHandle again = m_client->rewriteStream(u"hi there"_qs, u"friendly"_qs, {}, {}, plain.onUpdate(),
                                                     plain.onFinished());
    QTRY_VERIFY(plain.finished.has_value());
    QCOMPARE(plain.updates.last(), u"Just a quick note: Hi there."_qs);
    QCOMPARE(RewriteClient::demoContextNote(u""_qs), QString());
}

void TestRewriteClient::refusesProviderThatIsNotReady()
{
    struct Case {
        QString key;
        QString model;
        RewriteError expected;
    };
    const Case cases[] = {
        // The missing key wins even when the model is also wrong.
        {u"  "_qs, u"claude-3"_qs, RewriteError(RewriteError::missingAPIKey, u"OpenAI"_qs)},
        {u"sk-ant-x"_qs, u"gpt-4o"_qs,
         RewriteError(RewriteError::invalidConfiguration,
                      u"That looks like an Anthropic key. Paste an OpenAI key (sk-\u2026)."_qs)},
        {u"sk-x"_qs, u"claude-3"_qs,
         RewriteError(RewriteError::invalidConfiguration,
                      u"OpenAI models do not use Claude ids. Try something like gpt-4.1-mini."_qs)},
    };
    for (const Case& c : cases) {
        m_state.setApiKey(c.key);
        m_state.setModelName(c.model);
        Recorder r;
        const TaskHandle task = m_client->rewriteStream(u"text"_qs, u"improve"_qs, {}, {}, r.onUpdate(), r.onFinished());
        QVERIFY(!r.finished);  // reported on a later turn, like every outcome
        QTRY_VERIFY(r.finished.has_value());
        QCOMPARE(r.finished->value_or(RewriteError()).errorDescription(), c.expected.errorDescription());
        QVERIFY(*r.finished == c.expected);
        QVERIFY(r.updates.isEmpty());
    }
    QVERIFY(m_streamer->streams.isEmpty());  // nothing was sent
}

void TestRewriteClient::streamsRemoteProvider()
{
    Recorder r;
    const QString text = QString(1100, u'x');
    const TaskHandle task =
        m_client->rewriteStream(text, u"custom"_qs, u"shorter"_qs, std::nullopt, r.onUpdate(), r.onFinished());
    QCOMPARE(m_streamer->streams.size(), 1);
    const ProviderRequest& request = m_streamer->last().request;
    QCOMPARE(request.provider, LLMProvider::openAI);
    QCOMPARE(request.apiKey, u"sk-test-key"_qs);  // trimmed
    QCOMPARE(request.model, u"gpt-4.1-mini"_qs);  // trimmed
    QCOMPARE(request.prompt, RewriteClient::rewritePrompt(text, u"custom"_qs, u"shorter"_qs, std::nullopt));
    QCOMPARE(request.maxTokens, 2200);

    m_streamer->last().deliver(u"Hel"_qs);
    m_streamer->last().deliver(u"Hello"_qs);
    m_streamer->last().finish();
    QCOMPARE(r.updates, (QStringList{u"Hel"_qs, u"Hello"_qs}));
    QVERIFY(r.finished.has_value());
    QCOMPARE(*r.finished, std::nullopt);

    m_streamer->last().deliver(u"late"_qs);  // nothing after the end
    QCOMPARE(r.updates.size(), 2);
}

void TestRewriteClient::mapsStreamFailures()
{
    const std::pair<StreamFailure, RewriteError> cases[] = {
        {RewriteError(RewriteError::rateLimit, u"OpenAI"_qs), RewriteError(RewriteError::rateLimit, u"OpenAI"_qs)},
        {NetworkFailure{QNetworkReply::ConnectionRefusedError},
         RewriteClient::mapNetworkError(QNetworkReply::ConnectionRefusedError, u"OpenAI"_qs)},
    };
    for (const auto& [failure, expected] : cases) {
        Recorder r;
        const TaskHandle task = m_client->rewriteStream(u"t"_qs, u"improve"_qs, {}, {}, r.onUpdate(), r.onFinished());
        m_streamer->last().finish(failure);
        QVERIFY(r.finished.has_value() && r.finished->has_value());
        QVERIFY(**r.finished == expected);
    }
}

void TestRewriteClient::timeLimitCutsOffLongStream()
{
    m_client->setTimeLimit(std::chrono::milliseconds(80));
    Recorder r;
    const TaskHandle task = m_client->rewriteStream(u"t"_qs, u"improve"_qs, {}, {}, r.onUpdate(), r.onFinished());
    FakeStream& stream = m_streamer->last();
    stream.deliver(u"A"_qs);
    QTest::qWait(30);
    stream.deliver(u"A b"_qs);  // still pieces arriving: the limit covers the whole request
    QTRY_VERIFY(r.finished.has_value());
    QVERIFY(*r.finished == RewriteError(RewriteError::apiError,
                                        u"OpenAI did not finish responding in time. Check your connection and try again."_qs));
    QVERIFY(stream.cancelled);
    QCOMPARE(r.updates, (QStringList{u"A"_qs, u"A b"_qs}));  // delivered updates stay delivered
}

void TestRewriteClient::cancelledRequestReportsNothing()
{
    m_client->setTimeLimit(std::chrono::milliseconds(20));
    Recorder r;
    TaskHandle task = m_client->rewriteStream(u"t"_qs, u"improve"_qs, {}, {}, r.onUpdate(), r.onFinished());
    task->cancel();
    QVERIFY(m_streamer->last().cancelled);
    QTest::qWait(60);  // past the time limit: the timer is gone too
    QVERIFY(!r.finished.has_value());
    QVERIFY(r.updates.isEmpty());

    // Releasing the handle stops a request as well.
    m_state.setSelectedProvider(LLMProvider::demo);
    Recorder demo;
    task = m_client->rewriteStream(u"a b c"_qs, u"improve"_qs, {}, {}, demo.onUpdate(), demo.onFinished());
    task.reset();
    QTest::qWait(int(RewriteClient::kDemoWordDelay.count()) * 5);
    QVERIFY(demo.updates.isEmpty());
    QVERIFY(!demo.finished.has_value());
}

void TestRewriteClient::validationChecksBeforeSending()
{
    struct Case {
        LLMProvider provider;
        QString key;
        QString model;
        std::optional<RewriteError> expected;
    };
    const Case cases[] = {
        {LLMProvider::demo, QString(), QString(), std::nullopt},
        // The model is checked first here, even with the key also missing.
        {LLMProvider::groq, QString(), QString(),
         RewriteError(RewriteError::invalidConfiguration, u"Choose a Groq model in Settings."_qs)},
        {LLMProvider::groq, u"sk-x"_qs, u"llama"_qs,
         RewriteError(RewriteError::invalidConfiguration, u"Groq API keys usually start with gsk_."_qs)},
    };
    for (const Case& c : cases) {
        Recorder r;
        const TaskHandle task = m_client->validateConnection(c.provider, c.key, c.model, r.onFinished());
        QVERIFY(!r.finished);
        QTRY_VERIFY(r.finished.has_value());
        QVERIFY(*r.finished == c.expected);
    }
    QVERIFY(m_streamer->streams.isEmpty());
}

void TestRewriteClient::validationNeedsText()
{
    Recorder ok;
    const TaskHandle first = m_client->validateConnection(LLMProvider::anthropic, u"sk-ant-k"_qs, u"claude-x"_qs,
                                                          ok.onFinished());
    const ProviderRequest& request = m_streamer->last().request;
    QCOMPARE(request.maxTokens, 64);
    QCOMPARE(request.apiKey, u"sk-ant-k"_qs);
    QCOMPARE(request.prompt, u"Rewrite the following text.\nMake it concise and direct.\nReturn only the rewritten text: "
                             u"no markdown, quotation marks, labels, or commentary.\n\nText:\nLexiward connection test."_qs);
    m_streamer->last().deliver(QString());
    m_streamer->last().deliver(u"Ok"_qs);
    m_streamer->last().deliver(u"Ok"_qs);
    m_streamer->last().finish();
    QVERIFY(ok.finished.has_value());
    QCOMPARE(*ok.finished, std::nullopt);

    const std::pair<std::optional<StreamFailure>, RewriteError> failures[] = {
        {std::nullopt, RewriteError(RewriteError::emptyResponse)},  // ended without text
        {RewriteError(RewriteError::invalidKey, u"Anthropic"_qs), RewriteError(RewriteError::invalidKey, u"Anthropic"_qs)},
        {NetworkFailure{QNetworkReply::HostNotFoundError},
         RewriteClient::mapNetworkError(QNetworkReply::HostNotFoundError, u"Anthropic"_qs)},
    };
    for (const auto& [failure, expected] : failures) {
        Recorder r;
        const TaskHandle task =
            m_client->validateConnection(LLMProvider::anthropic, u"sk-ant-k"_qs, u"claude-x"_qs, r.onFinished());
        m_streamer->last().deliver(QString());
        m_streamer->last().finish(failure);
        QVERIFY(r.finished.has_value() && r.finished->has_value());
        QVERIFY(**r.finished == expected);
    }
}

QTEST_GUILESS_MAIN(TestRewriteClient)
#include "tst_rewriteclient.moc"
