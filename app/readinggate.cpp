#include "readinggate.h"

#include "codeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace readinggate {

namespace {

// A code line is printed in OCR-B at ten characters an inch; its digits are
// about 2.4 mm tall.
constexpr double kCharactersPerInch = 10;
constexpr double kDigitHeightMm = 2.4;
constexpr double kMmPerInch = 25.4;
// Pieces of ink smaller than a quarter of a digit's height both ways are
// specks (noise, dust), not print.
constexpr double kSpeckShare = 0.25;
// A code line stands alone on its line of the slip: print more than three
// character cells beyond the characters read is a part of the line that the
// reading left out. (Marks of the print above and below the line that reach
// into the image span a cell or two.)
constexpr double kUnreadCells = 3;
// A character read within a quarter cell of the image's first or last column
// may go on beyond it.
constexpr double kEndCells = 0.25;
// Digits under three fifths of a code line's height are other print.
constexpr double kSmallPrintShare = 0.6;
// All digits of OCR-B are of one height. A digit's glyph shorter than this
// share of the line's full digit height has lost part of its shape (cut by
// the image's edge or by the line's building); one taller than kMergedShare
// of the line's digits has other ink in it (a neighbour's print, a speck, a
// piece painted twice). Read with a confidence below kUnsureConfidence, such
// a glyph may be another digit.
constexpr double kCutShare = 0.93;
constexpr double kMergedShare = 1.1;
constexpr float kUnsureConfidence = 75;
// OCR-B draws each digit to a width of its own, as a share of the digits'
// height: the 1 narrow, the 5 and the 2 a little narrower than the others. A
// glyph more than 30 % off the width of the digit it was read as has another
// shape (a 1 read as a 7).
double digitWidthShare(QChar digit)
{
    switch (digit.unicode()) {
    case '1':
        return 0.41;
    case '2':
        return 0.59;
    case '5':
        return 0.55;
    default:
        return 0.63;
    }
}
constexpr double kWidthTolerance = 0.3;

struct Piece {
    int left, top, right, bottom; // inclusive
};

// The 8-connected pieces of ink of the image.
std::vector<Piece> inkPieces(const LineImage &image)
{
    std::vector<Piece> pieces;
    const int w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || image.grey.size() < qsizetype(w) * h)
        return pieces;
    const auto *pixels = reinterpret_cast<const uint8_t *>(image.grey.constData());
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (seen[size_t(start)] || pixels[start] < 128)
            continue;
        seen[size_t(start)] = 1;
        stack.push_back(start);
        Piece p{start % w, start / w, start % w, start / w};
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w, y = at / w;
            p.left = std::min(p.left, x);
            p.right = std::max(p.right, x);
            p.top = std::min(p.top, y);
            p.bottom = std::max(p.bottom, y);
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                    const int next = ny * w + nx;
                    if (!seen[size_t(next)] && pixels[next] >= 128) {
                        seen[size_t(next)] = 1;
                        stack.push_back(next);
                    }
                }
        }
        pieces.push_back(p);
    }
    return pieces;
}

bool isPrint(const Piece &p, int minSize)
{
    return p.right - p.left + 1 >= minSize || p.bottom - p.top + 1 >= minSize;
}

// The layout of a code line type: 'd' for a digit, else the mark itself.
QByteArray layoutOf(int type)
{
    const QByteArray d = "d";
    switch (type) {
    case ESR_27_9:
    case EURO_27_9:
        return d.repeated(13) + ">" + d.repeated(27) + "+ " + d.repeated(9) + ">";
    case ESR_16_9:
    case ESR_16_9_EURO:
        return d.repeated(13) + ">" + d.repeated(16) + "+ " + d.repeated(9) + ">";
    case ESR_27_9_PLUS:
    case EURO_27_9_PLUS:
    case ESR_EURO_GUTSCHEIN_PLUS:
    case EURO_POST:
    case PLUS_420:
    case EURO_BANK:
        return "ddd>" + d.repeated(27) + "+ " + d.repeated(9) + ">";
    case ESR_16_9_PLUS:
    case ESR_16_9_EURO_PLUS:
        return "ddd>" + d.repeated(16) + "+ " + d.repeated(9) + ">";
    case ESR_15_5:
        return "<" + d.repeated(15) + "> " + d.repeated(15) + "+ " + d.repeated(5) + ">";
    case ESR_15_5_PLUS:
        return d.repeated(15) + "+ " + d.repeated(5) + ">";
    case ROTER_27_9:
        return d.repeated(27) + "+ " + d.repeated(9) + ">";
    case ROTER_0_9:
        return d.repeated(9) + ">";
    default:
        return {};
    }
}

struct Range {
    int from, to; // positions of the normalised line, to exclusive
};
// The positions each check digit of a type vouches for, one list a check.
std::vector<std::vector<Range>> checksOf(int type)
{
    switch (type) {
    case ESR_27_9:
    case EURO_27_9:
        return {{{0, 13}}, {{14, 41}}, {{43, 52}}};
    case ESR_16_9:
    case ESR_16_9_EURO:
        return {{{0, 13}}, {{14, 30}}, {{32, 41}}};
    case ESR_27_9_PLUS:
    case EURO_27_9_PLUS:
    case ESR_EURO_GUTSCHEIN_PLUS:
    case EURO_POST:
    case PLUS_420:
    case EURO_BANK:
        return {{{0, 3}}, {{4, 31}}, {{33, 42}}};
    case ESR_16_9_PLUS:
    case ESR_16_9_EURO_PLUS:
        return {{{0, 3}}, {{4, 20}}, {{22, 31}}};
    // The participant's check digit, and the modulo 11 over all digits.
    case ESR_15_5:
        return {{{35, 40}}, {{1, 16}, {18, 33}, {35, 40}}};
    // Only the participant: the reference has no check digit.
    case ESR_15_5_PLUS:
        return {{{17, 22}}};
    case ROTER_27_9:
        return {{{0, 27}}, {{29, 38}}};
    // The red slip's account line has no check digit at all.
    default:
        return {};
    }
}

double pixelsPerMm(const LineImage &image)
{
    return image.resolution / kMmPerInch;
}

Verdict refuse(Refusal refusal, const QString &detail)
{
    return {refusal, detail};
}

} // namespace

InkSpan inkSpan(const LineImage &image, int minSize)
{
    InkSpan span;
    span.left = image.width;
    span.right = -1;
    for (const Piece &p : inkPieces(image)) {
        if (!isPrint(p, minSize))
            continue;
        span.left = std::min(span.left, p.left);
        span.right = std::max(span.right, p.right);
    }
    if (span.empty())
        span = InkSpan{};
    return span;
}

PrintAround printAround(const LineImage &image, const std::vector<ZaltoOcr::Glyph> &glyphs, int minSize, int endMargin)
{
    PrintAround around;
    if (glyphs.empty())
        return around;
    int readLeft = image.width, readRight = 0; // readRight one past the last column
    for (const ZaltoOcr::Glyph &g : glyphs) {
        readLeft = std::min(readLeft, g.left);
        readRight = std::max(readRight, g.right);
    }
    int inkLeft = readLeft, inkRight = readRight;
    for (const Piece &p : inkPieces(image)) {
        if (!isPrint(p, minSize))
            continue;
        inkLeft = std::min(inkLeft, p.left);
        inkRight = std::max(inkRight, p.right + 1);
        around.atEnd = around.atEnd || p.left == 0 || p.right == image.width - 1;
    }
    around.beyondLeft = readLeft - inkLeft;
    around.beyondRight = inkRight - readRight;
    around.atEnd = around.atEnd || readLeft <= endMargin || readRight >= image.width - endMargin;
    return around;
}

const char *refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return "accepted";
    case Refusal::NoGlyphs:
        return "no glyphs";
    case Refusal::UnreadInk:
        return "unread ink";
    case Refusal::CutAtEnd:
        return "cut at the end";
    case Refusal::NotDigits:
        return "not digits";
    case Refusal::SmallPrint:
        return "small print";
    case Refusal::Unsure:
        return "unsure digits";
    }
    return "";
}

Verdict judgeCodeline(const LineImage &image, const QString &line, const std::vector<ZaltoOcr::Glyph> &glyphs)
{
    Codeline parsed;
    if (line.isEmpty() || parsed.parse(line.toLatin1()) != Codeline::Valid)
        return {};
    const QByteArray normalised = parsed.codeline;

    // The glyph of each position of the normalised line: its characters but
    // the blanks, in order (a ">" the normalisation appended has none).
    std::vector<const ZaltoOcr::Glyph *> at(size_t(normalised.size()), nullptr);
    size_t next = 0;
    for (int i = 0; i < normalised.size(); ++i)
        if (normalised.at(i) != ' ' && next < glyphs.size())
            at[size_t(i)] = &glyphs[next++];
    int characters = 0;
    for (const QChar c : line)
        characters += !c.isSpace();
    if (glyphs.empty() || int(glyphs.size()) != characters || image.resolution <= 0)
        return refuse(Refusal::NoGlyphs,
                      QStringLiteral("%1 glyphs for %2 characters").arg(glyphs.size()).arg(characters));

    const double cell = image.resolution / kCharactersPerInch;
    const double digitHeight = kDigitHeightMm * pixelsPerMm(image);

    // The layout: digits where it has digits, its marks where it has marks.
    const QByteArray layout = layoutOf(parsed.type);
    if (layout.size() != normalised.size())
        return refuse(Refusal::NotDigits,
                      QStringLiteral("type %1 of %2 characters").arg(parsed.type).arg(normalised.size()));
    for (int i = 0; i < layout.size(); ++i) {
        const bool fits =
            layout.at(i) == 'd' ? normalised.at(i) >= '0' && normalised.at(i) <= '9' : normalised.at(i) == layout.at(i);
        if (!fits)
            return refuse(Refusal::NotDigits, QStringLiteral("position %1 of type %2").arg(i).arg(parsed.type));
    }

    // Where the print of the image lies against the characters read.
    const PrintAround around =
        printAround(image, glyphs, std::max(2, int(kSpeckShare * digitHeight)), int(kEndCells * cell));
    if (around.atEnd)
        return refuse(Refusal::CutAtEnd, QStringLiteral("the line reaches the image's first or last column"));
    const double unreadLeft = around.beyondLeft / cell, unreadRight = around.beyondRight / cell;
    if (unreadLeft > kUnreadCells || unreadRight > kUnreadCells)
        return refuse(Refusal::UnreadInk,
                      QStringLiteral("print %1 cells left and %2 cells right of the characters read")
                          .arg(unreadLeft, 0, 'f', 1)
                          .arg(unreadRight, 0, 'f', 1));

    // The digits' heights: the line's full height is that of its upper
    // quartile, and at least a code line's.
    std::vector<int> heights;
    for (int i = 0; i < normalised.size(); ++i)
        if (layout.at(i) == 'd' && at[size_t(i)])
            heights.push_back(at[size_t(i)]->bottom - at[size_t(i)]->top);
    if (heights.empty())
        return refuse(Refusal::NoGlyphs, QStringLiteral("no digit glyphs"));
    std::sort(heights.begin(), heights.end());
    const int median = heights[heights.size() / 2];
    if (median < kSmallPrintShare * digitHeight)
        return refuse(Refusal::SmallPrint,
                      QStringLiteral("digits %1 px tall, a code line's %2 px").arg(median).arg(digitHeight, 0, 'f', 0));
    const int lineHeight = heights[heights.size() - 1 - heights.size() / 4];
    const double fullHeight = std::max<double>(lineHeight, digitHeight);

    // The digits the engine was unsure of, against what the check digits guard.
    std::vector<bool> unsure(size_t(normalised.size()), false);
    for (int i = 0; i < normalised.size(); ++i) {
        const ZaltoOcr::Glyph *g = at[size_t(i)];
        if (layout.at(i) != 'd' || !g || g->confidence >= kUnsureConfidence)
            continue;
        const int height = g->bottom - g->top;
        const double widthShare = double(g->right - g->left) / lineHeight;
        const double expected = digitWidthShare(g->character);
        unsure[size_t(i)] = height < kCutShare * fullHeight || height > kMergedShare * lineHeight ||
                            std::abs(widthShare - expected) > kWidthTolerance * expected;
    }
    std::vector<bool> guarded(size_t(normalised.size()), false);
    for (const std::vector<Range> &check : checksOf(parsed.type)) {
        int count = 0;
        for (const Range &r : check)
            for (int i = r.from; i < r.to; ++i) {
                count += unsure[size_t(i)];
                guarded[size_t(i)] = true;
            }
        if (count >= 2)
            return refuse(Refusal::Unsure, QStringLiteral("%1 unsure digits under one check digit").arg(count));
    }
    for (int i = 0; i < normalised.size(); ++i)
        if (unsure[size_t(i)] && !guarded[size_t(i)])
            return refuse(Refusal::Unsure, QStringLiteral("an unsure digit at %1, which no check digit guards").arg(i));
    return {};
}

} // namespace readinggate
