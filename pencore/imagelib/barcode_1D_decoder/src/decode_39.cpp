// Code 39, with an optional modulo-43 check character; the text is the
// characters as read.
#include "cbarcode.h"
#include "decode.h"

#include <algorithm>
#include <array>

namespace {

constexpr const char kCharacters[] = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ-. *$/+%";
// Check values of the characters above ('*' has none).
constexpr int kCheckValues[44] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0,  10, 11, 12, 13, 14,
                                  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                  30, 31, 32, 33, 34, 35, 36, 37, 38, -1, 39, 40, 41, 42};
// Wide (1) and narrow (0) of the nine elements, bar first, of each character above.
constexpr const char *kElements[44] = {
    "100100001", "001100001", "101100000", "000110001", "100110000", "001110000", "000100101", "100100100", "001100100",
    "000110100", "100001001", "001001001", "101001000", "000011001", "100011000", "001011000", "000001101", "100001100",
    "001001100", "000011100", "100000011", "001000011", "101000010", "000010011", "100010010", "001010010", "000000111",
    "100000110", "001000110", "000010110", "110000001", "011000001", "111000000", "010010001", "110010000", "011010000",
    "010000101", "110000100", "011000100", "010010100", "010101000", "010100010", "010001010", "000101010",
};

// These lie above every character code in kCharacters, so code39_char can return either a
// character or a marker in one int.
constexpr int kStart = 253, kStop = 254, kInvalid = 255;

// Character index by the base-3 number of its eight element-pair classes.
const std::array<int8_t, 6561> &class_table()
{
    // Each pair of neighbouring elements holds 0, 1 or 2 wide ones, and eight pairs give 3^8 =
    // 6561 numbers. For "1", elements 100100001, the classes are 1 0 1 1 0 0 0 1, which is 2187 +
    // 243 + 81 + 1 = 2512. Numbers that match no character stay -1.
    static const std::array<int8_t, 6561> table = [] {
        std::array<int8_t, 6561> t;
        t.fill(-1);
        for (int c = 0; c < 44; ++c) {
            int value = 0;
            for (int k = 0; k < 8; ++k)
                value = value * 3 + (kElements[c][k] - '0') + (kElements[c][k + 1] - '0');
            t[size_t(value)] = static_cast<int8_t>(c);
        }
        return t;
    }();
    return table;
}

} // namespace

// Classifies the nine elements from edge index, which needs edges index to index + 9. *check is
// written only when a character is returned, not for a start, a stop or an invalid reading.
int code39_char(const int *positions, int index, int n, int *check)
{
    const int *p = positions + index;
    int64_t widths[9];
    for (int k = 0; k < 9; ++k)
        widths[k] = int64_t(p[k + 1]) - p[k];
    // Three of the nine elements are wide in each character, so after sorting the first six give
    // the narrow average and the last three the wide one.
    std::sort(widths, widths + 9);
    int64_t narrow = 0, wide = 0;
    for (int k = 0; k < 6; ++k)
        narrow += widths[k];
    for (int k = 6; k < 9; ++k)
        wide += widths[k];
    narrow /= 6;
    wide /= 3;
    // Also keeps the divisor wide - narrow below above zero.
    if (narrow >= wide)
        return kInvalid;
    int value = 0;
    for (int k = 0; k < 8; ++k) {
        const int64_t measure = int64_t(p[k + 2]) - p[k];
        // Rounds to the nearest class around two narrow elements. With narrow 10 and wide 30,
        // measures of 20, 40 and 60 give 10 / 20 = 0, 30 / 20 = 1 and 50 / 20 = 2.
        const int64_t cls = (measure + wide / 2 - 5 * narrow / 2) / (wide - narrow);
        if (cls < 0 || cls > 2)
            return kInvalid;
        value = value * 3 + static_cast<int>(cls);
    }
    const int c = class_table()[size_t(value)];
    if (c < 0)
        return kInvalid;
    if (kCharacters[c] == '*') {
        // A start needs the quiet zone before it, a stop the one after it.
        if (index == 0 || (int64_t(p[0]) - positions[index - 1]) + narrow / 2 >= 8 * narrow)
            return kStart;
        if (index + 9 == n - 1 || (index + 10 < n && (int64_t(p[10]) - p[9]) + narrow / 2 >= 8 * narrow))
            return kStop;
        return kInvalid;
    }
    *check = kCheckValues[c];
    return static_cast<unsigned char>(kCharacters[c]);
}

// Hunts for a start, collects characters up to a stop, and falls back to the mirrored edges when
// the sequence runs out. A strip lying the other way round shows its asterisk as 001010010, which
// is "P", so no start is found until the edges are mirrored.
int decode_code39(const barcode_edge_sequence *sequence, int *length, char *text, int check)
{
    EdgeCopy e;
    if (!e.take(sequence))
        return 0;
    bool mirrored = false;
    bool reading = false;
    int len = 0;
    int sum = 0;
    int last_value = 0;
    int i = e.first_rising();
    for (;;) {
        if (i + 10 > e.n) {
            // No stop in this direction: read from the other end, once.
            if (mirrored)
                return 0;
            e.mirror();
            mirrored = true;
            reading = false;
            i = e.first_rising();
            continue;
        }
        int value = 0;
        const int c = code39_char(e.pos, i, e.n, &value);
        if (c == kStart) {
            // A new start discards what was collected before it, so text from a broken reading is
            // overwritten.
            reading = true;
            len = 0;
            sum = 0;
            i += 10;
            continue;
        }
        // After a failed character the search goes on by one bar and one space, and nothing is
        // collected until another start is found.
        if (!reading || c == kInvalid) {
            reading = false;
            i += 2;
            continue;
        }
        if (c == kStop)
            break;
        if (len + 1 >= BARCODE_TEXT_MAX)
            return 0;
        text[len++] = static_cast<char>(c);
        sum += value;
        last_value = value;
        // Nine elements and the gap between characters make ten edges, which leads to the first
        // bar of the next character.
        i += 10;
    }
    if (check) {
        // The sum includes the check character itself, so its value is taken off first. For "1A"
        // the values 1 + 10 = 11 call for "B"; the sum is then 22, and (22 - 11) % 43 = 11 agrees.
        if (len < 1 || (sum - last_value) % 43 != last_value)
            return 0;
        --len;
    }
    if (len <= 0)
        return 0;
    *length = len;
    return 1;
}
