// The files that the code under test writes (logs, traces, dumps), as the
// tests read them: a whole file as text, and how often a line or word stands
// in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace filetext {

// The bytes of the file; empty when it does not exist or cannot be read.
inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How often what stands in text, counting each place once and no two
// overlapping; 0 for an empty what.
inline int countOf(std::string_view text, std::string_view what)
{
    if (what.empty())
        return 0;
    int n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace filetext
