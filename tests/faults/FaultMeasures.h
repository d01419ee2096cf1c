#pragma once

// What a fault test bounds besides the outcome: the wall time and the peak memory from here on.

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

namespace lexiward {

class FaultMeasures {
public:
    FaultMeasures()
    {
        // Resets the process's peak resident size, so the peak read later is this fault's own.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly)) {
            reset.write("5");
        }
        m_startKiB = statusKiB("VmRSS:");
        m_clock.start();
    }
    [[nodiscard]] qint64 elapsedMs() const { return m_clock.elapsed(); }
    /** How far the resident size rose above where it was at the start (VmHWM: its peak since the reset). */
    [[nodiscard]] qint64 peakGrowthMiB() const
    {
        return std::max<qint64>(0, statusKiB("VmHWM:") - m_startKiB) / 1024;
    }

    static qint64 statusKiB(const QByteArray& field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            return 0;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field)) {
                return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return 0;
    }

private:
    qint64 m_startKiB = 0;
    QElapsedTimer m_clock;
};

}  // namespace lexiward
