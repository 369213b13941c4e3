#pragma once

// A benchmark's named figures: printed as they come (with the goal and "met" or "MISSED" where
// one is set) and kept for the JSON file; met stays true while every goal holds. The machine's
// load is printed beside them, so that a figure from a busy machine reads as one.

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
            std::printf("%-34s %10.1f %10.0f %s\n", name, value, *goal, ok ? "met" : "MISSED");
        else
            std::printf("%-34s %10.1f\n", name, value);
        std::fflush(stdout);
    }

    // The load averages over 1, 5 and 15 minutes, as uptime prints them, under "load_<when>" in
    // the JSON file. Call it at the start and at the end of the run.
    void load(const char *when)
    {
        double avg[3] = {-1, -1, -1};
        if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf %lf %lf", &avg[0], &avg[1], &avg[2]) != 3)
                avg[0] = avg[1] = avg[2] = -1;
            std::fclose(f);
        }
        std::printf("load average (%s): %.2f, %.2f, %.2f\n", when, avg[0], avg[1], avg[2]);
        std::fflush(stdout);
        json.insert(QLatin1String("load_") + QLatin1String(when), avg[0]);
    }

    // The closing line: whether every goal printed above was met.
    void verdict()
    {
        load("end");
        std::printf("goals: %s\n", met ? "all met" : "MISSED");
        std::fflush(stdout);
    }
};
