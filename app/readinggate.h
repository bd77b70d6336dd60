// The acceptance gate of a code line read from a scan: whether a line that
// passes its check may stand for the scan. A line can pass its check digits
// and still be wrong: a piece of a longer line that happens to be a valid
// short layout (the line ran out of the image, or its head was not read), or
// a line with two wrong digits in one field, which a single check digit lets
// through one time in ten. The gate refuses such readings by what a real
// code line is and by how far its check digits can vouch for what the engine
// was unsure of:
//  - a code line is one row of OCR-B characters at ten an inch: print beyond
//    the characters read, or the line running into the image's first or last
//    column, means the reading is part of a longer line (UnreadInk, CutAtEnd);
//  - every character of a layout is a digit but its marks (NotDigits), and
//    its digits are about 2.4 mm tall (SmallPrint: far smaller print is not
//    the code line);
//  - a check digit catches one wrong digit of its field, not two: a field
//    with two digits the engine was unsure of (a glyph cut short, grown by
//    other ink or not as wide as the digit read, and read with low
//    confidence), or such a digit where no check digit reaches, is more than
//    the check can vouch for (Unsure).
// The gate only ever refuses: it never lets a line pass that fails its check.
//
// The measures of the line image (inkSpan, printAround) serve any line read
// from a scan, the IBAN's as well. Plain functions without state, for any
// thread.
#pragma once

#include "zaltoocr.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace readinggate {

// A line image as recognition reads it: width x height bytes, rows top to
// bottom, paper 0 and ink 255, at resolution dots per inch.
struct LineImage {
    QByteArray grey;
    int width = 0, height = 0;
    int resolution = 0;
};

// The columns of the image that hold print: the leftmost and rightmost column
// of every piece of ink at least minSize pixels tall or wide (smaller pieces
// are specks). Empty (right < left) when there is no such piece.
struct InkSpan {
    int left = 0, right = -1;
    bool empty() const { return right < left; }
};
InkSpan inkSpan(const LineImage &image, int minSize);

// How the print of the image lies against the glyphs of a reading (any
// reading of the image with the glyphs' boxes): how many pixels of print
// reach beyond the leftmost and the rightmost glyph, and whether the line
// reaches the image's end (a glyph within endMargin pixels of its first or
// last column, or print in that column: the line may go on beyond the
// image). Pieces of ink under minSize pixels both ways are specks and count
// for nothing.
struct PrintAround {
    int beyondLeft = 0, beyondRight = 0;
    bool atEnd = false;
};
PrintAround printAround(const LineImage &image, const std::vector<ZaltoOcr::Glyph> &glyphs, int minSize, int endMargin);

enum class Refusal {
    None,
    NoGlyphs,   // the engine gave no glyphs for the line: nothing can be measured
    UnreadInk,  // print beyond the characters read: a part of a longer line
    CutAtEnd,   // the characters read run into the image's first or last column
    NotDigits,  // a character that the layout fills with digits is none
    SmallPrint, // the digits are far smaller than a code line's
    Unsure,     // more digits the engine was unsure of than the check digits can guard
};
// "accepted", "no glyphs", "unread ink", "cut at the end", "not digits",
// "small print", "unsure digits".
const char *refusalName(Refusal refusal);

struct Verdict {
    Refusal refusal = Refusal::None;
    QString detail; // what was measured (no characters of the line: they are payment data)
    bool accepted() const { return refusal == Refusal::None; }
};

// Judges line, a code line that passes its check as read from image, with
// glyphs, the engine's glyphs of its characters that are not white space, in
// order. A line that fails its check is no matter of the gate: it is accepted
// as it is (its check refuses it).
Verdict judgeCodeline(const LineImage &image, const QString &line, const std::vector<ZaltoOcr::Glyph> &glyphs);

} // namespace readinggate
