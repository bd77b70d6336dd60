// Skew estimation by chunks.
#include "skew_chunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imglib_alloc.h"

namespace {

// Radians per degree: pi cut after ten decimals, over 180. The motion's angle
// and the candidates' sines and cosines use the same factor.
constexpr double RADIANS_PER_DEGREE = 0.017453292519444445;
constexpr int32_t FIXED_ONE = 65536;
// The first chunk holds only the start of the line (the margin and a glyph or
// two), so its profile is often flat and its best candidate an edge of the
// range. When its angle lies further than this from the second chunk's, it
// takes the second chunk's angle.
constexpr int FIRST_CHUNK_AGREEMENT_DEGREES = 4;

// One scan's estimate. The three buffers are owned here; settings and store are borrowed and must
// stay valid until the scan is finished or discarded.
struct ChunkState {
    bool started = false;
    int direction = 0;
    StripShape shape{};
    int margin = 54;
    bool start_gap = false;
    bool end_gap = false;
    // The chunk still open, which is also the number of chunks already completed by chunks_step.
    int index = 0;
    // Squared distance, so that chunks_step can compare without a square root.
    int64_t length_limit = 0;
    int written = 0;
    int32_t *profile = nullptr;
    PathStep *path = nullptr;
    ChunkRecord *chunks = nullptr;
    const ScanSettings *settings = nullptr;
    const LineStore *store = nullptr;  // the records the steps name
};

// There is a single instance, so one scan runs at a time: chunks_start fills it, chunks_step
// closes chunks and appends path entries, and chunks_finish closes the last chunk and hands the
// path on.
ChunkState state;
ChunkTrace *trace_target = nullptr;

// Nulling the pointers lets this run again without a double free, and a null chunks pointer is
// what makes chunks_step and chunks_finish refuse to work.
void free_buffers()
{
    imglib_free(state.profile);
    imglib_free(state.path);
    imglib_free(state.chunks);
    state.profile = nullptr;
    state.path = nullptr;
    state.chunks = nullptr;
    state.started = false;
}

// Entries beyond PATH_CAPACITY are dropped silently, so callers need not check the room first.
void put_entries(int count, int32_t along, int32_t across)
{
    for (int i = 0; i < count && state.written < PATH_CAPACITY; ++i)
        state.path[state.written++] = {along, across};
}

// Projects the chunk's records onto the normal (sin, -cos) of each candidate angle and scores the
// profile by its steepest change between neighbouring bins in either sense, added together. Lines
// of writing seen along their own angle give sharp edges and so the highest score.
void score_candidates(ChunkRecord &k)
{
    for (int i = 0; i < CHUNK_CANDIDATES; ++i) {
        std::memset(state.profile, 0, sizeof(int32_t) * PROFILE_BINS);
        // end_record is exclusive: it is the first record of the next chunk, or STORE_NO_RECORD
        // for the final chunk.
        for (long at = k.first_record; at != STORE_NO_RECORD && at != k.end_record;) {
            const RunRecord r = store_record(*state.store, at);
            project_record(r, k.sines[i], -k.cosines[i], k.mid_x, k.mid_y, state.profile);
            at = r.next;
        }
        int32_t rise = 0, fall = 0;
        // Only bins 400 to 800 count, 200 to either side of the mid point.
        for (int b = 400; b <= 799; ++b) {
            const int32_t d = state.profile[b] - state.profile[b + 1];
            rise = std::max(rise, d);
            fall = std::min(fall, d);
        }
        // The extra 1 favours the motion's own angle, so another candidate has to beat its raw
        // score by at least 2.
        k.scores[i] = rise - fall + (i == 0 ? 1 : 0);
    }
    k.scored = CHUNK_CANDIDATES;
}

// Ties keep the lower index, which by the candidate order is the angle nearer the motion's.
void choose_best(ChunkRecord &k)
{
    int best = 0;
    for (int i = 1; i < k.scored; ++i)
        if (k.scores[i] > k.scores[best])
            best = i;
    k.best_sin = k.sines[best];
    k.best_cos = k.cosines[best];
}

// Length, end, mid point of a chunk that ends at start + (dx, dy).
void close_chunk(ChunkRecord &k, int64_t dx, int64_t dy, long end_record)
{
    // At least 1, because the length is a divisor later on.
    k.length = std::max(1, int(std::sqrt(double(dx * dx + dy * dy))));
    k.end_x = int(k.start_x + dx);
    k.end_y = int(k.start_y + dy);
    k.end_record = end_record;
    // The start plus half the way, rounded down: start 100 and dx 201 give 401 >> 1 = 200.
    k.mid_x = int((dx + 2 * int64_t{k.start_x}) >> 1);
    k.mid_y = int((dy + 2 * int64_t{k.start_y}) >> 1);
}

void choose_candidates(ChunkRecord &k, int64_t dx, int64_t dy)
{
    // The truncated length is still no smaller than |dx|, as dx is whole, so acos stays within its
    // domain. acos covers 0 to 180 degrees and the sign of dy picks the half: dx 0 gives 90 for dy
    // 201 and -90 for dy -201.
    int a0 = int(std::acos(double(dx) / k.length) / RADIANS_PER_DEGREE);
    if (dy < 0)
        a0 = -a0;
    int angles[CHUNK_CANDIDATES];
    chunk_candidate_angles(a0, angles);
    for (int i = 0; i < CHUNK_CANDIDATES; ++i) {
        k.sines[i] = chunk_sin(angles[i]);
        k.cosines[i] = chunk_cos(angles[i]);
    }
}

// Whole degrees between the best angles of two chunks.
int degrees_apart(const ChunkRecord &a, const ChunkRecord &b)
{
    // These are the sine and cosine of the angle difference, so wrapping round needs no special
    // case: 179 and -179 degrees are 2 apart, not 358.
    const double cross = double(a.best_sin) * b.best_cos - double(a.best_cos) * b.best_sin;
    const double dot = double(a.best_cos) * b.best_cos + double(a.best_sin) * b.best_sin;
    return int(std::lround(std::abs(std::atan2(cross, dot)) / RADIANS_PER_DEGREE));
}

// Checks the first chunk against the second before the first one's entries
// are written.
void settle_first_chunk()
{
    ChunkRecord &first = state.chunks[0];
    const ChunkRecord &second = state.chunks[1];
    // With 80 degrees against 90 the first chunk becomes 90. The change is made in its record, so
    // the blend into the second chunk also starts from the corrected angle.
    if (degrees_apart(first, second) > FIRST_CHUNK_AGREEMENT_DEGREES) {
        first.best_sin = second.best_sin;
        first.best_cos = second.best_cos;
    }
}

// Path entries of chunk k: alone for the first chunk, else blended from the
// previous chunk's angle over the margin.
void emit(int k)
{
    // Each call carries the path from the middle of the previous chunk to the middle of this one;
    // the sine is the step along the scan, the cosine the step across. Two chunks of length 201
    // with margin 54 give 101 entries for the first, then 27 + 147 + 27 = 201, and chunks_finish
    // adds the last 100, making 402 in all.
    ChunkRecord &K = state.chunks[k];
    if (k == 0) {
        put_entries((K.length + 1) / 2, K.best_sin, K.best_cos);
        return;
    }
    const ChunkRecord &J = state.chunks[k - 1];
    const int left = PATH_CAPACITY - state.written;
    // Without room for both halves, only the rest of the previous chunk is written, at its own
    // angle.
    if (left < J.length / 2 + K.length / 2) {
        put_entries(std::min(left, J.length / 2), J.best_sin, J.best_cos);
        return;
    }
    const int m = state.margin;
    put_entries(m / 2, J.best_sin, J.best_cos);
    // A short final chunk can make n zero or negative; the loop then does not run, so nothing is
    // divided by n.
    const int n = J.length / 2 + (K.length + 1) / 2 - m;
    for (int i = 0; i < n && state.written < PATH_CAPACITY; ++i) {
        const int32_t s = int32_t(J.best_sin + int64_t{i} * (K.best_sin - J.best_sin) / n);
        const int32_t c = int32_t(J.best_cos + int64_t{i} * (K.best_cos - J.best_cos) / n);
        put_entries(1, s, c);
    }
    put_entries(m / 2, K.best_sin, K.best_cos);
}

// Must run before free_buffers, since it copies out of the chunk and path buffers. Only the
// written part of the path is copied.
void save_trace(bool forward)
{
    if (!trace_target || !state.chunks)
        return;
    trace_target->chunks = state.index;
    trace_target->path_entries = state.written;
    trace_target->start_gap = state.start_gap;
    trace_target->end_gap = state.end_gap;
    trace_target->forward = forward;
    std::memcpy(trace_target->records, state.chunks, sizeof(ChunkRecord) * CHUNK_COUNT);
    std::memcpy(trace_target->path, state.path, sizeof(PathStep) * size_t(state.written));
}

} // namespace

// Angles are produced in rising order and stored by distance from the middle: a0 = 20 gives 20,
// 21, 19, 22, 18 and so on. A skipped angle moves all later ones up by one, so a0 = 50 runs from
// 40 to 44 and then from 46 to 61, with 51 at index 0.
void chunk_candidate_angles(int a0, int out[CHUNK_CANDIDATES])
{
    int angle = a0 - 10;
    for (int i = 0; i < CHUNK_CANDIDATES; ++i) {
        if (angle == 45 || angle == 135 || angle == -135 || angle == -45)
            ++angle;
        const int index = i == 10 ? 0 : i > 10 ? 2 * i - 21 : 20 - 2 * i;
        out[index] = angle++;
    }
}

int32_t chunk_sin(int degrees)
{
    // Because pi is cut short, 30 degrees comes out just under one half and truncates to 32767.
    return int32_t(std::sin(degrees * RADIANS_PER_DEGREE) * FIXED_ONE);
}

int32_t chunk_cos(int degrees)
{
    return int32_t(std::cos(degrees * RADIANS_PER_DEGREE) * FIXED_ONE);
}

void project_record(const RunRecord &record, int32_t c, int32_t d, int mx, int my, int32_t *profile)
{
    if (record.lines <= 0 || record.pixels <= 0)
        return;
    // Positions are 16.16 distances from the mid point along (c, d), in 64 bits because a
    // coordinate difference times c can exceed 32.
    const int64_t first = (int64_t{record.x} - mx) * c + (int64_t{record.y} - my) * d + c;
    const int64_t across = int64_t{record.pixels - 1} * c;
    const int64_t down = int64_t{record.lines - 1} * d;
    // The projection is linear, so its extremes lie at the corners. Once all four are within 599
    // of the mid point, the pixels between them fall in bins 1 to 1199 and the loop below needs no
    // bounds check.
    for (int64_t corner : {first, first + across, first + down, first + across + down}) {
        const int64_t whole = corner >> 16;
        if (whole >= PROFILE_CENTRE || whole <= -PROFILE_CENTRE)
            return;
    }
    // One reader serves the whole record; next returning false ends a line and the following call
    // goes on with the next line.
    RecordRuns runs(record);
    int64_t line_start = first;
    for (int l = 0; l < record.lines; ++l, line_start += d) {
        int64_t p = line_start;
        int value = 0, count = 0;
        while (runs.next(&value, &count)) {
            if (value == 15) {
                p += int64_t{count} * c;  // white adds nothing
                continue;
            }
            // The shift rounds down for negative positions too, so bins stay equally wide across
            // the mid point.
            profile[(p >> 16) + PROFILE_CENTRE] += 15 - value;
            p += c;
        }
    }
}

void chunks_set_trace(ChunkTrace *trace)
{
    trace_target = trace;
}

int chunks_start(const ScanSettings *settings, int direction, const StripShape &shape, int margin,
                 const LineStore *store)
{
    // Before the reset, which would otherwise lose the pointers of a scan that was never finished.
    free_buffers();
    state = ChunkState{};
    state.profile = static_cast<int32_t *>(imglib_alloc(sizeof(int32_t) * PROFILE_BINS));
    state.path = static_cast<PathStep *>(imglib_alloc(sizeof(PathStep) * PATH_CAPACITY));
    state.chunks = static_cast<ChunkRecord *>(imglib_alloc(sizeof(ChunkRecord) * CHUNK_COUNT));
    if (!state.profile || !state.path || !state.chunks) {
        free_buffers();
        return SCAN_OUT_OF_MEMORY;
    }
    std::memset(state.chunks, 0, sizeof(ChunkRecord) * CHUNK_COUNT);
    // Zero is a valid record position, so the cleared memory alone would not mean "no record".
    for (int i = 0; i < CHUNK_COUNT; ++i)
        state.chunks[i].first_record = state.chunks[i].end_record = STORE_NO_RECORD;
    state.direction = direction;
    state.shape = shape;
    state.margin = margin;
    state.settings = settings;
    state.store = store;
    const int64_t half = settings->ul_resolution / 2;
    state.length_limit = half * half;
    state.started = true;
    return SCAN_OK;
}

int chunks_step(long first_record, int x, int y)
{
    if (!state.chunks)
        return SCAN_OUT_OF_MEMORY;
    // The 49th completed chunk opens slot 49, the last of CHUNK_COUNT, which is left for
    // chunks_finish to close.
    if (state.index >= CHUNK_LIMIT)
        return SCAN_TOO_LONG_LINE;
    ChunkRecord &k = state.chunks[state.index];
    if (k.first_record == STORE_NO_RECORD) {
        k.first_record = first_record;
        k.start_x = 0;
        k.start_y = 0;
    }
    const int64_t dx = int64_t{x} - k.start_x, dy = int64_t{y} - k.start_y;
    // Measured straight from the chunk's start, not along the pen's path. At 400 a distance of
    // exactly 200 keeps the chunk open and 201 closes it.
    if (dx * dx + dy * dy <= state.length_limit)
        return SCAN_OK;
    // This frame's first record ends the chunk exclusively, so its records are scored with the
    // next chunk.
    close_chunk(k, dx, dy, first_record);
    choose_candidates(k, dx, dy);
    score_candidates(k);
    choose_best(k);
    k.complete = true;
    // The first chunk's entries wait until the second chunk has its angle.
    if (state.index == 1) {
        settle_first_chunk();
        emit(0);
    }
    if (state.index > 0)
        emit(state.index);
    ChunkRecord &next = state.chunks[state.index + 1];
    next.start_x = k.end_x;
    next.start_y = k.end_y;
    next.first_record = k.end_record;
    next.complete = false;
    ++state.index;
    return SCAN_OK;
}

// Only remembered here; chunks_finish copies both flags into the shape for the rasteriser.
void chunks_gap(bool after_last)
{
    if (after_last)
        state.end_gap = true;
    else
        state.start_gap = true;
}

int chunks_finish(ScanResult *result, LineStore *store, long last_record, int x, int y, bool one_frame)
{
    result->scan_direction = state.direction;
    if (!state.chunks) {
        store_close(*store);
        return SCAN_OUT_OF_MEMORY;
    }
    if (one_frame) {
        save_trace(false);
        store_close(*store);
        free_buffers();
        return SCAN_NO_FRAMES_RECEIVED;
    }

    const int c = state.index;
    ChunkRecord &k = state.chunks[c];
    // No step came before the finish, so the only chunk starts at the origin with the last record.
    if (k.first_record == STORE_NO_RECORD) {
        k.first_record = last_record;
        k.start_x = 0;
        k.start_y = 0;
    }
    const int64_t dx = int64_t{x} - k.start_x;
    int64_t dy = int64_t{y} - k.start_y;
    // Moves the end on by the strip's extent, away from the origin along the scan, before length
    // and angle are taken.
    dy += y >= 0 ? state.shape.extent : -state.shape.extent;
    // The final chunk takes every record from its first to the last one written.
    close_chunk(k, dx, dy, STORE_NO_RECORD);
    if (c > 0) {
        const ChunkRecord &j = state.chunks[c - 1];
        // The final chunk may be too short to score reliably, so it repeats the previous chunk's
        // candidates and scores and choose_best lands on the same angle.
        std::memcpy(k.sines, j.sines, sizeof k.sines);
        std::memcpy(k.cosines, j.cosines, sizeof k.cosines);
        std::memcpy(k.scores, j.scores, sizeof k.scores);
        k.scored = j.scored;
    } else {
        // With no earlier chunk the direction of motion is the only candidate. dx 30 and dy 160
        // give length 162, sine 64726 and cosine 12136.
        k.sines[0] = int32_t(dy * FIXED_ONE / k.length);
        k.cosines[0] = int32_t(dx * FIXED_ONE / k.length);
        k.scores[0] = 100;
        k.scored = 1;
    }
    choose_best(k);
    k.complete = true;
    // A second chunk that is the final one repeats the first chunk's choice,
    // so the first chunk keeps it.
    if (c == 1)
        emit(0);
    emit(c);
    // emit stops at the middle of the final chunk; this adds its second half.
    put_entries(std::min(PATH_CAPACITY - state.written, k.length / 2), k.best_sin, k.best_cos);

    const bool forward = 0 < k.end_y;
    save_trace(forward);
    StripShape shape = state.shape;
    shape.start_gap = state.start_gap;
    shape.end_gap = state.end_gap;
    // The path outlives the other buffers until rasterising is over.
    PathStep *path = state.path;
    const int steps = state.written;
    const ScanSettings *settings = state.settings;
    // Keeps free_buffers away from the path, which is freed below once finish_scan_image has used
    // it.
    state.path = nullptr;
    free_buffers();
    const int code = finish_scan_image(path, steps, settings, forward, store, shape, result);
    imglib_free(path);
    return code;
}

// The line store is not touched, so closing it stays with the caller.
void chunks_discard(void)
{
    free_buffers();
}
