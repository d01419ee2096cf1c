// A 5,000-word rewrite of a 5,000-word selection streamed at 2,000 words a second through the
// session model and the card view (offscreen), updates coalesced to one per displayed frame (fewer
// when one update costs a large part of a frame).
// Reports the GUI thread's CPU time for the whole stream and how long after the stream's end the
// card shows the final diff; beside it, the CPU time of diffing and laying out every update,
// estimated from every 50th update in the same run.

#include "BenchSupport.h"
#include "popup/DiffTextView.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "rewrite/DiffEngine.h"
#include "rewrite/RewriteClient.h"
#include "selection/TextInjector.h"
#include "support/FakeTextInjector.h"
#include "platform/fake/FakePasteboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace lexiward;
using namespace lexiward::bench;

namespace {

constexpr int kWords = 5000;
constexpr double kWordsPerSecond = 2000;
constexpr std::chrono::milliseconds kFrame{16};

double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct Settings final : RewriteSettingsSource {
    [[nodiscard]] RewriteSettings rewriteSettings() const override
    {
        return {LLMProvider::groq, QStringLiteral("gsk_bench"), QStringLiteral("llama-3.3-70b-versatile"), std::nullopt};
    }
};

/** Delivers the prepared updates at a fixed rate from a 1 ms timer, as a fast provider would. */
class PacedStream final : public AsyncTask {
public:
    PacedStream(const QStringList& updates, UpdateHandler onUpdate, StreamCompletion onFinished)
        : m_updates(updates), m_onUpdate(std::move(onUpdate)), m_onFinished(std::move(onFinished))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start(1);
    }
    void cancel() override { m_timer.stop(); }
    [[nodiscard]] qint64 endedAtNs() const { return m_endedAtNs; }
    [[nodiscard]] double endedAtCpuMs() const { return m_endedAtCpuMs; }

private:
    void tick()
    {
        const qsizetype due = std::min<qsizetype>(m_updates.size(),
                                                  qsizetype(double(m_clock.nsecsElapsed()) / 1e9 * kWordsPerSecond) + 1);
        while (m_next < due) {
            m_onUpdate(m_updates.at(m_next++));  // one callback per piece, as the transport makes them
        }
        if (m_next == m_updates.size()) {
            m_timer.stop();
            m_endedAtNs = m_clock.nsecsElapsed();
            m_endedAtCpuMs = threadCpuMilliseconds();
            m_onFinished(std::nullopt);
        }
    }

    QStringList m_updates;
    UpdateHandler m_onUpdate;
    StreamCompletion m_onFinished;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qsizetype m_next = 0;
    qint64 m_endedAtNs = 0;
    double m_endedAtCpuMs = 0;
};

class PacedStreamer final : public ProviderStreamer {
public:
    explicit PacedStreamer(QStringList updates) : m_updates(std::move(updates)) {}
    TaskHandle stream(const ProviderRequest&, UpdateHandler onUpdate, StreamCompletion onFinished) override
    {
        auto task = std::make_shared<PacedStream>(m_updates, std::move(onUpdate), std::move(onFinished));
        last = task;
        return task;
    }
    std::shared_ptr<PacedStream> last;

private:
    QStringList m_updates;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QRandomGenerator rng(11);
    const QString original = wordText(rng, kWords);
    const QStringList rewriteWords = replaceWords(rng, original, 0.2).split(u' ');
    QStringList updates;
    QString accumulated;
    for (const QString& word : rewriteWords) {
        accumulated += (accumulated.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        updates.append(accumulated);
    }

    Settings settings;
    auto streamer = std::make_shared<PacedStreamer>(updates);
    RewriteClient client(settings, streamer);
    FakeTextInjector injector;
    FakePasteboard pasteboard;
    PopupViewModel model(client, injector, pasteboard);
    model.setUpdateInterval(kFrame);
    PopupCardView card(model);
    card.show();
    QCoreApplication::processEvents();

    // Coalesced, through the real event loop.
    qint64 shownAtNs = 0;
    QElapsedTimer wall;
    const double cpuStart = threadCpuMilliseconds();
    wall.start();
    model.configure(CapturedText{original, CaptureMethod::accessibility, {}, {}, {}});
    const qint64 startedAtNs = wall.nsecsElapsed();
    // Sleep in the event loop until the stream ends: a polling loop would bill its own spinning
    // to the GUI thread.
    QEventLoop untilDone;
    QObject::connect(&model, &PopupViewModel::isStreamingChanged, &untilDone, [&] {
        if (!model.isStreaming()) {
            untilDone.quit();
        }
    });
    if (model.isStreaming()) {
        untilDone.exec();
    }
    QCoreApplication::processEvents();  // the paint of the last state
    shownAtNs = wall.nsecsElapsed();
    const double cpuEnd = threadCpuMilliseconds();
    const double coalesced = cpuEnd - cpuStart;
    // The wall time depends on what else the machine runs; the CPU time of the last step does not.
    const double endToShownCpu = cpuEnd - streamer->last->endedAtCpuMs();
    const double endToShown = double(shownAtNs - startedAtNs - streamer->last->endedAtNs()) / 1e6;
    const bool exact = model.diffTokens() == DiffEngine::diffWords(original, updates.last()) &&
                       card.diffView()->plainText().size() > 0;

    if (qEnvironmentVariableIsSet("LEXIWARD_BENCH_COALESCED_ONLY")) {  // for profiling the coalesced path alone
        std::printf("coalesced: %.0f ms GUI-thread CPU, final diff %.1f ms after the end (%.1f ms CPU)\n", coalesced,
                    endToShown, endToShownCpu);
        return exact ? 0 : 1;
    }
    // Every update diffed and laid out, as before: every 50th, scaled.
    constexpr int kStride = 50;
    PopupViewModel plain(client, injector, pasteboard);
    PopupCardView plainCard(plain);
    plainCard.show();
    QCoreApplication::processEvents();
    double sampledDiff = 0;
    double sampledLayout = 0;
    for (qsizetype k = kStride - 1; k < updates.size(); k += kStride) {
        const double before = threadCpuMilliseconds();
        const DiffTokens tokens = DiffEngine::diffWords(original, updates.at(k));
        const double diffed = threadCpuMilliseconds();
        plainCard.diffView()->setTokens(tokens);
        (void)plainCard.diffView()->heightForWidth(plainCard.diffView()->width());
        sampledDiff += diffed - before;
        sampledLayout += threadCpuMilliseconds() - diffed;
    }
    const double everyUpdate = (sampledDiff + sampledLayout) * kStride;

    std::printf("stream: %lld updates at %.0f words/s over %.2f s\n", static_cast<long long>(updates.size()),
                kWordsPerSecond, double(streamer->last->endedAtNs()) / 1e9);
    std::printf("coalesced (one diff per %lld ms frame): %.0f ms GUI-thread CPU; target <= 1,000 ms: %s\n",
                static_cast<long long>(kFrame.count()), coalesced, coalesced <= 1000 ? "met" : "MISSED");
    std::printf("final diff shown %.1f ms after the stream's end, %.1f ms of it GUI-thread CPU (a frame is %lld ms): %s; "
                "final state exact: %s\n",
                endToShown, endToShownCpu, static_cast<long long>(kFrame.count()),
                endToShown <= double(kFrame.count()) ? "met" : endToShownCpu <= double(kFrame.count()) ? "met in CPU time, not in wall time" : "MISSED",
                exact ? "yes" : "NO");
    std::printf("every update diffed and laid out: %.0f ms GUI-thread CPU (estimated from every %dth update), %.0fx\n",
                everyUpdate, kStride, everyUpdate / std::max(1.0, coalesced));
    std::printf("  of which diffing %.0f ms, laying out %.0f ms\n", sampledDiff * kStride, sampledLayout * kStride);
    return exact ? 0 : 1;
}
