#pragma once

// Timings of one measured step over many runs, as the benchmarks report them.

#include <QElapsedTimer>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace morvex::bench {

inline double elapsedMs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

struct Samples {
    std::vector<double> ms;

    void add(double v) { ms.push_back(v); }
    // The value at quantile q (0..1) by nearest rank; 0 without samples.
    double at(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(q * double(s.size() - 1) + 0.5))];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    // p50, p95 and max with the count under countKey ("median_ms" in place of "p50_ms" where a
    // report has always said so).
    QJsonObject json(const char *countKey = "runs", const char *medianKey = "p50_ms") const
    {
        return QJsonObject {{medianKey, at(0.5)},
                            {"p95_ms", at(0.95)},
                            {"max_ms", max()},
                            {countKey, int(ms.size())}};
    }
};

} // namespace morvex::bench
