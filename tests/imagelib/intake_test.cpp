// Frame intake: the run decoder and the majority filter against plain
// per-pixel versions written here, and the queue with its warm-up, effective
// height, filter hysteresis, gaps and finish, over message streams fed
// through the library with a recorder where motion estimation would be.
#include "imagelib_support.h"

#include <algorithm>

#include "imglib_state.h"
#include "intake_oracle.h"

namespace {

// Pixels and the number of rows the runs reach, which is what sets the effective height; a row can
// count as reached and still be white.
struct Decoded {
    Pixels pixels;
    int rows = 0;
};

// Nibble by nibble, pixel by pixel: the run format as the message format
// defines it, with the decoder's rule that a group of eight pixels cut short
// by the end of the runs stays white.
Decoded naive_decode(const Bytes &runs, int first_white, int width, int height)
{
    Decoded d{Pixels(width, height), 0};
    const uint64_t total = static_cast<uint64_t>(width) * height;
    // The decoder's own limit of 5000 bytes, or 10000 nibbles, repeated here so that longer run
    // data compares equal.
    const size_t limit = std::min<size_t>(runs.size(), 5000);
    uint64_t placed = 0;
    bool black = first_white == 0;
    for (size_t i = 0; i < limit * 2 && placed < total; ++i) {
        // The low nibble of a byte comes first: 0x21 is a run of 1, then a run of 2.
        const int v = (runs[i / 2] >> (4 * (i % 2))) & 0xF;
        // Keeps counting past the last pixel without writing, so a run that overshoots the frame
        // leaves placed at total or above and skips the clearing below.
        for (int k = 0; k < v; ++k, ++placed)
            if (placed < total)
                d.pixels.px[placed] = black ? 1 : 0;
        // A nibble of 15 leaves the colour as it is, so 16 pixels are coded 15, 1 and exactly 15
        // pixels are coded 15, 0.
        if (v != 15)
            black = !black;
    }
    // Runs 3, 2, 5, 0 in an 8x2 frame place 10 pixels; the group from 8 to 15 is incomplete, so
    // pixels 8 and 9 go back to white.
    if (placed < total)
        for (uint64_t p = placed / 8 * 8; p < total; ++p)
            d.pixels.px[p] = 0;
    // Rounds up from the pixels placed, not from those kept: 10 pixels at width 8 give (10 + 7) /
    // 8 = 2 rows, although the second row was just cleared.
    d.rows = static_cast<int>(std::min<uint64_t>((placed + width - 1) / width, height));
    return d;
}

Decoded library_decode(const Bytes &runs, int first_white, int width, int height, bool barcode = false)
{
    // The decoder takes words but a length in bytes. The bytes are rounded up to whole words with
    // one zero word to spare, so 1038 bytes get 261 words.
    std::vector<uint32_t> words((runs.size() + 3) / 4 + 1, 0);
    std::memcpy(words.data(), runs.data(), runs.size());
    Decoded d;
    uint32_t *frame = decode_frame_runs(words.data(), runs.size(), first_white, width, height, barcode, &d.rows);
    EXPECT_NE(frame, nullptr);
    if (frame)
        d.pixels = unpack_frame(frame, width, height);
    // The decoded frame belongs to the caller and must go back through the library's own
    // allocator, after its pixels are copied out.
    imglib_free(frame);
    return d;
}

// '#' is black and anything else white; each string must hold at least width characters.
Pixels row_pattern(int width, const std::vector<std::string> &rows)
{
    Pixels p(width, static_cast<int>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (int x = 0; x < width; ++x)
            p.at(x, static_cast<int>(y)) = rows[y][static_cast<size_t>(x)] == '#';
    return p;
}

TEST(FrameDecode, RunDataCases)
{
    struct Case {
        const char *name;
        Bytes runs;
        int first_white, width, height;
        std::vector<std::string> expected;
        int rows;
    };
    // The last case traced: the nibbles 15, 0, 1, 1, 0, 0 give 15 black, no more black, 1 white
    // and 1 black. That is 17 pixels, so the third row counts as reached, but its one black pixel
    // lies in a group cut short and is cleared.
    const std::vector<Case> cases = {
        {"1 black, 2 white, then black to the end", {0x21, 0x0F}, 0, 8, 1, {"#..#####"}, 1},
        {"a white and a black run of 0", {0x00}, 1, 8, 1, {"........"}, 0},
        {"15 then 1 keeps the colour", {0x1F}, 0, 8, 2, {"########", "########"}, 2},
        {"runs ending inside a group leave it white", {0x23, 0x05}, 0, 8, 2, {"###..###", "........"}, 2},
        {"runs beyond the frame are ignored", {0xFF, 0xFF, 0x1F}, 1, 8, 2, {"........", "........"}, 2},
        {"a colour change right after 15", {0x0F, 0x11, 0x00}, 0, 8, 3, {"########", "#######.", "........"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = library_decode(c.runs, c.first_white, c.width, c.height);
        EXPECT_EQ(d.pixels, row_pattern(c.width, c.expected));
        EXPECT_EQ(d.rows, c.rows);
    }
}

TEST(FrameDecode, LimitsOfRunData)
{
    // A USB-size message: 1038 bytes of run data are decoded whole.
    const Bytes usb(1038, 0x31); // 1 black, 3 white
    const Decoded whole = library_decode(usb, 0, 152, 96);
    // Each byte gives 4 pixels with one black, so 1038 bytes place 4152 pixels. That is a multiple
    // of 8, so no group is cleared, and the last byte's black pixel is 1037 * 4 = 4148.
    EXPECT_EQ(std::count(whole.pixels.px.begin(), whole.pixels.px.end(), 1), 1038);
    EXPECT_EQ(whole.pixels.px[4148], 1);
    // Camera-size run data: only the first 5000 bytes count, the rest is white.
    const Bytes camera(6000, 0x11);
    const Decoded cut = library_decode(camera, 0, 320, 240);
    // Each byte gives one black and one white pixel, so 5000 bytes place 10000 pixels, half of
    // them black and the last black one at 9998. All 6000 bytes would give 6000 black pixels.
    EXPECT_EQ(std::count(cut.pixels.px.begin(), cut.pixels.px.end(), 1), 5000);
    EXPECT_EQ(cut.pixels.px[9998], 1);
    EXPECT_EQ(cut.pixels.px[10000], 0);
    EXPECT_EQ(cut.rows, 32); // ceil(10000 / 320)
    EXPECT_EQ(cut.pixels, naive_decode(camera, 0, 320, 240).pixels);
}

TEST(FrameDecode, MatchesThePixelByPixelDecoder)
{
    uint32_t seed = 12345;
    // A fixed seed gives the same cases on every run. The low 8 bits are shifted out because they
    // repeat after short periods in a generator of this kind.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // All multiples of 8, as the decoder refuses a width that does not fill whole words.
    const int widths[] = {8, 16, 152, 240, 320};
    for (int i = 0; i < 400; ++i) {
        const int width = widths[next(5)];
        const int height = 1 + static_cast<int>(next(240));
        const int first_white = static_cast<int>(next(2));
        // Short runs, long runs and 15-continuations in varying mixes.
        const uint32_t style = next(3);
        // Every tenth case may go beyond the 5000 bytes the decoder reads; the 1 added keeps the
        // run data from being empty.
        Bytes runs(1 + next(i % 10 == 0 ? 6000 : 1500));
        for (uint8_t &b : runs) {
            // Style 0 draws from all nibbles, style 1 gives 15 three times out of four and so
            // builds long runs, and style 2 gives only 0 to 2, with many colour changes and empty
            // runs.
            auto nib = [&]() -> uint8_t {
                return static_cast<uint8_t>(style == 0 ? next(16) : style == 1 ? (next(4) ? 15 : next(15)) : next(3));
            };
            b = static_cast<uint8_t>(nib() | (nib() << 4));
        }
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " bytes " + std::to_string(runs.size()));
        const Decoded expected = naive_decode(runs, first_white, width, height);
        const Decoded got = library_decode(runs, first_white, width, height);
        ASSERT_EQ(got.rows, expected.rows);
        ASSERT_EQ(got.pixels, expected.pixels);
    }
}

TEST(FrameDecode, BarcodeModeTurnsRowsIntoBars)
{
    // 32 pixels, 16 bytes a row: the centre pixels are 14, 16 and 17.
    Pixels p(32, 4);
    p.at(14, 0) = p.at(16, 0) = 1; // two of three: a bar
    p.at(17, 1) = 1;               // one of three: white
    p.at(16, 2) = p.at(17, 2) = 1; // a bar
    p.at(16, 3) = p.at(17, 3) = 1; // row 3 lies beyond the runs: stays white
    // Cuts the frame before encoding, so the ink drawn in row 3 never reaches the decoder.
    Pixels three = p;
    three.height = 3;
    three.px.resize(96);
    const Bytes runs = encode_runs(three, 1);
    const Decoded d = library_decode(runs, 1, 32, 4, true);
    // A bar fills pixels 20 to 31 and leaves the first 20 white, wherever the ink of the row was.
    const std::string bar(20, '.');
    EXPECT_EQ(d.pixels, row_pattern(32, {bar + std::string(12, '#'), std::string(32, '.'), bar + std::string(12, '#'),
                                         std::string(32, '.')}));
}

TEST(FrameDecode, RefusesWidthsThatAreNotWholeWords)
{
    uint32_t runs[2] = {0x0F, 0};
    // Starts at -1 so that the 0 checked below must have been written by the refusing decoder.
    int rows = -1;
    EXPECT_EQ(decode_frame_runs(runs, 1, 0, 0, 4, false, &rows), nullptr);
    EXPECT_EQ(decode_frame_runs(runs, 1, 0, 12, 4, false, &rows), nullptr);
    EXPECT_EQ(rows, 0);
}

std::vector<uint32_t> pack(const Pixels &p)
{
    std::vector<uint32_t> words(static_cast<size_t>(p.width / 8) * p.height, 0);
    // Eight pixels share a word, 4 bits each, the leftmost in the lowest bits: x = 9 goes to word
    // 1 of its row, shifted by 4. The width must be a multiple of 8, or the last pixels would land
    // in the next row's word.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            words[static_cast<size_t>(y) * (p.width / 8) + x / 8] |= uint32_t{p.at(x, y)} << (4 * (x % 8));
    return words;
}

// Returns the same pair as naive_filter, so image and change count are compared in one step. The
// filter writes a new image that the caller frees.
std::pair<Pixels, int> library_filter(const Pixels &p)
{
    const std::vector<uint32_t> words = pack(p);
    uint32_t *filtered = nullptr;
    const int changed = majority_filter_5x5(words.data(), p.width, p.height, &filtered);
    EXPECT_NE(filtered, nullptr);
    Pixels out = filtered ? unpack_frame(filtered, p.width, p.height) : Pixels{};
    imglib_free(filtered);
    return {out, changed};
}

TEST(MajorityFilter, MatchesThePerPixelCount)
{
    uint32_t seed = 99;
    // With heights of 4 and 3 there is no inner pixel, as y would run from 2 to at most 1; the
    // filter must then return an unchanged copy and a count of 0.
    const int sizes[][2] = {{8, 5}, {16, 16}, {64, 40}, {152, 96}, {8, 4}, {40, 3}};
    for (const auto &size : sizes)
        for (int density : {30, 500, 700, 950}) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " at " + std::to_string(density));
            // Densities are per thousand. At 700 the mean count is 17.5 of 25, inside the band
            // from 15 to 20 where a pixel keeps its colour; 500 gives 12.5 and mostly clears, 950
            // gives 23.75 and mostly fills.
            const Pixels p = random_pixels(size[0], size[1], seed, density);
            EXPECT_EQ(library_filter(p), naive_filter(p));
        }
    // Out of memory for the copy or the row ring: -1 and no output.
    const Pixels p = random_pixels(16, 16, seed, 500);
    const std::vector<uint32_t> words = pack(p);
    for (long nth : {1, 2}) {
        uint32_t *filtered = nullptr;
        imglib_alloc_fail_nth(nth);
        EXPECT_EQ(majority_filter_5x5(words.data(), 16, 16, &filtered), -1);
        EXPECT_EQ(filtered, nullptr);
    }
    // Ends the forced failures so that they cannot reach the tests that follow.
    imglib_alloc_fail_nth(0);
}

TEST(FrameGeometry, TableByFirstFrameHeight)
{
    EXPECT_EQ(frame_geometry_for_height(96).resolution, 500);
    EXPECT_EQ(frame_geometry_for_height(96).chunk_margin, 54);
    EXPECT_EQ(frame_geometry_for_height(240).chunk_margin, 108);
    EXPECT_EQ(frame_geometry_for_height(176).chunk_margin, 88);
    // Heights 96 and 100 share the margin of 54; what tells them apart is the resolution, checked
    // in GeometryOfTheFirstFrame as 500 against 400.
    EXPECT_EQ(frame_geometry_for_height(100).chunk_margin, 54);
}

class IntakeTest : public ImglibTest {
protected:
    // Frames with a few bars of ink and their share of noise.
    static Pixels noisy_frame(int width, int height, uint32_t index, int noise_per_mille)
    {
        // The seed comes from the index alone, so a frame can be built again, and neighbouring
        // frames get different noise.
        uint32_t seed = index * 7919u + 1;
        Pixels p = random_pixels(width, height, seed, noise_per_mille);
        // Draws bars 6 rows high, 24 rows apart, across the middle half of the width, and moves
        // them up 3 rows per frame. Index 0 inks rows 0 to 5 and 24 to 29, index 1 rows 0 to 2 and
        // 21 to 26.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (((y + static_cast<int>(index) * 3) / 6) % 4 == 0 && x > width / 4 && x < width * 3 / 4)
                    p.at(x, y) = 1;
        return p;
    }
};

TEST_F(IntakeTest, GeometryOfTheFirstFrame)
{
    struct Case {
        int width, height, resolution, margin, mirrored;
    };
    for (const Case &c : {Case{152, 96, 500, 54, 0}, Case{240, 176, 650, 88, 0}, Case{320, 240, 800, 108, 0},
                          Case{128, 100, 400, 54, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A value that no case expects, so a match shows that intake wrote the flag on the first
        // frame.
        apply([](ScanSettings *s) { s->mirrored_sensor = 7; });
        CallbackTrace::keep_images = true;
        feed_ok(scan_start_msg());
        feed_ok(frame_msg(8333, noisy_frame(c.width, c.height, 1, 10)));
        const ScanSettings &s = imglib_state().settings;
        EXPECT_EQ(s.frame_width, c.width);
        EXPECT_EQ(s.frame_height, c.height);
        EXPECT_EQ(s.mirrored_sensor, c.mirrored);
        EXPECT_EQ(imglib_state().chunk_margin, c.margin);
        feed(scan_stop_msg());
        // Images pile up over the cases, so the newest one is looked at, and only once there is
        // one.
        ASSERT_FALSE(CallbackTrace::images.empty());
        EXPECT_EQ(CallbackTrace::images.back()->resolution, c.resolution);
        CallbackTrace::keep_images = false;
    }
}

TEST_F(IntakeTest, ShortScanReachesMotionEstimationOnlyAtStop)
{
    std::vector<Pixels> sent;
    feed_ok(scan_start_msg());
    for (uint32_t i = 1; i <= 7; ++i) {
        sent.push_back(noisy_frame(152, 96, i, 20));
        feed_ok(frame_msg(i * 8333, sent.back()));
    }
    // Seven frames are short of the warm-up, so nothing may have left yet; the stop has to start
    // motion estimation and empty the queue by itself.
    EXPECT_TRUE(MotionRecorder::events.empty());
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    EXPECT_EQ(MotionRecorder::kinds(), "start f8333 f16666 f24999 f33332 f41665 f49998 f58331 finish");
    EXPECT_EQ(MotionRecorder::events[0].height, 96);
    EXPECT_EQ(MotionRecorder::frame_list(), sent);
}

TEST_F(IntakeTest, WarmUpOfTenFramesThenOneInOneOut)
{
    std::vector<Pixels> sent;
    feed_ok(scan_start_msg());
    feed_ok(frame_gap_msg()); // before any geometry: deferred, queued ahead of the first frame
    for (uint32_t i = 1; i <= 13; ++i) {
        sent.push_back(noisy_frame(240, 176, i, 5));
        feed_ok(frame_msg(i, sent.back()));
        if (i == 9) {
            EXPECT_EQ(MotionRecorder::kinds(), "");
        } else if (i == 10) {
            // The tenth frame brings the start alone. The early gap stays queued until the
            // eleventh frame pushes out what lies ahead of and including f1.
            EXPECT_EQ(MotionRecorder::kinds(), "start");
        } else if (i == 11) {
            EXPECT_EQ(MotionRecorder::kinds(), "start gap f1");
        } else if (i == 12) {
            // Queued behind frame 12, which is still held, so this gap must come out between f12
            // and f13 rather than at once.
            feed_ok(frame_gap_msg());
        }
    }
    feed_ok(frame_gap_msg());
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    EXPECT_EQ(MotionRecorder::kinds(), "start gap f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 gap f13 gap finish");
    EXPECT_EQ(MotionRecorder::frame_list(), sent);
}

TEST_F(IntakeTest, EffectiveHeightFromTheRowsTheRunsReach)
{
    // Warm-up frames whose runs stop after 80 of 96 rows.
    feed_ok(scan_start_msg());
    std::vector<Pixels> sent;
    for (uint32_t i = 1; i <= 12; ++i) {
        Pixels p = noisy_frame(152, 96, i, 20);
        // Keeps the full frame before the cut, as the expected rows are taken from it later.
        sent.push_back(p);
        if (i <= 10) {
            p.height = 80;
            p.px.resize(152 * 80);
        }
        // The header says 96 rows while the runs of the first ten frames cover 152 * 80 = 12160
        // pixels, so the decoder reports 80 rows.
        feed_ok(frame_msg(i * 100, 152, 96, 1, encode_runs(p, 1)));
    }
    EXPECT_EQ(imglib_state().settings.frame_height, 80);
    // A scan start ends the open scan and keeps the geometry: the next scan
    // starts again from the full height.
    feed_ok(scan_start_msg());
    EXPECT_EQ(imglib_state().settings.frame_height, 96);
    EXPECT_TRUE(frame_intake_active());
    ASSERT_EQ(MotionRecorder::events[0].kind, "start");
    EXPECT_EQ(MotionRecorder::events[0].height, 80);
    // Every frame leaves with 80 rows, also those whose runs cover all 96.
    const std::vector<Pixels> got = MotionRecorder::frame_list();
    // Two frames left while the scan ran; the other ten come out because the new scan start
    // finishes the old scan.
    ASSERT_EQ(got.size(), 12u);
    for (size_t i = 0; i < got.size(); ++i) {
        Pixels top = sent[i];
        top.height = 80;
        top.px.resize(152 * 80);
        EXPECT_EQ(got[i], top) << i;
    }
}

TEST_F(IntakeTest, FilterHysteresisFollowsTheNoise)
{
    apply([](ScanSettings *s) { s->raster_filter = 1; });
    const int width = 64, height = 96;
    std::vector<Pixels> sent, filtered;
    std::vector<int> changes;
    for (uint32_t i = 0; i < 95; ++i) {
        const int noise = (i >= 15 && i < 55) ? 80 : 10; // 8 % noise in the middle stretch
        sent.push_back(noisy_frame(width, height, i, noise));
        auto [f, changed] = naive_filter(sent.back());
        filtered.push_back(f);
        changes.push_back(changed);
    }

    // At 64x96 the warm-up needs more than 3072 changed pixels in ten frames to switch the filter
    // on. After that, eleven frames count as noisy from 2704 changes, as 4 % of 67584 is 2703.36.
    const FilterPrediction prediction = predict_filtered(changes, width, height);
    const std::vector<bool> &expect_filtered = prediction.filtered;
    const std::vector<int> &counters = prediction.counters;
    ASSERT_EQ(*std::max_element(counters.begin(), counters.end()), 10);
    ASSERT_EQ(counters.back(), 0);
    // The noise ends with frame 55, which leaves intake as the 45th frame out;
    // filtered frames go on after that until the counter is down.
    const size_t last_filtered = static_cast<size_t>(
        std::find(expect_filtered.rbegin(), expect_filtered.rend(), true).base() - expect_filtered.begin() - 1);
    // Frame 54 is the last noisy one, so a filtered frame after 55 can only come from the counter
    // running down.
    ASSERT_GT(last_filtered, 55u);

    feed_ok(scan_start_msg());
    for (size_t i = 0; i < sent.size(); ++i)
        feed_ok(frame_msg(static_cast<uint32_t>(i + 1) * 8333, sent[i]));
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    const std::vector<Pixels> got = MotionRecorder::frame_list();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The filter changes something in every frame, even the clean ones, so the next check can
        // tell which of the two versions left intake.
        ASSERT_NE(filtered[i], sent[i]);
        EXPECT_EQ(got[i], expect_filtered[i] ? filtered[i] : sent[i]) << "frame " << i;
    }
    // No gap: the warm-up was clean and the counter ended at 0.
    EXPECT_EQ(MotionRecorder::kinds().find("gap"), std::string::npos);
}

TEST_F(IntakeTest, NoisyWarmUpStartsFilteredWithAGap)
{
    apply([](ScanSettings *s) { s->raster_filter = 1; });
    std::vector<Pixels> filtered;
    feed_ok(scan_start_msg());
    for (uint32_t i = 1; i <= 12; ++i) {
        const Pixels p = noisy_frame(64, 96, i, 90);
        filtered.push_back(naive_filter(p).first);
        feed_ok(frame_msg(i, p));
    }
    // The warm-up switched the filter on before any frame left, so a gap goes ahead of f1, though
    // none was fed, and f1 is already filtered.
    EXPECT_EQ(MotionRecorder::kinds(), "start gap f1 f2");
    EXPECT_EQ(MotionRecorder::frame_list()[0], filtered[0]);
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    // The counter is still up at the finish: one more gap after the last frame.
    EXPECT_EQ(MotionRecorder::kinds(), "start gap f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 gap finish");
    EXPECT_EQ(MotionRecorder::frame_list(), filtered);
}

// The warm-up decision scales with the frames received: one frame of 6144 pixels needs more than
// 307.2 changed pixels, 5 % of that single frame.
TEST_F(IntakeTest, ShortNoisyScanDecidesTheFilterAtTheFinish)
{
    apply([](ScanSettings *s) { s->raster_filter = 1; });
    feed_ok(scan_start_msg());
    const Pixels p = noisy_frame(64, 96, 3, 90);
    feed_ok(frame_msg(1, p));
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    EXPECT_EQ(MotionRecorder::kinds(), "start gap f1 gap finish");
    EXPECT_EQ(MotionRecorder::frame_list()[0], naive_filter(p).first);
}

TEST_F(IntakeTest, FailedTrackingAtTheFinishFreesTheRestAndStillFinishes)
{
    // Counts from 0, so the third frame fails. The two codes differ, which lets the status at the
    // stop show that the finish's code wins over the tracking error.
    MotionRecorder::fail_track_at = 2;
    MotionRecorder::track_code = SCAN_OUT_OF_MEMORY;
    MotionRecorder::finish_code = SCAN_NO_FRAMES_RECEIVED;
    feed_ok(scan_start_msg());
    for (uint32_t i = 1; i <= 5; ++i)
        feed_ok(frame_msg(i, noisy_frame(16, 96, i, 50)));
    EXPECT_EQ(feed(scan_stop_msg()).status, SCAN_NO_FRAMES_RECEIVED);
    // The failed f3 is still recorded, f4 and f5 are never tracked, and the finish is called all
    // the same.
    EXPECT_EQ(MotionRecorder::kinds(), "start f1 f2 f3 finish");
}

TEST_F(IntakeTest, FailedTrackingInTheRunningPhaseEndsTheScan)
{
    MotionRecorder::fail_track_at = 0;
    MotionRecorder::track_code = SCAN_INTERNAL_ERROR;
    feed_ok(scan_start_msg());
    for (uint32_t i = 1; i <= 10; ++i)
        feed_ok(frame_msg(i, noisy_frame(16, 96, i, 50)));
    // The eleventh message is the first to track a frame, f1, so the error comes back as the
    // status of that message.
    EXPECT_EQ(feed(frame_msg(11, noisy_frame(16, 96, 11, 50))).status, SCAN_INTERNAL_ERROR);
    // Only the call for f1 fails. The scan ends at once, and that end still tracks the ten frames
    // held, f2 to f11, before it finishes.
    EXPECT_EQ(MotionRecorder::kinds(), "start f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 finish");
    EXPECT_EQ(trace().back(), "image_done 42 code 0 null 0x0");
}

TEST_F(IntakeTest, IntakeStartsOnceAndRefusesWhenInactive)
{
    ScanSettings s{};
    EXPECT_EQ(frame_intake_gap(), SCAN_NOT_READY);
    ScanResult r{};
    EXPECT_EQ(frame_intake_finish(&r), SCAN_NOT_READY);
    // The buffer comes from the library's allocator and is not freed here after the refusal, as it
    // is handed over with the call.
    uint32_t *runs = static_cast<uint32_t *>(imglib_alloc(4));
    EXPECT_EQ(frame_intake(runs, 4, 0, 1), SCAN_NOT_READY);
    ASSERT_EQ(frame_intake_start(&s), SCAN_OK);
    EXPECT_EQ(frame_intake_start(&s), SCAN_NOT_READY);
    EXPECT_EQ(frame_intake_gap(), SCAN_OK);
    // A finish without a frame reports an error but still ends intake, as the last check shows.
    EXPECT_EQ(frame_intake_finish(&r), SCAN_NO_FRAMES_RECEIVED);
    EXPECT_FALSE(frame_intake_active());
}

} // namespace
