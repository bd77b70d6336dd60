// Line extraction on 1-bit images drawn here and on printed pages from the
// pen-stream simulator: what is kept, where the crop lies and how high it is,
// the refusals, and the out-of-memory paths.
#include "bitimage.h"

#include <cmath>

#include <pensim/pensim.h>

#include "imagelib.h"
#include "lineextract.h"

namespace {

using lineextract::Trace;
using lineextract::TreeBox;

struct Extracted {
    int code;
    Trace trace;
};

Extracted run(OwnedResult &image)
{
    Extracted e{};
    e.code = lineextract::extract(&image.r, &e.trace);
    return e;
}

// Characters are hollow boxes of 12 x 24, 18 apart; accents 3 x 3 dots.
constexpr int kCharW = 12, kCharH = 24, kPitch = 18;

void line_of(Pixels &p, int count, int x, int top, int pitch = kPitch)
{
    for (int i = 0; i < count; ++i)
        ring(p, x + i * pitch, top, kCharW, kCharH);
}

// The band components a predicate selects, by index.
template <typename Pred> std::vector<int> select(const Trace &t, Pred pred)
{
    std::vector<int> out;
    for (size_t i = 0; i < t.band.size(); ++i)
        if (pred(t.band[i]))
            out.push_back(static_cast<int>(i));
    return out;
}

// The tree roots of the chosen components (one entry per distinct root).
std::vector<int> roots_of(const Trace &t, const std::vector<int> &components)
{
    std::vector<int> roots;
    for (int i : components)
        roots.push_back(t.tree[i]);
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

class LineExtractTest : public ::testing::Test {
protected:
    void TearDown() override { imglib_alloc_fail_nth(0); }
};

TEST_F(LineExtractTest, RefusesOtherFormatsAndLeavesEmptyOrSingleImagesAlone)
{
    Pixels three(40, 30);
    ring(three, 2, 2, 10, 20);
    ring(three, 16, 2, 10, 20);
    Pixels one(40, 30);
    ring(one, 2, 2, 10, 20);
    struct Case {
        const char *what;
        Pixels image;
        void (*edit)(ScanResult &);
        int code;
    } cases[] = {
        {"4 bits per pixel", three, [](ScanResult &r) { r.pixel_mode = 2; }, SCAN_BAD_IMAGE_MODE},
        {"8 bits per pixel", three, [](ScanResult &r) { r.pixel_mode = 1; }, SCAN_BAD_IMAGE_MODE},
        {"rows shorter than the width", three, [](ScanResult &r) { r.byte_width = 4; }, SCAN_BAD_IMAGE_MODE},
        {"width 0", three, [](ScanResult &r) { r.width = 0; }, SCAN_OK},
        {"height 0", three, [](ScanResult &r) { r.height = 0; }, SCAN_OK},
        {"all white", Pixels(40, 30), [](ScanResult &) {}, SCAN_OK},
        {"one component", one, [](ScanResult &) {}, SCAN_OK},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedResult image;
        pack(c.image, image);
        c.edit(image.r);
        const ScanResult before = image.r;
        const std::vector<uint8_t> bytes = image.bytes();
        EXPECT_EQ(extract_text_line(&image.r), c.code);
        EXPECT_EQ(image.r.pixels, before.pixels);
        EXPECT_EQ(image.r.height, before.height);
        EXPECT_EQ(image.r.byte_size, before.byte_size);
        EXPECT_EQ(image.bytes(), bytes);
    }
}

// Fewer than 11 components in the band: all of them stay where they were, and
// 20 white rows come below. A component is kept when it fills at least 1/16 of
// its box: a diagonal of 16 pixels fills 256 of 256, one of 17 only 272 of 289.
TEST_F(LineExtractTest, FewComponentsAreKeptWithTwentyWhiteRowsBelow)
{
    for (int diagonal : {16, 17}) {
        SCOPED_TRACE(diagonal);
        Pixels p(61, 60); // an odd width: the last byte has unused bits
        line_of(p, 2, 2, 20);
        for (int i = 0; i < diagonal; ++i)
            p.at(58 - i, 20 + i) = 1;
        OwnedResult image;
        pack(p, image);
        const Extracted e = run(image);
        ASSERT_EQ(e.code, SCAN_OK);
        EXPECT_EQ(e.trace.components, diagonal == 16 ? 3 : 2);
        Pixels expected = p;
        if (diagonal == 17)
            for (int i = 0; i < diagonal; ++i)
                expected.at(58 - i, 20 + i) = 0;
        EXPECT_EQ(image.r.width, 61);
        EXPECT_EQ(image.r.byte_width, 8);
        EXPECT_EQ(image.r.height, 80);
        EXPECT_EQ(image.r.byte_size, 80 * 8);
        EXPECT_TRUE(padding_white(image.r));
        EXPECT_EQ(unpack(image.r), shifted_rows(expected, 0, 80));
    }
}

// The band around the middle keeps the components whose boxes reach into it;
// a line above a white gap is dropped. With ink in every row no edge is found
// and nothing is dropped.
TEST_F(LineExtractTest, TextBandAroundTheMiddle)
{
    Pixels p(200, 100);
    line_of(p, 6, 10, 45);             // the middle line, rows 45..68
    line_of(p, 3, 10, 2);              // above a gap, rows 2..25
    p.at(150, 69) = p.at(151, 70) = 1; // a speck below the line
    OwnedResult image;
    pack(p, image);
    Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    EXPECT_TRUE(e.trace.band_top_found);
    EXPECT_TRUE(e.trace.band_bottom_found);
    EXPECT_GT(e.trace.band_top, 25);
    EXPECT_LE(e.trace.band_top, 45);
    EXPECT_GE(e.trace.band_bottom, 70);
    EXPECT_EQ(e.trace.components, 10);
    EXPECT_EQ(e.trace.band.size(), 7u);
    Pixels expected(200, 100);
    line_of(expected, 6, 10, 45);
    expected.at(150, 69) = expected.at(151, 70) = 1;
    EXPECT_EQ(unpack(image.r), shifted_rows(expected, 0, 120));

    // A rule down the whole height keeps every row above a valley: all 11
    // components stay for grouping, which keeps the middle line alone.
    fill(p, 190, 0, 6, 100);
    pack(p, image);
    e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    EXPECT_FALSE(e.trace.band_top_found || e.trace.band_bottom_found);
    ASSERT_EQ(e.trace.band.size(), 11u);
    EXPECT_EQ(e.trace.kept, select(e.trace, [](const auto &c) { return c.min_y == 45; }));
    line_of(expected, 6, 10, 45);
    expected.at(150, 69) = expected.at(151, 70) = 0;
    EXPECT_EQ(unpack(image.r), shifted_rows(expected, 45 - 11, 24 + 23));
}

// A blot far larger than a ring of 512 entries can hold loses no pixel, neither
// when components are found nor when it is copied into the crop.
TEST_F(LineExtractTest, LargeBlotIsFloodedWhole)
{
    Pixels p(600, 240);
    fill(p, 40, 11, 440, 219);
    p.at(260, 10) = 1;                // the first pixel met: the flood spreads both ways from it
    for (int y = 11; y < 230; y += 7) // holes and a ragged edge
        p.at(40 + y % 50, y) = 0;
    const int blot = black_count(p);
    ring(p, 500, 100, 12, 24);
    ring(p, 520, 100, 12, 24);
    OwnedResult image;
    pack(p, image);
    const Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    EXPECT_GT(e.trace.peak_queue, lineextract::kFirstQueue);
    ASSERT_EQ(e.trace.band.size(), 3u);
    EXPECT_EQ(e.trace.band[0].count, static_cast<uint32_t>(blot));
    EXPECT_EQ(unpack(image.r), shifted_rows(p, 0, 260));
}

// 4096 kept components fill the table: out of memory, image unchanged. One
// fewer is fine (and a single row has no line wide enough to choose).
TEST_F(LineExtractTest, ComponentTableHolds4095)
{
    for (int dots : {4095, 4096}) {
        SCOPED_TRACE(dots);
        Pixels p(2 * dots, 1);
        for (int i = 0; i < dots; ++i)
            p.at(2 * i, 0) = 1;
        OwnedResult image;
        pack(p, image);
        const std::vector<uint8_t> bytes = image.bytes();
        EXPECT_EQ(extract_text_line(&image.r), dots == 4096 ? SCAN_OUT_OF_MEMORY : SCAN_OK);
        EXPECT_EQ(image.r.height, 1);
        EXPECT_EQ(image.bytes(), bytes);
    }
}

// Three lines, the middle one longest, with dots above some of its characters,
// and a rule down the whole height at the right (a slip's edge). The lines and
// the rule stay apart when grouping stops; the middle line is chosen; its dots
// join it; the lines above and below and the rule stay out.
Pixels three_lines()
{
    Pixels p(420, 120);
    line_of(p, 14, 20, 18); // rows 18..41
    line_of(p, 20, 20, 48); // rows 48..71, the middle line
    line_of(p, 14, 20, 78); // rows 78..101
    for (int i = 0; i < 20; i += 3)
        fill(p, 20 + i * kPitch + 4, 44, 3, 3); // accents, rows 44..46
    fill(p, 400, 0, 10, 120);
    return p;
}

TEST_F(LineExtractTest, MiddleLineOfThreeWithItsAccents)
{
    const Pixels p = three_lines();
    OwnedResult image;
    pack(p, image);
    const Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    const Trace &t = e.trace;
    EXPECT_EQ(t.typical_height, 24u);
    EXPECT_EQ(t.typical_width, 12u);
    EXPECT_EQ(t.typical_count, 20u);
    ASSERT_EQ(t.band.size(), 14u + 20 + 14 + 7 + 1);

    auto rows = [&](uint32_t y) { return select(t, [y](const auto &c) { return c.min_y == y; }); };
    const std::vector<int> above = rows(18), middle = rows(48), below = rows(78), accents = rows(44);
    ASSERT_EQ(middle.size(), 20u);
    ASSERT_EQ(accents.size(), 7u);
    // Grouping: each line one tree, the accents one tree of their own, the rule alone.
    EXPECT_EQ(t.trees, 5);
    ASSERT_EQ(roots_of(t, above).size(), 1u);
    ASSERT_EQ(roots_of(t, middle).size(), 1u);
    ASSERT_EQ(roots_of(t, below).size(), 1u);
    ASSERT_EQ(roots_of(t, accents).size(), 1u);
    EXPECT_NE(roots_of(t, accents), roots_of(t, middle));
    EXPECT_EQ(t.chosen, roots_of(t, middle)[0]);

    std::vector<int> kept = middle;
    kept.insert(kept.end(), accents.begin(), accents.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(t.kept, kept);
    // Crop: from the accents' top row to the line's end, 23 rows more, moved up by top - 11.
    EXPECT_EQ(t.crop_top, 44);
    EXPECT_EQ(t.crop_bottom, 72);
    ASSERT_EQ(image.r.height, 72 - 44 + 23);
    Pixels expected(420, 120);
    line_of(expected, 20, 20, 48);
    for (int i = 0; i < 20; i += 3)
        fill(expected, 20 + i * kPitch + 4, 44, 3, 3);
    EXPECT_EQ(unpack(image.r), shifted_rows(expected, 44 - 11, 51));
    EXPECT_EQ(image.r.byte_size, 51 * image.r.byte_width);
}

// Every allocation on the way can fail: out of memory, the image untouched.
TEST_F(LineExtractTest, OutOfMemoryLeavesTheImage)
{
    OwnedResult image;
    pack(three_lines(), image);
    const long before = imglib_alloc_count();
    {
        OwnedResult probe;
        pack(three_lines(), probe);
        ASSERT_EQ(extract_text_line(&probe.r), SCAN_OK);
    }
    const long allocations = imglib_alloc_count() - before - 1;
    ASSERT_GE(allocations, 8);
    const std::vector<uint8_t> bytes = image.bytes();
    for (long nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE(nth);
        imglib_alloc_fail_nth(nth);
        EXPECT_EQ(extract_text_line(&image.r), SCAN_OUT_OF_MEMORY);
        EXPECT_EQ(image.r.height, 120);
        EXPECT_EQ(image.bytes(), bytes);
    }
    imglib_alloc_fail_nth(0);
}

// Long lines above and below the middle, a short one in it: among the big
// trees the nearest to the middle misses the middle row, so the short line that
// covers it is chosen. The long ones do not join it.
TEST_F(LineExtractTest, ShortLineCoveringTheMiddleIsChosen)
{
    Pixels p(600, 120);
    line_of(p, 24, 20, 18);
    line_of(p, 8, 20, 48, 36); // 264 wide: more than (600 - 120) / 2
    line_of(p, 24, 20, 78);
    OwnedResult image;
    pack(p, image);
    const Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    EXPECT_EQ(e.trace.trees, 3);
    const std::vector<int> middle = select(e.trace, [](const auto &c) { return c.min_y == 48; });
    EXPECT_EQ(e.trace.kept, middle);
    Pixels expected(600, 120);
    line_of(expected, 8, 20, 48, 36);
    EXPECT_EQ(unpack(image.r), shifted_rows(expected, 48 - 11, 24 + 23));
}

// Grouping stops once few trees are left and the next join costs more: a
// line with two wider gaps stays three trees side by side, none of them half
// the image wide. Side by side on one band they are one line, wide enough,
// and the whole of it is kept, with the print above and below left out.
TEST_F(LineExtractTest, LineLeftInPiecesSideBySideIsChosenWhole)
{
    Pixels p(900, 120);
    const int gap = 66; // between two pieces: a join of cost 5
    for (int piece = 0; piece < 3; ++piece)
        line_of(p, 10, 20 + piece * (9 * kPitch + gap), 48);
    line_of(p, 40, 20, 6);  // rows 6..29, above
    line_of(p, 40, 20, 90); // rows 90..113, below
    OwnedResult image;
    pack(p, image);
    const Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    const std::vector<int> middle = select(e.trace, [](const auto &c) { return c.min_y == 48; });
    ASSERT_EQ(middle.size(), 30u);
    EXPECT_EQ(roots_of(e.trace, middle).size(), 3u) << "three trees side by side";
    EXPECT_GE(e.trace.chosen, 0);
    EXPECT_EQ(e.trace.kept, middle);
    Pixels expected(900, 120);
    for (int piece = 0; piece < 3; ++piece)
        line_of(expected, 10, 20 + piece * (9 * kPitch + gap), 48);
    EXPECT_EQ(unpack(image.r), shifted_rows(expected, 48 - 11, 24 + 23));
}

// The image's rows reach only a little beyond the frames: a line that comes
// up to its first or last row that can hold ink (row 1, or H - 2: the post
// filter whitens the border) went on beyond it, cut short. Read, a glyph cut
// short is another glyph; the crop is left white and nothing is read. A row
// further in, the line is whole.
TEST_F(LineExtractTest, LineCutByTheImagesEdgeLeavesTheCropWhite)
{
    struct Case {
        const char *name;
        int top;
        bool cut;
    };
    // clang-format off
    for (const Case &c : {Case{"from row 1", 1, true}, Case{"from row 2", 2, false},
                          Case{"down to row H - 2", 120 - 1 - kCharH, true},
                          Case{"down to row H - 3", 120 - 2 - kCharH, false}}) {
        // clang-format on
        SCOPED_TRACE(c.name);
        Pixels p(600, 120);
        line_of(p, 20, 20, c.top);
        OwnedResult image;
        pack(p, image);
        const Extracted e = run(image);
        ASSERT_EQ(e.code, SCAN_OK);
        EXPECT_EQ(e.trace.kept.size(), 20u);
        EXPECT_EQ(e.trace.clipped, c.cut);
        EXPECT_EQ(image.r.height, kCharH + 23);
        Pixels expected(600, 120);
        if (!c.cut)
            line_of(expected, 20, 20, c.top);
        const int offset = std::max(c.top - 11, 0);
        EXPECT_EQ(unpack(image.r), shifted_rows(expected, offset, kCharH + 23));
    }
}

// The bars of a barcode run across the whole sweep, reaching both edges, or
// one where the pen ran along the symbol's top or foot; a barcode is read
// from their widths, and bars are no glyphs cut short.
TEST_F(LineExtractTest, BarsReachingTheImagesEdgeAreKept)
{
    // Bars from row 1: down to row H - 2, down to row 60, and aslant down to
    // row 110 (a sweep that started with a step across).
    for (const int rows : {118, 60, -110}) {
        SCOPED_TRACE(rows);
        Pixels p(700, 120);
        for (int i = 0; i < 30; ++i) {
            if (rows > 0) {
                fill(p, 20 + 20 * i, 1, 4 + 4 * (i % 3), rows);
                continue;
            }
            for (int y = 1; y <= -rows; ++y)
                fill(p, 20 + 20 * i + y / 12, y, 4, 1);
        }
        OwnedResult image;
        pack(p, image);
        const Extracted e = run(image);
        ASSERT_EQ(e.code, SCAN_OK);
        EXPECT_FALSE(e.trace.clipped);
        EXPECT_EQ(e.trace.kept.size(), 30u);
        EXPECT_GT(black_count(unpack(image.r)), 30 * 4 * (std::abs(rows) - 2));
    }
}

// What counts is the line's own glyphs: a piece of the print below that
// joins the line may go on beyond the image's edge, and the line is kept.
TEST_F(LineExtractTest, PrintAroundCutByTheImagesEdgeDoesNotRefuseTheLine)
{
    Pixels p(700, 100);
    line_of(p, 20, 20, 40);      // rows 40..63
    ring(p, 100, 75, 6, kCharH); // two narrow rings, rows 75..98: down to row H - 2,
    ring(p, 118, 75, 6, kCharH); // 11 rows below the line
    fill(p, 600, 0, 40, 100);    // keeps every row in the band
    OwnedResult image;
    pack(p, image);
    const Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    const std::vector<int> line = select(e.trace, [](const auto &c) { return c.min_y == 40; });
    const std::vector<int> piece = select(e.trace, [](const auto &c) { return c.min_y == 75; });
    ASSERT_EQ(line.size(), 20u);
    ASSERT_EQ(piece.size(), 2u);
    EXPECT_EQ(roots_of(e.trace, line).size(), 1u);
    EXPECT_NE(roots_of(e.trace, piece), roots_of(e.trace, line)) << "the piece is a tree of its own";
    std::vector<int> both = line;
    both.insert(both.end(), piece.begin(), piece.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(e.trace.kept, both) << "the piece joins the line";
    EXPECT_FALSE(e.trace.clipped);
    Pixels expected(700, 100);
    line_of(expected, 20, 20, 40);
    ring(expected, 100, 75, 6, kCharH);
    ring(expected, 118, 75, 6, kCharH);
    EXPECT_EQ(unpack(image.r), shifted_rows(expected, 40 - 11, 75 + kCharH - 40 + 23));
}

// A line narrower than (W - H) / 2 is no line to choose: the image stays.
TEST_F(LineExtractTest, NoWideLineLeavesTheImage)
{
    Pixels p(800, 120);
    line_of(p, 12, 300, 48);
    OwnedResult image;
    pack(p, image);
    const std::vector<uint8_t> bytes = image.bytes();
    const Extracted e = run(image);
    EXPECT_EQ(e.code, SCAN_OK);
    EXPECT_EQ(e.trace.trees, 1);
    EXPECT_EQ(e.trace.chosen, -1);
    EXPECT_EQ(image.r.height, 120);
    EXPECT_EQ(image.bytes(), bytes);
}

// While more than 20 trees are left grouping does not stop; two trees of more
// than 5 members then join only through components at nearly one height, but a
// small tree joins through any pair. The members counted are those of the
// two components' trees (kept in the roots): a component's own node keeps the
// count it had when it stopped being a root, mostly 1, and read so any pair
// between two lines would join them, as the two lines here would be.
TEST_F(LineExtractTest, BigTreesJoinOnlyAtOneHeight)
{
    Pixels p(560 + 21 * 130, 120);
    line_of(p, 20, 20, 18);            // rows 18..41
    line_of(p, 20, 20, 48);            // rows 48..71
    line_of(p, 3, 20, 78, 3 * kPitch); // rows 78..101, a small tree
    fill(p, 400, 0, 20, 120);          // keeps every row in the band
    for (int i = 0; i < 21; ++i)       // dots too far from anything to pair
        p.at(560 + 130 * i, 60) = 1;
    OwnedResult image;
    pack(p, image);
    const Extracted e = run(image);
    ASSERT_EQ(e.code, SCAN_OK);
    const Trace &t = e.trace;
    ASSERT_EQ(t.band.size(), 20u + 20 + 3 + 1 + 21);
    auto rows = [&](uint32_t y) { return select(t, [y](const auto &c) { return c.min_y == y; }); };
    const std::vector<int> a = roots_of(t, rows(18)), b = roots_of(t, rows(48)), small = roots_of(t, rows(78));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(a, b);
    EXPECT_EQ(small, b);
    EXPECT_EQ(t.trees, 2 + 21);
}

// The joining test of growing, rule by rule. The chosen tree: 20 members,
// 2560 pixels, box x 20..374, y 48..72, mean y 59; typical height 24.
TEST_F(LineExtractTest, JoiningTest)
{
    const TreeBox m{59, 2560, 20, 20, 374, 48, 72};
    struct Case {
        const char *what;
        TreeBox k;
        bool joins;
    } cases[] = {
        {"beside it at the same height", {60, 900, 5, 400, 480, 50, 70}, true},
        {"beside it, no row in common", {100, 900, 5, 400, 480, 90, 110}, false},
        {"a line above, as big", {29, 1792, 14, 20, 266, 18, 42}, false},
        {"a line sharing rows, as big, its centre h/2 away", {72, 1792, 14, 20, 266, 60, 84}, false},
        {"a line sharing rows, as big, its centre nearer", {70, 1792, 14, 20, 266, 58, 82}, true},
        {"many pieces just above, half as many as the line", {45, 200, 12, 24, 300, 44, 47}, false},
        {"accents just above", {45, 45, 5, 24, 300, 44, 47}, true},
        {"a dot far above, gap under h/2", {30, 9, 1, 100, 103, 36, 39}, true},
        {"a dot far above, gap h/2", {34, 9, 1, 100, 103, 33, 36}, false},
        {"a tall stroke crossing it by 9 rows", {40, 300, 1, 100, 104, 20, 57}, true},
        {"a tall stroke crossing it by 8 rows", {40, 300, 1, 100, 104, 20, 56}, false},
        {"a stroke beside it, taller than 4 h", {60, 970, 1, 400, 410, 10, 107}, false},
        {"a stroke beside it, 4 h tall", {60, 960, 1, 400, 410, 12, 108}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lineextract::joins_chosen(m, c.k, nullptr, 24), c.joins) << c.what;

    // Beyond the last rejected tree, on either side, nothing joins.
    const TreeBox dot_above{44, 9, 1, 100, 103, 43, 46};
    const TreeBox rejected_above{50, 300, 1, 200, 204, 30, 54};
    const TreeBox rejected_below{70, 300, 1, 200, 204, 66, 90};
    EXPECT_TRUE(lineextract::joins_chosen(m, dot_above, nullptr, 24));
    EXPECT_FALSE(lineextract::joins_chosen(m, dot_above, &rejected_above, 24));
    EXPECT_TRUE(lineextract::joins_chosen(m, dot_above, &rejected_below, 24));
    const TreeBox dot_below{76, 9, 1, 100, 103, 75, 78};
    EXPECT_FALSE(lineextract::joins_chosen(m, dot_below, &rejected_below, 24));
    EXPECT_TRUE(lineextract::joins_chosen(m, dot_below, &rejected_above, 24));
}

// A strip of a printed slip as a finished scan sees it: frame width + 10 rows
// centred on the code line, ink of at least half coverage black.
struct Slip {
    pensim::Scan scan;
    Pixels strip;
    int first_row = 0;
};

Slip slip_strip(pensim::Style style, const std::string &text = {})
{
    Slip s;
    s.scan = pensim::simulate(pensim::scenario("slip", style, 3, text));
    const pensim::Page &page = s.scan.page;
    const int rows = pensim::styleInfo(style).width + 10;
    s.first_row = static_cast<int>(std::lround(page.centreV)) - rows / 2;
    s.strip = Pixels(page.width, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < page.width; ++x)
            s.strip.at(x, y) = page.at(x, s.first_row + y) >= 128;
    return s;
}

// The components of the strip that touch the printed line's glyph boxes, and
// whether any ink lies outside them.
Pixels line_components(const Slip &s, bool &neighbours_seen)
{
    Pixels out(s.strip.width, s.strip.height);
    neighbours_seen = false;
    for (const Blob &b : blobs(s.strip)) {
        bool on_line = false;
        for (const pensim::Glyph &g : s.scan.page.glyphs)
            on_line |= b.x1 >= g.u0 - 1 && b.x0 <= g.u1 + 1 && b.y1 + s.first_row >= g.v0 - 1 &&
                       b.y0 + s.first_row <= g.v1 + 1;
        neighbours_seen |= !on_line;
        if (on_line)
            for (const auto &[x, y] : b.pixels)
                out.at(x, y) = 1;
    }
    return out;
}

void expect_only_the_line(const Slip &s)
{
    bool neighbours = false;
    const Pixels line = line_components(s, neighbours);
    ASSERT_TRUE(neighbours) << "the strip shows nothing of the lines above and below";
    int top = line.height, bottom = -1;
    for (int y = 0; y < line.height; ++y)
        for (int x = 0; x < line.width; ++x)
            if (line.at(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    OwnedResult image;
    pack(s.strip, image);
    ASSERT_EQ(extract_text_line(&image.r), SCAN_OK);
    // Ink from top to bottom, 11 white rows above it and 12 below.
    ASSERT_EQ(image.r.height, bottom + 1 - top + 23);
    EXPECT_EQ(image.r.width, s.strip.width);
    EXPECT_TRUE(padding_white(image.r));
    const Pixels got = unpack(image.r);
    EXPECT_EQ(difference(got, shifted_rows(line, top - 11, image.r.height)), 0);
    EXPECT_EQ(black_count(got), black_count(line));
}

TEST_F(LineExtractTest, SlipKeepsTheCodeLineAlone)
{
    for (pensim::Style style : {pensim::Style::Camera, pensim::Style::CameraSmall}) {
        SCOPED_TRACE(pensim::styleInfo(style).name);
        expect_only_the_line(slip_strip(style));
    }
}

// The middle line in capitals with umlauts: the dots are components of their
// own, above the letters, and join the line.
TEST_F(LineExtractTest, SlipKeepsTheUmlautsOfTheMiddleLine)
{
    const Slip s = slip_strip(pensim::Style::Camera, "MÜLLER ÄRZTE KÖLN 0100003949753> ZÜRICH ÖL ÄTNA");
    bool neighbours = false;
    const Pixels line = line_components(s, neighbours);
    EXPECT_EQ(blobs(line).size(), s.scan.page.glyphs.size() + 2 * 6); // six umlauts
    expect_only_the_line(s);
}

} // namespace
