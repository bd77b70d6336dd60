// Simulated scans shared by the tests of one program, each made once.
#pragma once

#include "casename.h"
#include "pensim/pensim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

inline const pensim::Scan &scanOf(const std::string &scenario, pensim::Style style, uint32_t seed = 3)
{
    static std::map<std::tuple<std::string, pensim::Style, uint32_t>, pensim::Scan> cache;
    const auto key = std::make_tuple(scenario, style, seed);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, pensim::simulate(pensim::scenario(scenario, style, seed))).first;
    return it->second;
}

// A scenario in a style, as the parameter of a test.
struct ScanCase {
    const char *scenario;
    pensim::Style style;
};

inline void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.scenario << " in " << pensim::styleInfo(c.style).name;
}

// The test name: letters, digits and underscores.
inline std::string caseName(const testing::TestParamInfo<ScanCase> &info)
{
    return casename::identifier(std::string(pensim::styleInfo(info.param.style).name) + "_" + info.param.scenario);
}

// Every scenario's name, as the parameters of a test.
inline std::vector<std::string> scenarioNames()
{
    std::vector<std::string> names;
    for (const pensim::ScenarioInfo &info : pensim::scenarios())
        names.push_back(info.name);
    return names;
}

// Every condition's name, as the parameters of a test.
inline std::vector<std::string> conditionNames()
{
    std::vector<std::string> names;
    for (const pensim::ConditionInfo &info : pensim::conditions())
        names.push_back(info.name);
    return names;
}
