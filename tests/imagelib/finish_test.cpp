// Finishing: sampling the line store along a path against a plain dense
// sampler, the blank ends, orientation, the 1, 4 and 8 bit formats, the post
// filter, and the failures.
#include "linebuild_support.h"

#include <cstring>

#include "finish.h"
#include "skew_chunks.h"

namespace {

// Settings that show the raster as it is: 8 bits of whiteness * 16, no filter.
ScanSettings plain_settings()
{
    ScanSettings s = scan_settings(152, 96);
    s.binarize = 0;
    s.pixels_per_byte = 1;
    s.post_filter = 0;
    return s;
}

// A raster of n columns of a samples, value(column, sample).
template <class Value> Raster raster_of(int n, int a, Value value)
{
    // Samples of one column lie side by side: with a = 2, sample 1 of column 3 is at index 3 * 2 +
    // 1 = 7.
    Raster r;
    r.columns = n;
    r.samples = a;
    r.values = static_cast<uint8_t *>(imglib_alloc(size_t(n) * size_t(a)));
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < a; ++k)
            r.values[size_t(j) * a + k] = uint8_t(value(j, k));
    // With a gap at both ends no columns are blanked; a test of the blank ends clears these flags
    // itself.
    r.start_gap = r.end_gap = true;
    r.forward = true;
    return r;
}

class FinishTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        imglib_free(result.pixels);
        // Disarms the allocator even when an ASSERT left the test early, so that a pending failure
        // cannot hit the next test.
        imglib_alloc_fail_nth(0);
    }
    int convert(const ScanSettings &s, Raster raster)
    {
        // Drops the image of the call before, so a test can convert repeatedly. The new result
        // stays readable after a failure code too.
        imglib_free(result.pixels);
        result = ScanResult{};
        return convert_output(&s, raster, &result);
    }
    // x counts bytes here, while white below counts pixels: pixel 10 is bit 5 of byte 1.
    uint8_t byte(int x, int y) const { return result.pixels[size_t(y) * result.byte_width + x]; }
    bool white(int x, int y) const { return (byte(x / 8, y) >> (7 - x % 8)) & 1; }
    ScanResult result{};
};

TEST_F(FinishTest, SamplesAlongThePathAsADenseSamplerDoes)
{
    // Random stores of overlapping records, sampled along random paths that
    // turn slowly within 15 degrees of the scan either way.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // Odd seeds sweep forward and even ones backward. Seeds divisible by 3 take the narrower
        // strip, so both widths occur in both directions.
        const bool forward = seed % 2;
        const int L = seed % 3 ? 152 : 96, extent = 96;
        LineStore store;
        ASSERT_TRUE(store_open(store, 1 << 20));
        for (int k = 0; k < 30; ++k) {
            const uint32_t r = mix(seed * 100 + uint32_t(k));
            const int lines = 1 + int(r % 60), pixels = 1 + int((r >> 8) % 170);
            std::vector<uint8_t> buffer(size_t(lines) * pixels);
            for (size_t i = 0; i < buffer.size(); ++i) {
                const uint32_t q = mix(r + uint32_t(i));
                // The low four bits are the whiteness: two bytes in three are 1, the rest take a
                // value from 0 to 15. The remainder binds tighter than the |, so the upper bits
                // stay set.
                buffer[i] = q % 3 ? 0x11 : uint8_t(0xF0 | (q >> 4) % 16);
            }
            const int y = (forward ? 1 : -1) * int((r >> 16) % 400) - (forward ? 0 : 60);
            const int x = int((r >> 24) % 60) - 30;
            long at = 0;
            ASSERT_EQ(store_append(store, y, x, buffer.data(), size_t(pixels), lines, pixels, &at), STORE_WRITTEN);
        }
        // Decoded before the finishing call, which frees the store.
        const DenseStore dense = decode_store(store.data, store.used);
        std::vector<PathStep> path;
        double angle = forward ? 90 : -90;
        for (int j = 0; j < 300; ++j) {
            // Each step turns by -0.2, 0 or 0.2 degrees. Over 300 steps that could add up to 60
            // degrees, so the clamp below is needed to hold the 15.
            angle += (int(mix(seed * 7 + uint32_t(j)) % 3) - 1) * 0.2;
            angle = std::clamp(angle, (forward ? 90.0 : -90.0) - 15, (forward ? 90.0 : -90.0) + 15);
            path.push_back({chunk_sin(int(std::lround(angle))), chunk_cos(int(std::lround(angle)))});
        }
        const ScanSettings s = plain_settings();
        imglib_free(result.pixels);
        result = ScanResult{};
        const StripShape shape{L, extent, true, true};
        ASSERT_EQ(finish_scan_image(path.data(), int(path.size()), frame_start(shape, forward), &s, forward, &store,
                                    shape, &result),
                  SCAN_OK);
        EXPECT_EQ(store.data, nullptr) << "the store is freed";
        ASSERT_EQ(result.width, 300);
        // Each column is ten samples longer than the strip is wide. On a straight path with L =
        // 152 the samples run from -5 to 156, five beyond either side.
        ASSERT_EQ(result.height, L + 10);

        // The plain sampler: whiteness 15 wherever the store holds nothing.
        auto nibble = [&](int64_t line, int64_t across) {
            const int v = dense.at(int(across), int(line));
            return uint64_t(v < 0 ? 15 : v);
        };
        const int a = L + 10;
        int64_t g = int64_t(forward ? 0 : extent) << 16, h = int64_t(L / 2) << 16;
        for (int j = 0; j < 300; ++j) {
            // The samples lie at right angles to the path step. This goes back half a column from
            // the path, and each k then moves one sample on.
            const int64_t sg = g + (a / 2) * int64_t(path[j].across), sh = h - (a / 2) * int64_t(path[j].along);
            for (int k = 0; k < a; ++k) {
                const int64_t pg = sg - k * int64_t(path[j].across), ph = sh + k * int64_t(path[j].along);
                // The mask and the arithmetic shift both round towards minus infinity, so negative
                // positions split correctly: -0.25 gives whole part -1 and fraction 0.75.
                const uint64_t u = uint64_t(ph & 0xFFFF), v = uint64_t(pg & 0xFFFF);
                const int64_t gl = pg >> 16, hl = ph >> 16;
                // Weights of the four neighbours, each rounded on its own; an exact match depends
                // on this rounding. At a whole position the first weight is 65534, and 15 * 65534
                // still rounds to 15.
                const uint64_t sum = ((65535 - u) * (65535 - v) + 32768) / 65536 * nibble(gl, hl) +
                                     ((65535 - v) * u + 32768) / 65536 * nibble(gl, hl + 1) +
                                     ((65535 - u) * v + 32768) / 65536 * nibble(gl + 1, hl) +
                                     (u * v + 32768) / 65536 * nibble(gl + 1, hl + 1);
                const int value = int((sum + 32768) / 65536);
                // Upright: forward scans put column j at the left, backward ones at the right.
                const int x = forward ? j : 299 - j, y = forward ? k : a - 1 - k;
                ASSERT_EQ(byte(x, y), value * 16) << "column " << j << " sample " << k;
            }
            // The position moves after the column is sampled, so column 0 lies on the start point
            // itself.
            g += path[j].along;
            h += path[j].across;
        }
    }
}

TEST_F(FinishTest, OneBitOutputThresholdsAtTheThickness)
{
    ScanSettings s = plain_settings();
    s.binarize = 1;
    s.pixels_per_byte = 8;
    // 13 columns: whiteness j in column j (sample 0), 15 below.
    ASSERT_EQ(convert(s, raster_of(13, 2, [](int j, int k) { return k == 0 ? j : 15; })), SCAN_OK);
    EXPECT_EQ(result.pixel_mode, 8);
    EXPECT_EQ(result.byte_width, 2);
    EXPECT_EQ(result.byte_size, 4);
    // 0..7 black, 8..12 white, then three unused bits, white.
    EXPECT_EQ(byte(0, 0), 0x00);
    EXPECT_EQ(byte(1, 0), 0xFF);
    EXPECT_EQ(byte(0, 1), 0xFF);
    // Now only 0, 1 and 2 are below the threshold, so the first byte is three black bits followed
    // by five white ones: 00011111, or 0x1F.
    s.thickness = 3;
    ASSERT_EQ(convert(s, raster_of(13, 2, [](int j, int k) { return k == 0 ? j : 15; })), SCAN_OK);
    EXPECT_EQ(byte(0, 0), 0x1F);
}

TEST_F(FinishTest, FourAndEightBitOutputs)
{
    // Row 0 holds 0 to 4 and row 1 holds 3 to 7, so a swapped row, column or nibble shows up in
    // the bytes.
    auto ramp = [](int j, int k) { return (j + 3 * k) % 16; };
    ScanSettings s = plain_settings();
    s.pixels_per_byte = 2;
    ASSERT_EQ(convert(s, raster_of(5, 2, ramp)), SCAN_OK);
    EXPECT_EQ(result.pixel_mode, 2);
    ASSERT_EQ(result.byte_width, 3);
    // Leftmost pixel in the high nibble; the unpaired last pixel has a low nibble of 0.
    EXPECT_EQ(std::vector<uint8_t>(result.pixels, result.pixels + 6),
              (std::vector<uint8_t>{0x01, 0x23, 0x40, 0x34, 0x56, 0x70}));
    // One byte per pixel carries the whiteness times 16: the last pixel, 7, becomes 112. Full
    // white would be 240 here, not the 255 of a widened one-bit image.
    s.pixels_per_byte = 1;
    ASSERT_EQ(convert(s, raster_of(5, 2, ramp)), SCAN_OK);
    EXPECT_EQ(result.pixel_mode, 1);
    EXPECT_EQ(std::vector<uint8_t>(result.pixels, result.pixels + 10),
              (std::vector<uint8_t>{0, 16, 32, 48, 64, 48, 64, 80, 96, 112}));
}

TEST_F(FinishTest, WidenedOutputsAgreeWithTheOneBitOutput)
{
    // Depends only on column and sample, so every conversion below starts from the same raster.
    auto noise = [](int j, int k) { return int(mix(uint32_t(j * 131 + k)) % 16); };
    for (int post_filter : {0, 1}) {
        SCOPED_TRACE(post_filter);
        ScanSettings s = plain_settings();
        s.binarize = 1;
        s.post_filter = post_filter;
        s.pixels_per_byte = 8;
        ASSERT_EQ(convert(s, raster_of(21, 9, noise)), SCAN_OK);
        // Taken before the next convert replaces the result; the wider formats are compared with
        // this copy.
        const Ink bits = ink_of(result);
        for (int ppb : {2, 1}) {
            s.pixels_per_byte = ppb;
            ASSERT_EQ(convert(s, raster_of(21, 9, noise)), SCAN_OK);
            ASSERT_EQ(result.pixel_mode, ppb);
            ASSERT_EQ(result.byte_width, ppb == 2 ? 11 : 21);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 21; ++x) {
                    // With two pixels to a byte, even x sits in the high nibble and odd x in the
                    // low one.
                    const int v = ppb == 2 ? (byte(x / 2, y) >> (x % 2 ? 0 : 4)) & 0xF : byte(x, y);
                    ASSERT_EQ(v, bits.at(x, y) ? 0 : (ppb == 2 ? 15 : 255)) << x << "," << y;
                }
            // 21 columns need 11 bytes, so byte 10 of the first row holds pixel 20 alone.
            if (ppb == 2) {
                EXPECT_EQ(result.pixels[10] & 0x0F, 0) << "the unpaired pixel's low nibble";
            }
        }
    }
}

TEST_F(FinishTest, OrientationFollowsTheSweepSensorAndRowOrder)
{
    // Raster value 4 * column + sample; the image as rows of values.
    struct Case {
        bool forward;
        int mirrored_sensor, flip_rows;
        std::vector<int> rows; // 3 x 2 image, values / 16
    };
    // A backward sweep turns the picture by 180 degrees, and so does a mirrored sensor; together
    // they cancel out. Clearing flip_rows swaps only the rows, as the last case shows against the
    // first.
    for (const Case &c : {Case{true, 0, 1, {0, 4, 8, 1, 5, 9}}, Case{false, 0, 1, {9, 5, 1, 8, 4, 0}},
                          Case{true, 1, 1, {9, 5, 1, 8, 4, 0}}, Case{false, 1, 1, {0, 4, 8, 1, 5, 9}},
                          Case{true, 0, 0, {1, 5, 9, 0, 4, 8}}}) {
        SCOPED_TRACE(testing::Message() << c.forward << c.mirrored_sensor << c.flip_rows);
        ScanSettings s = plain_settings();
        s.mirrored_sensor = c.mirrored_sensor;
        s.flip_rows = c.flip_rows;
        Raster r = raster_of(3, 2, [](int j, int k) { return 4 * j + k; });
        r.forward = c.forward;
        ASSERT_EQ(convert(s, r), SCAN_OK);
        std::vector<int> rows;
        // Undoes the scale of the 8-bit format; the largest raster value is 9, so nothing is lost.
        for (int i = 0; i < 6; ++i)
            rows.push_back(result.pixels[i] / 16);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(FinishTest, EndsWithoutAGapLoseHalfAFrame)
{
    struct Case {
        bool start_gap, end_gap;
        int extent;
        std::string columns; // '#' for a column of ink
    };
    // clang-format off
    for (const Case &c : {Case{false, false, 8, "....##...."}, Case{true, false, 8, "######...."},
                          Case{false, true, 8, "....######"}, Case{true, true, 8, "##########"},
                          Case{false, true, 30, ".........."}}) {
        // clang-format on
        SCOPED_TRACE(testing::Message() << c.start_gap << c.end_gap << " extent " << c.extent);
        ScanSettings s = plain_settings();
        // Ink everywhere, so every white column in the result was blanked.
        Raster r = raster_of(10, 2, [](int, int) { return 0; });
        r.start_gap = c.start_gap;
        r.end_gap = c.end_gap;
        r.extent = c.extent;
        ASSERT_EQ(convert(s, r), SCAN_OK);
        std::string columns;
        for (int x = 0; x < 10; ++x)
            columns += byte(x, 0) == 0 ? '#' : '.';
        EXPECT_EQ(columns, c.columns);
    }
}

TEST_F(FinishTest, PostFilterRemovesSpecksAndFillsHoles)
{
    // '#' black, '.' white: a pixel on the border, a lone speck, a line one
    // pixel thick, a block with a hole.
    const std::vector<std::string> picture = {
        "#...........", //
        "............", //
        ".#...#####..", //
        ".....#####..", //
        ".....##.##..", //
        ".###.#####..", //
        ".....#####..", //
        "............",
    };
    // A black pixel stays with fewer than 6 white neighbours. The middle of the thin line has
    // exactly 6 and goes; a corner of the block has 5 and stays. The hole has no white neighbour
    // and is filled.
    const std::vector<std::string> filtered = {
        "............", //
        "............", //
        ".....#####..", //
        ".....#####..", //
        ".....#####..", //
        ".....#####..", //
        ".....#####..", //
        "............",
    };
    ScanSettings s = plain_settings();
    s.binarize = 1;
    s.post_filter = 1;
    s.pixels_per_byte = 8;
    const int n = int(picture[0].size()), a = int(picture.size());
    // Forward, upright: image (x, y) is raster column x, sample y.
    ASSERT_EQ(convert(s, raster_of(n, a, [&](int j, int k) { return picture[size_t(k)][size_t(j)] == '#' ? 0 : 15; })),
              SCAN_OK);
    std::vector<std::string> got;
    for (int y = 0; y < a; ++y) {
        got.emplace_back();
        for (int x = 0; x < n; ++x)
            got.back() += white(x, y) ? '.' : '#';
    }
    EXPECT_EQ(got, filtered);
    EXPECT_EQ(byte(1, 2) & 0x0F, 0x0F) << "unused bits stay white";
}

TEST_F(FinishTest, PostFilterAgreesWithAPixelByPixelFilter)
{
    // Widths about the 64-pixel words the filter works on, ink from sparse to dense.
    for (int n : {3, 4, 9, 63, 64, 65, 66, 127, 128, 130, 200}) {
        for (uint32_t density : {10u, 50u, 90u}) {
            SCOPED_TRACE(testing::Message() << "width " << n << " ink " << density << "%");
            // Gives 3 to 9 rows. Width 63 gets 3, which leaves a single row inside the border.
            const int a = 3 + n % 7;
            auto value = [&](int j, int k) {
                return mix(uint32_t(j * 7919 + k * 104729) + density) % 100 < density ? 0 : 15;
            };
            ScanSettings s = plain_settings();
            s.binarize = 1;
            s.pixels_per_byte = 8;
            s.post_filter = 0;
            ASSERT_EQ(convert(s, raster_of(n, a, value)), SCAN_OK);
            // Keeps the unfiltered pixels, since the second convert replaces the result.
            const Ink in = ink_of(result);
            s.post_filter = 1;
            ASSERT_EQ(convert(s, raster_of(n, a, value)), SCAN_OK);
            // Runs to the end of the last byte, beyond n, so the unused bits are checked as well;
            // the rule below expects white there.
            for (int y = 0; y < a; ++y)
                for (int x = 0; x < result.byte_width * 8; ++x) {
                    // Stays false on the border, so black border pixels turn white. The neighbours
                    // are read from the unfiltered image, so one changed pixel cannot influence
                    // the next.
                    bool black = false;
                    if (x > 0 && y > 0 && x + 1 < n && y + 1 < a) {
                        int whites = 0;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                whites += (dx || dy) && !in.at(x + dx, y + dy);
                        black = (in.at(x, y) && whites < 6) || whites < 2;
                    }
                    ASSERT_EQ(white(x, y), !black) << x << "," << y;
                }
        }
    }
}

TEST_F(FinishTest, EveryFormatAndOrientationOverManyColumns)
{
    // Columns in groups of eight and a part group, against the orientation rule
    // written out: image column i is raster column i when the sweep and the
    // sensor disagree, n - 1 - i otherwise; rows run up or down the samples.
    const int n = 37, a = 6;
    auto value = [](int j, int k) { return int(mix(uint32_t(j * 31 + k)) % 16); };
    for (int ppb : {8, 2, 1})
        for (bool forward : {true, false})
            for (int mirrored_sensor : {0, 1})
                for (int flip_rows : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "ppb " << ppb << " forward " << forward << " mirrored "
                                                    << mirrored_sensor << " flip " << flip_rows);
                    ScanSettings s = plain_settings();
                    // Only the one-bit format is thresholded here; the other two show the
                    // whiteness itself.
                    s.binarize = ppb == 8;
                    s.pixels_per_byte = ppb;
                    s.mirrored_sensor = mirrored_sensor;
                    s.flip_rows = flip_rows;
                    Raster r = raster_of(n, a, value);
                    r.forward = forward;
                    ASSERT_EQ(convert(s, r), SCAN_OK);
                    // True when the image columns run in raster order. With a forward sweep, a
                    // plain sensor and flip_rows set, pixel (2, 1) has e = 4 and so reads column
                    // 2, sample 6 - 1 - 4 = 1.
                    const bool mirror = forward != (mirrored_sensor != 0);
                    for (int y = 0; y < a; ++y) {
                        const int e = flip_rows ? a - 1 - y : y;
                        for (int x = 0; x < n; ++x) {
                            const int v = mirror ? value(x, a - 1 - e) : value(n - 1 - x, e);
                            const int got = ppb == 8   ? int(white(x, y))
                                            : ppb == 2 ? (byte(x / 2, y) >> (x % 2 ? 0 : 4)) & 0xF
                                                       : byte(x, y);
                            const int want = ppb == 8 ? int(v >= s.thickness) : ppb == 2 ? v : v * 16;
                            ASSERT_EQ(got, want) << x << "," << y;
                        }
                        // The format test in the loop head skips this for the wider formats. 37
                        // columns fill 5 bytes, which leaves 3 unused bits per row.
                        for (int x = n; ppb == 8 && x < result.byte_width * 8; ++x)
                            ASSERT_TRUE(white(x, y)) << "unused bit " << x;
                    }
                }
}

TEST_F(FinishTest, FiltersNeedOneBitPixels)
{
    ScanSettings s = plain_settings(); // binarize clear: whiteness values
    s.pixels_per_byte = 2;
    s.post_filter = 1; // needs binarize as well: left out
    ASSERT_EQ(convert(s, raster_of(4, 4, [](int j, int) { return j; })), SCAN_OK);
    EXPECT_EQ(result.pixel_mode, 2);
    // Unlike the post filter, line extraction without binarize is an error and is not just left
    // out.
    s.line_extraction = 1;
    EXPECT_EQ(convert(s, raster_of(4, 4, [](int j, int) { return j; })), SCAN_BAD_IMAGE_MODE);
    EXPECT_NE(result.pixels, nullptr) << "the image made so far stays";
    // pixels_per_byte is still 2, yet this passes: the filters see one-bit pixels, and widening
    // comes last.
    s.binarize = 1;
    EXPECT_EQ(convert(s, raster_of(4, 4, [](int j, int) { return j; })), SCAN_OK);
}

TEST_F(FinishTest, NoColumnsNoImage)
{
    const ScanSettings s = plain_settings();
    // An empty raster is not a failure: the code is SCAN_OK, and the missing pixels tell the
    // caller that there is no image.
    EXPECT_EQ(convert(s, raster_of(0, 12, [](int, int) { return 0; })), SCAN_OK);
    EXPECT_EQ(result.pixels, nullptr);
    EXPECT_EQ(result.width, 0);
    // A path of one step makes no column.
    LineStore store;
    ASSERT_TRUE(store_open(store, 4096));
    const std::vector<uint8_t> line(20, 0x11);
    long at = 0;
    ASSERT_EQ(store_append(store, 0, 0, line.data(), 20, 1, 20, &at), STORE_WRITTEN);
    const PathStep step{65536, 0};
    const StripShape shape{20, 1, false, false};
    EXPECT_EQ(finish_scan_image(&step, 1, frame_start(shape, true), &s, true, &store, shape, &result), SCAN_OK);
    EXPECT_EQ(result.pixels, nullptr);
}

// Lines of whiteness k % 15, line k one after another: each image column
// tells which line it sampled.
int sampled_line_value(const ScanResult &r, int column)
{
    int darkest = 255;
    for (int y = 0; y < r.height; ++y)
        darkest = std::min<int>(darkest, r.pixels[size_t(y) * r.byte_width + column]);
    return darkest / 16;
}

TEST_F(FinishTest, PathStartsAtItsStartPointAndEveryStepMakesAColumn)
{
    // The path starts where the skew estimator says, here on line 2; column
    // j then lies j lines on. A first step of (0, 0) would sample the start
    // twice, repeating the first column: so the line follower's path, which
    // starts at its curve's first point, begins with a unit step.
    LineStore store;
    ASSERT_TRUE(store_open(store, 1 << 16));
    std::vector<uint8_t> lines(40 * 20);
    for (int k = 0; k < 40; ++k)
        for (int i = 0; i < 20; ++i)
            lines[size_t(k) * 20 + i] = uint8_t(0xF0 | (k % 15));
    long at = 0;
    ASSERT_EQ(store_append(store, 0, 0, lines.data(), 20, 40, 20, &at), STORE_WRITTEN);
    const StripShape shape{20, 40, true, true};
    const ScanSettings s = plain_settings();
    const PathStart start{2 << 16, 10 << 16};
    struct Case {
        const char *name;
        std::vector<PathStep> path;
        std::vector<int> first_lines;
    };
    // zero_first copies units, which is declared just before it in the same statement, and then
    // gets the extra step in front.
    std::vector<PathStep> units(30, PathStep{65536, 0}), zero_first = units;
    zero_first.insert(zero_first.begin(), PathStep{0, 0});
    for (const Case &c : {Case{"unit steps", units, {2, 3, 4, 5}}, Case{"(0, 0) first", zero_first, {2, 2, 3, 4}}}) {
        SCOPED_TRACE(c.name);
        // Finishing frees the store it is given, so each case works on a copy. The used size and
        // the last position must go along with the bytes for the copy to be a valid store.
        LineStore copy;
        ASSERT_TRUE(store_open(copy, 1 << 16));
        std::memcpy(copy.data, store.data, store.used);
        copy.used = store.used;
        copy.last = store.last;
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(finish_scan_image(c.path.data(), int(c.path.size()), start, &s, true, &copy, shape, &result),
                  SCAN_OK);
        std::vector<int> seen;
        for (int j = 0; j < 4; ++j)
            seen.push_back(sampled_line_value(result, j));
        EXPECT_EQ(seen, c.first_lines);
    }
    // The original never went to finishing, so it is closed here.
    store_close(store);
}

TEST_F(FinishTest, PathOutsideTheStoreOrTooWideABufferFails)
{
    const ScanSettings s = plain_settings();
    struct Case {
        int steps;
        int lines; // of the one record, 240 pixels each
        int code;
    };
    // 1000 steps over 100 lines leave the store by more than 200 lines; 4500
    // lines of 240 pixels need more than a megabyte of line buffer.
    // clang-format off
    for (const Case &c : {Case{1000, 100, SCAN_INTERNAL_ERROR}, Case{300, 100, SCAN_OK},
                          Case{4500, 9000, SCAN_OUT_OF_MEMORY}}) {
        // clang-format on
        SCOPED_TRACE(c.steps);
        LineStore store;
        ASSERT_TRUE(store_open(store, size_t(c.lines) * 40 + 64));
        long at = 0;
        std::vector<uint8_t> lines(size_t(240) * c.lines, 0x11);
        ASSERT_EQ(store_append(store, 0, 0, lines.data(), 240, c.lines, 240, &at), STORE_WRITTEN);
        const std::vector<PathStep> path(size_t(c.steps), PathStep{65536, 0});
        imglib_free(result.pixels);
        result = ScanResult{};
        const StripShape shape{240, 100, true, true};
        EXPECT_EQ(finish_scan_image(path.data(), c.steps, frame_start(shape, true), &s, true, &store, shape, &result),
                  c.code);
        // The store is gone after a failure too, so the caller must not close it or use it again.
        EXPECT_EQ(store.data, nullptr);
        EXPECT_EQ(result.pixels != nullptr, c.code == SCAN_OK);
    }
}

TEST_F(FinishTest, EveryAllocationFailureIsReported)
{
    ScanSettings s = plain_settings();
    s.binarize = 1;
    s.post_filter = 1;
    s.pixels_per_byte = 1; // widened at the end: one more block
    bool failed = false;
    // Fails the first allocation, then the second and so on, each time with a fresh store, until a
    // run needs fewer than nth allocations.
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        LineStore store;
        ASSERT_TRUE(store_open(store, 4096));
        const std::vector<uint8_t> line(size_t(40) * 10, 0x10);
        long at = 0;
        ASSERT_EQ(store_append(store, 0, 0, line.data(), 40, 10, 40, &at), STORE_WRITTEN);
        const std::vector<PathStep> path(20, PathStep{65536, 0});
        imglib_free(result.pixels);
        result = ScanResult{};
        const long before = imglib_alloc_count();
        // Armed after the store is set up, so only allocations made by finishing are counted.
        imglib_alloc_fail_nth(nth);
        const StripShape shape{40, 10, true, true};
        const int code = finish_scan_image(path.data(), 20, frame_start(shape, true), &s, true, &store, shape, &result);
        // Disarmed at once, or an unused failure could hit store_open in a later round.
        imglib_alloc_fail_nth(0);
        // Fewer than nth allocations were made, so the armed failure never struck: this run must
        // succeed, and all earlier positions have been tried.
        if (imglib_alloc_count() - before < nth) {
            EXPECT_EQ(code, SCAN_OK);
            break;
        }
        EXPECT_EQ(code, SCAN_OUT_OF_MEMORY);
        failed = true;
    }
    // Guards against a loop that ends in its first round without having tested a failure.
    EXPECT_TRUE(failed);
}

} // namespace
