// Finishing a scan: rasterising the line store along the path and converting
// the raster into the output image.
#include "finish.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "imglib_alloc.h"
#include "lineextract.h"

namespace {

// Across range of one store line (max exclusive) and its row of nibbles.
struct LineRow {
    int min;
    int max;
    uint8_t *row; // one white byte, then (max - min) / 2 bytes; null: white
};

// Frees what it holds when it goes out of scope.
struct Owned {
    void *block = nullptr;
    ~Owned() { imglib_free(block); }
};

// Rows of nibbles white all round to read the store's lines from: every line
// of the table has a row, empty lines and lines beyond the store the same
// white one. Reads need no bounds checks: a line index is clamped onto the
// white lines next to the store, an across position onto the white nibbles
// next to its row.
class LineBuffer {
public:
    // lo..hi: the store's lines; the table reaches LINE_TABLE_MARGIN beyond.
    LineBuffer(LineRow *table, int lo, int hi) : rows_(table + LINE_TABLE_MARGIN - lo), lo_(lo), hi_(hi)
    {
        for (int l = lo - 1; l <= hi; ++l) {
            LineRow &r = rows_[l];
            if (!r.row || r.min >= r.max || l < lo || l >= hi)
                r = {0, 0, const_cast<uint8_t *>(kWhite)};
        }
    }

    // Whiteness at (line, across) in the low nibble and at (line, across + 1)
    // in the next. A row's bytes start with a white byte and are followed by
    // at least one more (the next row's, or the buffer's white end), so the
    // two nibbles either side of it read white.
    uint32_t pair(int line, int across) const
    {
        const LineRow &r = rows_[std::clamp(line, lo_ - 1, hi_)];
        const int q = int(std::clamp<int64_t>(int64_t{across} - r.min, -2, r.max - r.min)) + 2;
        const uint8_t *b = r.row + (q >> 1);
        return ((uint32_t(b[0]) | uint32_t(b[1]) << 8) >> ((q & 1) * 4)) & 0xFF;
    }

    // One column of samples from (along g, across h) on, each step (-c, +s).
    // Where both lines of a sample hold its two across positions, the
    // nibbles are read straight from the rows; elsewhere through pair().
    void column(int64_t g, int64_t h, int64_t c, int64_t s, uint8_t *out, int samples) const
    {
        int line = INT_MIN, first = 0, end = 0, near_at = 0, far_at = 0;
        const uint8_t *near = nullptr, *far = nullptr;
        for (int k = 0; k < samples; ++k, g -= c, h += s) {
            const int gl = int(g >> 16), hl = int(h >> 16);
            if (gl != line) {
                line = gl;
                const LineRow &r0 = rows_[std::clamp(gl, lo_ - 1, hi_)];
                const LineRow &r1 = rows_[std::clamp(gl + 1, lo_ - 1, hi_)];
                first = std::max(r0.min, r1.min);
                end = std::min(r0.max, r1.max) - 1;
                // Rows start at an even across position: the byte of hl is
                // (hl >> 1) - (min >> 1) past the row's white byte.
                near = r0.row;
                far = r1.row;
                near_at = 1 - (r0.min >> 1);
                far_at = 1 - (r1.min >> 1);
            }
            const uint32_t u = uint32_t(h & 0xFFFF), v = uint32_t(g & 0xFFFF);
            if (hl >= first && hl < end) {
                const int shift = (hl & 1) * 4;
                const uint8_t *n = near + ((hl >> 1) + near_at), *f = far + ((hl >> 1) + far_at);
                const uint32_t a = ((uint32_t(n[0]) | uint32_t(n[1]) << 8) >> shift) & 0xFF;
                const uint32_t b = ((uint32_t(f[0]) | uint32_t(f[1]) << 8) >> shift) & 0xFF;
                out[k] = uint8_t(blend(u, v, a, b));
            } else {
                out[k] = uint8_t(blend(u, v, pair(gl, hl), pair(gl + 1, hl)));
            }
        }
    }

private:
    // Weights of the four nibbles (line, across), (line, across + 1) in near
    // and the same of the next line in far; 65535 squared and the rounding
    // still fit 32 bits.
    static uint32_t blend(uint32_t u, uint32_t v, uint32_t near, uint32_t far)
    {
        // The rounded weights add up to 65532..65535, so four equal nibbles
        // give their own value: most of a scan is plain paper.
        if (near == far && (near & 0xF) == near >> 4)
            return near & 0xF;
        const uint32_t w00 = ((65535 - u) * (65535 - v) + 32768) >> 16;
        const uint32_t w01 = ((65535 - v) * u + 32768) >> 16;
        const uint32_t w10 = ((65535 - u) * v + 32768) >> 16;
        const uint32_t w11 = (u * v + 32768) >> 16;
        const uint32_t sum = w00 * (near & 0xF) + w01 * (near >> 4) + w10 * (far & 0xF) + w11 * (far >> 4);
        return (sum + 32768) >> 16;
    }

    static constexpr uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    LineRow *rows_; // indexed by line
    int lo_, hi_;
};

bool bit_white(const uint8_t *row, int i)
{
    return (row[i / 8] >> (7 - i % 8)) & 1;
}

// Eight pixels of a 1-bit row from byte k on, the first one in the most
// significant bit; bytes beyond the row read white.
uint64_t load_word(const uint8_t *row, int k, int bytes)
{
    uint8_t b[8];
    const int have = std::clamp(bytes - k, 0, 8);
    std::memset(b, 0xFF, sizeof b);
    std::memcpy(b, row + k, size_t(have));
    uint64_t w = 0;
    for (uint8_t x : b)
        w = w << 8 | x;
    return w;
}

void store_word(uint8_t *row, int k, int bytes, uint64_t w)
{
    const int have = std::min(bytes - k, 8);
    for (int i = 0; i < have; ++i)
        row[k + i] = uint8_t(w >> (56 - 8 * i));
}

// The 1-bit post filter: a pixel stays black unless six or more of its eight
// neighbours are white, and turns black when fewer than two are; the border
// becomes white. Works on 64 pixels at a time, counting the white neighbours
// of each in four bit planes.
int post_filter(ScanResult *result)
{
    const int w = result->width, h = result->height, bw = result->byte_width;
    uint8_t *out = static_cast<uint8_t *>(imglib_alloc(size_t(result->byte_size)));
    if (!out)
        return SCAN_OUT_OF_MEMORY;
    std::memset(out, 0xFF, size_t(result->byte_size));
    const uint8_t *in = result->pixels;
    const int words = (bw + 7) / 8;
    for (int y = 1; y + 1 < h; ++y) {
        const uint8_t *rows[3] = {in + size_t(y - 1) * bw, in + size_t(y) * bw, in + size_t(y + 1) * bw};
        uint64_t prev[3] = {~0ull, ~0ull, ~0ull}, cur[3], next[3];
        for (int r = 0; r < 3; ++r)
            cur[r] = load_word(rows[r], 0, bw);
        for (int t = 0; t < words; ++t) {
            uint64_t left[3], right[3];
            for (int r = 0; r < 3; ++r) {
                next[r] = t + 1 < words ? load_word(rows[r], 8 * (t + 1), bw) : ~0ull;
                left[r] = cur[r] >> 1 | prev[r] << 63;  // the pixel to the left, at each pixel
                right[r] = cur[r] << 1 | next[r] >> 63; // the pixel to the right
            }
            // Adders over the eight neighbour planes: total = b0 + 2 b1 + 4 b2 + 8 b3;
            // the units b0 tell neither six or more nor under two apart.
            const uint64_t up_s = left[0] ^ cur[0] ^ right[0];
            const uint64_t up_c = (left[0] & cur[0]) | (right[0] & (left[0] ^ cur[0]));
            const uint64_t down_s = left[2] ^ cur[2] ^ right[2];
            const uint64_t down_c = (left[2] & cur[2]) | (right[2] & (left[2] ^ cur[2]));
            const uint64_t mid_s = left[1] ^ right[1], mid_c = left[1] & right[1];
            const uint64_t k1 = (up_s & down_s) | (mid_s & (up_s ^ down_s));
            const uint64_t twos = up_c ^ down_c ^ mid_c;
            const uint64_t k2 = (up_c & down_c) | (mid_c & (up_c ^ down_c));
            const uint64_t b1 = twos ^ k1, k3 = twos & k1;
            const uint64_t b2 = k2 ^ k3, b3 = k2 & k3;
            const uint64_t six_or_more = b3 | (b2 & b1);
            const uint64_t under_two = ~(b3 | b2 | b1);
            const uint64_t black = (~cur[1] & ~six_or_more) | under_two;
            // Only pixels 1 .. w - 2 take the filtered value.
            const int x0 = 64 * t;
            uint64_t inner = ~0ull;
            if (x0 < 1)
                inner &= ~0ull >> 1;
            const int last = w - 2 - x0; // index in the word of the last inner pixel
            if (last < 0)
                inner = 0;
            else if (last < 63)
                inner &= ~(~0ull >> (last + 1));
            store_word(out + size_t(y) * bw, 8 * t, bw, ~(black & inner));
            for (int r = 0; r < 3; ++r) {
                prev[r] = cur[r];
                cur[r] = next[r];
            }
        }
    }
    imglib_free(result->pixels);
    result->pixels = out;
    return SCAN_OK;
}

// Widens a 1-bit image to 4 bits (pixels_per_byte 2) or 8 bits (1): white
// 15 or 255, black 0.
int widen(ScanResult *result, int pixels_per_byte)
{
    const int w = result->width, h = result->height;
    const int bw = pixels_per_byte == 2 ? (w + 1) / 2 : w;
    uint8_t *out = static_cast<uint8_t *>(imglib_alloc(size_t(bw) * size_t(h)));
    if (!out)
        return SCAN_OUT_OF_MEMORY;
    std::memset(out, 0, size_t(bw) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t *in = result->pixels + size_t(y) * result->byte_width;
        uint8_t *row = out + size_t(y) * bw;
        for (int x = 0; x < w; ++x) {
            if (!bit_white(in, x))
                continue;
            if (pixels_per_byte == 2)
                row[x / 2] |= uint8_t((x & 1) ? 0x0F : 0xF0);
            else
                row[x] = 255;
        }
    }
    imglib_free(result->pixels);
    result->pixels = out;
    result->byte_width = bw;
    result->byte_size = bw * h;
    result->pixel_mode = pixels_per_byte;
    return SCAN_OK;
}

} // namespace

int convert_output(const ScanSettings *s, Raster &raster, ScanResult *result)
{
    Owned values{raster.values};
    raster.values = nullptr;
    const int n = raster.columns, a = raster.samples;
    if (n <= 0 || a <= 0)
        return SCAN_OK;
    uint8_t *v = static_cast<uint8_t *>(values.block);

    const int margin = std::min(raster.extent / 2, n);
    if (!raster.start_gap)
        std::memset(v, 15, size_t(margin) * a);
    if (!raster.end_gap)
        std::memset(v + size_t(n - margin) * a, 15, size_t(margin) * a);

    const int mode = (s->binarize || s->pixels_per_byte == 8) ? 8 : s->pixels_per_byte == 2 ? 2 : 1;
    const int bw = mode == 8 ? (n + 7) / 8 : mode == 2 ? (n + 1) / 2 : n;
    // The black bits of eight columns, a byte a sample: on the stack for
    // any frame's samples.
    uint8_t local_bits[512];
    Owned bits_block{mode == 8 && size_t(a) > sizeof local_bits ? imglib_alloc(size_t(a)) : nullptr};
    uint8_t *bits = bits_block.block ? static_cast<uint8_t *>(bits_block.block) : local_bits;
    if (mode == 8 && size_t(a) > sizeof local_bits && !bits_block.block)
        return SCAN_OUT_OF_MEMORY;
    uint8_t *out = static_cast<uint8_t *>(imglib_alloc(size_t(bw) * size_t(a)));
    if (!out)
        return SCAN_OUT_OF_MEMORY;
    std::memset(out, mode == 8 ? 0xFF : 0, size_t(bw) * size_t(a));

    // Column i of the image is raster column i (mirrored) or n - 1 - i, read
    // from sample a - 1 - e or e; eight image columns at a time, so that the
    // raster is read along its columns.
    const bool mirror = raster.forward != (s->mirrored_sensor != 0);
    // Samples are 0..15: a threshold beyond a byte's range acts as its end.
    const uint8_t thickness = uint8_t(std::clamp(s->thickness, 0, 255));
    for (int i0 = 0; i0 < n; i0 += 8) {
        const int count = std::min(8, n - i0);
        const uint8_t *column[8];
        for (int j = 0; j < count; ++j)
            column[j] = v + size_t(mirror ? i0 + j : n - 1 - i0 - j) * a;
        if (mode == 8) {
            std::memset(bits, 0, size_t(a));
            for (int j = 0; j < count; ++j) {
                const uint8_t *c = column[j];
                const uint8_t bit = uint8_t(0x80 >> j);
                for (int k = 0; k < a; ++k)
                    bits[k] |= c[k] < thickness ? bit : 0;
            }
        }
        for (int r = 0; r < a; ++r) {
            const int e = s->flip_rows ? a - 1 - r : r;
            const int k = mirror ? a - 1 - e : e;
            uint8_t *row = out + size_t(r) * bw;
            if (mode == 8) {
                row[i0 / 8] = uint8_t(~bits[k]);
            } else if (mode == 2) {
                for (int j = 0; j < count; ++j) {
                    const int i = i0 + j, value = column[j][k];
                    row[i / 2] |= uint8_t((i & 1) ? value : value << 4);
                }
            } else {
                for (int j = 0; j < count; ++j)
                    row[i0 + j] = uint8_t(column[j][k] * 16);
            }
        }
    }
    result->width = n;
    result->height = a;
    result->byte_width = bw;
    result->byte_size = bw * a;
    result->pixel_mode = mode;
    result->pixels = out;

    if (s->post_filter && s->binarize) {
        if (result->pixel_mode != 8)
            return SCAN_BAD_IMAGE_MODE;
        if (const int code = post_filter(result))
            return code;
    }
    if (s->line_extraction) {
        if (result->pixel_mode != 8)
            return SCAN_BAD_IMAGE_MODE;
        if (const int code = extract_text_line(result))
            return code;
    }
    if (s->pixels_per_byte == 2 && result->pixel_mode == 8)
        return widen(result, 2);
    if (s->pixels_per_byte == 1 && result->pixel_mode != 1)
        return widen(result, 1);
    return SCAN_OK;
}

namespace {

// The frames' middles against a path: where the path lies across (16.16) at
// the along position of each middle. The path runs one way along, so the
// middles are met in order of their along positions.
struct Centres {
    int count = 0;
    int64_t along[FRAME_ORIGINS];
    int64_t across[FRAME_ORIGINS];
    int order[FRAME_ORIGINS]; // by along, in the sense of the path
};

Centres frame_centres(const StripShape &shape, const int (*origins)[2], int count, bool forward)
{
    Centres c;
    const int64_t half_across = int64_t{shape.line_length / 2} << 16;
    const int64_t half_along = int64_t{shape.extent / 2} << 16;
    for (int i = 0; i < count; ++i) {
        c.along[i] = (int64_t{origins[i][1]} << 16) + half_along;
        c.across[i] = (int64_t{origins[i][0]} << 16) + half_across;
        int at = i;
        for (; at > 0 && (forward ? c.along[c.order[at - 1]] > c.along[i] : c.along[c.order[at - 1]] < c.along[i]);
             --at)
            c.order[at] = c.order[at - 1];
        c.order[at] = i;
    }
    c.count = count;
    return c;
}

} // namespace

PathStart centre_on_frames(const PathStep *path, int steps, PathStart start, bool forward, const StripShape &shape,
                           const int (*origins)[2], int count, int64_t *spread)
{
    const Centres centres = frame_centres(shape, origins, std::min(count, FRAME_ORIGINS), forward);
    int64_t offset[FRAME_ORIGINS];
    bool found[FRAME_ORIGINS] = {};
    int64_t g = start.along, h = start.across;
    int j = 0;
    for (int next = 0; next < centres.count; ++next) {
        const int i = centres.order[next];
        const int64_t t = centres.along[i];
        if (forward ? t < start.along : t > start.along)
            continue; // behind the start
        // On to the step that passes t.
        while (j < steps && (forward ? g + path[j].along <= t : g + path[j].along >= t)) {
            g += path[j].along;
            h += path[j].across;
            ++j;
        }
        if (j == steps)
            break; // beyond the end
        offset[i] = centres.across[i] - (h + path[j].across * (t - g) / path[j].along);
        found[i] = true;
    }
    int64_t sum = 0;
    int n = 0;
    for (int i = 0; i < centres.count; ++i)
        if (found[i]) {
            sum += offset[i];
            ++n;
        }
    *spread = 0;
    if (n == 0)
        return start;
    const int64_t mean = sum / n;
    for (int i = 0; i < centres.count; ++i)
        if (found[i])
            *spread = std::max(*spread, std::abs(offset[i] - mean));
    start.across += mean;
    return start;
}

PathStart frame_start(const StripShape &shape, bool forward)
{
    return {int64_t{forward ? 0 : shape.extent} << 16, int64_t{shape.line_length / 2} << 16};
}

int finish_scan_image(const PathStep *path, int steps, const PathStart &start, const ScanSettings *settings,
                      bool forward, LineStore *store, const StripShape &shape, ScanResult *result)
{
    struct CloseStore {
        LineStore *store;
        ~CloseStore() { store_close(*store); }
    } close_store{store};

    // The store's lines.
    int lo = INT_MAX, hi = INT_MIN;
    for (long at = store->used ? 0 : STORE_NO_RECORD; at != STORE_NO_RECORD;) {
        const RunRecord r = store_record(*store, at);
        if (r.lines > 0 && r.pixels > 0) {
            lo = std::min(lo, r.y);
            hi = std::max(hi, r.y + r.lines);
        }
        at = r.next;
    }
    if (lo > hi)
        lo = hi = 0;
    const int lines = hi - lo;
    const int table_lines = lines + 2 * LINE_TABLE_MARGIN;
    Owned table_block{imglib_alloc(sizeof(LineRow) * size_t(table_lines))};
    LineRow *table = static_cast<LineRow *>(table_block.block);
    if (!table)
        return SCAN_OUT_OF_MEMORY;
    for (int l = 0; l < table_lines; ++l)
        table[l] = {INT_MAX, INT_MIN, nullptr};
    auto row_of = [&](int line) -> LineRow & { return table[line - lo + LINE_TABLE_MARGIN]; };

    // Across ranges: what the records hold, widened to where the columns reach.
    for (long at = store->used ? 0 : STORE_NO_RECORD; at != STORE_NO_RECORD;) {
        const RunRecord r = store_record(*store, at);
        for (int l = 0; l < (r.pixels > 0 ? r.lines : 0); ++l) {
            LineRow &row = row_of(r.y + l);
            row.min = std::min(row.min, r.x);
            row.max = std::max(row.max, r.x + r.pixels);
        }
        at = r.next;
    }
    const int samples = shape.line_length + 10;
    const int64_t half = samples / 2;
    int64_t g = start.along, h = start.across;
    for (int j = 0; j < steps; ++j) {
        const int64_t s = path[j].along, c = path[j].across;
        const int64_t ends[2][2] = {{g + half * c, h - half * s}, {g - half * c, h + half * s}};
        for (const auto &end : ends) {
            const int64_t line = end[0] >> 16;
            if (line < int64_t{lo} - LINE_TABLE_MARGIN || line >= int64_t{hi} + LINE_TABLE_MARGIN)
                return SCAN_INTERNAL_ERROR;
            LineRow &row = row_of(int(line));
            const int across = int(std::clamp<int64_t>(end[1] >> 16, INT_MIN / 2, INT_MAX / 2));
            row.min = std::min(row.min, across);
            row.max = std::max(row.max, across + 2);
        }
        g += s;
        h += c;
    }

    // The line buffer: every store line over its range, white around.
    int64_t widest = 100, sum = 0;
    for (int l = lo; l < hi; ++l) {
        LineRow &row = row_of(l);
        if (row.min >= row.max) {
            row.min = row.max = 0;
            continue;
        }
        row.min &= ~1;
        row.max = (row.max + 1) & ~1;
        widest = std::max<int64_t>(widest, row.max - row.min);
        sum += row.max - row.min;
    }
    const int64_t size = (sum + 2 * int64_t{lines} + 1) / 2 + 4 * widest + 4;
    if (size > LINE_BUFFER_LIMIT)
        return SCAN_OUT_OF_MEMORY;
    Owned buffer_block{imglib_alloc(size_t(size))};
    uint8_t *buffer = static_cast<uint8_t *>(buffer_block.block);
    if (!buffer)
        return SCAN_OUT_OF_MEMORY;
    std::memset(buffer, 0xFF, size_t(size));
    int64_t next_row = 4 * widest;
    for (int l = lo; l < hi; ++l) {
        LineRow &row = row_of(l);
        if (row.max > row.min) {
            row.row = buffer + next_row;
            next_row += 1 + (row.max - row.min) / 2;
        }
    }
    for (long at = store->used ? 0 : STORE_NO_RECORD; at != STORE_NO_RECORD;) {
        const RunRecord r = store_record(*store, at);
        RecordRuns runs(r);
        for (int l = 0; l < (r.pixels > 0 ? r.lines : 0); ++l) {
            const LineRow &row = row_of(r.y + l);
            // A later record over the same points replaces what an earlier one left.
            int p = r.x - row.min, value = 0, count = 0;
            while (runs.next(&value, &count)) {
                for (; count > 0 && (p & 1); --count, ++p)
                    row.row[1 + p / 2] = uint8_t((row.row[1 + p / 2] & 0x0F) | value << 4);
                if (value == 15) { // white runs two nibbles at a time
                    std::memset(row.row + 1 + p / 2, 0xFF, size_t(count / 2));
                    p += count & ~1;
                    count &= 1;
                }
                for (; count > 0; --count, ++p) {
                    uint8_t &b = row.row[1 + p / 2];
                    b = (p & 1) ? uint8_t((b & 0x0F) | value << 4) : uint8_t((b & 0xF0) | value);
                }
            }
        }
        at = r.next;
    }

    // One column per path step, an even number of them.
    Raster raster;
    raster.columns = steps & ~1;
    raster.samples = samples;
    raster.extent = shape.extent;
    raster.start_gap = shape.start_gap;
    raster.end_gap = shape.end_gap;
    raster.forward = forward;
    raster.values = static_cast<uint8_t *>(imglib_alloc(size_t(raster.columns) * size_t(samples)));
    if (!raster.values)
        return SCAN_OUT_OF_MEMORY;
    const LineBuffer lines_buffer(table, lo, hi);
    g = start.along;
    h = start.across;
    for (int j = 0; j < raster.columns; ++j) {
        const int64_t s = path[j].along, c = path[j].across;
        lines_buffer.column(g + half * c, h - half * s, c, s, raster.values + size_t(j) * samples, samples);
        g += s;
        h += c;
    }
    return convert_output(settings, raster, result);
}
