// Interleaved 2 of 5: pairs of digits, the first in the bars and the second
// in the spaces; no check digit is tested.
#include "cbarcode.h"
#include "decode.h"

namespace {

// Wide (1) and narrow (0) of the five elements of each digit, first element
// most significant.
constexpr int kDigits[10] = {0b00110, 0b10001, 0b01001, 0b11000, 0b00101, 0b10100, 0b01100, 0b00011, 0b10010, 0b01010};

int digit_of(int pattern)
{
    for (int d = 0; d < 10; ++d) {
        if (kDigits[d] == pattern)
            return d;
    }
    return -1;
}

} // namespace

int itf_pair(const int *q, int *first, int *second)
{
    const int64_t t = int64_t(q[10]) - q[0];
    const int64_t u = t / 32;
    if (u <= 0)
        return 0;
    int digits[2];
    for (int kind = 0; kind < 2; ++kind) {
        int64_t sum = 0;
        for (int k = 1 + kind; k <= 10; k += 2)
            sum += int64_t(q[k]) - q[k - 1];
        const int64_t correction = (t - 2 * sum) / 10;
        int pattern = 0;
        for (int k = 1 + kind; k <= 10; k += 2) {
            const int64_t width = int64_t(q[k]) - q[k - 1];
            pattern = (pattern << 1) | ((width + correction + u / 2) / u >= 4 ? 1 : 0);
        }
        digits[kind] = digit_of(pattern);
        if (digits[kind] < 0)
            return 0;
    }
    *first = digits[0];
    *second = digits[1];
    return 1;
}

int decode_itf(const barcode_edge_sequence *sequence, int *length, char *text)
{
    EdgeCopy e;
    if (!e.take(sequence))
        return 0;
    auto at = [&](int i) -> int64_t { return e.pos[i]; };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            e.mirror();
        // The start: four narrow elements after a quiet zone.
        int i = e.first_rising();
        bool found = false;
        for (; i + 10 < e.n; i += 2) {
            int64_t m = (at(i + 4) - at(i)) / 4;
            if (m <= 3)
                m = 1;
            auto two = [&](int a, int b) { return (at(b) - at(a) + m / 2) / m == 2; };
            if (!two(i, i + 2) || !two(i + 1, i + 3) || !two(i + 2, i + 4))
                continue;
            if (i > 0) {
                const int64_t t = at(i + 10) - at(i);
                if (t <= 0 || (16 * (at(i) - at(i - 1)) + t / 2) / t < 7)
                    continue;
            }
            found = true;
            break;
        }
        if (!found)
            continue;
        i += 4;
        int len = 0;
        int64_t last_pair = 0;
        bool full = false;
        while (i + 11 <= e.n) {
            int a = 0, b = 0;
            if (!itf_pair(&e.pos[i], &a, &b))
                break;
            if (len + 2 >= BARCODE_TEXT_MAX) {
                full = true;
                break;
            }
            text[len++] = static_cast<char>('0' + a);
            text[len++] = static_cast<char>('0' + b);
            last_pair = at(i + 10) - at(i);
            i += 10;
        }
        if (full || len == 0 || i + 4 > e.n)
            continue;
        // The stop: a wide bar, a narrow space, a narrow bar, then the end or a quiet zone.
        if (!(at(i + 3) - at(i + 1) < at(i + 2) - at(i)))
            continue;
        if (i + 3 != e.n - 1) {
            if (last_pair <= 0 || (16 * (at(i + 4) - at(i + 3)) + last_pair / 2) / last_pair <= 6)
                continue;
        }
        *length = len;
        return 1;
    }
    return 0;
}
