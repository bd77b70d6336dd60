// The placement front: its delay, steadiness test, countdown, deferred
// frames, direction and gaps, and its allocation failures.
#include "linebuild_support.h"

#include "front.h"
#include "imglib_state.h"
#include "linebuild.h"
#include "skew_chunks.h"

namespace {

// The two sizes differ so that an image height tells how the image was built: W + 10 = 162 for
// direction 1, H + 10 = 106 for direction 2.
constexpr int W = 152, H = 96;

// A frame of the dotted page at (x, y), of the frame size of these tests.
uint32_t *page_frame(int x, int y)
{
    // The leading :: is needed: inside this namespace the plain name finds this two-argument
    // function, which hides the four-argument one.
    return ::page_frame(x, y, W, H);
}

// Holds one scan at a time. A test calls front_start, places frames, then finishes; the observer
// collects the painted positions so that they can be compared with the placed ones.
class FrontTest : public ::testing::Test {
protected:
    static inline std::vector<std::pair<int, int>> painted;
    // Static, and so is the list it fills, because the observer is passed as a plain function with
    // no fixture object. The list therefore outlives a test and SetUp has to empty it.
    static void observe(int x, int y) { painted.emplace_back(x, y); }

    void SetUp() override
    {
        painted.clear();
        settings = scan_settings(W, H);
        front_set_paint_observer(observe);
        imglib_state().chunk_margin = 54;
    }
    void TearDown() override
    {
        front_set_paint_observer(nullptr);
        front_discard();
        // The trace of the gaps test is a local variable, so its pointer must not stay set once
        // that test is over.
        chunks_set_trace(nullptr);
        // Puts back the setting that the allocation test changes, so that no later test inherits a
        // failing allocation.
        imglib_alloc_fail_nth(0);
        imglib_free(result.pixels);
    }

    // Places a frame of the page at a position; the placement must succeed.
    static void place(std::pair<int, int> at)
    {
        // The frame is handed over here: no test frees one, not even after a failed placement.
        // ASSERT_EQ leaves just this function, so after a failure the caller's loop runs on with
        // the test marked failed.
        ASSERT_EQ(front_place(page_frame(at.first, at.second), at.first, at.second), SCAN_OK);
    }
    static void place_all(const std::vector<std::pair<int, int>> &positions)
    {
        for (const auto &at : positions)
            place(at);
    }
    // Finishes into a fresh result.
    int finish()
    {
        // Lets a test finish several scans in a loop: the pixels of the last one are released, and
        // clearing the fields keeps an old direction or height from passing for a new one.
        imglib_free(result.pixels);
        result = ScanResult{};
        return front_finish(&result);
    }

    ScanSettings settings{};
    ScanResult result{};
};

std::vector<std::pair<int, int>> jerky(int times)
{
    // Two steps add up to (0, 40), the same mean as the steady step (0, 20). The jerk therefore
    // differs from steady motion in its spread, 10 either way on both axes, and not in its
    // average.
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < times; ++i)
        out.push_back(i % 2 ? std::pair{10, 30} : std::pair{-10, 10});
    return out;
}

TEST_F(FrontTest, ShortScanIsPaintedOnlyAtTheFinishInOrder)
{
    ASSERT_EQ(front_start(&settings), SCAN_OK);
    const auto positions = walk({{0, 0}, {1, 20}, {0, 20}});
    place_all(positions);
    // Three frames are too few to start the builder, so the painting seen below must come from
    // front_finish.
    EXPECT_TRUE(painted.empty());
    EXPECT_FALSE(front_view().builder_started);
    ASSERT_EQ(front_finish(&result), SCAN_OK);
    EXPECT_EQ(painted, positions);
    EXPECT_EQ(result.scan_direction, 1);
    EXPECT_EQ(result.height, W + 10);
    EXPECT_NE(result.pixels, nullptr);
}

TEST_F(FrontTest, UnsteadyStartIsDroppedUntilFiveSteadySteps)
{
    // Steps alternating (-10, 10), (10, 30) vary on both axes: unsteady. The
    // five steps in the ring are all (0, 20) from the 13th placement on.
    ASSERT_EQ(front_start(&settings), SCAN_OK);
    const auto positions = walk(join(repeat({0, 0}, 1), jerky(7), repeat({0, 20}, 10)));
    place_all(positions);
    ASSERT_EQ(front_finish(&result), SCAN_OK);
    // The 13th placement has index 12. The five frames before it are kept as well, so painting
    // begins at index 12 - 5 = 7 and 11 of the 18 frames are painted.
    const std::vector<std::pair<int, int>> kept(positions.begin() + 7, positions.end());
    EXPECT_EQ(painted, kept);
}

TEST_F(FrontTest, FramesHeldBackWhileUnsteadyArePaintedOnceSteadyAgain)
{
    // Steady, then a jerk long enough to outlast the countdown of five, then
    // steady again: every frame is painted, in order.
    ASSERT_EQ(front_start(&settings), SCAN_OK);
    const auto positions = walk(join(repeat({0, 20}, 10), jerky(8), repeat({0, 20}, 10)));
    for (size_t i = 0; i < positions.size(); ++i) {
        place(positions[i]);
        // At i = 21 the last five steps are those of 17 to 21, and 17 is the last jerky one. This
        // is thus the last check before the ring holds steady steps alone.
        if (i == 21) {
            EXPECT_EQ(front_view().deferred, 7) << "frames 11 to 17 are held back";
        }
    }
    ASSERT_EQ(front_finish(&result), SCAN_OK);
    EXPECT_EQ(painted, positions);
}

TEST_F(FrontTest, UnsteadyEndKeepsFiveHeldBackFramesAndDropsTheRest)
{
    ASSERT_EQ(front_start(&settings), SCAN_OK);
    const auto positions = walk(join(repeat({0, 20}, 10), jerky(12)));
    place_all(positions);
    EXPECT_EQ(front_view().deferred, 7);
    ASSERT_EQ(front_finish(&result), SCAN_OK);
    // Of the 22 frames placed, the ten steady ones and the first five of the jerk are painted, 15
    // in all; the last seven are left out.
    const std::vector<std::pair<int, int>> kept(positions.begin(), positions.begin() + 15);
    EXPECT_EQ(painted, kept);
}

TEST_F(FrontTest, DirectionFollowsTheMotionUnlessHorizontalScanIsSet)
{
    // The last case has too few frames to settle a direction: 0 is reported, yet the height of 162
    // shows that the image is built as for direction 1.
    struct Case {
        int horizontal_scan;
        std::pair<int, int> step;
        int frames;
        int direction; // reported
        int height;    // of the image: W + 10 when built as direction 1
    };
    // clang-format off
    for (const Case &c : {Case{1, {20, 0}, 10, 1, W + 10}, Case{0, {0, 20}, 10, 1, W + 10},
                          Case{0, {20, 1}, 10, 2, H + 10}, Case{0, {-20, 3}, 10, 2, H + 10},
                          Case{0, {20, 0}, 5, 0, W + 10}}) {
        // clang-format on
        SCOPED_TRACE(testing::Message() << "horizontal_scan " << c.horizontal_scan << " step " << c.step.first << ","
                                        << c.step.second << " frames " << c.frames);
        settings.horizontal_scan = c.horizontal_scan;
        ASSERT_EQ(front_start(&settings), SCAN_OK);
        place_all(walk(repeat(c.step, c.frames)));
        ASSERT_EQ(finish(), SCAN_OK);
        EXPECT_EQ(result.scan_direction, c.direction);
        EXPECT_EQ(result.height, c.height);
    }
}

TEST_F(FrontTest, GapsMarkTheEndTheyCameAt)
{
    ChunkTrace trace;
    chunks_set_trace(&trace);
    struct Case {
        bool before, middle, after;
        int frames;
    };
    // A scan of three frames is shorter than one chunk: the gap after its last
    // frame still marks the end.
    for (const Case &c : {Case{true, false, false, 12}, Case{false, false, true, 12}, Case{false, true, false, 12},
                          Case{false, false, true, 3}, Case{true, false, true, 3}}) {
        SCOPED_TRACE(testing::Message() << c.before << c.middle << c.after << " frames " << c.frames);
        ASSERT_EQ(front_start(&settings), SCAN_OK);
        if (c.before)
            front_gap();
        const auto positions = walk(repeat({0, 20}, c.frames));
        for (size_t i = 0; i < positions.size(); ++i) {
            // With 12 frames the gap falls before index 6, between two frames, and must mark
            // neither end.
            if (c.middle && i == positions.size() / 2)
                front_gap();
            place(positions[i]);
        }
        if (c.after)
            front_gap();
        ASSERT_EQ(finish(), SCAN_OK);
        EXPECT_EQ(trace.start_gap, c.before);
        EXPECT_EQ(trace.end_gap, c.after);
    }
}

TEST_F(FrontTest, OneFrameGivesNoImage)
{
    ASSERT_EQ(front_start(&settings), SCAN_OK);
    ASSERT_EQ(front_finish(&result), SCAN_NO_FRAMES_RECEIVED);
    ASSERT_EQ(front_start(&settings), SCAN_OK);
    place_all({{0, 0}});
    EXPECT_EQ(front_finish(&result), SCAN_NO_FRAMES_RECEIVED);
    EXPECT_EQ(result.pixels, nullptr);
    EXPECT_EQ(result.scan_direction, 1);
}

TEST_F(FrontTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    // Eight steady, eight jerky and three steady steps take the failures through painting and
    // holding back. Three steady steps do not fill the ring of five, so the finish starts from an
    // unsteady state.
    const auto positions = walk(join(repeat({0, 20}, 8), jerky(8), repeat({0, 20}, 3)));
    bool placing_failed = false, finishing_failed = false;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        imglib_alloc_fail_nth(nth);
        // Read before the start, so that the difference taken later covers the frames, the
        // placements and the finish.
        const long before = imglib_alloc_count();
        bool failed = false;
        // Must succeed even for nth = 1, when the very first allocation is the one to fail.
        ASSERT_EQ(front_start(&settings), SCAN_OK);
        for (const auto &[x, y] : positions) {
            uint32_t *frame = page_frame(x, y);
            // A frame that could not be made says nothing about front_place, so placing_failed
            // stays as it is and the round is just abandoned.
            if (!frame) {
                failed = true;
                break;
            }
            const int code = front_place(frame, x, y);
            ASSERT_TRUE(code == SCAN_OK || code == SCAN_OUT_OF_MEMORY) << code;
            if (code != SCAN_OK) {
                failed = placing_failed = true;
                break;
            }
        }
        if (failed) {
            front_discard();
            continue;
        }
        const int code = finish();
        // Ends the loop at the first round that needs fewer than nth allocations. If a whole scan
        // makes 40, round 41 finds 40 < 41: nothing failed, and the scan must succeed.
        if (imglib_alloc_count() - before < nth) {
            EXPECT_EQ(code, SCAN_OK);
            break; // no allocation left to fail
        }
        EXPECT_EQ(code, SCAN_OUT_OF_MEMORY);
        finishing_failed = true;
    }
    // Without these two checks the test would also pass if the failures had struck nothing but the
    // making of frames.
    EXPECT_TRUE(placing_failed);
    EXPECT_TRUE(finishing_failed);
}

} // namespace
