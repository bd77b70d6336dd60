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
// Candidates this close to the sensor's axes do not vote where the pen is
// turned, which its motion shows running this far off them.
constexpr double AXIS_GUARD_DEGREES = 2.5;
constexpr double TURNED_PEN_DEGREES = 3.0;
// How many chunks before and after a chunk settle its angle.
constexpr int SETTLE_REACH = 2;
// The candidates' offsets from the motion lie within this many degrees (one
// more where a diagonal is stepped over).
constexpr int MAX_OFFSET = 11;

struct ChunkState {
    bool started = false;
    int direction = 0;
    StripShape shape{};
    int margin = 54;
    bool start_gap = false;
    bool end_gap = false;
    int index = 0;
    int64_t length_limit = 0;
    int written = 0;
    int32_t *profile = nullptr;
    PathStep *path = nullptr;
    ChunkRecord *chunks = nullptr;
    const ScanSettings *settings = nullptr;
    const LineStore *store = nullptr; // the records the steps name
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

// Degrees from the angle (sine, cosine) to the nearest of the sensor's axes.
double off_the_axes(int32_t sine, int32_t cosine)
{
    const double degrees = std::abs(std::atan2(double(sine), double(cosine))) / RADIANS_PER_DEGREE;
    return std::abs(degrees - 90 * std::round(degrees / 90));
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

void choose_best(ChunkRecord &k)
{
    int best = 0;
    for (int i = 1; i < k.scored; ++i)
        if (k.scores[i] > k.scores[best])
            best = i;
    k.best_sin = k.sines[best];
    k.best_cos = k.cosines[best];
    k.best_offset = k.offsets[best];
}

// The angle of a motion (dx, dy) in radians, as acos(dx / length), negated
// when dy < 0.
double motion_angle(int64_t dx, int64_t dy)
{
    const double length = std::sqrt(double(dx * dx + dy * dy));
    return length > 0 ? std::acos(double(dx) / length) * (dy < 0 ? -1 : 1) : 0;
}

// A position the chunk passes along the scan.
void pass(ChunkRecord &k, int y)
{
    k.low_y = std::min(k.low_y, y);
    k.high_y = std::max(k.high_y, y);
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

// The candidates lie whole degrees from the chunk's motion as it was
// measured, not from its angle cut to whole degrees: a pen that moves along
// the line finds the line along its motion to a fraction of a degree. Cut
// to whole degrees, the motion's angle would be up to a degree off, and the
// path would run a degree beside the line (80 pixels over a line at 800 dpi).
void choose_candidates(ChunkRecord &k, int64_t dx, int64_t dy)
{
    const double motion = motion_angle(dx, dy);
    int a0 = int(std::acos(double(dx) / k.length) / RADIANS_PER_DEGREE);
    if (dy < 0)
        a0 = -a0;
    int angles[CHUNK_CANDIDATES];
    chunk_candidate_angles(a0, angles);
    for (int i = 0; i < CHUNK_CANDIDATES; ++i) {
        k.offsets[i] = angles[i] - a0;
        const double a = motion + k.offsets[i] * RADIANS_PER_DEGREE;
        k.sines[i] = int32_t(std::sin(a) * FIXED_ONE);
        k.cosines[i] = int32_t(std::cos(a) * FIXED_ONE);
    }
}

// The line on the page is straight, and where the pen drifts off it or
// wanders, the line's angle against the motion changes slowly; a chunk holds
// only two or three glyphs, though, and one stroke of them (a '>', a '4', or
// print cut by a frame's edge) can outscore the line's edges at an angle far
// off, more so at the ends of
// the line, where a chunk holds a glyph or two and paper. So the chunks up
// to SETTLE_REACH before and after a chunk (fewer at the ends) vote on its
// offset from the motion: each gives every offset within reach its score
// over its own best score, and the offset with the highest sum wins (the
// one nearer the motion on a tie). A slow change of the offset stays; a
// stray pick goes.
void settle_offsets(int scored, int reach, bool shun_axes, int *settled)
{
    constexpr int SPAN = 2 * MAX_OFFSET + 1;
    double votes[CHUNK_COUNT][SPAN] = {};
    for (int k = 0; k < scored; ++k) {
        const ChunkRecord &K = state.chunks[k];
        auto counts = [&](int i) {
            return i == 0 || !shun_axes || off_the_axes(K.sines[i], K.cosines[i]) >= AXIS_GUARD_DEGREES;
        };
        int32_t top = 1;
        for (int i = 0; i < K.scored; ++i)
            if (counts(i))
                top = std::max(top, K.scores[i]);
        for (int i = 0; i < K.scored; ++i)
            if (counts(i))
                votes[k][K.offsets[i] + MAX_OFFSET] = double(K.scores[i]) / top;
    }
    for (int k = 0; k < scored; ++k) {
        double best = -1;
        settled[k] = 0;
        for (int o = -reach; o <= reach; ++o) {
            double sum = 0;
            for (int j = std::max(0, k - SETTLE_REACH); j <= std::min(scored - 1, k + SETTLE_REACH); ++j)
                sum += votes[j][o + MAX_OFFSET];
            if (sum > best || (sum == best && std::abs(o) < std::abs(settled[k]))) {
                best = sum;
                settled[k] = o;
            }
        }
    }
}

// The median over the scored chunks of how far an angle of each lies from
// the sensor's axes: their motion (candidate 0) or their own best pick.
double median_off_the_axes(int scored, bool motion)
{
    double off[CHUNK_COUNT];
    for (int k = 0; k < scored; ++k) {
        const ChunkRecord &K = state.chunks[k];
        const double o = motion ? off_the_axes(K.sines[0], K.cosines[0]) : off_the_axes(K.best_sin, K.best_cos);
        int at = k;
        for (; at > 0 && off[at - 1] > o; --at)
            off[at] = off[at - 1];
        off[at] = o;
    }
    return scored > 0 ? off[(scored - 1) / 2] : 0;
}

// The frames are rectangles along the sensor's axes, and where print goes on
// beyond a frame's edge the strip holds it cut along that edge, whatever the
// line's angle: a profile taken along the sensor's axes gains the cuts' sharp
// edges. Where the pen is turned, candidates near the axes would win on them,
// and they do not vote. The pen is turned when its motion runs off the axes
// by TURNED_PEN_DEGREES in most chunks (an upright pen drifting off the line
// keeps nearer them, or the line would leave the frames), or when most
// chunks' own picks lie off them; an upright pen's line may lie on an axis.
bool pen_turned(int scored)
{
    return median_off_the_axes(scored, true) >= TURNED_PEN_DEGREES ||
           median_off_the_axes(scored, false) >= AXIS_GUARD_DEGREES;
}

// Gives chunk k the angle offset degrees from its motion.
void turn_from_motion(ChunkRecord &K, int offset)
{
    const double a =
        motion_angle(K.end_x - int64_t{K.start_x}, K.end_y - int64_t{K.start_y}) + offset * RADIANS_PER_DEGREE;
    K.best_offset = offset;
    K.best_sin = int32_t(std::sin(a) * FIXED_ONE);
    K.best_cos = int32_t(std::cos(a) * FIXED_ONE);
}

// Path entries of chunk k with length: alone for the first chunk, else
// blended from the angle of the chunk before it on the path (j, of length
// j_length) over the margin.
void emit(const ChunkRecord *J, int j_length, const ChunkRecord &K, int k_length)
{
    if (!J) {
        put_entries((k_length + 1) / 2, K.best_sin, K.best_cos);
        return;
    }
    const int left = PATH_CAPACITY - state.written;
    if (left < j_length / 2 + k_length / 2) {
        put_entries(std::min(left, j_length / 2), J->best_sin, J->best_cos);
        state.written = PATH_CAPACITY; // the path is full: later chunks add nothing
        return;
    }
    const int m = state.margin;
    put_entries(m / 2, J->best_sin, J->best_cos);
    const int n = j_length / 2 + (k_length + 1) / 2 - m;
    for (int i = 0; i < n && state.written < PATH_CAPACITY; ++i) {
        const int32_t s = int32_t(J->best_sin + int64_t{i} * (K.best_sin - J->best_sin) / n);
        const int32_t c = int32_t(J->best_cos + int64_t{i} * (K.best_cos - J->best_cos) / n);
        put_entries(1, s, c);
    }
    put_entries(m / 2, K.best_sin, K.best_cos);
}

// The path over chunks 0..last, run towards increasing along positions when
// forward. A chunk that only goes over strip that earlier chunks covered (the
// way back of a sweep to and fro, or the way forward again up to where the
// pen turned) adds nothing, and one that goes partly beyond adds the share
// of its length that is new: the path covers the strip once, in the sense of
// the whole sweep. The last chunk reaches to the end of the last frame.
void build_path(int last, bool forward)
{
    const int sense = forward ? 1 : -1;
    const ChunkRecord *J = nullptr;
    int j_length = 0;
    int64_t furthest = 0; // along, in the sense of the sweep
    for (int k = 0; k <= last; ++k) {
        const ChunkRecord &K = state.chunks[k];
        const int64_t from = int64_t{K.start_y} * sense, to = int64_t{K.end_y} * sense;
        // How far the chunk went in the sense of the sweep, where it may
        // have turned back.
        const int64_t reach = std::max(to, int64_t{forward ? K.high_y : -K.low_y});
        int length = K.length;
        if (k > 0) {
            const int64_t begin = std::max(from, furthest);
            // The final chunk ends with the last frame, wherever the pen turned.
            const int64_t end = k == last ? std::max(reach, furthest + state.shape.extent) : reach;
            const int64_t gain = end - begin;
            if (gain <= 0)
                continue;
            if (to - from <= 0 || reach > to)
                length = int(gain);
            else if (gain < to - from)
                length = int(gain * K.length / (to - from));
        }
        furthest = std::max(furthest, reach);
        emit(J, j_length, K, length);
        J = &K;
        j_length = length;
    }
    if (J)
        put_entries(std::min(PATH_CAPACITY - state.written, j_length / 2), J->best_sin, J->best_cos);
}

// Every chunk's best angle turned, where needed, to point the way the whole
// sweep went: a chunk of the way back of a sweep to and fro runs along the
// same line the other way.
void point_with_sweep(int last, bool forward)
{
    for (int k = 0; k <= last; ++k) {
        ChunkRecord &K = state.chunks[k];
        if ((K.best_sin < 0) == forward) {
            K.best_sin = -K.best_sin;
            K.best_cos = -K.best_cos;
        }
    }
}

// Settles the chunks' angles, makes the path and places it through the
// frames' centres. The line lies inside every frame, so a path that leaves
// the frames' middles by more than half a frame across has taken a wrong
// angle somewhere, one a stroke or the pixels' steps made: the offsets from
// the motion are then held to a smaller reach until the path stays with the
// frames (at reach 0 it follows the motion).
PathStart make_path(int last, bool forward, const int (*origins)[2], int count)
{
    int settled[CHUNK_COUNT] = {};
    const int64_t bound = int64_t{state.shape.line_length / 2} << 16;
    const bool shun_axes = pen_turned(last);
    PathStart start{};
    for (int reach = MAX_OFFSET;;) {
        ChunkRecord &final_chunk = state.chunks[last];
        settle_offsets(last, reach, shun_axes, settled);
        int widest = 0;
        for (int k = 0; k < last; ++k) {
            turn_from_motion(state.chunks[k], settled[k]);
            widest = std::max(widest, std::abs(settled[k]));
        }
        if (last > 0) {
            // The final chunk repeats the angle the chunk before it ends with.
            final_chunk.best_sin = state.chunks[last - 1].best_sin;
            final_chunk.best_cos = state.chunks[last - 1].best_cos;
        } else {
            choose_best(final_chunk);
        }
        point_with_sweep(last, forward);
        state.written = 0;
        build_path(last, forward);
        int64_t spread = 0;
        start = centre_on_frames(state.path, state.written, frame_start(state.shape, forward), forward, state.shape,
                                 origins, count, &spread);
        if (spread <= bound || widest == 0)
            return start;
        reach = widest - 1;
    }
}

void save_trace(bool forward, PathStart start = {})
{
    if (!trace_target || !state.chunks)
        return;
    trace_target->start = start;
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
    const int64_t first = (int64_t{record.x} - mx) * c + (int64_t{record.y} - my) * d + c;
    const int64_t across = int64_t{record.pixels - 1} * c;
    const int64_t down = int64_t{record.lines - 1} * d;
    for (int64_t corner : {first, first + across, first + down, first + across + down}) {
        const int64_t whole = corner >> 16;
        if (whole >= PROFILE_CENTRE || whole <= -PROFILE_CENTRE)
            return;
    }
    RecordRuns runs(record);
    int64_t line_start = first;
    for (int l = 0; l < record.lines; ++l, line_start += d) {
        int64_t p = line_start;
        int value = 0, count = 0;
        while (runs.next(&value, &count)) {
            if (value == 15) {
                p += int64_t{count} * c; // white adds nothing
                continue;
            }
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
    if (state.index >= CHUNK_LIMIT)
        return SCAN_TOO_LONG_LINE;
    ChunkRecord &k = state.chunks[state.index];
    if (k.first_record == STORE_NO_RECORD) {
        k.first_record = first_record;
        k.start_x = 0;
        k.start_y = 0;
    }
    pass(k, y);
    const int64_t dx = int64_t{x} - k.start_x, dy = int64_t{y} - k.start_y;
    if (dx * dx + dy * dy <= state.length_limit)
        return SCAN_OK;
    close_chunk(k, dx, dy, first_record);
    choose_candidates(k, dx, dy);
    score_candidates(k);
    choose_best(k);
    k.complete = true;
    // The path is made at the end, when every chunk has its angle.
    ChunkRecord &next = state.chunks[state.index + 1];
    next.start_x = k.end_x;
    next.start_y = k.end_y;
    next.low_y = next.high_y = k.end_y;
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
    if (k.first_record == STORE_NO_RECORD) {
        k.first_record = last_record;
        k.start_x = 0;
        k.start_y = 0;
    }
    pass(k, y);
    const int64_t dx = int64_t{x} - k.start_x;
    int64_t dy = int64_t{y} - k.start_y;
    dy += y >= 0 ? state.shape.extent : -state.shape.extent;
    // The final chunk takes every record from its first to the last one written.
    close_chunk(k, dx, dy, STORE_NO_RECORD);
    if (c > 0) {
        const ChunkRecord &j = state.chunks[c - 1];
        std::memcpy(k.sines, j.sines, sizeof k.sines);
        std::memcpy(k.cosines, j.cosines, sizeof k.cosines);
        std::memcpy(k.scores, j.scores, sizeof k.scores);
        std::memcpy(k.offsets, j.offsets, sizeof k.offsets);
        k.scored = j.scored;
    } else {
        k.sines[0] = int32_t(dy * FIXED_ONE / k.length);
        k.cosines[0] = int32_t(dx * FIXED_ONE / k.length);
        k.scores[0] = 100;
        k.offsets[0] = 0;
        k.scored = 1;
    }
    k.complete = true;
    const bool forward = 0 < k.end_y;
    // The frames' positions: where each chunk began, and the last one.
    int origins[CHUNK_COUNT + 1][2];
    int count = 0;
    for (int i = 0; i <= c; ++i) {
        origins[count][0] = state.chunks[i].start_x;
        origins[count++][1] = state.chunks[i].start_y;
    }
    origins[count][0] = x;
    origins[count++][1] = y;
    const PathStart start = make_path(c, forward, origins, count);
    save_trace(forward, start);
    StripShape shape = state.shape;
    shape.start_gap = state.start_gap;
    shape.end_gap = state.end_gap;
    // The path outlives the other buffers until rasterising is over.
    PathStep *path = state.path;
    const int steps = state.written;
    const ScanSettings *settings = state.settings;
    state.path = nullptr;
    free_buffers();
    const int code = finish_scan_image(path, steps, start, settings, forward, store, shape, result);
    imglib_free(path);
    return code;
}

// The line store is not touched, so closing it stays with the caller.
void chunks_discard(void)
{
    free_buffers();
}
