#pragma once

// The longest stretch this thread's event loop spent without coming back to a 1 ms timer: what
// a window on that thread would show as a freeze. The figure is the longest gap between two
// ticks, less the timer's own interval. Beside it, the longest stretch by the thread's own CPU
// time: the part of a stall that is this thread's work, not the machine's other load.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

#include <time.h>

namespace morvex::bench {

class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 gap = m_tick.nsecsElapsed();
            if (gap > (kIntervalMs + 16) * 1'000'000LL)
                ++m_over16;
            m_longestNs = std::max(m_longestNs, gap);
            m_tick.restart();
            const qint64 cpu = threadCpuNs();
            m_longestBusyNs = std::max(m_longestBusyNs, cpu - m_cpuTick);
            m_cpuTick = cpu;
        });
    }

    void start()
    {
        m_longestNs = 0;
        m_over16 = 0;
        m_longestBusyNs = 0;
        m_cpuTick = threadCpuNs();
        m_tick.start();
        m_timer.start();
    }

    // Stops the probe; the longest stall in milliseconds since start().
    double stop()
    {
        m_longestNs = std::max(m_longestNs, m_tick.nsecsElapsed());
        m_longestBusyNs = std::max(m_longestBusyNs, threadCpuNs() - m_cpuTick);
        m_timer.stop();
        return std::max(0.0, double(m_longestNs) / 1e6 - kIntervalMs);
    }

    // The longest stretch of this thread's CPU time between two ticks, in milliseconds, of the
    // last start()-stop() span.
    double longestBusyMs() const { return double(m_longestBusyNs) / 1e6; }
    // How many times the loop stayed away longer than 16 ms (one frame) in that span.
    int stallsOver16() const { return m_over16; }

private:
    static constexpr int kIntervalMs = 1;
    QTimer m_timer;
    QElapsedTimer m_tick;
    qint64 m_longestNs = 0;
    int m_over16 = 0;
    qint64 m_longestBusyNs = 0;
    qint64 m_cpuTick = 0;

    static qint64 threadCpuNs()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};

} // namespace morvex::bench
