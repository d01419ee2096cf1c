// A 1,000-word rewrite of a 1,000-word selection delivered word by word, with the full diff
// recomputed on every update as the session does. Total CPU time against the straightforward
// table on every 25th update (scaled by 25), in the same run.

#include "BenchSupport.h"
#include "rewrite/DiffEngine.h"
#include "support/ReferenceDiff.h"

#include <QCoreApplication>

#include <cstdio>

using namespace lexiward;
using namespace lexiward::bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QRandomGenerator rng(7);
    const QString original = wordText(rng, 1000);
    const QStringList rewriteWords = replaceWords(rng, original, 0.2).split(u' ');

    QStringList updates;
    QString accumulated;
    for (const QString& word : rewriteWords) {
        accumulated += (accumulated.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        updates.append(accumulated);
    }

    double worst = 0;
    const double start = cpuMilliseconds();
    for (const QString& update : updates) {
        const double before = cpuMilliseconds();
        (void)DiffEngine::diffWords(original, update);
        worst = std::max(worst, cpuMilliseconds() - before);
    }
    const double engine = cpuMilliseconds() - start;

    constexpr int kStride = 25;
    const double tableStart = cpuMilliseconds();
    for (qsizetype k = kStride - 1; k < updates.size(); k += kStride) {
        (void)reference::diffWords(original, updates.at(k));
    }
    const double table = (cpuMilliseconds() - tableStart) * kStride;

    std::printf("updates: %lld\n", static_cast<long long>(updates.size()));
    std::printf("engine: %.0f ms CPU in all (worst update %.1f ms)\n", engine, worst);
    std::printf("table:  %.0f ms CPU in all (estimated from every %dth update)\n", table, kStride);
    std::printf("speed-up: %.0fx; target <= 1,000 ms CPU: %s\n", table / engine, engine <= 1000 ? "met" : "MISSED");
    return 0;
}
