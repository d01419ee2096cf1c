#pragma once

// Shared helpers of the benchmarks: heap accounting, timing and text generation.

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>

namespace lexiward::bench {

/** Heap bytes in use now, and the peak since the last resetPeak(). Counted by operator new. */
std::size_t heapInUse();
std::size_t heapPeak();
void resetPeak();

struct Measurement {
    double milliseconds = 0;  // median wall time of the runs
    double peakMiB = 0;       // extra heap at the peak of one run
};

/** Runs `work` `runs` times; median time, and the heap peak above the starting level. */
Measurement measure(int runs, const std::function<void()>& work);

/** Process CPU time (user + system) in milliseconds. */
double cpuMilliseconds();

/** `words` words from a fixed vocabulary of about 3,000, separated by single spaces. */
QString wordText(QRandomGenerator& rng, int words);

/** The same text with about `fraction` of its words replaced by other words. */
QString replaceWords(QRandomGenerator& rng, const QString& text, double fraction);

}  // namespace lexiward::bench
