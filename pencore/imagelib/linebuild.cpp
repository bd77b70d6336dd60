// The line builder.
#include "linebuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imglib_alloc.h"
#include "imglib_state.h"
#include "skew_chunks.h"
#include "skew_follow.h"

namespace {

constexpr int DEFAULT_CHUNK_MARGIN = 54;

struct Builder {
    bool started = false;
    const ScanSettings *settings = nullptr;
    int direction = 0;
    int build_direction = 1;
    int width = 0, height = 0;      // of a frame
    int line_length = 0, lines = 0; // of a frame buffer: L, C
    uint8_t *previous = nullptr;
    uint8_t *next = nullptr;
    LineStore store;
    bool placed = false;
    int origin_x = 0, origin_y = 0;
    int total_x = 0, total_y = 0;
    bool painting_ended = false;
    bool follow_line = false; // field 4: the line-following skew estimator
    int lead = 0;             // the sweep's way along the strip: +1, -1, 0 while undecided
};

Builder builder;

int skew_step(long first, int x, int y)
{
    return builder.follow_line ? line_follow_step(first, x, y) : chunks_step(first, x, y);
}

// Also cleans up after a builder_start that failed half-way; started is still false then, so the
// estimators are left alone.
void builder_free()
{
    imglib_free(builder.previous);
    imglib_free(builder.next);
    store_close(builder.store);
    if (builder.started) {
        chunks_discard();
        line_follow_discard();
    }
    builder = Builder{};
}

// Frame pixels (1 = black, word order reversed: pixel 0 in the most
// significant nibble) into count/white bytes. Direction 1: frame row v is
// line v. Direction 2: frame column u is line u and pixel i of it is frame row
// H - 1 - i, the turn that matches positions (x, y) becoming (-y, x).
void expand(const uint32_t *frame, uint8_t *out)
{
    const int w = builder.width, h = builder.height, words = w / 8;
    for (int v = 0; v < h; ++v) {
        const uint32_t *row = frame + size_t(v) * words;
        if (builder.build_direction == 1) {
            uint8_t *line = out + size_t(v) * w;
            for (int k = 0; k < words; ++k, line += 8) {
                // 0x11 minus the black bit gives 0x10 for black, seen once and not white, and 0x11
                // for white. Adding two such bytes adds both counts at once.
                const uint32_t word = row[k];
                for (int p = 0; p < 8; ++p)
                    line[p] = uint8_t(0x11 - ((word >> (28 - 4 * p)) & 1));
            }
        } else {
            // Frame row 0 fills the last pixel of each output line and every further row goes one
            // pixel to the left; with h = 54, row 0 becomes pixel 53.
            uint8_t *column = out + (h - 1 - v);
            for (int u = 0; u < w; ++u, column += h)
                *column = uint8_t(0x11 - ((row[u / 8] >> (28 - 4 * (u % 8))) & 1));
        }
    }
}

enum PaintResult { PAINTED, PAINT_FULL, PAINT_BAD };

// Writes the part of the previous buffer that the next one, displaced by
// (dx, dy), no longer covers, and adds the covered part into the next buffer.
// With next null only the records are written. Nothing is written when a
// record does not fit or a pixel was seen by no frame.
PaintResult paint(int dx, int dy, long *first)
{
    const int L = builder.line_length, C = builder.lines;
    // A displacement of a whole frame or more means no overlap. Clamping it to the frame size says
    // the same and keeps the offsets into the previous buffer inside it.
    dx = std::clamp(dx, -L, L);
    dy = std::clamp(dy, -C, C);
    const int tx = builder.total_x, ty = builder.total_y;
    const uint8_t *P = builder.previous;
    LineStore &store = builder.store;
    const size_t used = store.used;
    const long last = store.last;
    *first = STORE_NO_RECORD;
    StoreWrite failed = STORE_WRITTEN;
    auto record = [&](int y, int x, const uint8_t *src, int count, int pixels) {
        if (failed != STORE_WRITTEN)
            return;
        long at = STORE_NO_RECORD;
        failed = store_append(store, y, x, src, size_t(L), count, pixels, &at);
        if (failed == STORE_WRITTEN && *first == STORE_NO_RECORD)
            *first = at;
    };
    const int j0 = std::max(0, dy), j1 = std::min(C, C + dy);
    if (dy > 0)
        record(ty, tx, P, dy, L);
    if (dx < 0)
        record(ty + j0, tx + dx + L, P + size_t(j0) * L + (L + dx), j1 - j0, -dx);
    else
        record(ty + j0, tx, P + size_t(j0) * L, j1 - j0, dx);
    if (dy <= 0)
        record(ty + C + dy, tx, P + size_t(C + dy) * L, -dy, L);
    // Records appended earlier in this call are taken back by restoring used and last, and the
    // first four bytes of the former last record are cleared. *first may then name a record that
    // is gone, so callers use it only after PAINTED.
    if (failed != STORE_WRITTEN) {
        store.used = used;
        store.last = last;
        if (last != STORE_NO_RECORD)
            std::memset(store.data + last, 0, 4);
        return failed == STORE_FULL ? PAINT_FULL : PAINT_BAD;
    }
    if (uint8_t *N = builder.next) {
        // Pixel (i, j) of the previous buffer is pixel (i - dx, j - dy) of the next; the bounds
        // keep both inside their buffers.
        const int i0 = std::max(0, dx), i1 = std::min(L, L + dx);
        for (int j = j0; j < j1; ++j) {
            const uint8_t *p = P + size_t(j) * L;
            uint8_t *n = N + size_t(j - dy) * L - dx;
            for (int i = i0; i < i1; ++i) {
                // A pixel that 15 frames saw keeps their count and whiteness.
                const unsigned sum = unsigned(p[i]) + n[i];
                // The white count is never above the frame count, so the low nibble does not
                // carry: 0xEE + 0x11 = 0xFF still fits, while 0xF3 + 0x10 = 0x103 does not.
                n[i] = sum > 255 ? p[i] : uint8_t(sum);
            }
        }
    }
    return PAINTED;
}

} // namespace

// ---- Builder interface ------------------------------------------------------

int builder_start(const ScanSettings *settings, int direction)
{
    builder_free();
    builder.settings = settings;
    builder.direction = direction;
    builder.build_direction = direction == 2 ? 2 : 1;
    builder.width = settings->frame_width;
    builder.height = settings->frame_height;
    if (builder.width <= 0 || builder.height <= 0 || builder.width % 8 != 0)
        return SCAN_BAD_IMAGE_MODE;
    builder.line_length = builder.build_direction == 1 ? builder.width : builder.height;
    builder.lines = builder.build_direction == 1 ? builder.height : builder.width;
    const size_t frame_bytes = size_t(builder.width) * size_t(builder.height);
    builder.previous = static_cast<uint8_t *>(imglib_alloc(frame_bytes));
    builder.next = static_cast<uint8_t *>(imglib_alloc(frame_bytes));
    if (!builder.previous || !builder.next || !store_open(builder.store, frame_bytes + STORE_EXTRA)) {
        builder_free();
        return SCAN_OUT_OF_MEMORY;
    }
    const int margin = imglib_state().chunk_margin > 0 ? imglib_state().chunk_margin : DEFAULT_CHUNK_MARGIN;
    const StripShape shape{builder.line_length, builder.lines, false, false};
    builder.follow_line = settings->adjust_deskew_asian != 0;
    const int code = builder.follow_line ? line_follow_start(settings, shape, &builder.store)
                                         : chunks_start(settings, direction, shape, margin, &builder.store);
    if (code != SCAN_OK) {
        builder_free();
        return code;
    }
    builder.started = true;
    return SCAN_OK;
}

int builder_add_frame(uint32_t *frame, int x, int y)
{
    if (!builder.started) {
        imglib_free(frame);
        return SCAN_NOT_READY;
    }
    if (builder.painting_ended || builder.store.used > STORE_PAINT_LIMIT) {
        imglib_free(frame);
        return SCAN_OK;
    }
    if (builder.build_direction == 2) {
        const int turned = -y;
        y = x;
        x = turned;
    }
    if (!builder.placed) {
        builder.origin_x = x;
        builder.origin_y = y;
        expand(frame, builder.previous);
        imglib_free(frame);
        builder.placed = true;
        return SCAN_OK;
    }
    const int dx = int(int64_t{x} - builder.origin_x - builder.total_x);
    const int dy = int(int64_t{y} - builder.origin_y - builder.total_y);
    // The strip is built one way. Once the sweep has left its origin by half
    // a frame, its way is fixed, and a frame that lies back from the last one
    // painted (the pen going back over what it has already seen, before it
    // comes forward again) is left out: painted, it would put the backward leg
    // into the line a second time, and the path along the strip would turn.
    const int64_t from_origin = int64_t{y} - builder.origin_y;
    if (builder.lead == 0 && std::llabs(from_origin) > builder.lines / 2)
        builder.lead = from_origin > 0 ? 1 : -1;
    else if (builder.lead * dy < 0) {
        imglib_free(frame);
        return SCAN_OK;
    }
    expand(frame, builder.next);
    imglib_free(frame);
    long first = STORE_NO_RECORD;
    switch (paint(dx, dy, &first)) {
    case PAINT_BAD:
        return SCAN_INTERNAL_ERROR;
    case PAINT_FULL:
        builder.painting_ended = true;
        return SCAN_OK;
    case PAINTED:
        break;
    }
    const int code = skew_step(first, builder.total_x, builder.total_y);
    builder.total_x += dx;
    builder.total_y += dy;
    std::swap(builder.previous, builder.next);
    return code;
}

void builder_gap(bool after_last)
{
    if (builder.started && builder.follow_line)
        line_follow_gap(after_last);
    else if (builder.started)
        chunks_gap(after_last);
}

int builder_finish(ScanResult *result)
{
    if (!builder.started)
        return SCAN_NOT_READY;
    if (!builder.placed) {
        builder_free();
        return SCAN_NO_FRAMES_RECEIVED;
    }
    // The last frame goes to the store whole, as if the next one lay beyond it.
    const bool one_frame = builder.store.used == 0;
    imglib_free(builder.next);
    builder.next = nullptr;
    long first = STORE_NO_RECORD;
    int code = SCAN_OK;
    switch (paint(builder.line_length, builder.lines, &first)) {
    case PAINT_BAD:
        code = SCAN_INTERNAL_ERROR;
        break;
    case PAINT_FULL:
        break;
    case PAINTED:
        code = skew_step(first, builder.total_x, builder.total_y);
        break;
    }
    imglib_free(builder.previous);
    builder.previous = nullptr;
    if (code != SCAN_OK) {
        builder_free();
        return code;
    }
    code = builder.follow_line
               ? line_follow_finish(result, &builder.store, builder.store.last, builder.total_x, builder.total_y,
                                    one_frame)
               : chunks_finish(result, &builder.store, builder.store.last, builder.total_x, builder.total_y, one_frame);
    builder.started = false; // the estimator and the store are gone
    builder_free();
    return code;
}

void builder_discard(void)
{
    builder_free();
}

BuilderView builder_view(void)
{
    // clang-format off
    return {builder.started,  builder.direction, builder.build_direction, builder.placed,
            builder.origin_x, builder.origin_y,  builder.total_x,         builder.total_y,
            builder.painting_ended, &builder.store};
    // clang-format on
}
