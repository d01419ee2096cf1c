#include "BenchSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

void* allocate(std::size_t size)
{
    // A header in front of each block remembers its size for the matching delete.
    constexpr std::size_t header = alignof(std::max_align_t);
    auto* raw = static_cast<unsigned char*>(std::malloc(size + header));
    if (!raw) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(raw) = size;
    const std::size_t now = g_inUse.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return raw + header;
}

void release(void* p) noexcept
{
    if (!p) {
        return;
    }
    constexpr std::size_t header = alignof(std::max_align_t);
    auto* raw = static_cast<unsigned char*>(p) - header;
    g_inUse.fetch_sub(*reinterpret_cast<std::size_t*>(raw));
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace lexiward::bench {

std::size_t heapInUse() { return g_inUse.load(); }
std::size_t heapPeak() { return g_peak.load(); }
void resetPeak() { g_peak.store(g_inUse.load()); }

Measurement measure(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    std::size_t peak = 0;
    for (int r = 0; r < runs; ++r) {
        const std::size_t base = heapInUse();
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        peak = std::max(peak, heapPeak() - base);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], double(peak) / (1024.0 * 1024.0)};
}

double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

namespace {

QString vocabularyWord(QRandomGenerator& rng)
{
    // Zipf-like: short common words often, a long tail of rarer ones.
    static const QStringList common{u"the"_qs, u"and"_qs, u"to"_qs, u"of"_qs, u"a"_qs, u"in"_qs, u"is"_qs,
                                    u"that"_qs, u"for"_qs, u"it"_qs, u"we"_qs, u"on"_qs, u"with"_qs, u"this"_qs};
    if (rng.bounded(3) == 0) {
        return common.at(rng.bounded(int(common.size())));
    }
    const int id = rng.bounded(3000);
    QString word;
    for (int k = id; k > 0 || word.isEmpty(); k /= 7) {
        word += QChar(char16_t(u'a' + (k * 5 + int(word.size())) % 26));
    }
    return rng.bounded(12) == 0 ? word + u',' : word;
}

}  // namespace

QString wordText(QRandomGenerator& rng, int words)
{
    QStringList parts;
    for (int k = 0; k < words; ++k) {
        parts.append(vocabularyWord(rng));
    }
    return parts.join(u' ');
}

QString replaceWords(QRandomGenerator& rng, const QString& text, double fraction)
{
    QStringList parts = text.split(u' ');
    for (QString& word : parts) {
        if (rng.generateDouble() < fraction) {
            word = vocabularyWord(rng) + u'x';
        }
    }
    return parts.join(u' ');
}

}  // namespace lexiward::bench
