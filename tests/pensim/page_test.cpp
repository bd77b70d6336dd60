// The printed page: a line of text in a proportional font at a size in
// points, print before and after it on the line, print above and below it,
// and such lines swept in every style and scenario.
#include "scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using pensim::Style;

namespace {

struct FontCase {
    const char *name;
    const char *file;
};

const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"OpenSans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"},
};

void PrintTo(const FontCase &f, std::ostream *os)
{
    *os << f.name;
}

const char kIban[] = "CH93 0076 2011 6238 5295 7";

pensim::Params inFont(const FontCase &font, double pt, Style style = Style::Camera)
{
    pensim::Params p = pensim::scenario("easy", style, 5, kIban);
    pensim::setFont(p, font.file, pt);
    return p;
}

std::size_t visible(const std::string &text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
}

class TextFont : public testing::TestWithParam<FontCase> {};

TEST_P(TextFont, SetsTheLineByItsAdvancesAtTheSize)
{
    const pensim::Page small = pensim::simulate(inFont(GetParam(), 8)).page;
    const pensim::Page large = pensim::simulate(inFont(GetParam(), 11)).page;
    for (const pensim::Page *page : {&small, &large}) {
        ASSERT_EQ(page->glyphs.size(), visible(kIban));
        EXPECT_EQ(page->text, kIban);
        // Left to right in the order of the text, none overlapping the next.
        for (std::size_t i = 1; i < page->glyphs.size(); ++i)
            EXPECT_LT(page->glyphs[i - 1].u1, page->glyphs[i].u0) << i;
    }
    // Digits of a sans-serif font stand about 0.7 of the size high.
    const double emMm = 11 / 72.0 * 25.4;
    const double digitMm = (large.lineBottom - large.lineTop + 1) / large.dpi * 25.4;
    EXPECT_GT(digitMm, 0.6 * emMm);
    EXPECT_LT(digitMm, 0.8 * emMm);
    // The line grows with the size.
    const double ratio = (large.lineRight - large.lineLeft) / (small.lineRight - small.lineLeft);
    EXPECT_NEAR(ratio, 11.0 / 8.0, 0.05);
    // Proportional: the blank between groups is narrower than a digit. Glyph
    // 4 begins the second group ("CH93 0076"), glyphs 5 and 6 follow it.
    const std::vector<pensim::Glyph> &g = large.glyphs;
    const double digit = g[6].u0 - g[5].u0, blankAndDigit = g[4].u0 - g[3].u0;
    EXPECT_GT(blankAndDigit - digit, 0.3 * digit);
    EXPECT_LT(blankAndDigit - digit, 0.7 * digit);
}

TEST_P(TextFont, PrintsBeforeAndAfterOnTheSameLineAndAroundIt)
{
    pensim::Params p = inFont(GetParam(), 10);
    p.before = "IBAN ";
    p.after = "  CHF";
    p.neighbourLines = true;
    const pensim::Page page = pensim::simulate(p).page;
    ASSERT_EQ(page.glyphs.size(), visible(p.before + kIban + p.after));
    EXPECT_EQ(page.text, kIban);
    const std::string line = "IBAN" + std::string(kIban) + "CHF";
    std::string order;
    for (const pensim::Glyph &g : page.glyphs)
        order += char(g.ch);
    std::string want = line;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(order, want);
    // One baseline: the capitals and digits end on the same row.
    for (const pensim::Glyph &g : page.glyphs)
        EXPECT_NEAR(g.v1, page.glyphs.front().v1, 1.5) << char(g.ch);

    // Print above and below, one line spacing away, in the line's font.
    const double spacing = 1.15 * 10 / 72.0 * page.dpi;
    auto inkRows = [&](double from, double to) {
        int rows = 0;
        for (int v = int(from); v < int(to); ++v) {
            int ink = 0;
            for (int u = int(page.lineLeft); u < int(page.lineRight); ++u)
                ink += page.at(u, v) >= 128;
            rows += ink > 0;
        }
        return rows;
    };
    const double height = page.lineBottom - page.lineTop;
    EXPECT_GT(inkRows(page.lineTop - spacing, page.lineTop - spacing + height), height / 2);
    EXPECT_GT(inkRows(page.lineTop + spacing, page.lineBottom + spacing), height / 2);
    EXPECT_EQ(page.neighbours.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Fonts, TextFont, testing::ValuesIn(kFonts),
                         [](const testing::TestParamInfo<FontCase> &info) { return std::string(info.param.name); });

// Every scenario in every style sweeps such a line from end to end.
class EveryStyleInAFont : public testing::TestWithParam<std::string> {};

TEST_P(EveryStyleInAFont, SweepsTheWholeLine)
{
    for (const pensim::StyleInfo &style : pensim::allStyles()) {
        SCOPED_TRACE(style.name);
        pensim::Params base;
        base.style = style.style;
        base.seed = 2;
        base.text = kIban;
        base.before = "IBAN ";
        base.after = " CHF";
        pensim::setFont(base, kFonts[0].file, 9);
        pensim::Params p = pensim::scenario(GetParam(), base);
        p.neighbourLines = true;
        const pensim::Scan scan = pensim::simulate(p);
        EXPECT_GT(scan.truth.sent, 20);
        EXPECT_EQ(scan.truth.text, kIban);
        EXPECT_EQ(scan.page.glyphs.size(), visible(p.before + kIban + p.after));
        // The pen starts before the line's first glyph and gets past its last.
        double lo = 1e9, hi = -1e9;
        for (const pensim::FrameTruth &f : scan.truth.frames) {
            lo = std::min(lo, f.centreU);
            hi = std::max(hi, f.centreU);
        }
        EXPECT_LT(lo, scan.page.lineLeft);
        EXPECT_GT(hi, scan.page.lineRight);
        for (const std::string &w : scan.truth.warnings)
            EXPECT_EQ(w.find("leaves the frame"), std::string::npos) << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EveryStyleInAFont, testing::ValuesIn(scenarioNames()), casename::byName);

// And every condition: a hand's sweep drawn from the seed over such a line.
class EveryConditionInAFont : public testing::TestWithParam<std::string> {};

TEST_P(EveryConditionInAFont, SweepsTheLineAndANaturalHandKeepsItInTheFrames)
{
    const std::string name = GetParam();
    const bool natural = name == "steady" || name == "backward" || name == "slow";
    for (Style style : {Style::Camera, Style::Usb500, Style::Usb800}) {
        for (double size : {8.0, 11.0}) {
            SCOPED_TRACE(std::string(pensim::styleInfo(style).name) + " " + std::to_string(size));
            pensim::Params base;
            base.style = style;
            base.seed = 4;
            base.text = kIban;
            base.before = "IBAN ";
            pensim::setFont(base, kFonts[2].file, size);
            pensim::Params p = pensim::condition(name, base);
            p.neighbourLines = true;
            EXPECT_EQ(p.condition, name);
            EXPECT_EQ(p.textFont, kFonts[2].file);
            const pensim::Scan scan = pensim::simulate(p);
            EXPECT_EQ(scan.truth.text, kIban);
            EXPECT_EQ(scan.page.glyphs.size(), visible(p.before + kIban));
            if (natural) {
                EXPECT_TRUE(scan.truth.readable);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, EveryConditionInAFont, testing::ValuesIn(conditionNames()), casename::byName);

TEST(TextFont, RefusesWhatItCannotPrint)
{
    pensim::Params missing = inFont(kFonts[0], 10);
    missing.textFont = "/nonexistent/font.ttf";
    EXPECT_THROW(pensim::simulate(missing), pensim::Error);
    pensim::Params tiny = inFont(kFonts[0], 10);
    tiny.textSizePt = 1;
    EXPECT_THROW(pensim::simulate(tiny), pensim::Error);
}

} // namespace
