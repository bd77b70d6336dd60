// Scenarios and parameters: reproducible scans, the motion each scenario
// promises, the geometry each style implies, and refused parameters.
#include "codelinegen.h"
#include "scans.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

using pensim::Fate;
using pensim::Style;

namespace {

// Checks reproducibility at three levels: the recorded bytes, the truth and the pixels of each
// frame.
TEST(Scenario, SameParametersGiveTheSameBytesAndSeedsDiffer)
{
    const pensim::Params p = pensim::scenario("hard", Style::Usb650, 9);
    const pensim::Scan a = pensim::simulate(p), b = pensim::simulate(p);
    EXPECT_EQ(a.dat, b.dat);
    EXPECT_EQ(pensim::truthJson(a), pensim::truthJson(b));
    ASSERT_EQ(a.frames.size(), b.frames.size());
    // Asserting stops at the first differing frame, whose number is printed, instead of reporting
    // each one after it.
    for (std::size_t k = 0; k < a.frames.size(); ++k)
        ASSERT_EQ(a.frames[k].pixels, b.frames[k].pixels) << k;

    const pensim::Scan c = pensim::simulate(pensim::scenario("hard", Style::Usb650, 10));
    EXPECT_NE(a.dat, c.dat);
    EXPECT_NE(a.truth.text, c.truth.text);

    // The text given replaces the one made from the seed, and nothing else moves.
    pensim::Params q = p;
    // Guards the use of random numbers: if making the default text shifted the sequence that
    // motion or noise draws from, supplying the same text would change the bytes.
    q.text = a.truth.text;
    EXPECT_EQ(pensim::simulate(q).dat, a.dat);
}

TEST(Scenario, DefaultTextIsAValidCodeLine)
{
    // The groups come in pairs, a run of digits followed by its check digit, so groups 2, 4 and 6
    // are verified against 1, 3 and 5.
    const std::regex layout("01([0-9]{10})([0-9])>([0-9]{26})([0-9])\\+ ([0-9]{8})([0-9])>");
    // The last seed lies above 2147483647, so the upper half of the unsigned range is covered too.
    for (uint32_t seed : {1u, 2u, 77u, 4000000000u}) {
        const std::string line = pensim::makeCodeline(seed);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
        // The first check digit also covers the leading 01, which lies outside the group and is
        // put back here. The other two cover their own digits only.
        EXPECT_EQ(codelinegen::mod10(QByteArray::fromStdString("01" + m[1].str())), m[2].str()[0] - '0') << line;
        EXPECT_EQ(codelinegen::mod10(QByteArray::fromStdString(m[3].str())), m[4].str()[0] - '0') << line;
        EXPECT_EQ(codelinegen::mod10(QByteArray::fromStdString(m[5].str())), m[6].str()[0] - '0') << line;
        EXPECT_EQ(m[3].str().substr(0, 8), "00000000") << "references begin with a run of zeros";
    }
    EXPECT_NE(pensim::makeCodeline(1), pensim::makeCodeline(2));
}

TEST(Scenario, StylesImplyTheLibrarysGeometry)
{
    struct Want {
        Style style;
        int width, height, dpi, mirrored, margin;
    };
    const Want wants[] = {{Style::Camera, 240, 176, 650, 0, 88}, {Style::CameraSmall, 152, 96, 500, 0, 54},
                          {Style::Usb500, 152, 96, 500, 0, 54},  {Style::Usb650, 112, 176, 650, 0, 88},
                          {Style::Usb800, 96, 240, 800, 0, 108}, {Style::Usb400, 128, 100, 400, 1, 54}};
    for (const Want &w : wants) {
        // The reference stays valid while later styles are added to the cache, because std::map
        // does not move its elements on insertion.
        const pensim::Scan &scan = scanOf("easy", w.style);
        const pensim::Truth &t = scan.truth;
        SCOPED_TRACE(t.style);
        EXPECT_EQ(t.frameWidth, w.width);
        EXPECT_EQ(t.frameHeight, w.height);
        EXPECT_EQ(t.expected.resolution, w.dpi);
        EXPECT_EQ(scan.page.dpi, w.dpi);
        EXPECT_EQ(t.expected.mirroredSensor, w.mirrored);
        EXPECT_EQ(t.expected.chunkMargin, w.margin);
        // The expected image height follows the frame's width, not its height: a Camera frame is
        // 240 wide, which gives 250.
        EXPECT_EQ(t.expected.imageHeightNoExtraction, w.width + 10);
        // 10 characters per inch, digits about 2.5 mm high.
        EXPECT_NEAR(scan.page.pitch, w.dpi / 10.0, 1e-9);
        // Top and bottom are both rows of the digit, hence the + 1. At 400 dpi, 2.5 mm is about 39
        // pixels and the tolerance a little over 2.
        const double digitHeight = scan.page.lineBottom - scan.page.lineTop + 1;
        EXPECT_NEAR(digitHeight / w.dpi * 25.4, 2.5, 0.15);
        EXPECT_EQ(pensim::parseStyle(t.style), w.style);
    }
    EXPECT_FALSE(pensim::parseStyle("usb900"));

    pensim::Params p = pensim::scenario("easy", Style::Usb500);
    // A width set in the parameters overrides the style's 152, in the truth as well as in the
    // frames.
    p.frameWidth = 128;
    const pensim::Scan narrow = pensim::simulate(p);
    EXPECT_EQ(narrow.truth.frameWidth, 128);
    EXPECT_EQ(narrow.frames.front().width, 128);
}

// Median step along the line per frame while the pen moves at cruise speed.
double medianStep(const pensim::Truth &t)
{
    // Steps are taken as absolute values, so a sweep to the left gives the same result as one to
    // the right.
    std::vector<double> steps;
    for (std::size_t k = 1; k < t.frames.size(); ++k)
        steps.push_back(std::abs(t.frames[k].centreU - t.frames[k - 1].centreU));
    // Frames at rest give steps of zero, which would pull the median below cruise speed.
    std::erase_if(steps, [](double s) { return s < 1e-9; });
    std::sort(steps.begin(), steps.end());
    // With an even count this is the upper of the two middle steps, index 2 of 4. Without any
    // movement the result is 0.
    return steps.empty() ? 0 : steps[steps.size() / 2];
}

TEST(Scenario, PenMovesAsTheScenarioSays)
{
    struct Speed {
        const char *scenario;
        Style style;
        double cmPerS;
    };
    for (const Speed &s : {Speed{"easy", Style::Camera, 10}, Speed{"slow", Style::Usb650, 5},
                           Speed{"fast", Style::Usb500, 15}, Speed{"backward", Style::CameraSmall, 10}}) {
        const pensim::StyleInfo &style = pensim::styleInfo(s.style);
        // Centimetres per second become inches, then pixels per second, then pixels per frame
        // period. 10 cm/s at 650 dpi is about 2559 pixels per second before the period is applied.
        const double want = s.cmPerS / 2.54 * style.dpi * style.periodUs * 1e-6;
        EXPECT_NEAR(medianStep(scanOf(s.scenario, s.style).truth), want, 0.06 * want) << s.scenario;
    }

    // Starts and ends at rest; the frame centre travels from before the first glyph to past the last.
    const pensim::Scan &easy = scanOf("easy", Style::Camera);
    const auto &f = easy.truth.frames;
    // Frames 0 to 19 share one position and the pen is moving by frame 21. Exact comparison is
    // meant: a resting pen must not shift at all.
    EXPECT_EQ(f[0].centreU, f[19].centreU);
    EXPECT_NE(f[20].centreU, f[21].centreU);
    EXPECT_EQ(f[f.size() - 1].centreU, f[f.size() - 2].centreU);
    // Pixels per millimetre, about 25.6 at 650 dpi, so the 2 mm of run-in and run-out are some 51
    // pixels each.
    const double mm = easy.page.dpi / 25.4;
    EXPECT_NEAR(f.front().centreU, easy.page.lineLeft - 2 * mm, 1e-6);
    EXPECT_NEAR(f.back().centreU, easy.page.lineRight + 2 * mm, 1e-6);
    EXPECT_GT(easy.truth.netPx, 0);
    EXPECT_EQ(easy.truth.sweep, "left-to-right");

    const pensim::Scan &back = scanOf("backward", Style::Camera);
    EXPECT_LT(back.truth.netPx, 0);
    EXPECT_EQ(back.truth.sweep, "right-to-left");
    // The net distance is signed and the travel is not. A sweep without reversals has both equal
    // in size, so going left they differ only in sign.
    EXPECT_NEAR(back.truth.travelPx, -back.truth.netPx, 1e-6);

    const pensim::Scan &bf = scanOf("back-and-forth", Style::Camera);
    EXPECT_EQ(bf.truth.reversals, 2);
    // One pass is the printed line plus the 2 mm before it and the 2 mm after it.
    const double line = bf.page.lineRight - bf.page.lineLeft + 4 * mm;
    // Going back over 0.3 of the pass and covering that stretch again adds 0.6, so the pen travels
    // 1.6 passes in all.
    EXPECT_NEAR(bf.truth.travelPx, line * (1 + 2 * 0.3), 2);
    // Counts the turns from the frame positions themselves, as a check on the reversals the truth
    // reports.
    int turns = 0, lastSign = 0;
    for (std::size_t k = 1; k < bf.truth.frames.size(); ++k) {
        const double d = bf.truth.frames[k].centreU - bf.truth.frames[k - 1].centreU;
        const int sign = (d > 0) - (d < 0);
        // Steps of zero leave lastSign alone, so a pause at a turning point neither hides the turn
        // nor counts as one. The first movement has nothing to compare with.
        if (sign && lastSign && sign != lastSign)
            ++turns;
        if (sign)
            lastSign = sign;
    }
    EXPECT_EQ(turns, 2);

    const pensim::Scan &rot = scanOf("rotated", Style::Usb650);
    for (const pensim::FrameTruth &fr : rot.truth.frames)
        ASSERT_EQ(fr.angleDeg, 12);
    const pensim::Scan &drift = scanOf("drift", Style::Camera);
    EXPECT_GT(drift.truth.lateralPx, 10);
    EXPECT_TRUE(drift.truth.warnings.empty());
}

TEST(Scenario, DisplacementsAreInThePreviousFramesPixels)
{
    // new(x, y) = previous(x + dx, y + dy): a sent frame's pixels reappear in
    // the previous sent frame shifted by the true displacement.
    const pensim::Scan &scan = scanOf("rotated", Style::Camera);
    int checked = 0;
    // Points into scan.frames, which is not changed during the loop.
    const pensim::Frame *previous = nullptr;
    for (std::size_t k = 0; k < scan.frames.size(); ++k) {
        const pensim::FrameTruth &f = scan.truth.frames[k];
        // A frame that was not sent does not become the previous one, so after a gap the
        // displacement reaches back to the last sent frame.
        if (f.fate != Fate::Sent)
            continue;
        // Strokes shifted by only a pixel or two still overlap themselves, so a wrong sign could
        // pass. Longer displacements make the check tell.
        if (previous && f.hasDisplacement && std::hypot(f.dx, f.dy) > 8) {
            const pensim::Frame &now = scan.frames[k];
            const int dx = int(std::lround(f.dx)), dy = int(std::lround(f.dy));
            long same = 0, overlap = 0, black = 0;
            for (int y = 0; y < now.height; ++y)
                for (int x = 0; x < now.width; ++x) {
                    const int px = x + dx, py = y + dy;
                    // Only black pixels that land inside the previous frame count. White matches
                    // white almost everywhere and would hide a wrong shift.
                    if (px < 0 || py < 0 || px >= now.width || py >= now.height || !now.black(x, y))
                        continue;
                    ++black;
                    ++overlap;
                    same += previous->black(px, py);
                }
            // Frames with little ink in the overlap are passed over, since a few edge pixels would
            // decide their share.
            if (black > 200) {
                // The displacement is rounded to whole pixels, up to half a pixel off on each
                // axis, so stroke edges may differ and a full match is not required.
                EXPECT_GT(double(same) / overlap, 0.9) << "frame " << k;
                ++checked;
            }
        }
        previous = &scan.frames[k];
    }
    // Without this the test would pass even if the conditions above let no frame through.
    EXPECT_GT(checked, 50);
}

// The parameter is a scenario name; the styles are looped over inside the test, so each scenario
// is one test.
class EveryStyle : public testing::TestWithParam<std::string> {};

TEST_P(EveryStyle, RunsTheScenarioAndWritesItsTruth)
{
    const std::string name = GetParam();
    for (const pensim::StyleInfo &style : pensim::allStyles()) {
        SCOPED_TRACE(style.name);
        // Simulated directly and not through scanOf, so each scan is released after its turn
        // instead of staying in the cache.
        const pensim::Scan scan = pensim::simulate(pensim::scenario(name, style.style, 1));
        const pensim::Truth &t = scan.truth;
        EXPECT_GT(t.sent, 20);
        // Each frame must be counted under exactly one of the four outcomes. Images are kept for
        // all of them, sent or not, as the next check shows.
        EXPECT_EQ(t.sent + t.gaps + t.dropped + t.unsent, int(t.frames.size()));
        EXPECT_EQ(scan.frames.size(), t.frames.size());
        EXPECT_EQ(t.scenario, name);
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(pensim::truthJson(scan)));
        ASSERT_TRUE(doc.isObject());
        const QJsonObject root = doc.object();
        EXPECT_EQ(root["text"].toString().toStdString(), t.text);
        EXPECT_EQ(root["expected"].toObject()["resolution"].toInt(), style.dpi);
        EXPECT_EQ(root["frames"].toArray().size(), int(t.frames.size()));
        EXPECT_EQ(root["messages"].toArray().size(), int(t.messages.size()));
        EXPECT_EQ(root["counts"].toObject()["sent"].toInt(), t.sent);
    }
}

// The names come from the library's list, so a new scenario is covered without a change here.
INSTANTIATE_TEST_SUITE_P(Scenarios, EveryStyle, testing::ValuesIn(scenarioNames()), casename::byName);

TEST(Scenario, ListHoldsAtLeastADozen)
{
    EXPECT_GE(pensim::scenarios().size(), 12u);
}

TEST(Scenario, RefusesWhatItCannotHonour)
{
    // An unknown name is refused while the parameters are being made, with a standard exception;
    // the cases below are refused by simulate with pensim::Error.
    EXPECT_THROW(pensim::scenario("wobbly"), std::invalid_argument);
    struct Bad {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(pensim::Params &);
    };
    // Each entry breaks one rule. 328 is a multiple of 8, so only the limit of 320 can refuse it,
    // while 100 is within the limit and fails on the multiple.
    const Bad bads[] = {
        {"width not a multiple of 8", [](pensim::Params &p) { p.frameWidth = 100; }},
        {"width beyond 320", [](pensim::Params &p) { p.frameWidth = 328; }},
        {"no such font", [](pensim::Params &p) { p.codeFont = "/nonexistent/font.otf"; }},
        {"no speed", [](pensim::Params &p) { p.speedsCmS.clear(); }},
        {"standing still", [](pensim::Params &p) { p.speedsCmS = {0}; }},
        {"threshold", [](pensim::Params &p) { p.threshold = 1.5; }},
        {"noise rate", [](pensim::Params &p) { p.saltPepper = -0.1; }},
        {"angle", [](pensim::Params &p) { p.rotationDeg = 95; }},
        {"too slow for a scan", [](pensim::Params &p) { p.speedsCmS = {0.06}; }},
        {"nothing visible", [](pensim::Params &p) { p.text = "   "; }},
    };
    for (const Bad &b : bads) {
        // Starts from fresh valid parameters each time, so one bad value cannot mask the next.
        pensim::Params p = pensim::scenario("easy", Style::Usb500);
        b.change(p);
        EXPECT_THROW(pensim::simulate(p), pensim::Error) << b.what;
    }
}

} // namespace
