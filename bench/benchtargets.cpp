#include "benchtargets.h"

#include <map>

namespace halvane::bench {

namespace {

std::map<std::string, double> &targets()
{
    static std::map<std::string, double> map;
    return map;
}

} // namespace

double targetFor(const std::string &name)
{
    const auto it = targets().find(name);
    return it == targets().end() ? 0 : it->second;
}

TargetRegistration::TargetRegistration(const char *name, double ratio)
{
    targets()[name] = ratio;
}

} // namespace halvane::bench
