// EAN-13, EAN-8 and UPC-E with their 2- and 5-digit add-ons, read by the
// reference decode of edge-to-similar-edge measures.
#include "cbarcode.h"
#include "decode.h"

namespace {

// Digits by the element pair measures (T1, T2) of a character, 2..5 each:
// an even T1 + T2 is a shape of set A (also those of set C), an odd one of
// set B. -1 stands for the pair shared by 1 and 7, -2 for that of 2 and 8.
constexpr int kDigit[4][4] = {
    {6, 0, 4, 3},
    {9, -2, -1, 5},
    {9, -2, -1, 5},
    {6, 0, 4, 3},
};

// Parity patterns, bit 5 - i (or 4 - i) set when digit i is of set B.
constexpr int kEan13Leading[10] = {0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
                                   0b011001, 0b011100, 0b010101, 0b010110, 0b011010};
constexpr int kUpceSystem0[10] = {0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
                                  0b100110, 0b100011, 0b101010, 0b101001, 0b100101};
constexpr int kAddon5[10] = {0b11000, 0b10100, 0b10010, 0b10001, 0b01100, 0b00110, 0b00011, 0b01010, 0b01001, 0b00101};

bool check_digit_ok(const int *digits, int count)
{
    int sum = 0;
    for (int i = 0; i < count - 1; ++i)
        sum += digits[i] * (((count - 2 - i) % 2 == 0) ? 3 : 1);
    return digits[count - 1] == (10 - sum % 10) % 10;
}

int check_digit_of(const int *digits, int count)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += digits[i] * (((count - 1 - i) % 2 == 0) ? 3 : 1);
    return (10 - sum % 10) % 10;
}

struct Reader {
    const EdgeCopy &e;
    int64_t at(int i) const { return e.pos[i]; }
    // Modules of the measure from edge a to edge b against the reference.
    int64_t mod(int a, int b, int64_t reference) const { return modules(at(b) - at(a), 7, reference); }
    // Width of the character whose first edge is i (7 modules).
    int64_t digit_width(int i) const { return at(i + 4) - at(i); }
};

// Digits of an add-on whose guard starts at edge s; end gets the last edge.
bool addon_at(const EdgeCopy &e, int s, int count, int *digits)
{
    const Reader r{e};
    const int64_t w = r.digit_width(s + 3);
    if (w <= 0)
        return false;
    if (r.mod(s, s + 2, w) != 2 || r.mod(s + 1, s + 3, w) != 3)
        return false;
    if (s > 0 && r.mod(s - 1, s, w) < 6)
        return false;
    int parities = 0;
    int i = s + 3;
    int64_t last_width = w;
    for (int k = 0; k < count; ++k) {
        int parity = 0;
        if (ean_digit(&e.pos[i], 0, &digits[k], &parity) != 0 || parity > 1)
            return false;
        parities = (parities << 1) | parity;
        last_width = r.digit_width(i);
        i += 4;
        if (k < count - 1) {
            if (last_width <= 0 || r.mod(i, i + 2, last_width) != 2)
                return false;
            i += 2;
        }
    }
    if (i < e.n - 1 && (last_width <= 0 || r.mod(i, i + 1, last_width) < 1))
        return false;
    if (count == 2)
        return (10 * digits[0] + digits[1]) % 4 == parities;
    const int check = (3 * (digits[0] + digits[2] + digits[4]) + 9 * (digits[1] + digits[3])) % 10;
    return parities == kAddon5[check];
}

// An add-on anywhere from edge from on (edge from and every second after it).
bool addon_from(const EdgeCopy &e, int from, int count, int *digits)
{
    const int minimum = count == 2 ? 14 : 32;
    for (int s = from; s + minimum <= e.n; s += 2) {
        if (addon_at(e, s, count, digits))
            return true;
    }
    return false;
}

// A main symbol whose start guard begins at edge s: its digits (13 for EAN-13
// and UPC-E, 8 for EAN-8) and the index of its last edge.
bool main_at(const EdgeCopy &e, int s, bool upce, int half_digits, int *digits, int *end)
{
    const Reader r{e};
    const int64_t w = r.digit_width(s + 3);
    if (w <= 0)
        return false;
    if (r.mod(s, s + 2, w) != 2 || r.mod(s + 1, s + 3, w) != 2)
        return false;
    if (s > 0 && r.mod(s - 1, s, w) < 1)
        return false;
    int left[6];
    int right[6];
    int parities = 0;
    for (int k = 0; k < half_digits; ++k) {
        int parity = 0;
        if (ean_digit(&e.pos[s + 3 + 4 * k], 0, &left[k], &parity) != 0 || parity > 1)
            return false;
        parities = (parities << 1) | parity;
    }
    if (upce) {
        const int g = s + 3 + 4 * half_digits;
        const int64_t wl = r.digit_width(g - 4);
        if (wl <= 0)
            return false;
        for (int i = g; i <= g + 4; ++i) {
            if (r.mod(i, i + 2, wl) != 2)
                return false;
        }
        *end = g + 6;
        if (*end < e.n - 1 && r.mod(*end, *end + 1, wl) < 1)
            return false;
        // Zero suppression of number system 0.
        const int *d = left;
        int mfr[5] = {d[0], d[1], 0, 0, 0};
        int prod[5] = {0, 0, 0, 0, 0};
        if (d[5] <= 2) {
            mfr[2] = d[5];
            prod[2] = d[2], prod[3] = d[3], prod[4] = d[4];
        } else if (d[5] == 3) {
            mfr[2] = d[2];
            prod[3] = d[3], prod[4] = d[4];
        } else if (d[5] == 4) {
            mfr[2] = d[2], mfr[3] = d[3];
            prod[4] = d[4];
        } else {
            mfr[2] = d[2], mfr[3] = d[3], mfr[4] = d[4];
            prod[4] = d[5];
        }
        digits[0] = 0;
        digits[1] = 0;
        for (int k = 0; k < 5; ++k) {
            digits[2 + k] = mfr[k];
            digits[7 + k] = prod[k];
        }
        digits[12] = check_digit_of(digits, 12);
        return parities == kUpceSystem0[digits[12]];
    }
    const int p = s + 3 + 4 * half_digits;
    const int64_t wl = r.digit_width(p - 4);
    const int64_t wr = r.digit_width(p + 5);
    if (wl <= 0 || wr <= 0)
        return false;
    if (r.mod(p, p + 2, wl) != 2 || r.mod(p + 1, p + 3, wl) != 2)
        return false;
    if (r.mod(p + 2, p + 4, wr) != 2 || r.mod(p + 3, p + 5, wr) != 2)
        return false;
    const int q = p + 5 + 4 * half_digits;
    const int64_t wq = r.digit_width(q - 4);
    if (wq <= 0)
        return false;
    if (r.mod(q, q + 2, wq) != 2 || r.mod(q + 1, q + 3, wq) != 2)
        return false;
    *end = q + 3;
    if (*end < e.n - 1 && r.mod(*end, *end + 1, wq) < 1)
        return false;
    for (int k = 0; k < half_digits; ++k) {
        int parity = 0;
        if (ean_digit(&e.pos[p + 5 + 4 * k], 1, &right[k], &parity) != 0)
            return false;
    }
    int count = 0;
    if (half_digits == 6) {
        int leading = -1;
        for (int l = 0; l < 10; ++l) {
            if (kEan13Leading[l] == parities)
                leading = l;
        }
        if (leading < 0)
            return false;
        digits[count++] = leading;
    }
    for (int k = 0; k < half_digits; ++k)
        digits[count++] = left[k];
    for (int k = 0; k < half_digits; ++k)
        digits[count++] = right[k];
    return check_digit_ok(digits, count);
}

} // namespace

int ean_digit(const int *p, int right, int *digit, int *parity)
{
    const int64_t a = p[0], b = p[1], c = p[2], d = p[3], e = p[4];
    int64_t module = (e - a) / 7;
    if (module <= 0)
        module = 1;
    const int64_t t1 = (c - a + module / 2) / module;
    const int64_t t2 = (d - b + module / 2) / module;
    const int64_t t3 = (e - c + module / 2) / module;
    dbg_print("b1 %d b2 %d b3 %d\n", static_cast<int>(t1), static_cast<int>(t2), static_cast<int>(t3));
    if (t1 < 2 || t1 > 5 || t2 < 2 || t2 > 5 || t1 + t3 != 7)
        return 1;
    const bool shapeA = (t1 + t2) % 2 == 0;
    if (right && !shapeA)
        return 1;
    int value = kDigit[t1 - 2][t2 - 2];
    if (value < 0) {
        // 1 and 7, 2 and 8 share their pair measures; their bars differ:
        // set A 3 modules (1, 2) against 5 (7, 8), set B 4 against 2, and in
        // the right half (bars first) set C 4 against 2.
        const int64_t width = e - a;
        const int64_t bars = right ? (b - a) + (d - c) : (c - b) + (e - d);
        bool low; // 1 or 2
        if (!right && shapeA)
            low = bars * 7 < 4 * width;
        else
            low = bars * 7 > 3 * width;
        value = value == -1 ? (low ? 1 : 7) : (low ? 2 : 8);
    }
    *digit = value;
    *parity = right ? 2 : (shapeA ? 0 : 1);
    return 0;
}

int decode_ean_upc(const barcode_edge_sequence *sequence, int mode, char *text)
{
    EdgeCopy e;
    if (!e.take(sequence))
        return 0;
    int digits[18];
    if (mode == 2 || mode == 5) {
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                e.mirror();
            if (addon_from(e, e.first_rising(), mode, digits)) {
                for (int k = 0; k < mode; ++k)
                    text[k] = static_cast<char>('0' + digits[k]);
                return 1;
            }
        }
        return 0;
    }
    bool upce;
    int half_digits, minimum, addon, main_digits;
    switch (mode) {
    case 6:
        upce = true, half_digits = 6, minimum = 34, addon = 0, main_digits = 13;
        break;
    case 9:
        upce = true, half_digits = 6, minimum = 34, addon = 2, main_digits = 13;
        break;
    case 11:
        upce = true, half_digits = 6, minimum = 34, addon = 5, main_digits = 13;
        break;
    case 8:
        upce = false, half_digits = 4, minimum = 44, addon = 0, main_digits = 8;
        break;
    case 13:
        upce = false, half_digits = 6, minimum = 60, addon = 0, main_digits = 13;
        break;
    case 15:
        upce = false, half_digits = 6, minimum = 60, addon = 2, main_digits = 13;
        break;
    case 18:
        upce = false, half_digits = 6, minimum = 60, addon = 5, main_digits = 13;
        break;
    default:
        return 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            e.mirror();
        for (int s = e.first_rising(); s + minimum <= e.n; s += 2) {
            int end = 0;
            if (!main_at(e, s, upce, half_digits, digits, &end))
                continue;
            // The add-on follows the main symbol in reading direction.
            if (addon && !addon_from(e, end + 1, addon, digits + main_digits))
                continue;
            for (int k = 0; k < main_digits + addon; ++k)
                text[k] = static_cast<char>('0' + digits[k]);
            return 1;
        }
    }
    return 0;
}
