// Motion estimation over scans from the pen-stream simulator, fed message by
// message through the library: the reference frames handed to the line
// builder lie where the simulated pen saw them, and the speed statistics
// agree with the sweep.
#include "casename.h"
#include "motion_support.h"

#include <cmath>
#include <functional>
#include <map>

#include <pensim/pensim.h>

#include "imglib_state.h"

namespace {

// Where frame b lies seen from frame a, in a's pixels: b(x, y) = a(x + dx, y + dy).
void true_displacement(const pensim::FrameTruth &a, const pensim::FrameTruth &b, bool turned, double *dx, double *dy)
{
    const double r = a.angleDeg * M_PI / 180;
    const double sign = turned ? -1 : 1;
    const double du = b.originU - a.originU, dv = b.originV - a.originV;
    *dx = sign * (du * -std::sin(r) + dv * std::cos(r));
    *dy = sign * (du * std::cos(r) + dv * std::sin(r));
}

struct Link {
    double true_dx, true_dy;
    int dx, dy;
};

// The placements split where the position moves on by a whole frame (after
// a gap so long that the frames on either side share nothing), each with the
// true displacement between successive placed frames.
struct Placements {
    std::vector<std::vector<Link>> segments;
    int unmatched = 0; // placements that are no sent frame of the scan
};

Placements follow(const pensim::Scan &scan)
{
    Placements out;
    const pensim::Truth &truth = scan.truth;
    const bool turned = pensim::styleInfo(scan.params.style).sensorTurned;
    const int width = truth.frameWidth, height = imglib_state().settings.frame_height;
    std::map<std::vector<uint8_t>, std::vector<int>> by_pixels;
    for (size_t i = 0; i < truth.frames.size(); ++i) {
        if (truth.frames[i].fate != pensim::Fate::Sent)
            continue;
        const std::vector<uint8_t> &px = scan.frames[i].pixels;
        std::vector<uint8_t> key(px.begin(), px.begin() + size_t(width) * height);
        for (uint8_t &v : key)
            v = v ? 1 : 0;
        by_pixels[key].push_back(int(i));
    }
    int previous = -1, px = 0, py = 0;
    for (const FrontRecorder::Placement &p : FrontRecorder::placed) {
        const std::vector<uint8_t> key(p.frame.px.begin(), p.frame.px.begin() + size_t(width) * height);
        const auto found = by_pixels.find(key);
        int index = -1;
        if (found != by_pixels.end())
            for (int i : found->second)
                if (i > previous) {
                    index = i;
                    break;
                }
        if (index < 0) {
            ++out.unmatched;
            continue;
        }
        const int dx = p.x - px, dy = p.y - py;
        // A correlation never yields a whole frame straight along an axis.
        const bool jump = (dx == 0 && std::abs(dy) == height) || (dy == 0 && std::abs(dx) == width);
        if (previous < 0 || jump) {
            out.segments.emplace_back();
        } else {
            Link link{0, 0, dx, dy};
            true_displacement(truth.frames[size_t(previous)], truth.frames[size_t(index)], turned, &link.true_dx,
                              &link.true_dy);
            out.segments.back().push_back(link);
        }
        previous = index;
        px = p.x;
        py = p.y;
    }
    return out;
}

struct Row {
    const char *label;
    pensim::Style style;
    const char *scenario;
    std::function<void(pensim::Params &)> tweak;
    double along, across; // pixels per 1000 of travel the position may stray, past 5 pixels
    int segments;
};

void none(pensim::Params &) {}

// The long zero run of a reference number, with a check digit line around it.
const std::string ZEROS = "010000394>000000000000000000000000234478943216899+ 010001628>";

class MotionScanTest : public ImglibTest {
protected:
    void SetUp() override
    {
        ImglibTest::SetUp();
        frame_intake_set_motion_sink(nullptr);
        FrontRecorder::reset();
        motion_set_front_sink(&FrontRecorder::sink);
        CallbackTrace::keep_images = true;
    }
    void TearDown() override
    {
        motion_set_front_sink(nullptr);
        FrontRecorder::reset();
        ImglibTest::TearDown();
    }

    static void walk(const Bytes &dat)
    {
        size_t offset = 0;
        while (offset < dat.size()) {
            int consumed = 0;
            ASSERT_EQ(imglib_process(dat.data() + offset, dat.size() - offset, &consumed), SCAN_OK)
                << "message at " << offset;
            ASSERT_GT(consumed, 0);
            offset += size_t(consumed);
        }
    }
};

// The steps between references are measured to a part of a pixel and the
// parts are carried from step to step, so that the position strays little
// even where the motion keeps the same part of a pixel for a while (steadily
// sideways in a turned or drifting sweep, or at the 16 pixels a frame of the
// small frames), which whole-pixel steps would round away at every step.
const Row rows[] = {
    {"steady", pensim::Style::Camera, "easy", none, 2, 2, 1},
    {"steady 800 dpi", pensim::Style::Usb800, "easy", none, 2, 2, 1},
    {"steady small frames", pensim::Style::CameraSmall, "easy", none, 2, 2, 1},
    {"slow", pensim::Style::Camera, "slow", none, 2, 2, 1},
    {"accelerating", pensim::Style::Camera, "speed-changes", none, 2, 2, 1},
    {"accelerating 500 dpi", pensim::Style::Usb500, "speed-changes", none, 2, 2, 1},
    {"rotated 12", pensim::Style::Camera, "rotated", none, 2, 2, 1},
    {"rotated -12 backward", pensim::Style::Usb650, "rotated-back", none, 2, 2, 1},
    {"drift 6", pensim::Style::Camera, "easy",
     [](pensim::Params &p) {
         p.text = "0100003949753>12";
         p.driftDeg = 6;
     },
     2, 2, 1},
    {"drift -6 backward", pensim::Style::Camera, "backward",
     [](pensim::Params &p) {
         p.text = "0100003949753>12";
         p.driftDeg = -6;
     },
     2, 2, 1},
    {"drift with wobble and twist", pensim::Style::Usb500, "drift", none, 2, 2, 1},
    {"slow natural hand 800 dpi", pensim::Style::Usb800, "slow",
     [](pensim::Params &p) { p = pensim::condition("slow", pensim::Style::Usb800, 12); }, 2, 2, 1},
    {"steady natural hand small frames", pensim::Style::CameraSmall, "easy",
     [](pensim::Params &p) { p = pensim::condition("steady", pensim::Style::CameraSmall, 5); }, 2, 2, 1},
    {"dropped frames", pensim::Style::Camera, "dropped", none, 2, 2, 1},
    {"dropped frames and frame gaps", pensim::Style::Usb650, "dropped", none, 2, 2, 1},
    {"long zero run", pensim::Style::Camera, "easy", [](pensim::Params &p) { p.text = ZEROS; }, 2, 2, 1},
    {"long zero run, lost inside it", pensim::Style::CameraSmall, "easy",
     [](pensim::Params &p) {
         p.text = ZEROS;
         p.dropoutAtPercent = 45;
         p.dropoutFrames = 6;
     },
     2, 2, 2},
    {"right to left", pensim::Style::Camera, "backward", none, 2, 2, 1},
    {"right to left, sensor turned", pensim::Style::Usb400, "backward", none, 2, 2, 1},
    {"back and forth", pensim::Style::Camera, "back-and-forth", none, 2, 2, 1},
    {"back and forth 500 dpi", pensim::Style::Usb500, "back-and-forth", none, 2, 2, 1},
    {"long dropout", pensim::Style::Camera, "dropout", none, 2, 2, 2},
    {"salt and pepper 2%", pensim::Style::Camera, "noisy", [](pensim::Params &p) { p.saltPepper = 0.02; }, 2, 2, 1},
    {"salt and pepper 2%, small frames", pensim::Style::CameraSmall, "noisy",
     [](pensim::Params &p) { p.saltPepper = 0.02; }, 2, 2, 1},
};

class MotionScanMatrix : public MotionScanTest, public ::testing::WithParamInterface<Row> {};

TEST_P(MotionScanMatrix, ReferencePositionsAndStatisticsFollowTheSweep)
{
    const Row &row = GetParam();
    pensim::Params params = pensim::scenario(row.scenario, row.style, 3);
    row.tweak(params);
    const pensim::Scan scan = pensim::simulate(params);
    FrontRecorder::reset();
    CallbackTrace::reset();
    CallbackTrace::keep_images = true;
    walk(scan.dat);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(CallbackTrace::images.size(), 1u);
    const ScanImage &image = *CallbackTrace::images[0];
    EXPECT_EQ(motion_pool_usage().nodes_in_use, 0);
    EXPECT_EQ(motion_pool_usage().links_in_use, 0);

    const Placements placed = follow(scan);
    EXPECT_EQ(placed.unmatched, 0);
    EXPECT_EQ(int(placed.segments.size()), row.segments);
    int links = 0;
    double largest = 0, sum = 0;
    for (const std::vector<Link> &segment : placed.segments) {
        double ex = 0, ey = 0, travel = 0;
        for (const Link &link : segment) {
            // Each link is the true step to a pixel or so: positions are
            // whole pixels, each within half a pixel of the estimate.
            EXPECT_LE(std::abs(link.dx - link.true_dx), 1.5) << "link " << links;
            EXPECT_LE(std::abs(link.dy - link.true_dy), 1.5) << "link " << links;
            ex += link.dx - link.true_dx;
            ey += link.dy - link.true_dy;
            travel += std::hypot(link.true_dx, link.true_dy);
            EXPECT_LE(std::abs(ey), 5 + row.along * travel / 1000) << "link " << links << " after " << travel;
            EXPECT_LE(std::abs(ex), 5 + row.across * travel / 1000) << "link " << links << " after " << travel;
            ++links;
            if (std::abs(link.true_dy) > std::abs(largest))
                largest = link.true_dy;
            sum += link.true_dy;
        }
    }
    ASSERT_GT(links, 50);

    // A speed is the step along the scan between successive references:
    // positive left to right, negative right to left; the finish counts
    // none of its placements.
    // A sensor turned by 180 degrees sees a left-to-right sweep go backwards.
    if (scan.truth.reversals == 0) {
        const int sign =
            (scan.truth.sweep == "right-to-left" ? -1 : 1) * (pensim::styleInfo(row.style).sensorTurned ? -1 : 1);
        EXPECT_GT(image.average_speed * sign, 0);
        EXPECT_GT(image.max_speed * sign, 0);
    }
    EXPECT_GE(image.nr_frames, links - 2 * row.segments);
    EXPECT_LE(image.nr_frames, links);
    EXPECT_NEAR(image.average_speed, sum / links, 1.0);
    EXPECT_NEAR(std::abs(image.max_speed), std::abs(largest), 2.0);
    EXPECT_EQ(image.nr_direction_changes, scan.truth.reversals);
    EXPECT_EQ(image.max_acc, 0);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, MotionScanMatrix, ::testing::ValuesIn(rows),
                         casename::by([](const Row &row) { return row.label; }));

} // namespace
