#include "benchtargets.h"

#include <map>

namespace halvane::bench {

namespace {

std::map<std::string, double> &targets()
{
    static std::map<std::string, double> map;
    return map;
}

std::map<std::string, std::string> &targetTexts()
{
    static std::map<std::string, std::string> map;
    return map;
}

std::map<std::string, PercentileTargets> &percentileTargets()
{
    static std::map<std::string, PercentileTargets> map;
    return map;
}

} // namespace

PercentileTargets percentileTargetsFor(const std::string &name)
{
    const auto it = percentileTargets().find(name);
    return it == percentileTargets().end() ? PercentileTargets() : it->second;
}

std::string targetTextFor(const std::string &name)
{
    const auto it = targetTexts().find(name);
    return it == targetTexts().end() ? std::string() : it->second;
}

double targetFor(const std::string &name)
{
    const auto it = targets().find(name);
    return it == targets().end() ? 0 : it->second;
}

TargetRegistration::TargetRegistration(const char *name, double ratio)
{
    targets()[name] = ratio;
}

TargetRegistration::TargetRegistration(const char *name, const char *text)
{
    targetTexts()[name] = text;
}

TargetRegistration::TargetRegistration(const char *name, PercentileTargets percentiles)
{
    percentileTargets()[name] = percentiles;
}

} // namespace halvane::bench
