// The units of a video-class camera as its USB descriptors list them, and
// descriptors that are cut short or malformed.
#include "camera/uvcdescriptors.h"

#include "sim/simcamerapen.h"
#include "uvctestbed.h"

#include <gtest/gtest.h>

namespace {

using pal::camera::ParseVideoControlUnits;
using pal::camera::UvcUnit;
using Kind = UvcUnit::Kind;

std::vector<std::pair<Kind, int>> Ids(const std::vector<UvcUnit> &units)
{
    std::vector<std::pair<Kind, int>> out;
    for (const UvcUnit &u : units)
        out.emplace_back(u.kind, u.id);
    return out;
}

TEST(UvcDescriptors, UnitsOfTheVideoControlInterfaceInOrder)
{
    uvctest::CameraSpec spec;
    spec.otherExtensionUnit = true;
    const auto units = ParseVideoControlUnits(uvctest::Descriptors(spec));
    EXPECT_EQ(Ids(units), (std::vector<std::pair<Kind, int>>{{Kind::CameraTerminal, 1},
                                                             {Kind::Processing, 2},
                                                             {Kind::Extension, 6},
                                                             {Kind::Extension, 4},
                                                             {Kind::OutputTerminal, 3}}));
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[3].guid, pal::camera::kPenPropertySet) << "the GUID comes in USB byte order";
    EXPECT_FALSE(units[2].guid == pal::camera::kPenPropertySet);
    for (const UvcUnit &u : units)
        EXPECT_EQ(u.interfaceNumber, 0);
}

TEST(UvcDescriptors, CutOrBrokenDescriptorsEndTheWalk)
{
    const uvctest::Bytes whole = uvctest::Descriptors({});
    const size_t all = ParseVideoControlUnits(whole).size();
    ASSERT_EQ(all, 4u);
    // Every shorter prefix gives a prefix of the units and reads nothing beyond.
    size_t last = 0;
    for (size_t n = 0; n <= whole.size(); ++n) {
        const uvctest::Bytes cut(whole.begin(), whole.begin() + long(n));
        const size_t found = ParseVideoControlUnits(cut).size();
        EXPECT_GE(found, last) << n;
        EXPECT_LE(found, all) << n;
        last = found;
    }
    struct Case {
        const char *name;
        size_t at; // offset of a descriptor's length byte to change (from the extension unit)
        uint8_t value;
        size_t units; // found at least (those before the broken one)
    };
    // The extension unit starts at 18 + 9 + 8 + 9 + 13 + 18 + 13 = 88.
    constexpr size_t kUnit = 88;
    ASSERT_EQ(whole[kUnit + 2], 0x06);
    const std::vector<Case> cases = {
        {"length zero", kUnit, 0, 2},
        {"length one", kUnit, 1, 2},
        {"longer than what is left", kUnit, 255, 2},
        {"too short for its GUID", kUnit, 19, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uvctest::Bytes bytes = whole;
        bytes[c.at] = c.value;
        const auto units = ParseVideoControlUnits(bytes);
        EXPECT_GE(units.size(), c.units);
        for (const UvcUnit &u : units)
            EXPECT_NE(u.kind, Kind::Extension) << "the pen's unit is not made up of a broken descriptor";
    }
    EXPECT_TRUE(ParseVideoControlUnits({}).empty());
}

TEST(UvcDescriptors, UnitsOutsideAVideoControlInterfaceDoNotCount)
{
    uvctest::Bytes bytes = uvctest::Descriptors({});
    // The VideoControl interface (at 18 + 9 + 8) made an audio control interface.
    ASSERT_EQ(bytes[35 + 1], 4);
    bytes[35 + 5] = 0x01;
    EXPECT_TRUE(ParseVideoControlUnits(bytes).empty());
}

} // namespace
