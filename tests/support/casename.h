// Names of the cases of a parameterised test, as the last argument of
// INSTANTIATE_TEST_SUITE_P. Without one a case is named by its index, and its
// CTest name by the bytes of its value (pointers among them, different in
// every build). With one, a case keeps its name from build to build and runs
// by that name alone: `ctest -R Causes/ExitStatus` or
// `--gtest_filter='Causes/ExitStatus.*/NoScanFile'`.
//
//     INSTANTIATE_TEST_SUITE_P(Causes, ExitStatus, ::testing::ValuesIn(kFailing), casename::byName);
//     INSTANTIATE_TEST_SUITE_P(Orders, Unplug, ::testing::Values(Removal::NoticeFirst, ...),
//                              casename::by([](Removal r) { return removalName(r); }));
//
// A name holds letters, digits and underscores only, and is unique in its
// suite: GoogleTest checks both when the program starts and ends it, naming
// the case, so a table with two rows of one name never runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace casename {

// The text with every character other than an ASCII letter or digit turned
// into an underscore: "print-around seed 1" -> "print_around_seed_1".
inline std::string identifier(std::string_view text)
{
    std::string name(text);
    for (char &c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit)
            c = '_';
    }
    return name;
}

// The printer of a table whose rows carry their name in a field `name`, or
// whose values are names themselves (strings).
struct ByName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        if constexpr (requires { info.param.name; })
            return identifier(info.param.name);
        else
            return identifier(info.param);
    }
};
inline constexpr ByName byName{};

// The printer that names a case by what name(value) says of it.
template <class Name> auto by(Name name)
{
    return [name](const auto &info) { return identifier(name(info.param)); };
}

} // namespace casename
