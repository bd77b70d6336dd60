// The whole road of a scan under the pen simulator's conditions, for a fixed
// set of seeds chosen before any was run: every readable sweep of the basic
// conditions (steady, slow, fast, accelerating, backward, rotated) reads
// exactly in every pen geometry, and on every condition no code line that
// passed its check is another than the printed one; the same for a payment
// slip's IBAN read in IBAN mode. Each sweep runs through
// the built zalto-replay as a user's scan goes (pen library, code-line
// recognition, code-line check).
//
// kPending lists the sweeps that do not read yet, each with the loss it
// shows; while such a sweep does not read (or, for the misreads listed, while
// it misreads) it is skipped with that reason. Remove an entry when the fix
// lands; road_accuracy measures the whole matrix.
#include "road.h"

#include "casename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pensim::Style;

struct RoadCase {
    std::string condition;
    Style style;
    uint32_t seed;
    std::string font = {}; // an IBAN sweep: the IBAN in this font and size
    int sizePt = 0;
    std::vector<road::Variation> variations = {}; // of the print and the pen, on top of the condition
};

road::SweepId sweepOf(const RoadCase &c)
{
    return {c.condition, c.style, c.seed, c.font, double(c.sizePt), c.variations};
}

std::ostream &operator<<(std::ostream &os, const RoadCase &c)
{
    return os << road::describe(sweepOf(c));
}

std::string caseName(const testing::TestParamInfo<RoadCase> &info)
{
    std::string n = info.param.condition + "_" + pensim::styleInfo(info.param.style).name + "_seed" +
                    std::to_string(info.param.seed);
    if (!info.param.font.empty())
        n += "_" + info.param.font + std::to_string(info.param.sizePt) + "pt";
    for (const road::Variation &v : info.param.variations)
        n += "_" + v.name + "_" + std::to_string(int(v.value * 100));
    return casename::identifier(n);
}

struct Pending {
    const char *condition;
    Style style;
    uint32_t seed;
    const char *loss;
};

// Sweeps that do not read exactly yet, and sweeps that typed a wrong line
// (none today), e.g. {"steady", Style::Usb800, 2, "the line image's slope cuts glyph bottoms"}.
const std::vector<Pending> kPending = {};

const char *pendingLoss(const RoadCase &c)
{
    if (!c.font.empty())
        return nullptr;
    for (const Pending &p : kPending)
        if (c.condition == p.condition && c.style == p.style && c.seed == p.seed)
            return p.loss;
    return nullptr;
}

class RoadTest : public testing::TestWithParam<RoadCase> {
protected:
    void SetUp() override
    {
        work_ = road::makeWorkDir("road-test-");
        ASSERT_FALSE(work_.empty());
    }
    void TearDown() override { road::removeTree(work_); }

    road::Result run() const
    {
        const RoadCase &c = GetParam();
        return road::Runner(ZALTO_REPLAY, work_).run(sweepOf(c), 0);
    }

    std::string work_;
};

// Fails on a misread, unless the sweep is a listed one (then skips).
void expectNoMisread(const road::Result &r, const char *loss)
{
    ASSERT_NE(r.outcome, road::Outcome::Failed) << r.detail;
    if (r.outcome == road::Outcome::Misread && loss)
        GTEST_SKIP() << "typed " << r.read << " for the printed " << r.printed << ": " << loss;
    EXPECT_NE(r.outcome, road::Outcome::Misread) << "typed " << r.read << " for the printed " << r.printed;
}

class MustRead : public RoadTest {};

TEST_P(MustRead, ReadsExactly)
{
    const road::Result r = run();
    const char *loss = pendingLoss(GetParam());
    expectNoMisread(r, loss);
    if (IsSkipped() || HasFailure())
        return;
    if (!r.readable)
        GTEST_SKIP() << "the line left the frames: the sweep may be refused, and was " << road::outcomeName(r.outcome);
    if (r.outcome != road::Outcome::Exact && loss)
        GTEST_SKIP() << "does not read yet (" << r.detail << "): " << loss;
    EXPECT_EQ(r.outcome, road::Outcome::Exact) << r.detail;
}

// The hands that once broke the line image and must read too, when readable:
// the pen going back over the line, lifted inside it, noise on the sensor, the
// speed swinging.
const std::vector<std::string> kHardHands = {"back-and-forth", "lift", "noise", "speed-varying"};

bool hardHand(const std::string &condition)
{
    return std::find(kHardHands.begin(), kHardHands.end(), condition) != kHardHands.end();
}

// The matrix's conditions of one tier (or the hard hands) in every geometry.
std::vector<RoadCase> cases(bool basic, std::initializer_list<uint32_t> seeds, bool hard_hands = false)
{
    std::vector<RoadCase> out;
    for (const road::Condition &c : road::matrixConditions())
        if ((c.tier == road::Tier::Basic) == basic && hardHand(c.name) == hard_hands)
            for (Style style : road::matrixGeometries())
                for (uint32_t seed : seeds)
                    out.push_back({c.name, style, seed});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Basic, MustRead, testing::ValuesIn(cases(true, {1, 2, 3})), caseName);

INSTANTIATE_TEST_SUITE_P(HardHands, MustRead, testing::ValuesIn(cases(false, {1, 2}, true)), caseName);

class NeverMisread : public RoadTest {};

TEST_P(NeverMisread, NoOtherLinePassesTheCheck)
{
    const road::Result r = run();
    expectNoMisread(r, pendingLoss(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Harder, NeverMisread, testing::ValuesIn(cases(false, {1, 2})), caseName);

// Sweeps the accuracy bench found typing a wrong line. With the pen lifted
// over the head of a layout-5 line, the garbled head is cut at the blank and
// the rest is a valid layout-6 line, whose reference has no check digit.
INSTANTIATE_TEST_SUITE_P(Found, NeverMisread,
                         testing::Values(RoadCase{"print-rotated", Style::Usb800, 7},
                                         RoadCase{"print-wander", Style::Usb800, 6},
                                         RoadCase{"lift", Style::Usb500, 17}, RoadCase{"lift", Style::Usb800, 17}),
                         caseName);

// Frames captured off the frame clock their stamps keep (a host stamping
// them on arrival): each step may be almost none or almost twice what the
// speed predicts, and the sweep still reads.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    OffTheClock, MustRead,
    testing::Values(RoadCase{"steady", Style::Camera, 1, {}, 0, {{"frame-jitter", 2000}}},
                    RoadCase{"rotated", Style::Camera, 2, {}, 0, {{"frame-jitter", 2000}}},
                    RoadCase{"steady", Style::Usb500, 1, {}, 0, {{"frame-jitter", 2000}}}),
    caseName);
// clang-format on

// Faded print (the ink's reflectance 0.4): the engine's heavy noise removal
// takes the pieces of its broken strokes away, and the line is read again
// with the light one.
INSTANTIATE_TEST_SUITE_P(Faded, MustRead,
                         testing::Values(RoadCase{"steady", Style::Camera, 2, {}, 0, {{"ink", 0.4}}},
                                         RoadCase{"rotated", Style::Usb500, 5, {}, 0, {{"ink", 0.4}}},
                                         RoadCase{"steady", Style::Usb800, 3, {}, 0, {{"ink", 0.4}}}),
                         caseName);

// IBAN mode: a payment slip's IBAN in each font, at the sizes slips print
// it, read exactly on the steady and backward sweeps of the camera pen and
// the USB pen at 500 dpi; on every other condition and the narrow frames no
// IBAN that passed its check is another than the printed one.
std::vector<RoadCase> ibanCases(std::initializer_list<const char *> conditions, std::initializer_list<Style> styles,
                                uint32_t seed)
{
    const struct {
        const char *font;
        int size;
    } prints[] = {{"dejavu", 8}, {"opensans", 10}, {"liberation", 11}};
    std::vector<RoadCase> out;
    for (const char *condition : conditions)
        for (Style style : styles)
            for (const auto &print : prints)
                out.push_back({condition, style, seed, print.font, print.size});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Iban, MustRead,
                         testing::ValuesIn(ibanCases({"steady", "backward"}, {Style::Camera, Style::Usb500}, 1)),
                         caseName);

std::vector<RoadCase> harderIbanCases()
{
    std::vector<RoadCase> out;
    for (const road::Condition &c : road::matrixConditions())
        if (c.tier != road::Tier::Basic)
            for (Style style : {Style::Camera, Style::Usb800})
                out.push_back({c.name, style, 2, "dejavu", 9});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Iban, NeverMisread, testing::ValuesIn(harderIbanCases()), caseName);

// The pensim line given for a sweep that did not read makes that sweep again,
// byte for byte: a code line and an IBAN, with and without variations. Every
// level of a variation prints the same IBAN.
TEST(RoadSweep, ItsPensimLineMakesItAgain)
{
    const std::string work = road::makeWorkDir("road-test-");
    ASSERT_FALSE(work.empty());
    const road::SweepId sweeps[] = {
        {"steady", Style::Usb800, 2, {}, 0, {}},
        {"lift", Style::Usb500, 7, {}, 0, {{"ink-spread", -0.03}, {"print-skew", 0.5}}},
        {"print-around", Style::Camera, 4, "liberation", 9, {}},
        {"wander", Style::Camera, 5, "opensans", 10.5, {{"paper", 0.7}, {"magnification", -2.5}}},
    };
    for (const road::SweepId &id : sweeps) {
        SCOPED_TRACE(road::describe(id));
        const std::string out = work + "/scan.dat";
        std::string command = road::pensimCommand(id, out);
        ASSERT_EQ(command.rfind("pensim ", 0), 0u) << command;
        command = std::string(PENSIM_BIN) + command.substr(6) + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(out, std::ios::binary);
        const std::vector<uint8_t> dat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(dat == pensim::simulate(road::sweepParams(id)).dat) << command;
        if (id.iban()) {
            road::SweepId plain = id;
            plain.variations.clear();
            EXPECT_EQ(road::printedIban(id), road::printedIban(plain));
        }
    }
    road::removeTree(work);
}

} // namespace
