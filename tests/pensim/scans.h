// Simulated scans shared by the tests of one program, each made once.
#pragma once

#include "pensim/pensim.h"

#include <map>
#include <string>
#include <tuple>

inline const pensim::Scan &scanOf(const std::string &scenario, pensim::Style style, uint32_t seed = 3)
{
    static std::map<std::tuple<std::string, pensim::Style, uint32_t>, pensim::Scan> cache;
    const auto key = std::make_tuple(scenario, style, seed);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, pensim::simulate(pensim::scenario(scenario, style, seed))).first;
    return it->second;
}
