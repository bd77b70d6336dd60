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
    uint8_t *row;  // one white byte, then (max - min) / 2 bytes; null: white
};

// Frees what it holds when it goes out of scope.
struct Owned {
    void *block = nullptr;
    ~Owned() { imglib_free(block); }
};

class LineBuffer {
public:
    // lo..hi: the store's lines; the table reaches LINE_TABLE_MARGIN beyond.
    LineBuffer(LineRow *table, int lo, int hi) : table_(table), lo_(lo), hi_(hi) {}

    int nibble(int line, int across) const
    {
        if (line < lo_ || line >= hi_)
            return 15;
        const LineRow &r = table_[line - lo_ + LINE_TABLE_MARGIN];
        if (!r.row || across < r.min || across >= r.max)
            return 15;
        const int p = across - r.min;
        const uint8_t b = r.row[1 + p / 2];
        return (p & 1) ? b >> 4 : b & 0xF;
    }

    // Bilinear sample at (along g, across h), both 16.16.
    int sample(int64_t g, int64_t h) const
    {
        const int gl = int(g >> 16), hl = int(h >> 16);
        const uint64_t u = uint64_t(h & 0xFFFF), v = uint64_t(g & 0xFFFF);
        const uint64_t w00 = ((65535 - u) * (65535 - v) + 32768) >> 16;
        const uint64_t w01 = ((65535 - v) * u + 32768) >> 16;
        const uint64_t w10 = ((65535 - u) * v + 32768) >> 16;
        const uint64_t w11 = (u * v + 32768) >> 16;
        const uint64_t sum = w00 * uint64_t(nibble(gl, hl)) + w01 * uint64_t(nibble(gl, hl + 1))
                             + w10 * uint64_t(nibble(gl + 1, hl)) + w11 * uint64_t(nibble(gl + 1, hl + 1));
        return int((sum + 32768) >> 16);
    }

private:
    const LineRow *table_;
    int lo_, hi_;
};

void set_bit_row(uint8_t *row, int i, bool white)
{
    if (!white)
        row[i / 8] &= uint8_t(~(0x80u >> (i % 8)));
}

bool bit_white(const uint8_t *row, int i)
{
    return (row[i / 8] >> (7 - i % 8)) & 1;
}

// The 1-bit post filter: a pixel stays black unless six or more of its eight
// neighbours are white, and turns black when fewer than two are; the border
// becomes white.
int post_filter(ScanResult *result)
{
    const int w = result->width, h = result->height, bw = result->byte_width;
    uint8_t *out = static_cast<uint8_t *>(imglib_alloc(size_t(result->byte_size)));
    if (!out)
        return SCAN_OUT_OF_MEMORY;
    std::memset(out, 0xFF, size_t(result->byte_size));
    const uint8_t *in = result->pixels;
    for (int y = 1; y + 1 < h; ++y) {
        const uint8_t *up = in + size_t(y - 1) * bw, *mid = in + size_t(y) * bw, *down = in + size_t(y + 1) * bw;
        for (int x = 1; x + 1 < w; ++x) {
            const int white = bit_white(up, x - 1) + bit_white(up, x) + bit_white(up, x + 1) + bit_white(mid, x - 1)
                              + bit_white(mid, x + 1) + bit_white(down, x - 1) + bit_white(down, x)
                              + bit_white(down, x + 1);
            const bool black = (!bit_white(mid, x) && white < 6) || white < 2;
            set_bit_row(out + size_t(y) * bw, x, !black);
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
    uint8_t *out = static_cast<uint8_t *>(imglib_alloc(size_t(bw) * size_t(a)));
    if (!out)
        return SCAN_OUT_OF_MEMORY;
    std::memset(out, mode == 8 ? 0xFF : 0, size_t(bw) * size_t(a));

    const bool mirror = raster.forward != (s->mirrored_sensor != 0);
    for (int r = 0; r < a; ++r) {
        const int e = s->flip_rows ? a - 1 - r : r;
        uint8_t *row = out + size_t(r) * bw;
        for (int i = 0; i < n; ++i) {
            const int value = mirror ? v[size_t(i) * a + (a - 1 - e)] : v[size_t(n - 1 - i) * a + e];
            if (mode == 8)
                set_bit_row(row, i, value >= s->thickness);
            else if (mode == 2)
                row[i / 2] |= uint8_t((i & 1) ? value : value << 4);
            else
                row[i] = uint8_t(value * 16);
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

int finish_scan_image(const PathStep *path, int steps, const ScanSettings *settings, bool forward,
                      LineStore *store, const StripShape &shape, ScanResult *result)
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
    const int64_t start_along = int64_t{forward ? 0 : shape.extent} << 16;
    const int64_t start_across = int64_t{shape.line_length / 2} << 16;
    int64_t g = start_along, h = start_across;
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
                if (value == 15) {  // white runs two nibbles at a time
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
    g = start_along;
    h = start_across;
    for (int j = 0; j < raster.columns; ++j) {
        const int64_t s = path[j].along, c = path[j].across;
        int64_t sg = g + half * c, sh = h - half * s;
        uint8_t *column = raster.values + size_t(j) * samples;
        for (int k = 0; k < samples; ++k, sg -= c, sh += s)
            column[k] = uint8_t(lines_buffer.sample(sg, sh));
        g += s;
        h += c;
    }
    return convert_output(settings, raster, result);
}
