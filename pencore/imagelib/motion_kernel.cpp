#include "motion_kernel.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr int MAX_WORDS = MOTION_MAX_WIDTH / 8;
constexpr uint32_t LANES = 0x0F0F0F0Fu;
constexpr uint32_t PIXEL_BITS = 0x11111111u; // the value bit of each of eight pixels
// Byte lanes gain at most 8 per word, so they are emptied every 31 words.
constexpr int WORDS_PER_LANE_FLUSH = 31;
// Word offsets of one correlation: dx within +-(W - 1) gives at most 2 * 40.
constexpr int MAX_OFFSETS = 2 * MAX_WORDS + 1;

CorrelationGeometry geometry;

// The reference with zero words on both sides of each row, so that the
// kernel needs no bounds checks.
uint32_t padded_reference[MOTION_MAX_HEIGHT * 3 * MAX_WORDS];
// Indices of the non-zero words of each frame row: white words add nothing.
uint8_t nonzero_words[MOTION_MAX_HEIGHT][MAX_WORDS];
uint8_t nonzero_count[MOTION_MAX_HEIGHT];
int reference_row_black[MOTION_MAX_HEIGHT];
int frame_row_black[MOTION_MAX_HEIGHT];

int floor_div8(int v)
{
    return v >= 0 ? v / 8 : -((7 - v) / 8);
}

// Black pixels per column over a range of rows, kept in byte lanes: the even
// nibbles of each word in one table, the odd ones in another (a column holds
// at most 240 rows, which fits a byte).
struct ColumnCounts {
    uint32_t even[MAX_WORDS];
    uint32_t odd[MAX_WORDS];
    int total = 0; // black pixels of all columns in the rows
    int lo = 0, hi = 0;
    const uint32_t *frame = nullptr;
    const int *row_black = nullptr;
    int stride = 0, words = 0;
    bool reversed = false;

    void init(const uint32_t *f, const int *black, int s, int w, bool rev)
    {
        frame = f;
        row_black = black;
        stride = s;
        words = w;
        reversed = rev;
        clear();
        lo = hi = 0;
    }
    void clear()
    {
        std::memset(even, 0, sizeof(uint32_t) * static_cast<size_t>(words));
        std::memset(odd, 0, sizeof(uint32_t) * static_cast<size_t>(words));
        total = 0;
    }
    void add(int y)
    {
        const uint32_t *row = frame + static_cast<size_t>(y) * stride;
        for (int w = 0; w < words; ++w) {
            even[w] += row[w] & LANES;
            odd[w] += (row[w] >> 4) & LANES;
        }
        total += row_black[y];
    }
    void remove(int y)
    {
        const uint32_t *row = frame + static_cast<size_t>(y) * stride;
        for (int w = 0; w < words; ++w) {
            even[w] -= row[w] & LANES;
            odd[w] -= (row[w] >> 4) & LANES;
        }
        total -= row_black[y];
    }
    // Moves the row range to [new_lo, new_hi), a row at a time where the ranges overlap.
    void move_to(int new_lo, int new_hi)
    {
        if (new_hi < new_lo)
            new_hi = new_lo;
        if (hi <= lo || new_hi <= lo || new_lo >= hi) {
            clear();
            for (int y = new_lo; y < new_hi; ++y)
                add(y);
        } else {
            for (int y = new_lo; y < lo; ++y)
                add(y);
            for (int y = lo; y < new_lo; ++y)
                remove(y);
            for (int y = hi; y < new_hi; ++y)
                add(y);
            for (int y = new_hi; y < hi; ++y)
                remove(y);
        }
        lo = new_lo;
        hi = new_hi;
    }
    int column(int x) const
    {
        const int k = x & 7;
        const int n = reversed ? 7 - k : k;
        const uint32_t lane = (n & 1) ? odd[x >> 3] : even[x >> 3];
        return static_cast<int>((lane >> (8 * (n >> 1))) & 0xFFu);
    }
};

ColumnCounts reference_columns;
ColumnCounts frame_columns;

// Sums of the first and of the last k columns, k = 0..count.
void edge_sums(const ColumnCounts &c, int width, int count, int *first, int *last)
{
    first[0] = last[0] = 0;
    for (int k = 1; k <= count; ++k) {
        first[k] = first[k - 1] + c.column(k - 1);
        last[k] = last[k - 1] + c.column(width - k);
    }
}

int row_popcount(const uint32_t *row, int words)
{
    int n = 0;
    for (int w = 0; w < words; ++w)
        n += std::popcount(row[w]);
    return n;
}

void flush_lanes(int offsets, uint32_t *even, uint32_t *odd, int32_t *totals)
{
    for (int j = 0; j < offsets; ++j) {
        const uint32_t e = even[j], o = odd[j];
        int32_t *t = totals + 8 * j;
        t[0] += static_cast<int32_t>(e & 0xFF);
        t[1] += static_cast<int32_t>(o & 0xFF);
        t[2] += static_cast<int32_t>((e >> 8) & 0xFF);
        t[3] += static_cast<int32_t>((o >> 8) & 0xFF);
        t[4] += static_cast<int32_t>((e >> 16) & 0xFF);
        t[5] += static_cast<int32_t>((o >> 16) & 0xFF);
        t[6] += static_cast<int32_t>(e >> 24);
        t[7] += static_cast<int32_t>(o >> 24);
        even[j] = odd[j] = 0;
    }
}

// Coinciding black pixels of the rows yf0..yf1-1 of the frame against the
// reference rows dy further on, for the word offsets q0..q0+offsets-1:
// totals[8 * j + n] is m at dx = 8 * (q0 + j) + 7 - n.
//
// The product of a reference word (reversed) with a frame word holds in
// nibble n the coincidences of reference pixel k with frame pixel
// k + n - 7; its low half serves offset q (reference word a + q against frame
// word a), its high half the offset below. The two halves summed have at
// most 8 in a nibble; even and odd nibbles go to byte lanes.
template <int Fixed>
void accumulate(const uint32_t *frame, int frame_stride, const uint32_t *reference, int reference_stride, int yf0,
                int yf1, int dy, int q0, int dynamic_offsets, int32_t *totals)
{
    const int offsets = Fixed > 0 ? Fixed : dynamic_offsets;
    uint32_t even[Fixed > 0 ? Fixed : MAX_OFFSETS];
    uint32_t odd[Fixed > 0 ? Fixed : MAX_OFFSETS];
    for (int j = 0; j < offsets; ++j)
        even[j] = odd[j] = 0;
    int in_lanes = 0;
    for (int y = yf0; y < yf1; ++y) {
        const uint32_t *f_row = frame + static_cast<size_t>(y) * frame_stride;
        const uint32_t *r_row = reference + static_cast<size_t>(y + dy) * reference_stride + q0;
        const uint8_t *list = nonzero_words[y];
        const int count = nonzero_count[y];
        for (int i = 0; i < count; ++i) {
            if (in_lanes == WORDS_PER_LANE_FLUSH) {
                flush_lanes(offsets, even, odd, totals);
                in_lanes = 0;
            }
            const int a = list[i];
            const uint64_t f = f_row[a];
            const uint32_t *r = r_row + a;
            uint64_t next = r[0] * f;
            for (int j = 0; j < offsets; ++j) {
                const uint64_t product = next;
                next = r[j + 1] * f;
                const uint32_t sum = static_cast<uint32_t>(product) + static_cast<uint32_t>(next >> 32);
                even[j] += sum & LANES;
                odd[j] += (sum >> 4) & LANES;
            }
            ++in_lanes;
        }
    }
    flush_lanes(offsets, even, odd, totals);
}

using Accumulate = void (*)(const uint32_t *, int, const uint32_t *, int, int, int, int, int, int, int32_t *);

Accumulate accumulator_for(int offsets)
{
    switch (offsets) {
    case 1:
        return accumulate<1>;
    case 2:
        return accumulate<2>;
    case 3:
        return accumulate<3>;
    case 4:
        return accumulate<4>;
    case 5:
        return accumulate<5>;
    case 6:
        return accumulate<6>;
    case 7:
        return accumulate<7>;
    case 8:
        return accumulate<8>;
    default:
        return accumulate<0>;
    }
}

// Walks the window row by row (increasing dy); for each dy, row(dy, m, nR,
// nF) gets the counts of dx = kdx0..kdx1, the part of the window where the
// frames overlap. Returns false when no displacement of the window overlaps.
template <typename Row>
bool walk_window(const uint32_t *reference, const uint32_t *frame, int dx0, int dx1, int dy0, int dy1, int *kdx0,
                 int *kdx1, Row &&row)
{
    const int width = geometry.width, rows = geometry.rows, stride = geometry.words_per_row;
    const int words = width / 8;
    if (width == 0 || rows == 0)
        return false;
    *kdx0 = std::max(dx0, -(width - 1));
    *kdx1 = std::min(dx1, width - 1);
    const int kdy0 = std::max(dy0, -(rows - 1));
    const int kdy1 = std::min(dy1, rows - 1);
    if (*kdx0 > *kdx1 || kdy0 > kdy1)
        return false;

    const int q0 = floor_div8(*kdx0), q1 = floor_div8(*kdx1);
    const int offsets = q1 - q0 + 1;
    const int left = std::max(0, -q0), right = std::max(0, q1 + 1);
    const int padded_stride = left + words + right;
    for (int y = 0; y < rows; ++y) {
        uint32_t *dst = padded_reference + static_cast<size_t>(y) * padded_stride;
        std::memset(dst, 0, sizeof(uint32_t) * static_cast<size_t>(left));
        std::memcpy(dst + left, reference + static_cast<size_t>(y) * stride, sizeof(uint32_t) * words);
        std::memset(dst + left + words, 0, sizeof(uint32_t) * static_cast<size_t>(right));
        reference_row_black[y] = row_popcount(reference + static_cast<size_t>(y) * stride, words);
        const uint32_t *f_row = frame + static_cast<size_t>(y) * stride;
        int n = 0;
        for (int w = 0; w < words; ++w)
            if (f_row[w])
                nonzero_words[y][n++] = static_cast<uint8_t>(w);
        nonzero_count[y] = static_cast<uint8_t>(n);
        frame_row_black[y] = row_popcount(f_row, words);
    }
    reference_columns.init(reference, reference_row_black, stride, words, true);
    frame_columns.init(frame, frame_row_black, stride, words, false);

    const Accumulate kernel = accumulator_for(offsets);
    const int reach_right = std::max(0, *kdx1), reach_left = std::max(0, -*kdx0);
    int32_t totals[8 * MAX_OFFSETS];
    int32_t m[2 * MOTION_MAX_WIDTH], n_ref[2 * MOTION_MAX_WIDTH], n_frame[2 * MOTION_MAX_WIDTH];
    int ref_first[MOTION_MAX_WIDTH + 1], ref_last[MOTION_MAX_WIDTH + 1];
    int frame_first[MOTION_MAX_WIDTH + 1], frame_last[MOTION_MAX_WIDTH + 1];
    const int reach = std::max(reach_left, reach_right);

    for (int dy = kdy0; dy <= kdy1; ++dy) {
        const int yf0 = std::max(0, -dy), yf1 = std::min(rows, rows - dy);
        frame_columns.move_to(yf0, yf1);
        reference_columns.move_to(yf0 + dy, yf1 + dy);
        edge_sums(reference_columns, width, reach, ref_first, ref_last);
        edge_sums(frame_columns, width, reach, frame_first, frame_last);

        std::memset(totals, 0, sizeof(int32_t) * 8 * static_cast<size_t>(offsets));
        kernel(frame, stride, padded_reference + left, padded_stride, yf0, yf1, dy, q0, offsets, totals);

        for (int dx = *kdx0; dx <= *kdx1; ++dx) {
            const int i = dx - *kdx0;
            const int q = floor_div8(dx);
            m[i] = totals[8 * (q - q0) + 7 - (dx - 8 * q)];
            // The reference overlaps in columns dx..W-1 (dx >= 0) or 0..W+dx-1,
            // the frame in 0..W-dx-1 or -dx..W-1.
            if (dx >= 0) {
                n_ref[i] = reference_columns.total - ref_first[dx];
                n_frame[i] = frame_columns.total - frame_last[dx];
            } else {
                n_ref[i] = reference_columns.total - ref_last[-dx];
                n_frame[i] = frame_columns.total - frame_first[-dx];
            }
        }
        row(dy, m, n_ref, n_frame);
    }
    return true;
}

} // namespace

bool correlate_set_geometry(int width, int words_per_row, int rows)
{
    if (width < 0 || width > MOTION_MAX_WIDTH || width % 8 != 0 || words_per_row < width / 8 ||
        words_per_row > MAX_WORDS || rows < 0 || rows > MOTION_MAX_HEIGHT)
        return false;
    geometry = {width, words_per_row, rows};
    return true;
}

const CorrelationGeometry &correlate_geometry()
{
    return geometry;
}

int32_t correlation_score(int32_t m, int32_t n_reference, int32_t n_frame)
{
    if (m < 5)
        return 0;
    return static_cast<int32_t>(int64_t{m} * 65536 / (int64_t{n_reference} + n_frame));
}

void correlate_frames(const uint32_t *reference, const uint32_t *frame, int dx0, int dx1, int dy0, int dy1,
                      int32_t *scores, const CorrelationCounts *counts)
{
    const int nx = dx1 - dx0 + 1;
    const size_t cells = static_cast<size_t>(nx) * static_cast<size_t>(dy1 - dy0 + 1);
    std::memset(scores, 0, sizeof(int32_t) * cells);
    if (counts) {
        for (int32_t *table : {counts->coinciding, counts->reference_black, counts->frame_black})
            if (table)
                std::memset(table, 0, sizeof(int32_t) * cells);
    }
    int kdx0 = 0, kdx1 = -1;
    walk_window(reference, frame, dx0, dx1, dy0, dy1, &kdx0, &kdx1,
                [&](int dy, const int32_t *m, const int32_t *n_ref, const int32_t *n_frame) {
                    const size_t base = static_cast<size_t>(dy - dy0) * nx + (kdx0 - dx0);
                    for (int i = 0; i <= kdx1 - kdx0; ++i) {
                        scores[base + i] = correlation_score(m[i], n_ref[i], n_frame[i]);
                        if (counts && counts->coinciding)
                            counts->coinciding[base + i] = m[i];
                        if (counts && counts->reference_black)
                            counts->reference_black[base + i] = n_ref[i];
                        if (counts && counts->frame_black)
                            counts->frame_black[base + i] = n_frame[i];
                    }
                });
}

CorrelationPeak correlate_best(const uint32_t *reference, const uint32_t *frame, int dx0, int dx1, int dy0, int dy1)
{
    CorrelationPeak best;
    int kdx0 = 0, kdx1 = -1;
    // Among equal scores the displacement nearest the window's centre (the
    // predicted one) wins: where the frames cannot tell displacements apart
    // (bars, all alike across), the prediction holds instead of the
    // window's edge, which would move the next window on and on.
    const int cx2 = dx0 + dx1, cy2 = dy0 + dy1;
    auto distance = [&](int dx, int dy) { return (2 * dx - cx2) * (2 * dx - cx2) + (2 * dy - cy2) * (2 * dy - cy2); };
    walk_window(reference, frame, dx0, dx1, dy0, dy1, &kdx0, &kdx1,
                [&](int dy, const int32_t *m, const int32_t *n_ref, const int32_t *n_frame) {
                    for (int i = 0; i <= kdx1 - kdx0; ++i) {
                        if (m[i] < 5)
                            continue;
                        const int32_t score = correlation_score(m[i], n_ref[i], n_frame[i]);
                        if (!best.found || score > best.score ||
                            (score == best.score && distance(kdx0 + i, dy) < distance(best.dx, best.dy)))
                            best = {true, score, kdx0 + i, dy};
                    }
                });
    return best;
}

namespace {
// Offset of the apex of two lines of equal and opposite slope through the
// scores before, at and after the best one, in 1/256.
int apex(int32_t before, int32_t at, int32_t after)
{
    const int32_t lower = std::min(before, after);
    if (at <= lower)
        return 0;
    return std::clamp(int(int64_t{after - before} * 128 / (at - lower)), -128, 128);
}
} // namespace

SubPixel correlate_subpixel(const uint32_t *reference, const uint32_t *frame, const CorrelationPeak &peak)
{
    SubPixel sub;
    if (!peak.found)
        return sub;
    int32_t s[9];
    correlate_frames(reference, frame, peak.dx - 1, peak.dx + 1, peak.dy - 1, peak.dy + 1, s);
    sub.x = apex(s[3], s[4], s[5]);
    sub.y = apex(s[1], s[4], s[7]);
    return sub;
}

uint32_t reverse_nibbles(uint32_t word)
{
    word = ((word >> 4) & LANES) | ((word & LANES) << 4);
    return __builtin_bswap32(word);
}

void reverse_frame_words(uint32_t *frame, size_t words)
{
    for (size_t i = 0; i < words; ++i)
        frame[i] = reverse_nibbles(frame[i]);
}

namespace {
// Pixels 0, 2, 4 and 6 of a word as four nibbles.
uint32_t even_pixels(uint32_t word)
{
    word &= LANES;
    word = (word | (word >> 4)) & 0x00FF00FFu;
    return (word | (word >> 8)) & 0x0000FFFFu;
}
} // namespace

void clean_specks(const uint32_t *frame, int width, int rows, uint32_t *out)
{
    const int words = width / 8;
    // Neighbour k - 1 and k + 1 of every pixel k of a row's word j.
    const auto left = [](const uint32_t *row, int j) { return (row[j] << 4) | (j > 0 ? row[j - 1] >> 28 : 0u); };
    const auto right = [words](const uint32_t *row, int j) {
        return (row[j] >> 4) | (j + 1 < words ? row[j + 1] << 28 : 0u);
    };
    static const uint32_t white[MOTION_MAX_WIDTH / 8] = {};
    for (int y = 0; y < rows; ++y) {
        const uint32_t *up = y > 0 ? frame + size_t(y - 1) * words : white;
        const uint32_t *at = frame + size_t(y) * words;
        const uint32_t *down = y + 1 < rows ? frame + size_t(y + 1) * words : white;
        uint32_t *dst = out + size_t(y) * words;
        for (int j = 0; j < words; ++j) {
            const uint32_t sides = left(at, j), other_side = right(at, j);
            const uint32_t any =
                left(up, j) | up[j] | right(up, j) | sides | other_side | left(down, j) | down[j] | right(down, j);
            const uint32_t all =
                left(up, j) & up[j] & right(up, j) & sides & other_side & left(down, j) & down[j] & right(down, j);
            dst[j] = ((at[j] & any) | all) & PIXEL_BITS;
        }
    }
}

void downsample_half(const uint32_t *frame, int width, int rows, uint32_t *half)
{
    const int words = width / 8, half_words = width / 16;
    for (int y = 0; y < rows / 2; ++y) {
        const uint32_t *src = frame + static_cast<size_t>(2 * y) * words;
        uint32_t *dst = half + static_cast<size_t>(y) * half_words;
        for (int j = 0; j < half_words; ++j)
            dst[j] = even_pixels(src[2 * j]) | (even_pixels(src[2 * j + 1]) << 16);
    }
}
