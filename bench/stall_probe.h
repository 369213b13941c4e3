#pragma once

// The longest stretch this thread's event loop spent without coming back to a 1 ms timer: what
// a window on that thread would show as a freeze. The figure is the longest gap between two
// ticks, less the timer's own interval.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace morvex::bench {

class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longestNs = std::max(m_longestNs, m_tick.nsecsElapsed());
            m_tick.restart();
        });
    }

    void start()
    {
        m_longestNs = 0;
        m_tick.start();
        m_timer.start();
    }

    // Stops the probe; the longest stall in milliseconds since start().
    double stop()
    {
        m_longestNs = std::max(m_longestNs, m_tick.nsecsElapsed());
        m_timer.stop();
        return std::max(0.0, double(m_longestNs) / 1e6 - kIntervalMs);
    }

private:
    static constexpr int kIntervalMs = 1;
    QTimer m_timer;
    QElapsedTimer m_tick;
    qint64 m_longestNs = 0;
};

} // namespace morvex::bench
