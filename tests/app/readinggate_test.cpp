// The acceptance gate of code lines: on lines drawn as boxes of ink with the
// glyphs an engine would report for them (each rule on its own), and on
// OCR-B lines rendered at the pens' resolutions and read by the real
// code-line engine (whole lines of every layout pass; a part of a line read
// from the whole line's image, and a line the image cuts, are refused).
#include "readinggate.h"

#include "casename.h"
#include "codeline.h"
#include "codelinegen.h"
#include "greyimage.h"
#include "linerender.h"
#include "zaltoocr.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using readinggate::LineImage;
using readinggate::Refusal;
using ZaltoOcr::Glyph;

const char *const kEsr = "0100003949753>120000000000234478943216899+ 010001628>";
const char *const kRedSlipAccount = "010001628>";
const char *const kEsr155Plus = "123456789012345+ 12347>"; // type 6: only the participant is checked

// A code line drawn as boxes: every character but the blank a box of ink one
// character cell apart, digits 2.45 mm tall and as wide as OCR-B draws them,
// the marks smaller, two cells of paper at either end. glyphs are what an
// engine would report.
struct Drawn {
    LineImage image;
    std::vector<Glyph> glyphs;

    void ink(int left, int top, int right, int bottom) // right and bottom one past
    {
        for (int y = std::max(0, top); y < std::min(image.height, bottom); ++y)
            for (int x = std::max(0, left); x < std::min(image.width, right); ++x)
                image.grey[y * image.width + x] = char(255);
    }
    // Redraws glyph i shorter: only share of its height from the bottom up is
    // left (its top was cut).
    void cut(size_t i, double share)
    {
        Glyph &g = glyphs[i];
        for (int y = g.top; y < g.bottom; ++y)
            for (int x = g.left; x < g.right; ++x)
                image.grey[y * image.width + x] = 0;
        g.top = g.bottom - int(share * (g.bottom - g.top));
        ink(g.left, g.top, g.right, g.bottom);
    }
    double cell() const { return image.resolution / 10.0; }
};

// OCR-B's glyph widths as shares of the digits' height.
double widthShare(QChar c)
{
    return c == QLatin1Char('1') ? 0.41 : c == QLatin1Char('2') ? 0.59 : c == QLatin1Char('5') ? 0.55 : 0.63;
}

Drawn draw(const QString &text, int dpi = 800, double digitMm = 2.45)
{
    Drawn d;
    const double cell = dpi / 10.0, digit = digitMm * dpi / 25.4;
    d.image.resolution = dpi;
    d.image.width = int((text.size() + 4) * cell);
    d.image.height = int(2 * digit);
    d.image.grey = QByteArray(d.image.width * d.image.height, char(0));
    const int baseline = int(1.5 * digit);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            continue;
        Glyph g;
        g.character = c;
        g.left = int((i + 2) * cell);
        g.right = g.left + int(widthShare(c) * digit);
        g.bottom = baseline;
        g.top = baseline - int((c.isDigit() ? 1.0 : 0.7) * digit);
        g.confidence = 90;
        d.ink(g.left, g.top, g.right, g.bottom);
        d.glyphs.push_back(g);
    }
    return d;
}

// The index of the glyph of text position at (blanks have none).
size_t glyphAt(const QString &text, int at)
{
    size_t i = 0;
    for (int k = 0; k < at; ++k)
        i += !text.at(k).isSpace();
    return i;
}

struct RuleCase {
    const char *name;
    const char *line;
    std::function<void(Drawn &)> change; // what happened to the line's image or reading
    Refusal expected;
};

std::ostream &operator<<(std::ostream &os, const RuleCase &c)
{
    return os << c.name;
}

// Makes digit at of text unsure: cut to 80 % of its height, read with 50 %.
std::function<void(Drawn &)> unsureAt(const QString &text, std::vector<int> positions)
{
    return [text, positions](Drawn &d) {
        for (int at : positions) {
            const size_t i = glyphAt(text, at);
            d.cut(i, 0.8);
            d.glyphs[i].confidence = 50;
        }
    };
}

std::vector<RuleCase> ruleCases()
{
    const QString esr = QString::fromLatin1(kEsr);
    return {
        {"WholeLine", kEsr, [](Drawn &) {}, Refusal::None},
        {"WholeRedSlipAccountLine", kRedSlipAccount, [](Drawn &) {}, Refusal::None},
        {"LineThatFailsItsCheckIsNotTheGatesMatter", "0100003949754>120000000000234478943216899+ 010001628>",
         [](Drawn &d) { d.glyphs.clear(); }, Refusal::None},
        // What the engine reports does not fit the line read.
        {"GlyphsMissing", kEsr, [](Drawn &d) { d.glyphs.pop_back(); }, Refusal::NoGlyphs},
        // Print beyond the characters read.
        {"PrintSixCellsLeftOfTheLine", kRedSlipAccount,
         [](Drawn &d) {
             d.image.width += int(6 * d.cell());
             QByteArray wider(d.image.width * d.image.height, char(0));
             const int shift = int(6 * d.cell()), old = d.image.width - shift;
             for (int y = 0; y < d.image.height; ++y)
                 std::copy_n(d.image.grey.constData() + y * old, old, wider.data() + y * d.image.width + shift);
             d.image.grey = wider;
             for (Glyph &g : d.glyphs) {
                 g.left += shift;
                 g.right += shift;
             }
             d.ink(int(2 * d.cell()), d.glyphs[0].top, int(2.6 * d.cell()), d.glyphs[0].bottom);
         },
         Refusal::UnreadInk},
        {"PrintTwoCellsBesideTheLineIsStrayPrint", kRedSlipAccount,
         [](Drawn &d) {
             const Glyph &last = d.glyphs.back();
             d.ink(int(last.right + 1.4 * d.cell()), last.top, int(last.right + 1.8 * d.cell()), last.bottom);
         },
         Refusal::None},
        {"SpecksBesideTheLineAreNoPrint", kRedSlipAccount,
         [](Drawn &d) {
             d.ink(2, 2, 6, 6);
             d.ink(d.image.width - 8, d.image.height - 8, d.image.width - 4, d.image.height - 4);
         },
         Refusal::None},
        // The line running out of the image.
        {"InkInTheLastColumn", kRedSlipAccount, [](Drawn &d) { d.ink(d.image.width - 30, 10, d.image.width, 40); },
         Refusal::CutAtEnd},
        {"FirstCharacterAtTheFirstColumn", kRedSlipAccount,
         [](Drawn &d) {
             const int shift = d.glyphs[0].left - 4;
             QByteArray moved(d.image.grey.size(), char(0));
             for (int y = 0; y < d.image.height; ++y)
                 std::copy_n(d.image.grey.constData() + y * d.image.width + shift, d.image.width - shift,
                             moved.data() + y * d.image.width);
             d.image.grey = moved;
             for (Glyph &g : d.glyphs) {
                 g.left -= shift;
                 g.right -= shift;
             }
         },
         Refusal::CutAtEnd},
        // The layout's digits.
        {"MarksWhereTheRedSlipAccountHasDigits", "415>3898>>", [](Drawn &) {}, Refusal::NotDigits},
        {"SmallPrint", kRedSlipAccount,
         [](Drawn &d) {
             for (size_t i = 0; i < d.glyphs.size(); ++i)
                 d.cut(i, 0.5);
         },
         Refusal::SmallPrint},
        // Unsure digits against the check digits.
        {"TwoUnsureDigitsInTheReference", kEsr, unsureAt(esr, {20, 27}), Refusal::Unsure},
        {"TwoUnsureDigitsInTheAmount", kEsr, unsureAt(esr, {4, 9}), Refusal::Unsure},
        {"OneUnsureDigitInEachField", kEsr, unsureAt(esr, {4, 20, 45}), Refusal::None},
        {"AnUnsureDigitOfTheRedSlipAccount", kRedSlipAccount, unsureAt(QString::fromLatin1(kRedSlipAccount), {3}),
         Refusal::Unsure},
        {"AnUnsureDigitOfAnUncheckedReference", kEsr155Plus, unsureAt(QString::fromLatin1(kEsr155Plus), {5}),
         Refusal::Unsure},
        {"AnUnsureDigitOfACheckedParticipant", kEsr155Plus, unsureAt(QString::fromLatin1(kEsr155Plus), {19}),
         Refusal::None},
        {"TwoDigitsGrownByOtherInkAndUnsure", kEsr,
         [esr](Drawn &d) {
             for (int at : {20, 27}) {
                 Glyph &g = d.glyphs[glyphAt(esr, at)];
                 g.bottom += int(0.4 * (g.bottom - g.top));
                 d.ink(g.left, g.top, g.right, g.bottom);
                 g.confidence = 50;
             }
         },
         Refusal::Unsure},
        {"TwoNarrowGlyphsReadAsWideDigitsAndUnsure", kEsr,
         [esr](Drawn &d) {
             for (int at : {26, 30}) { // a 2 and a 7, drawn as narrow as a 1
                 Glyph &g = d.glyphs[glyphAt(esr, at)];
                 for (int y = g.top; y < g.bottom; ++y)
                     for (int x = g.left; x < g.right; ++x)
                         d.image.grey[y * d.image.width + x] = 0;
                 g.right = g.left + int(widthShare(QLatin1Char('1')) * (g.bottom - g.top));
                 d.ink(g.left, g.top, g.right, g.bottom);
                 g.confidence = 70;
             }
         },
         Refusal::Unsure},
        {"CutDigitsReadWithConfidence", kEsr,
         [esr](Drawn &d) {
             for (int at : {20, 21, 22})
                 d.cut(glyphAt(esr, at), 0.8);
         },
         Refusal::None},
        {"WholeDigitsReadWithLowConfidence", kEsr,
         [esr](Drawn &d) {
             for (int at : {20, 21, 22})
                 d.glyphs[glyphAt(esr, at)].confidence = 40;
         },
         Refusal::None},
        {"EveryDigitCutShortAndUnsure", kEsr,
         [esr](Drawn &d) {
             for (size_t i = 0; i < d.glyphs.size(); ++i)
                 if (d.glyphs[i].character.isDigit()) {
                     d.cut(i, 0.85);
                     d.glyphs[i].confidence = 60;
                 }
         },
         Refusal::Unsure},
    };
}

class GateRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(GateRules, Judges)
{
    const RuleCase &c = GetParam();
    Drawn d = draw(QString::fromLatin1(c.line));
    c.change(d);
    const readinggate::Verdict verdict = readinggate::judgeCodeline(d.image, QString::fromLatin1(c.line), d.glyphs);
    EXPECT_EQ(readinggate::refusalName(verdict.refusal), std::string(readinggate::refusalName(c.expected)))
        << verdict.detail.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lines, GateRules, ::testing::ValuesIn(ruleCases()), casename::byName);

TEST(GateInkSpan, CoversPrintAndLeavesSpecksOut)
{
    Drawn d = draw(QString::fromLatin1(kRedSlipAccount));
    const int minSize = 20;
    const readinggate::InkSpan print = readinggate::inkSpan(d.image, minSize);
    EXPECT_EQ(print.left, d.glyphs.front().left);
    EXPECT_EQ(print.right, d.glyphs.back().right - 1);
    d.ink(1, 1, 5, 5);
    EXPECT_EQ(readinggate::inkSpan(d.image, minSize).left, print.left);
    d.ink(1, 1, 5, 1 + minSize);
    EXPECT_EQ(readinggate::inkSpan(d.image, minSize).left, 1);
    EXPECT_TRUE(readinggate::inkSpan(draw(QString()).image, minSize).empty());
}

TEST(GatePrintAround, MeasuresPrintBeyondTheGlyphsRead)
{
    Drawn d = draw(QString::fromLatin1(kRedSlipAccount));
    const int minSize = 20, margin = 20;
    // The last five glyphs read: the first five are print beyond them.
    const std::vector<Glyph> tail(d.glyphs.end() - 5, d.glyphs.end());
    readinggate::PrintAround around = readinggate::printAround(d.image, tail, minSize, margin);
    EXPECT_EQ(around.beyondLeft, tail.front().left - d.glyphs.front().left);
    EXPECT_EQ(around.beyondRight, 0);
    EXPECT_FALSE(around.atEnd);
    // Print in the image's first column: the line goes on beyond it.
    d.ink(0, 10, 3, 10 + minSize);
    around = readinggate::printAround(d.image, d.glyphs, minSize, margin);
    EXPECT_TRUE(around.atEnd);
    EXPECT_EQ(around.beyondLeft, d.glyphs.front().left);
}

// ---- rendered lines, read by the real engine ------------------------------------

LineImage rendered(const QString &text, int dpi)
{
    const linerender::PenImage pen = linerender::render(text, linerender::ocrB(), linerender::kCodelinePoints, dpi);
    LineImage image;
    image.grey =
        unpackScanBitmap(reinterpret_cast<const uint8_t *>(pen.bits.constData()), pen.width, pen.height, pen.byteWidth);
    image.width = pen.width;
    image.height = pen.height;
    image.resolution = dpi;
    return image;
}

// The columns left..right-1 of image, with paper a cell wide either side.
LineImage columns(const LineImage &image, int left, int right, int paper)
{
    LineImage out = image;
    out.width = right - left + 2 * paper;
    out.grey = QByteArray(out.width * out.height, char(0));
    for (int y = 0; y < image.height; ++y)
        for (int x = std::max(0, left); x < std::min(image.width, right); ++x)
            out.grey[y * out.width + x - left + paper] = image.grey[y * image.width + x];
    return out;
}

class GateRendered : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZaltoOcr::init(QCoreApplication::applicationDirPath() + QStringLiteral("/tessdata")))
            << ZaltoOcr::lastError().toStdString();
    }
    static void TearDownTestSuite() { ZaltoOcr::shutdown(); }

    static ZaltoOcr::CodelineGlyphs read(const LineImage &image)
    {
        return ZaltoOcr::readCodelineGlyphs(image.grey, image.width, image.height);
    }
};

struct Layout {
    int type;
    int dpi;
};

std::ostream &operator<<(std::ostream &os, const Layout &l)
{
    return os << "type " << l.type << " at " << l.dpi << " dpi";
}

class GateWholeLines : public GateRendered, public ::testing::WithParamInterface<Layout> {};

TEST_P(GateWholeLines, AreAccepted)
{
    const Layout &l = GetParam();
    const GeneratedCodeline line = codelinegen::make(l.type, 7);
    const LineImage image = rendered(QString::fromLatin1(line.line), l.dpi);
    const ZaltoOcr::CodelineGlyphs reading = read(image);
    ASSERT_EQ(reading.text.toStdString(), line.line.toStdString());
    const readinggate::Verdict verdict = readinggate::judgeCodeline(image, reading.text, reading.glyphs);
    EXPECT_TRUE(verdict.accepted()) << readinggate::refusalName(verdict.refusal) << ": "
                                    << verdict.detail.toStdString();
}

std::vector<Layout> layouts()
{
    std::vector<Layout> out;
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 16})
        for (int dpi : {500, 650, 800})
            out.push_back({type, dpi});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, GateWholeLines, ::testing::ValuesIn(layouts()), casename::by([](const Layout &l) {
                             return "type" + std::to_string(l.type) + "_" + std::to_string(l.dpi) + "dpi";
                         }));

// A reading that kept only the end of what the image shows: the red-slip
// account line of a whole orange-slip line, and the "+" layout without its
// head of the "<" layout's line. Both are valid lines; the print the reading
// left out refuses them.
TEST_F(GateRendered, APartOfTheLineReadIsRefused)
{
    for (int type : {1, 5}) {
        const GeneratedCodeline line = codelinegen::make(type, 11);
        const LineImage image = rendered(QString::fromLatin1(line.line), 800);
        const ZaltoOcr::CodelineGlyphs whole = read(image);
        ASSERT_EQ(whole.text.toStdString(), line.line.toStdString());
        const int keep = type == 1 ? 10 : 22; // "ddddddddd>", "ddddddddddddddd+ddddd>" without the blank
        const QString part = type == 1 ? whole.text.right(10) : whole.text.right(23);
        std::vector<Glyph> glyphs(whole.glyphs.end() - keep, whole.glyphs.end());
        Codeline parsed;
        ASSERT_EQ(parsed.parse(part.toLatin1()), Codeline::Valid) << part.toStdString();
        const readinggate::Verdict verdict = readinggate::judgeCodeline(image, part, glyphs);
        EXPECT_EQ(verdict.refusal, Refusal::UnreadInk) << "type " << type << ": " << verdict.detail.toStdString();
        // The image of the part alone reads it, and the gate lets it pass.
        const LineImage alone = columns(image, glyphs.front().left - 40, glyphs.back().right + 40, 0);
        const ZaltoOcr::CodelineGlyphs again = read(alone);
        ASSERT_EQ(again.text, part);
        EXPECT_TRUE(readinggate::judgeCodeline(alone, again.text, again.glyphs).accepted());
    }
}

// An image that begins or ends right at the line's first or last glyph: the
// line may go on beyond it.
TEST_F(GateRendered, ALineTheImageCutsIsRefused)
{
    const LineImage image = rendered(QString::fromLatin1(kRedSlipAccount), 800);
    const ZaltoOcr::CodelineGlyphs whole = read(image);
    ASSERT_EQ(whole.text, QString::fromLatin1(kRedSlipAccount));
    for (const bool atStart : {true, false}) {
        const LineImage cut = atStart ? columns(image, whole.glyphs.front().left - 3, image.width, 0)
                                      : columns(image, 0, whole.glyphs.back().right + 3, 0);
        const ZaltoOcr::CodelineGlyphs reading = read(cut);
        ASSERT_EQ(reading.text, whole.text) << (atStart ? "cut at the start" : "cut at the end");
        EXPECT_EQ(readinggate::judgeCodeline(cut, reading.text, reading.glyphs).refusal, Refusal::CutAtEnd)
            << (atStart ? "cut at the start" : "cut at the end");
    }
}

// ---- line images of sweeps that misread ---------------------------------------------

// Line images as the pen library built them for sweeps of the pen simulator
// (pensim --condition C --style S --seed N --text PRINTED) whose code line the
// engine read as another line that passes its check: the first build, or the
// scan built again with the other skew estimation (-again). Beside them right
// readings close to the gate's limits. The images stay as they were made, so
// that the gate is tested on them whatever the scan image library makes of
// the sweeps later.
struct ScannedLine {
    const char *file; // in tests/app/lines
    const char *printed;
    const char *refusal; // the gate's refusal; null: the line read is the printed one, and passes
    const char *what;
};

std::ostream &operator<<(std::ostream &os, const ScannedLine &l)
{
    return os << l.file;
}

std::vector<ScannedLine> scannedLines()
{
    return {
        {"combo-print-usb800-105.png", "042>704509857041334212785326242+ 999243618>", "unread ink",
         "the line left the frame: its end read as a red-slip account line"},
        {"combo-print-usb800-33.png", "0138409661698>607148372408968606717524875+ 040833320>", "unread ink",
         "the line left the frame: its end read as a red-slip account line, a digit wrong"},
        {"combo-print-usb800-48.png", "415>379281145591856976468100580+ 753594618>", "unread ink",
         "the line left the frame: its end read as a red-slip account line"},
        {"combo-print-usb800-79.png", "042>3698434671973980+ 877479310>", "unread ink",
         "the line left the frame: its end read as a red-slip account line"},
        {"combo-print-usb800-82.png", "0143182554899>823835943385104745319258506+ 780897679>", "unread ink",
         "the line left the frame: its end read as a red-slip account line"},
        {"noise-usb500-194.png", "0151568999332>5775754690240599+ 772986509>", "unread ink",
         "the first digits and a mark read as a red-slip account line"},
        {"noise-usb500-194-again.png", "0151568999332>5775754690240599+ 772986509>", "unread ink",
         "built again: the same"},
        {"print-rotated-usb800-7.png", "<091794036195450> 402717520250444+ 03883>", "unread ink",
         "the head of the < line not read: the + layout left has no check digit on its reference"},
        {"print-rotated-usb800-37.png", "<088268253269248> 939860490314554+ 97031>", "unread ink",
         "the head of the < line not read"},
        {"print-rotated-usb800-77.png", "<022879086434280> 190281403050817+ 35323>", "unread ink",
         "the head of the < line not read"},
        {"combo-all-usb500-47.png", "<045709265920996> 629248433306701+ 31160>", "unread ink",
         "the head of the < line not read"},
        {"print-wander-usb800-198.png", "415>389855207744731727955982841+ 931417156>", "not digits",
         "a piece of the line read as a red-slip account line of digits and marks"},
        {"combo-print-usb800-123.png", "0184513924637>806831148307116342552839232+ 565086108>", "not digits",
         "the line left the frame: a red-slip account line with a <"},
        {"print-rotated-usb800-224.png", "0124515093689>8780165265982194+ 886234249>", "small print",
         "small print read as a red-slip account line"},
        {"print-rotated-usb800-149.png", "042>0282732145820785+ 860790074>", "unread ink",
         "the line left the frame: its end read as a red-slip account line"},
        {"print-rotated-usb800-184.png", "0101799891590>1466639925979468+ 611698080>", "unread ink",
         "the line left the frame: its end read as a red-slip account line"},
        {"fast-usb800-40.png", "0144036472744>493003144681668065577800963+ 206117287>", "unsure digits",
         "glyph tops cut: three participant digits wrong, and its check digit passes"},
        {"fast-usb800-74.png", "0119937931440>5802415774106741+ 697351141>", "unsure digits",
         "glyph tops cut: five participant digits wrong, and its check digit passes"},
        {"print-rotated-usb800-80.png", "0127458625844>225566378683481730178905908+ 877025373>", "unsure digits",
         "glyph tops cut: three reference digits wrong"},
        {"print-wander-usb800-6.png", "070235054004509658111421432+ 259738506>", "unsure digits",
         "the line leaves the frame: reference digits wrong"},
        {"combo-all-usb500-319.png", "042>0265868833825504+ 867481538>", "unsure digits",
         "two glyphs grown by other ink: two reference digits wrong"},
        {"print-rotated-usb800-86-again.png", "335479919232193366197593996+ 943138414>", "unsure digits",
         "built again: glyph tops cut, reference digits wrong"},
        {"wander-usb800-96-again.png", "721249917046552587326563013+ 790791970>", "unsure digits",
         "built again: two reference digits wrong"},
        {"print-wander-usb800-2-again.png", "0100000000480>887749090649686857829188456+ 821954553>", "unsure digits",
         "built again: reference digits wrong"},
        {"wander-usb800-67-again.png", "<069232073338532> 000204970078660+ 30731>", "unsure digits",
         "built again: two digits of the < line wrong, and both its checks pass"},
        {"combo-print-usb800-47-again.png", "<045709265920996> 629248433306701+ 31160>", "unread ink",
         "built again: the head of the < line not read"},
        {"combo-all-usb500-769-again.png", "042>5513030198032189+ 394693921>", "unsure digits",
         "built again: a 1 read as a 7 and a cut 8 as a 5 in the reference"},
        {"accelerating-usb800-37.png", "<088268253269248> 939860490314554+ 97031>", nullptr,
         "every digit's glyph touches the image's edge"},
        {"steady-usb800-5.png", "042>022126846795142858800953246+ 181154784>", nullptr,
         "a digit cut short and read with low confidence, alone under its check digit"},
        {"combo-print-camera-49.png", "042>3378963638003122+ 366805675>", nullptr,
         "stray print almost three cells beside the line"},
        {"print-around-camera-31.png", "0166885632749>919829611796345182527211882+ 137061011>", nullptr,
         "the neighbouring line's print beside the line's end"},
    };
}

LineImage loaded(const char *file)
{
    const QImage image(QStringLiteral(KORVI_SOURCE_DIR "/tests/app/lines/") + QString::fromLatin1(file));
    LineImage line;
    line.width = image.width();
    line.height = image.height();
    line.resolution = int(std::lround(image.dotsPerMeterX() * 0.0254));
    line.grey = QByteArray(line.width * line.height, char(0));
    for (int y = 0; y < line.height; ++y)
        for (int x = 0; x < line.width; ++x)
            if (qGray(image.pixel(x, y)) < 128)
                line.grey[y * line.width + x] = char(255);
    return line;
}

class GateScannedLines : public GateRendered, public ::testing::WithParamInterface<ScannedLine> {};

TEST_P(GateScannedLines, AreJudgedAsTheirReadingDeserves)
{
    const ScannedLine &l = GetParam();
    const LineImage image = loaded(l.file);
    ASSERT_GT(image.width, 0) << l.file;
    ASSERT_TRUE(image.resolution == 500 || image.resolution == 650 || image.resolution == 800) << image.resolution;
    const ZaltoOcr::CodelineGlyphs reading = read(image);
    const QByteArray read = Codeline::normalise(reading.text.toLatin1());
    const QByteArray printed = Codeline::normalise(l.printed);
    Codeline parsed;
    const bool valid = parsed.parse(reading.text.toLatin1()) == Codeline::Valid;
    const readinggate::Verdict verdict = readinggate::judgeCodeline(image, reading.text, reading.glyphs);
    if (!l.refusal) {
        if (read != printed)
            GTEST_SKIP() << "the engine reads " << reading.text.toStdString() << " now";
        EXPECT_TRUE(verdict.accepted()) << readinggate::refusalName(verdict.refusal) << ": "
                                        << verdict.detail.toStdString() << " (" << l.what << ")";
        return;
    }
    if (!valid || read == printed)
        GTEST_SKIP() << "the engine reads " << reading.text.toStdString() << " now, no wrong line that passes";
    EXPECT_EQ(readinggate::refusalName(verdict.refusal), std::string(l.refusal))
        << reading.text.toStdString() << ": " << verdict.detail.toStdString() << " (" << l.what << ")";
}

INSTANTIATE_TEST_SUITE_P(Sweeps, GateScannedLines, ::testing::ValuesIn(scannedLines()),
                         casename::by([](const ScannedLine &l) {
                             const std::string file = l.file;
                             return file.substr(0, file.size() - 4); // without ".png"
                         }));

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
