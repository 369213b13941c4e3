#pragma once

// A benchmark's named figures: printed as they come (with the goal and "MISSED" where one is
// set) and kept for the JSON file; met stays true while every goal holds.

#include <QJsonObject>
#include <QLatin1String>

#include <cstdio>
#include <optional>

struct BenchFigures {
    QJsonObject json;
    bool met = true;

    void add(const char *name, double value, std::optional<double> goal = {})
    {
        json.insert(QLatin1String(name), value);
        const bool ok = !goal || value <= *goal;
        met = met && ok;
        if (goal)
            std::printf("%-34s %10.1f %10.0f %s\n", name, value, *goal, ok ? "" : "MISSED");
        else
            std::printf("%-34s %10.1f\n", name, value);
        std::fflush(stdout);
    }
};
