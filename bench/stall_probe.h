#pragma once

// The frame-rate probe every benchmark of the UI thread uses: the longest stretch this thread's
// event loop spent without coming back to a 1 ms timer, which a window on that thread would show
// as a freeze (the longest gap between two ticks, less the timer's own interval). Beside it, the
// thread's own CPU time for that same stretch and for the whole span: a stall with little CPU
// time of its own is the machine's other load, one with a full stretch of it is this thread's
// work. report() prints them all as figures with the frame goal.

#include "bench_figures.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <time.h>

namespace morvex::bench {

// One frame at 60 Hz: the longest the UI thread may stay away from its loop.
inline constexpr double kFrameGoalMs = 16;

class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        m_longestNs = 0;
        m_stallCpuNs = 0;
        m_over16 = 0;
        m_longestBusyNs = 0;
        m_cpuStart = m_cpuTick = threadCpuNs();
        m_span.start();
        m_tick.start();
        m_timer.start();
    }

    // Stops the probe; the longest stall in milliseconds since start().
    double stop()
    {
        if (m_timer.isActive()) {
            tick();
            m_timer.stop();
            m_spanNs = m_span.nsecsElapsed();
            m_spanCpuNs = threadCpuNs() - m_cpuStart;
        }
        return stallMs();
    }

    // Of the last start()-stop() span:
    // the longest stall in milliseconds;
    double stallMs() const { return std::max(0.0, double(m_longestNs) / 1e6 - kIntervalMs); }
    // this thread's CPU time within that same stall;
    double stallCpuMs() const { return double(m_stallCpuNs) / 1e6; }
    // the longest stretch of this thread's CPU time between two ticks;
    double longestBusyMs() const { return double(m_longestBusyNs) / 1e6; }
    // this thread's CPU time over the whole span, and the span's length;
    double spanCpuMs() const { return double(m_spanCpuNs) / 1e6; }
    double spanMs() const { return double(m_spanNs) / 1e6; }
    // how many times the loop stayed away longer than 16 ms (one frame).
    int stallsOver16() const { return m_over16; }

    // Stops the probe and prints its figures under the phase's name: the longest stall against
    // the goal, and beside it the CPU time of the same stall, the longest busy stretch, the CPU
    // time of the whole span and the stalls over a frame.
    void report(BenchFigures &out, const char *phase, std::optional<double> goal = kFrameGoalMs)
    {
        stop();
        const auto name = [phase](const char *what) { return QByteArray(phase) + what; };
        out.add(name("_max_stall_ms").constData(), stallMs(), goal);
        if (goal && stallMs() > *goal && stallCpuMs() <= *goal)
            std::printf("  (%s: %.1f ms of that stall was this thread's own CPU time; the rest "
                        "is the machine's other load)\n",
                        phase, stallCpuMs());
        out.add(name("_stall_cpu_ms").constData(), stallCpuMs());
        out.add(name("_max_busy_ms").constData(), longestBusyMs());
        out.add(name("_span_cpu_ms").constData(), spanCpuMs());
        out.add(name("_span_ms").constData(), spanMs());
        out.add(name("_stalls_over_16ms").constData(), stallsOver16());
    }

private:
    void tick()
    {
        const qint64 gap = m_tick.nsecsElapsed();
        m_tick.restart();
        const qint64 cpu = threadCpuNs();
        const qint64 busy = cpu - m_cpuTick;
        m_cpuTick = cpu;
        if (gap > qint64((kIntervalMs + kFrameGoalMs) * 1e6)) {
            ++m_over16;
            if (traceStalls()) {
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "stall %.1f ms (cpu %.1f ms) ending at %ld.%06ld\n",
                             double(gap) / 1e6 - kIntervalMs, double(busy) / 1e6, long(now.tv_sec),
                             long(now.tv_nsec / 1000));
            }
        }
        if (gap > m_longestNs) {
            m_longestNs = gap;
            m_stallCpuNs = busy;
        }
        m_longestBusyNs = std::max(m_longestBusyNs, busy);
    }

    // MORVEX_STALL_TRACE=1 prints each stall over a frame with the monotonic time it ended at,
    // to line it up with a profiler's samples (perf record -k CLOCK_MONOTONIC).
    static bool traceStalls()
    {
        static const bool on = qEnvironmentVariableIntValue("MORVEX_STALL_TRACE") != 0;
        return on;
    }

    static constexpr int kIntervalMs = 1;
    QTimer m_timer;
    QElapsedTimer m_tick;
    QElapsedTimer m_span;
    qint64 m_longestNs = 0;
    qint64 m_stallCpuNs = 0;
    int m_over16 = 0;
    qint64 m_longestBusyNs = 0;
    qint64 m_cpuTick = 0;
    qint64 m_cpuStart = 0;
    qint64 m_spanNs = 0;
    qint64 m_spanCpuNs = 0;

public:
    static qint64 threadCpuNs()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};

} // namespace morvex::bench
