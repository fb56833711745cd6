// Runs every registered benchmark and prints each result beside its floor.
// A benchmark named "X" has its floor named "X_floor", measured in the same run;
// a target ratio is registered with HALVANE_BENCH_TARGET("X", ratio). Where both report the
// latency percentiles p50_us and p99_us, their ratios follow, with their own targets
// (HALVANE_BENCH_TARGET_PERCENTILES) when registered; a benchmark without a floor shows its
// target in words (HALVANE_BENCH_TARGET_TEXT) beside its rate and p99 counters. A row with a
// ratio target ends in "ok" or "MISSED". Run with repetitions (scripts/bench interleaves them at
// random), each figure is the median over a benchmark's repetitions, so a benchmark and its floor
// are compared over the same stretch of the machine's time rather than a few seconds apart.
#include "benchtargets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Figure
{
    double nsPerIteration = 0;
    double itemsPerSecond = 0;
    double bytesPerSecond = 0;
    double requestsPerSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
};

// The median of one field over a benchmark's repetitions.
double median(const std::vector<Figure> &runs, double Figure::*field)
{
    std::vector<double> values;
    for (const Figure &run : runs)
        values.push_back(run.*field);
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Figure medianFigure(const std::vector<Figure> &runs)
{
    Figure figure;
    for (double Figure::*field : {&Figure::nsPerIteration, &Figure::itemsPerSecond, &Figure::bytesPerSecond,
                                  &Figure::requestsPerSecond, &Figure::p50Us, &Figure::p99Us})
        figure.*field = median(runs, field);
    return figure;
}

double counter(const benchmark::UserCounters &counters, const char *name)
{
    const auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second.value;
}

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                failed = true;
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Figure figure;
            // Reported in the benchmark's own unit; the table is in nanoseconds.
            figure.nsPerIteration = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figure.itemsPerSecond = counter(run.counters, "items_per_second");
            figure.bytesPerSecond = counter(run.counters, "bytes_per_second");
            figure.requestsPerSecond = counter(run.counters, "requests_per_second");
            figure.p50Us = counter(run.counters, "p50_us");
            figure.p99Us = counter(run.counters, "p99_us");
            // Without the run's settings ("/manual_time", "/iterations:N"), so a benchmark
            // meets its floor whatever either was run with.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            runsByName[name].push_back(figure);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // By name, so the table's order stays the same however the repetitions were interleaved.
    std::map<std::string, std::vector<Figure>> runsByName;
    bool failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::map<std::string, Figure> figures;
    for (const auto &[name, runs] : reporter.runsByName)
        figures[name] = medianFigure(runs);

    std::printf("\n%-48s %14s %14s %8s %8s %10s %10s\n", "benchmark", "ns/op", "floor ns/op", "ratio", "target",
                "p50 ratio", "p99 ratio");
    for (const auto &[name, figure] : figures) {
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "_floor") == 0)
            continue;
        const auto floor = figures.find(name + "_floor");
        const double target = halvane::bench::targetFor(name);
        char targetText[32] = "-";
        if (target > 0)
            std::snprintf(targetText, sizeof targetText, "<= %.2f", target);
        if (floor != figures.end() && floor->second.nsPerIteration > 0) {
            const double ratio = figure.nsPerIteration / floor->second.nsPerIteration;
            bool met = target <= 0 || ratio <= target;
            std::printf("%-48s %14.1f %14.1f %8.2f %8s", name.c_str(), figure.nsPerIteration,
                        floor->second.nsPerIteration, ratio, targetText);
            const halvane::bench::PercentileTargets percentiles = halvane::bench::percentileTargetsFor(name);
            if (figure.p50Us > 0 && floor->second.p50Us > 0 && figure.p99Us > 0 && floor->second.p99Us > 0) {
                const double p50 = figure.p50Us / floor->second.p50Us;
                const double p99 = figure.p99Us / floor->second.p99Us;
                std::printf(" %10.2f %10.2f", p50, p99);
                if (percentiles.p50 > 0 || percentiles.p99 > 0) {
                    std::printf("  (p50 <= %.2f, p99 <= %.2f)", percentiles.p50, percentiles.p99);
                    met = met && (percentiles.p50 <= 0 || p50 <= percentiles.p50)
                          && (percentiles.p99 <= 0 || p99 <= percentiles.p99);
                }
            }
            if (target > 0 || percentiles.p50 > 0 || percentiles.p99 > 0)
                std::printf("  %s", met ? "ok" : "MISSED");
            std::printf("\n");
        } else {
            std::printf("%-48s %14.1f %14s %8s %8s", name.c_str(), figure.nsPerIteration, "-", "-", "-");
            if (figure.itemsPerSecond > 0)
                std::printf("  %.0f items/s", figure.itemsPerSecond);
            if (figure.requestsPerSecond > 0)
                std::printf("  %.0f requests/s", figure.requestsPerSecond);
            if (figure.p99Us > 0)
                std::printf("  p99 %.2f ms", figure.p99Us / 1000);
            const std::string words = halvane::bench::targetTextFor(name);
            if (!words.empty())
                std::printf("  (target: %s)", words.c_str());
            std::printf("\n");
        }
    }
    return reporter.failed ? 1 : 0;
}
