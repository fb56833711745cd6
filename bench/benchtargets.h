#pragma once

#include <string>

namespace halvane::bench {

// Target ratio to the floor for a benchmark, 0 when it has none.
double targetFor(const std::string &name);
// A target in words, for a benchmark measured by its counters rather than beside a floor.
std::string targetTextFor(const std::string &name);

// Target ratios of the latency percentiles to the floor's, 0 where there is none.
struct PercentileTargets
{
    double p50 = 0;
    double p99 = 0;
};
PercentileTargets percentileTargetsFor(const std::string &name);

struct TargetRegistration
{
    TargetRegistration(const char *name, double ratio);
    TargetRegistration(const char *name, const char *text);
    TargetRegistration(const char *name, PercentileTargets percentiles);
};

} // namespace halvane::bench

#define HALVANE_BENCH_CONCAT2(a, b) a##b
#define HALVANE_BENCH_CONCAT(a, b) HALVANE_BENCH_CONCAT2(a, b)
#define HALVANE_BENCH_TARGET(name, ratio)                                                          \
    static const halvane::bench::TargetRegistration HALVANE_BENCH_CONCAT(kTarget, __LINE__)(name, ratio)
#define HALVANE_BENCH_TARGET_PERCENTILES(name, p50, p99)                                           \
    static const halvane::bench::TargetRegistration HALVANE_BENCH_CONCAT(kTarget, __LINE__)(       \
        name, halvane::bench::PercentileTargets{p50, p99})
#define HALVANE_BENCH_TARGET_TEXT(name, text)                                                      \
    static const halvane::bench::TargetRegistration HALVANE_BENCH_CONCAT(kTarget, __LINE__)(name, text)
