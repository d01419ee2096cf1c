#include "platform/fake/FakePasteboard.h"
#include "popup/PopupViewModel.h"
#include "rewrite/DiffEngine.h"
#include "rewrite/RewriteClient.h"
#include "support/AppStateFixture.h"
#include "support/DiffFormatting.h"
#include "support/FakeProviderStreamer.h"
#include "support/FakeTextInjector.h"

#include <QSignalSpy>
#include <QTest>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::InjectionResult)

namespace {

CapturedText capture(const QString& text)
{
    return CapturedText{text, CaptureMethod::accessibility, QRectF(10, 20, 100, 16), nullptr, u"org.example.Editor"_qs};
}

}  // namespace

class TestPopupViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startsWithInitialValues();
    void configureStreamsTheImproveRewrite();
    void configureTwiceDropsTheFirstRequest();
    void tabSwitchWhileStreaming();
    void closeMidStreamDropsLaterResults();
    void hiddenCardKeepsStreaming();
    void failureKeepsMessageUntilNextFailure();
    void reviseRetryAndRegenerate();
    void copyAndAcceptNeedText();
    void acceptOutcomes_data();
    void acceptOutcomes();
    void acceptAnswersOnALaterTurn();
    void demoSessionOfWhiteSpaceEndsReady();
    void notifiesOnEveryAssignment();
    void fastStreamsAreDiffedOncePerFrame();
    void aSilentLocalModelIsSaidToBeLoading();
    void nearbyTextGoesWithEveryRequestUntilDropped();
    void applyOpensTheCardUnlessTheWriteIsConfirmed_data();
    void applyOpensTheCardUnlessTheWriteIsConfirmed();
    void applyIsSupersededByTheCard();

private:
    FakeStream& stream() { return m_streamer->last(); }

    std::unique_ptr<AppStateFixture> m_fixture;
    AppState* m_state = nullptr;
    std::shared_ptr<FakeProviderStreamer> m_streamer;
    std::unique_ptr<RewriteClient> m_client;
    FakeTextInjector m_injector;
    FakePasteboard m_pasteboard;
    std::unique_ptr<PopupViewModel> m_vm;
    int m_closes = 0;
    int m_resigns = 0;
};

void TestPopupViewModel::init()
{
    m_vm.reset();
    m_client.reset();
    m_fixture = std::make_unique<AppStateFixture>();
    m_state = &m_fixture->state();
    m_fixture->useProvider(LLMProvider::openAI);
    m_state->setApiKey(u"sk-test"_qs);
    m_state->setModelName(u"gpt-4.1-mini"_qs);
    m_streamer = std::make_shared<FakeProviderStreamer>();
    m_client = std::make_unique<RewriteClient>(*m_state, m_streamer);
    m_injector = FakeTextInjector();
    m_pasteboard = FakePasteboard();
    m_vm = std::make_unique<PopupViewModel>(*m_client, m_injector, m_pasteboard);
    m_closes = 0;
    m_resigns = 0;
    m_vm->setCloseAction([this] { ++m_closes; });
    m_vm->setResignKeyWindow([this] { ++m_resigns; });
}

void TestPopupViewModel::cleanup()
{
    m_vm.reset();
    m_client.reset();
}

void TestPopupViewModel::startsWithInitialValues()
{
    QCOMPARE(m_vm->hasContext(), false);
    QCOMPARE(m_vm->contextMessage(), u"Using selected text"_qs);
    QCOMPARE(m_vm->rewriteTitle(), u"Rewriting..."_qs);
    QVERIFY(m_vm->diffTokens().isEmpty());
    QCOMPARE(m_vm->isStreaming(), false);
    QCOMPARE(m_vm->isError(), false);
    QCOMPARE(m_vm->selectedTab(), u"improve"_qs);
    QCOMPARE(m_vm->generation(), 0);
}

void TestPopupViewModel::configureStreamsTheImproveRewrite()
{
    m_vm->setShowReviseInput(true);
    m_vm->configure(capture(u"the cat"_qs));
    QCOMPARE(m_vm->contextMessage(), u"No thread context available \u2014 using only your selected text"_qs);
    QCOMPARE(m_vm->rewriteTitle(), u"Rewritten for clarity"_qs);
    QCOMPARE(m_vm->isStreaming(), true);
    QCOMPARE(m_vm->showReviseInput(), false);
    QCOMPARE(m_streamer->streams.size(), 1);
    QCOMPARE(stream().request.prompt,
             RewriteClient::rewritePrompt(u"the cat"_qs, u"improve"_qs, std::nullopt, std::nullopt));

    stream().deliver(u"the"_qs);
    QCOMPARE(describe(m_vm->diffTokens()), describe({S(u"the"_qs), D(u" "_qs), D(u"cat"_qs)}));
    stream().deliver(u"the big cat"_qs);
    QCOMPARE(m_vm->currentTargetText(), u"the big cat"_qs);
    QCOMPARE(describe(m_vm->diffTokens()),
             describe(DiffEngine::diffWords(u"the cat"_qs, u"the big cat"_qs)));
    QVERIFY(m_vm->isStreaming());
    stream().finish();
    QCOMPARE(m_vm->isStreaming(), false);
    QCOMPARE(m_vm->isError(), false);
}

void TestPopupViewModel::configureTwiceDropsTheFirstRequest()
{
    m_vm->configure(capture(u"first"_qs));
    FakeStream& first = stream();
    m_vm->configure(capture(u"second"_qs));
    QVERIFY(first.cancelled);
    first.deliver(u"stale"_qs);
    first.finish(RewriteError(RewriteError::offline));
    QVERIFY(m_vm->diffTokens().isEmpty());
    QCOMPARE(m_vm->currentTargetText(), QString());
    QVERIFY(m_vm->isStreaming());
    QVERIFY(!m_vm->isError());

    stream().deliver(u"Second"_qs);
    QCOMPARE(describe(m_vm->diffTokens()), describe({D(u"second"_qs), I(u"Second"_qs)}));
}

void TestPopupViewModel::tabSwitchWhileStreaming()
{
    m_vm->configure(capture(u"hello there"_qs));
    FakeStream& improve = stream();
    improve.deliver(u"Hello there"_qs);
    QVERIFY(!m_vm->diffTokens().isEmpty());

    QSignalSpy title(m_vm.get(), &PopupViewModel::rewriteTitleChanged);
    m_vm->selectTab(u"concise"_qs);
    QCOMPARE(title.size(), 1);  // at once, before anything arrives
    QCOMPARE(m_vm->rewriteTitle(), u"Tightened to the essentials"_qs);
    QCOMPARE(m_vm->selectedTab(), u"concise"_qs);
    QVERIFY(m_vm->diffTokens().isEmpty());
    QVERIFY(improve.cancelled);
    QCOMPARE(stream().request.prompt,
             RewriteClient::rewritePrompt(u"hello there"_qs, u"concise"_qs, std::nullopt, std::nullopt));

    improve.deliver(u"Hello there, friend"_qs);
    QVERIFY(m_vm->diffTokens().isEmpty());
    stream().deliver(u"Hi"_qs);
    QCOMPARE(m_vm->currentTargetText(), u"Hi"_qs);

    const QStringList titles{u"Warmer tone, same content"_qs, u"Expanded with more detail"_qs, u"Rewritten"_qs};
    const QStringList tones{u"friendly"_qs, u"expand"_qs, u"Improve"_qs};
    for (qsizetype k = 0; k < tones.size(); ++k) {
        m_vm->selectTab(tones[k]);
        QCOMPARE(m_vm->rewriteTitle(), titles[k]);
    }
}

void TestPopupViewModel::closeMidStreamDropsLaterResults()
{
    m_vm->configure(capture(u"text"_qs));
    FakeStream& running = stream();
    running.deliver(u"Te"_qs);
    const qint64 before = m_vm->generation();
    m_vm->close();
    QCOMPARE(m_closes, 1);
    QCOMPARE(m_vm->generation(), before + 1);
    QVERIFY(running.cancelled);
    running.deliver(u"Text"_qs);
    running.finish();
    QCOMPARE(m_vm->currentTargetText(), u"Te"_qs);
    QVERIFY(m_vm->isStreaming());  // unchanged by close; the next configure sets it again
}

void TestPopupViewModel::hiddenCardKeepsStreaming()
{
    // Hiding the card by a click outside does not call close(): the request carries on.
    m_vm->configure(capture(u"text"_qs));
    stream().deliver(u"Text"_qs);
    stream().finish();
    QCOMPARE(m_vm->currentTargetText(), u"Text"_qs);
    QVERIFY(!m_vm->isStreaming());
    QCOMPARE(m_closes, 0);
}

void TestPopupViewModel::failureKeepsMessageUntilNextFailure()
{
    m_vm->configure(capture(u"text"_qs));
    stream().finish(RewriteError(RewriteError::rateLimit, u"OpenAI"_qs));
    QVERIFY(m_vm->isError());
    QVERIFY(!m_vm->isStreaming());
    QCOMPARE(m_vm->errorMessage(), u"OpenAI rate limit reached. Try again shortly."_qs);

    m_vm->retry();
    QVERIFY(!m_vm->isError());
    QVERIFY(m_vm->isStreaming());
    QCOMPARE(m_vm->errorMessage(), u"OpenAI rate limit reached. Try again shortly."_qs);
}

void TestPopupViewModel::reviseRetryAndRegenerate()
{
    m_vm->configure(capture(u"text"_qs));
    const qsizetype requests = m_streamer->streams.size();

    m_vm->submitRevise();  // empty field: nothing
    QCOMPARE(m_streamer->streams.size(), requests);

    m_vm->setShowReviseInput(true);
    m_vm->setReviseText(u"   "_qs);  // white space counts as an instruction
    m_vm->submitRevise();
    QCOMPARE(m_vm->selectedTab(), u"custom"_qs);
    QCOMPARE(m_vm->showReviseInput(), false);
    QCOMPARE(m_vm->rewriteTitle(), u"Custom: \"   \""_qs);
    QCOMPARE(m_vm->reviseText(), u"   "_qs);
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"text"_qs, u"custom"_qs, u"   "_qs, std::nullopt));

    m_vm->setReviseText(u"more formal"_qs);
    m_vm->setShowReviseInput(true);
    m_vm->regenerate();  // open field with text: a revise
    QCOMPARE(m_vm->rewriteTitle(), u"Custom: \"more formal\""_qs);

    m_vm->retry();  // the same instruction again
    QCOMPARE(m_vm->rewriteTitle(), u"Custom: \"more formal\""_qs);
    QCOMPARE(stream().request.prompt,
             RewriteClient::rewritePrompt(u"text"_qs, u"custom"_qs, u"more formal"_qs, std::nullopt));

    m_vm->regenerate();  // field closed: custom without instruction
    QCOMPARE(m_vm->rewriteTitle(), u"Custom: \"\""_qs);
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"text"_qs, u"custom"_qs, {}, std::nullopt));

    m_vm->selectTab(u"friendly"_qs);
    m_vm->retry();  // a tab request forgets the instruction
    QCOMPARE(m_vm->rewriteTitle(), u"Warmer tone, same content"_qs);
}

void TestPopupViewModel::copyAndAcceptNeedText()
{
    m_vm->accept();  // before any configure
    m_vm->copy();
    m_vm->configure(capture(u"text"_qs));
    m_vm->accept();  // nothing streamed yet
    m_vm->copy();
    QVERIFY(m_injector.calls.isEmpty());
    QVERIFY(m_pasteboard.writes.isEmpty());
    QCOMPARE(m_resigns, 0);

    stream().deliver(u"Better text"_qs);
    m_vm->copy();
    QCOMPARE(m_pasteboard.writes, QStringList{u"Better text"_qs});
    QCOMPARE(m_pasteboard.log.last(), u"copy"_qs);  // a copy clipboard history keeps, not a transient write
    QCOMPARE(m_closes, 0);  // copy keeps the card open
}

void TestPopupViewModel::acceptOutcomes_data()
{
    QTest::addColumn<InjectionResult>("result");
    QTest::newRow("success") << InjectionResult::success;
    QTest::newRow("failed") << InjectionResult::failed;
    QTest::newRow("unconfirmed") << InjectionResult::unconfirmed;
    QTest::newRow("paste sent") << InjectionResult::pasteSentUnconfirmable;
}

void TestPopupViewModel::acceptOutcomes()
{
    QFETCH(InjectionResult, result);
    m_injector.scriptedResult = std::nullopt;
    const CapturedText original = capture(u"text"_qs);
    m_vm->configure(original);
    stream().deliver(u"Text."_qs);  // still streaming: the view decides when Accept is offered
    m_vm->accept();
    QCOMPARE(m_resigns, 1);
    QCOMPARE(m_injector.calls.size(), 1);
    QCOMPARE(m_injector.calls[0].text, u"Text."_qs);
    QCOMPARE(m_injector.calls[0].capture.sourceBundleIdentifier, original.sourceBundleIdentifier);

    m_injector.complete(result);
    QCoreApplication::processEvents();
    QCOMPARE(m_closes, result == InjectionResult::success ? 1 : 0);
    QCOMPARE(m_vm->isError(), result == InjectionResult::failed);
    if (result == InjectionResult::failed) {
        QCOMPARE(m_vm->errorMessage(), u"Failed to replace text."_qs);
    }
    QCOMPARE(m_vm->isTierC(), result == InjectionResult::unconfirmed);
    QCOMPARE(m_vm->isPasteSentUnconfirmable(), result == InjectionResult::pasteSentUnconfirmable);

    // The two "left open" flags survive tab changes and end with the next capture.
    m_vm->selectTab(u"concise"_qs);
    QCOMPARE(m_vm->isTierC(), result == InjectionResult::unconfirmed);
    QCOMPARE(m_vm->isPasteSentUnconfirmable(), result == InjectionResult::pasteSentUnconfirmable);
    m_vm->configure(capture(u"next"_qs));
    QVERIFY(!m_vm->isTierC());
    QVERIFY(!m_vm->isPasteSentUnconfirmable());
}

void TestPopupViewModel::acceptAnswersOnALaterTurn()
{
    m_injector.scriptedResult = InjectionResult::unconfirmed;  // answers inside inject()
    m_vm->configure(capture(u"text"_qs));
    stream().deliver(u"Text."_qs);
    m_vm->accept();
    QVERIFY(!m_vm->isTierC());
    QTRY_VERIFY(m_vm->isTierC());
}

void TestPopupViewModel::demoSessionOfWhiteSpaceEndsReady()
{
    m_state->setSelectedProvider(LLMProvider::demo);
    QSignalSpy diff(m_vm.get(), &PopupViewModel::diffTokensChanged);
    m_vm->configure(capture(u"  \n "_qs));
    QTRY_VERIFY(!m_vm->isStreaming());
    QVERIFY(!m_vm->isError());
    QCOMPARE(diff.size(), 1);  // only the reset at the start
    QVERIFY(m_vm->diffTokens().isEmpty());
    m_vm->accept();
    m_vm->copy();
    QVERIFY(m_injector.calls.isEmpty());
    QVERIFY(m_pasteboard.writes.isEmpty());

    m_vm->configure(capture(u"so im here"_qs));
    QTRY_VERIFY(!m_vm->isStreaming());
    QCOMPARE(m_vm->currentTargetText(), u"So I'm here."_qs);
}

void TestPopupViewModel::notifiesOnEveryAssignment()
{
    QSignalSpy revise(m_vm.get(), &PopupViewModel::reviseTextChanged);
    QSignalSpy show(m_vm.get(), &PopupViewModel::showReviseInputChanged);
    QSignalSpy streaming(m_vm.get(), &PopupViewModel::isStreamingChanged);
    QSignalSpy tab(m_vm.get(), &PopupViewModel::selectedTabChanged);
    m_vm->setReviseText(QString());
    m_vm->setShowReviseInput(false);
    QCOMPARE(revise.size(), 1);
    QCOMPARE(show.size(), 1);
    m_vm->configure(capture(u"a"_qs));
    m_vm->configure(capture(u"a"_qs));
    QCOMPARE(streaming.size(), 2);
    QCOMPARE(tab.size(), 2);
}

void TestPopupViewModel::fastStreamsAreDiffedOncePerFrame()
{
    // A frame far longer than the test: everything after the first update waits for it.
    m_vm->setUpdateInterval(std::chrono::seconds(30));
    m_vm->configure(capture(u"we was late to the meeting"_qs));
    int diffs = 0;
    connect(m_vm.get(), &PopupViewModel::diffTokensChanged, this, [&diffs] { ++diffs; });
    QStringList updates;
    QString accumulated;
    for (const QString& word : u"We were late to the team meeting today."_qs.split(u' ')) {
        accumulated += (accumulated.isEmpty() ? QString() : u" "_qs) + word;
        updates.append(accumulated);
    }
    for (const QString& update : updates) {
        stream().deliver(update);
    }
    QCOMPARE(diffs, 1);  // the first at once, the rest waiting for the frame
    QCOMPARE(m_vm->diffTokens(), DiffEngine::diffWords(u"we was late to the meeting"_qs, updates.first()));
    QCOMPARE(m_vm->currentTargetText(), updates.last());  // what Accept would write is never behind

    // The end of the stream shows exactly what diffing every update would have shown last.
    stream().finish();
    QCOMPARE(diffs, 2);
    QCOMPARE(m_vm->diffTokens(), DiffEngine::diffWords(u"we was late to the meeting"_qs, updates.last()));
    QVERIFY(!m_vm->isStreaming());

    // A new request drops an update still waiting for its frame.
    m_vm->selectTab(u"concise"_qs);
    stream().deliver(u"Late."_qs);
    stream().deliver(u"Late again."_qs);
    m_vm->close();
    QTest::qWait(20);
    QCOMPARE(m_vm->diffTokens(), DiffEngine::diffWords(u"we was late to the meeting"_qs, u"Late."_qs));
}

void TestPopupViewModel::aSilentLocalModelIsSaidToBeLoading()
{
    m_vm->setModelLoadingHint(std::chrono::milliseconds(50));
    // A cloud provider's silence is not a model loading.
    m_vm->configure(capture(u"so im here"_qs));
    QTest::qWait(200);
    QVERIFY(!m_vm->isLoadingModel());

    m_fixture->useProvider(LLMProvider::local);
    m_vm->configure(capture(u"so im here"_qs));
    QVERIFY(!m_vm->isLoadingModel());
    QTRY_VERIFY(m_vm->isLoadingModel());
    QVERIFY(m_vm->isStreaming());
    stream().deliver(u"So"_qs);  // the first token ends it
    QVERIFY(!m_vm->isLoadingModel());

    // Closing (cancel) and a failure end it too, at once.
    for (const bool fail : {false, true}) {
        m_vm->configure(capture(u"so im here"_qs));
        QTRY_VERIFY(m_vm->isLoadingModel());
        if (fail) {
            stream().finish(StreamFailure(RewriteError(RewriteError::emptyResponse)));
        } else {
            m_vm->close();
            QVERIFY(stream().cancelled);
        }
        QVERIFY(!m_vm->isLoadingModel());
    }
}

void TestPopupViewModel::nearbyTextGoesWithEveryRequestUntilDropped()
{
    const QString context = u"Hi team,\n"_qs + NearbyText::kSelectionMarker;
    m_vm->configure(capture(u"the cat"_qs), NearbyContext{context});
    QCOMPARE(m_vm->hasContext(), true);
    QCOMPARE(m_vm->contextMessage(), u"With the paragraph around your selection"_qs);
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"the cat"_qs, u"improve"_qs, std::nullopt, context));
    QVERIFY(stream().request.prompt.contains(u"Conversation context:\n<context>\nHi team,"_qs));

    // A revise keeps it; "Without context" then asks the same again without it.
    m_vm->setReviseText(u"shorter"_qs);
    m_vm->submitRevise();
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"the cat"_qs, u"custom"_qs, u"shorter"_qs, context));
    const qsizetype before = m_streamer->streams.size();
    m_vm->dropContext();
    QCOMPARE(m_streamer->streams.size(), before + 1);
    QCOMPARE(m_vm->hasContext(), false);
    QCOMPARE(m_vm->contextMessage(), u"No thread context available \u2014 using only your selected text"_qs);
    QCOMPARE(m_vm->selectedTab(), u"custom"_qs);
    QCOMPARE(stream().request.prompt,
             RewriteClient::rewritePrompt(u"the cat"_qs, u"custom"_qs, u"shorter"_qs, std::nullopt));
    m_vm->selectTab(u"concise"_qs);
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"the cat"_qs, u"concise"_qs, std::nullopt, std::nullopt));
    m_vm->dropContext();  // nothing left to drop: no new request
    QCOMPARE(m_streamer->streams.size(), before + 2);

    // The next capture without nearby text is the card as it always was.
    m_vm->configure(capture(u"the dog"_qs));
    QCOMPARE(m_vm->hasContext(), false);
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"the dog"_qs, u"improve"_qs, std::nullopt, std::nullopt));
    // Nor does a closed session keep it.
    m_vm->configure(capture(u"the cat"_qs), NearbyContext{context});
    m_vm->close();
    m_vm->retry();
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"the cat"_qs, u"improve"_qs, std::nullopt, std::nullopt));
}

QTEST_GUILESS_MAIN(TestPopupViewModel)
void TestPopupViewModel::applyOpensTheCardUnlessTheWriteIsConfirmed_data()
{
    // How the answer ends ("" = complete), the text that came, where it came from, how the
    // write ended (when one is made); whether the card is needed.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("write");  // -1: no write may happen
    QTest::addColumn<bool>("card");
    QTest::newRow("written and read back") << QString() << u"Better text."_qs << false << int(InjectionResult::success) << false;
    QTest::newRow("write failed") << QString() << u"Better text."_qs << false << int(InjectionResult::failed) << true;
    QTest::newRow("left on the clipboard") << QString() << u"Better text."_qs << false << int(InjectionResult::unconfirmed) << true;
    QTest::newRow("pasted, unconfirmed") << QString() << u"Better text."_qs << false
                                         << int(InjectionResult::pasteSentUnconfirmable) << true;
    QTest::newRow("provider error") << u"rate limit"_qs << QString() << false << -1 << true;
    QTest::newRow("cut off") << u"cut off"_qs << u"Better te"_qs << false << -1 << true;
    QTest::newRow("empty answer") << QString() << QString() << false << -1 << true;
    QTest::newRow("terminal") << QString() << u"Better text."_qs << true << -1 << true;
}

void TestPopupViewModel::applyOpensTheCardUnlessTheWriteIsConfirmed()
{
    QFETCH(QString, failure);
    QFETCH(QString, answer);
    QFETCH(bool, terminal);
    QFETCH(int, write);
    QFETCH(bool, card);
    m_injector.scriptedResult = write >= 0 ? std::optional(InjectionResult(write)) : std::nullopt;
    m_injector.confirmable = !terminal;
    QList<PopupViewModel::ApplyOutcome> outcomes;
    m_vm->configureAndApply(capture(u"text"_qs), std::nullopt,
                            [&outcomes](PopupViewModel::ApplyOutcome outcome) { outcomes.append(outcome); });
    QCOMPARE(m_streamer->streams.size(), 1);  // the tab the card opens on
    QCOMPARE(stream().request.prompt, RewriteClient::rewritePrompt(u"text"_qs, u"improve"_qs, std::nullopt, std::nullopt));
    if (terminal) {
        // Decided before anything could be written: the card streams as ever.
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(int(outcomes[0]), int(PopupViewModel::ApplyOutcome::needsCard));
        QVERIFY(m_vm->isStreaming());
    }
    if (!answer.isEmpty()) {
        stream().deliver(answer);
    }
    QVERIFY(m_injector.calls.isEmpty());  // never before the answer is complete
    if (failure == u"rate limit") {
        stream().finish(RewriteError(RewriteError::rateLimit, u"OpenAI"_qs));
    } else if (failure == u"cut off") {
        stream().finish(RewriteError(RewriteError::apiError, u"The answer was cut off."_qs));
    } else {
        stream().finish();
    }
    QVERIFY(m_injector.calls.isEmpty());  // the write, and then its outcome, come on later turns
    QTRY_COMPARE(outcomes.size(), 1);
    QTest::qWait(10);

    QCOMPARE(m_injector.calls.size(), write >= 0 ? 1 : 0);
    if (write >= 0) {
        QCOMPARE(m_injector.calls[0].text, answer);
    }
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(int(outcomes[0]), int(card ? PopupViewModel::ApplyOutcome::needsCard : PopupViewModel::ApplyOutcome::applied));
    QVERIFY(!m_vm->isApplying());
    // Applied: the session is over. The card: it shows where things stand, Accept's way.
    QCOMPARE(m_closes, card ? 0 : 1);
    QCOMPARE(m_vm->isError(), !failure.isEmpty() || write == int(InjectionResult::failed));
    QCOMPARE(m_vm->isTierC(), write == int(InjectionResult::unconfirmed));
    QCOMPARE(m_vm->isPasteSentUnconfirmable(), write == int(InjectionResult::pasteSentUnconfirmable));
}

void TestPopupViewModel::applyIsSupersededByTheCard()
{
    // A rewrite key pressed while an apply streams: that session's answer is never written.
    m_injector.scriptedResult = InjectionResult::success;
    int outcomes = 0;
    m_vm->configureAndApply(capture(u"first"_qs), std::nullopt, [&outcomes](PopupViewModel::ApplyOutcome) { ++outcomes; });
    FakeStream& first = stream();
    m_vm->configure(capture(u"second"_qs));
    QVERIFY(!m_vm->isApplying());
    first.deliver(u"First."_qs);
    first.finish();
    stream().deliver(u"Second."_qs);
    stream().finish();
    QTest::qWait(10);
    QVERIFY(m_injector.calls.isEmpty());
    QCOMPARE(outcomes, 0);

    // Closed while streaming: nothing written either.
    m_vm->configureAndApply(capture(u"third"_qs), std::nullopt, [&outcomes](PopupViewModel::ApplyOutcome) { ++outcomes; });
    m_vm->close();
    stream().deliver(u"Third."_qs);
    stream().finish();
    QTest::qWait(10);
    QVERIFY(m_injector.calls.isEmpty());
    QCOMPARE(outcomes, 0);

    // Complete, but the rewrite key came before the write's turn: nothing written either.
    m_vm->configureAndApply(capture(u"fourth"_qs), std::nullopt, [&outcomes](PopupViewModel::ApplyOutcome) { ++outcomes; });
    stream().deliver(u"Fourth."_qs);
    stream().finish();
    m_vm->configure(capture(u"fifth"_qs));
    QTest::qWait(10);
    QVERIFY(m_injector.calls.isEmpty());
    QCOMPARE(outcomes, 0);
}

#include "tst_popupviewmodel.moc"
