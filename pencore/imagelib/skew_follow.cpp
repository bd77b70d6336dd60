// Skew estimation by line following.
#include "skew_follow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imglib_alloc.h"
#include "skew_chunks.h"

// Symmetric weights for smooth_curve. They add up to 65440, close to 65536, so its two divisions
// by 256 turn the weighted sum into a mean; changing the table without keeping that sum would
// scale the whole curve.
const int32_t FOLLOW_WEIGHTS[FOLLOW_TAPS] = {
    3,    3,    4,    5,    5,    6,    7,    8,    10,   11,   12,   14,   16,   18,   20,   23,   26,   29,   32,
    36,   40,   45,   50,   55,   61,   68,   75,   82,   90,   99,   109,  119,  129,  141,  153,  166,  180,  195,
    210,  227,  244,  262,  281,  301,  321,  342,  365,  387,  411,  435,  460,  486,  512,  538,  565,  592,  619,
    647,  674,  702,  729,  756,  783,  809,  835,  860,  884,  908,  930,  951,  971,  990,  1007, 1023, 1038, 1050,
    1061, 1071, 1078, 1084, 1087, 1089, 1089, 1087, 1084, 1078, 1071, 1061, 1050, 1038, 1023, 1007, 990,  971,  951,
    930,  908,  884,  860,  835,  809,  783,  756,  729,  702,  674,  647,  619,  592,  565,  538,  512,  486,  460,
    435,  411,  387,  365,  342,  321,  301,  281,  262,  244,  227,  210,  195,  180,  166,  153,  141,  129,  119,
    109,  99,   90,   82,   75,   68,   61,   55,   50,   45,   40,   36,   32,   29,   26,   23,   20,   18,   16,
    14,   12,   11,   10,   8,    7,    6,    5,    5,    4,    3,    3,
};

namespace {

constexpr int64_t FIXED_ONE = 65536;
constexpr int SMOOTH_CENTRE = 81; // the tap that weighs the value itself

// Where the profile of a step starts and what it was taken along.
struct ProfileRecord {
    long start_record;
    int32_t bins[FOLLOW_BINS];
    int vx, vy; // the motion vector of the window
    int mx, my; // the window's centre
};

struct LineState {
    int64_t x[FOLLOW_POINTS]; // 16.16
    int y[FOLLOW_POINTS];
    int points;
    // The bands of the last window that had any, which of them is followed, and the offset
    // gathered from changes of band.
    BandTrack track;
    // Motion of the first window, used to extend the line back to where the strip starts.
    int first_vx, first_vy;
};

struct FollowState {
    const ScanSettings *settings = nullptr;
    StripShape shape{};
    const LineStore *store = nullptr;
    bool start_gap = false;
    bool end_gap = false;
    bool window_started = false;
    int64_t window_limit = 0; // squared distance from the origin
    long first_record = STORE_NO_RECORD;
    int ring_x[FOLLOW_RING] = {};
    int ring_y[FOLLOW_RING] = {};
    int write = 0;
    int length = 0;
    int window_steps = 0; // profiles taken
    // Frame positions some half a setting apart, to place the path by.
    int origins[FRAME_ORIGINS][2] = {};
    int origin_count = 0;
    ProfileRecord *profile = nullptr;
    LineState *line = nullptr;
};

// Filled by line_follow_start. Each line_follow_step records a position and, once the window is
// long enough, adds a point through window_point; line_follow_finish turns the points into a curve
// and the curve into path steps.
FollowState state;
FollowTrace *trace_target = nullptr;

void free_buffers()
{
    imglib_free(state.profile);
    imglib_free(state.line);
    state.profile = nullptr;
    state.line = nullptr;
}

// Takes the band whose centre is nearest the middle of the occupied range, the lower one on a tie.
// Bands 10-20, 40-50 and 90-100 have their middle at 55, so the one centred on 45 wins. There must
// be at least one band.
int middle_band(const Bands &b)
{
    const int mid = (b.end[b.count - 1] + b.start[0]) / 2;
    int best = 0;
    for (int i = 1; i < b.count; ++i)
        if (std::abs(b.centre[i] - mid) < std::abs(b.centre[best] - mid))
            best = i;
    return best;
}

// The window's profile across the motion, its bands, and the point of the
// followed line at the window's centre.
void window_point(int x, int y)
{
    ProfileRecord &pr = *state.profile;
    LineState &line = *state.line;
    int64_t vx = 0, vy = 0;
    if (state.window_steps == 0) {
        vx = x;
        vy = y;
        pr.mx = x / 2;
        pr.my = y / 2;
        pr.start_record = state.first_record;
        line.first_vx = x;
        line.first_vy = y;
    } else {
        const int ox = state.ring_x[state.write], oy = state.ring_y[state.write];
        vx = int64_t{x} - ox;
        vy = int64_t{y} - oy;
        pr.mx = int((int64_t{ox} + x) / 2);
        pr.my = int((int64_t{oy} + y) / 2);
        // One painted frame further: its two records.
        for (int i = 0; i < 2 && pr.start_record != STORE_NO_RECORD; ++i) {
            const long next = store_record(*state.store, pr.start_record).next;
            if (next == STORE_NO_RECORD)
                break;
            pr.start_record = next;
        }
    }
    ++state.window_steps;
    pr.vx = int(vx);
    pr.vy = int(vy);
    // A window that moved more across the scan than along it (the pen
    // turning, or pushed sideways) looks at the line from the side: its
    // profile smears the line, and where it moved only across (vy = 0) it
    // has no along position to put a point at. It records no point and
    // leaves the band followed as it was.
    if (std::llabs(vx) >= std::llabs(vy))
        return;
    const int64_t length = int64_t(std::sqrt(double(vx * vx + vy * vy)));
    // Looked across the line the same way whichever way the pen moves along
    // it, so that the bands keep their order when the sweep turns.
    const int64_t sense = vy < 0 ? -1 : 1;
    const int32_t c = int32_t(sense * vy * FIXED_ONE / length), d = int32_t(-sense * vx * FIXED_ONE / length);
    std::memset(pr.bins, 0, sizeof pr.bins);
    for (long at = pr.start_record; at != STORE_NO_RECORD;) {
        const RunRecord r = store_record(*state.store, at);
        project_record(r, c, d, pr.mx, pr.my, pr.bins);
        at = r.next;
    }
    const Bands bands = find_bands(pr.bins);
    const int chosen = follow_band(line.track, bands, line.points);
    if (chosen < 0)
        return; // blank window: the line goes on between its neighbours
    const int value = bands.centre[chosen] + line.track.offset - FOLLOW_CENTRE;
    // The band lies value bins from the motion line; at the centre's y that
    // is value / cos of the motion's angle across.
    const double across = value / std::cos(std::atan(double(vx) / double(vy)));
    const int slot = std::min(line.points, FOLLOW_POINT_LIMIT - 1);
    line.x[slot] = int64_t((across + pr.mx) * double(FIXED_ONE));
    line.y[slot] = pr.my;
    line.points = std::min(line.points + 1, FOLLOW_POINT_LIMIT);
}

// x of a point at line target, from (x, y) along (vx, vy); a motion nearly
// across the scan is held to a reach no strip has, so that the curve's sums
// stay in range.
int64_t extrapolate(int64_t x, int y, int vx, int vy, int target)
{
    constexpr int64_t REACH = int64_t{1} << 40;
    const int64_t to =
        vy != 0 ? x + int64_t{vx} * (int64_t{target} - y) * FIXED_ONE / vy : x + (int64_t{target} - y) * vx * FIXED_ONE;
    return std::clamp(to, -REACH, REACH);
}

// The curve over the n lines from start in the sense sign: x / 16 of the
// points, joined by straight lines; lines no segment reaches take the value of
// the nearest line that one does.
void join_points(const int64_t *px, const int *py, int count, int start, int sign, int64_t *curve, int n)
{
    constexpr int64_t UNSET = INT64_MIN;
    std::fill(curve, curve + n, UNSET);
    const int lo = sign > 0 ? start : start - (n - 1), hi = lo + n - 1;
    for (int i = 0; i + 1 < count; ++i) {
        const int64_t xa = px[i] / 16, xb = px[i + 1] / 16;
        const int ya = py[i], yb = py[i + 1];
        // Clipping to lo and hi keeps the writes inside the n entries when a point lies outside
        // the strip.
        const int from = std::max(std::min(ya, yb), lo), to = std::min(std::max(ya, yb), hi);
        for (int line = from; line <= to; ++line) {
            // Two points on one line would divide by zero, so the first one's x is used.
            const int64_t v = ya == yb ? xa : xa + (xb - xa) * (line - ya) / (yb - ya);
            curve[(line - start) * sign] = v;
        }
    }
    int64_t last = UNSET;
    // This pass fills entries after a known value; the pass below, running backwards, fills those
    // before the first.
    for (int i = 0; i < n; ++i)
        curve[i] = curve[i] == UNSET ? last : (last = curve[i]);
    last = UNSET;
    for (int i = n - 1; i >= 0; --i)
        curve[i] = curve[i] == UNSET ? last : (last = curve[i]);
    // No segment touched the range, so the line runs straight at x 0.
    if (n > 0 && curve[0] == UNSET)
        std::fill(curve, curve + n, 0);
}

// Must run while the line buffer exists; the arrays are copied whole, including slots beyond the
// point count.
void save_trace(bool forward, int steps)
{
    if (!trace_target || !state.line)
        return;
    FollowTrace &t = *trace_target;
    t.window_started = state.window_started;
    t.window_length = state.length;
    t.points = state.line->points;
    std::memcpy(t.x, state.line->x, sizeof t.x);
    std::memcpy(t.y, state.line->y, sizeof t.y);
    t.first_vx = state.line->first_vx;
    t.first_vy = state.line->first_vy;
    t.start_gap = state.start_gap;
    t.end_gap = state.end_gap;
    t.forward = forward;
    t.path_steps = steps;
}

// Keeps a frame position once the pen has come half a setting from the
// last one kept, leaving room for the last position of all.
void keep_origin(int x, int y)
{
    const int n = state.origin_count;
    if (n > 0) {
        const int64_t dx = int64_t{x} - state.origins[n - 1][0], dy = int64_t{y} - state.origins[n - 1][1];
        const int64_t half = state.settings->ul_resolution / 2;
        if (n == FRAME_ORIGINS - 1 || dx * dx + dy * dy <= half * half)
            return;
    }
    state.origins[n][0] = x;
    state.origins[n][1] = y;
    ++state.origin_count;
}

// Common exit for a failed finish: closes the store and frees the buffers, so each early return
// leaves nothing held.
int fail(LineStore *store, int code)
{
    store_close(*store);
    free_buffers();
    return code;
}

} // namespace

// A band is a run of non-zero bins, recorded when a zero bin closes it. Bins 100 to 104 give start
// 100, end 104 and centre 102. Bands beyond FOLLOW_BANDS are dropped.
Bands find_bands(const int32_t *profile)
{
    Bands b;
    int open = -1;
    for (int i = 0; i < FOLLOW_BINS; ++i) {
        if (profile[i] != 0) {
            if (open < 0)
                open = i;
            continue;
        }
        if (open >= 0 && b.count < FOLLOW_BANDS) {
            b.start[b.count] = open;
            b.end[b.count] = i - 1;
            b.centre[b.count] = (open + i - 1) >> 1;
            ++b.count;
        }
        open = -1;
    }
    return b;
}

// longer holds s + 1 centres and shorter s; returns the index in longer whose removal makes the
// rest fit, or -1. For 100, 140, 180 against 102, 182 leaving out index 1 gives a shift of -2 and
// no error, so 1 is returned.
int match_bands(const int *longer, const int *shorter, int s)
{
    // A single remaining band would fit exactly after any shift, so the match would say nothing.
    if (s < 2)
        return -1;
    int best = -1;
    int64_t best_score = 10000;
    for (int i = 0; i <= s; ++i) {
        const int shift = i == 0 ? longer[1] - shorter[0] : longer[0] - shorter[0];
        // The whole set may move by less than 10 bins between windows; more counts as a different
        // set.
        if (std::abs(shift) >= 10)
            continue;
        int64_t sum = 0;
        for (int j = 0; j <= s; ++j) {
            if (j == i)
                continue;
            const int64_t d = int64_t{longer[j]} - shift - shorter[j < i ? j : j - 1];
            sum += d * d;
        }
        const int64_t score = sum / s;
        if (score < best_score) {
            best_score = score;
            best = i;
        }
    }
    // The best fit must also be good: a mean squared error above 10 is no match.
    return best >= 0 && best_score <= 10 ? best : -1;
}

int follow_band(BandTrack &track, const Bands &now, int points)
{
    // A blank window leaves the track alone, so the next one is compared with the last bands seen.
    if (now.count == 0)
        return -1;
    const Bands &was = track.bands;
    const int n = now.count, q = was.count, p = track.chosen;
    int chosen = -1;
    // Until two points exist there is nothing settled to follow, so the middle band is taken and
    // the offset left unchanged.
    if (points < 2 || q == 0) {
        chosen = middle_band(now);
    } else {
        if (n == q) {
            // With an equal count the index is kept, provided the band's centre moved no more than
            // FOLLOW_KEEP_MOVE.
            if (std::abs(now.centre[p] - was.centre[p]) <= FOLLOW_KEEP_MOVE)
                chosen = p;
        } else if (n == q - 1) {
            // One band fewer: k is the one that went, and bands above it move down by one index.
            const int k = match_bands(was.centre, now.centre, n);
            if (k >= 0 && p != k) {
                chosen = p < k ? p : p - 1;
            } else if (k >= 0) {
                // The followed band went: take up a neighbour of the previous
                // step, the middle one when that is not the one that went.
                int j = (q - 1) / 2;
                // A match needs at least two bands now, hence three before, so the neighbour
                // exists.
                if (j == p)
                    j = p == 0 ? p + 1 : p - 1;
                // The distance between the two bands goes into the offset. Previous centres 100,
                // 140 and 180 with the last followed and gone: j is 1, the offset grows by 40, and
                // the band near 140 still stands for a line near 180.
                track.offset += was.centre[p] - was.centre[j];
                chosen = j < k ? j : j - 1;
            }
        } else if (n == q + 1) {
            // One band more: k is the new one, and a followed band at or above it moves up by one
            // index.
            const int k = match_bands(now.centre, was.centre, q);
            if (k >= 0)
                chosen = p >= k ? p + 1 : p;
        }
        // Nothing matched, or the count changed by more than one. The middle band takes over and
        // the offset holds the line where it was: from 300 to a band at 340 adds -40.
        if (chosen < 0) {
            chosen = middle_band(now);
            track.offset += was.centre[p] - now.centre[chosen];
        }
    }
    track.chosen = chosen;
    track.bands = now;
    return chosen;
}

void smooth_curve(const int64_t *curve, int64_t *out, int n)
{
    // Beyond either end the curve is mirrored through its end point, which continues its slope:
    // 10, 20, 30 gives 0 before the start. Clamping the mirrored index keeps short curves within
    // their array.
    auto at = [&](long j) -> int64_t {
        if (j < 0)
            return 2 * curve[0] - curve[std::min<long>(-j, n - 1)];
        if (j >= n)
            return 2 * curve[n - 1] - curve[std::max<long>(2 * long{n - 1} - j, 0)];
        return curve[j];
    };
    for (int i = 0; i < n; ++i) {
        int64_t sum = 0;
        // Dividing by 256 before multiplying keeps the products small; join_points stored x / 16,
        // which the factor of 16 below restores.
        for (int k = 0; k < FOLLOW_TAPS; ++k)
            sum += at(long{i} + k - SMOOTH_CENTRE) / 256 * FOLLOW_WEIGHTS[k] / 256;
        out[i] = sum * 16;
    }
}

int walk_curve(const int64_t *curve, int n, int sign, PathStep *path, int capacity)
{
    if (n < 2)
        return 0;
    struct Segment {
        double length, along, across; // length in pixels; unit direction
    };
    auto segment = [&](int k) {
        const double dx = double(curve[k + 1] - curve[k]) / double(FIXED_ONE);
        const double c = std::max(1.0, std::sqrt(1 + dx * dx));
        return Segment{c, sign / c, dx / c};
    };
    int steps = 0;
    int64_t along = 0, across = curve[0]; // the position reached, 16.16
    double into = 0;                      // how far into segment k
    int k = 0;
    Segment seg = segment(0);
    while (steps < capacity) {
        const double left = seg.length - into;
        if (left > 1) {
            const PathStep e{int32_t(seg.along * double(FIXED_ONE)), int32_t(seg.across * double(FIXED_ONE))};
            path[steps++] = e;
            along += e.along;
            across += e.across;
            into += 1;
            continue;
        }
        if (k + 1 >= n - 2)
            break;
        // To the next point exactly, and on along the following segment.
        const double over = 1 - left;
        seg = segment(++k);
        const int64_t to_along = int64_t{k} * sign * FIXED_ONE + int64_t(seg.along * over * double(FIXED_ONE));
        const int64_t to_across = curve[k] + int64_t(seg.across * over * double(FIXED_ONE));
        path[steps++] = {int32_t(to_along - along), int32_t(to_across - across)};
        along = to_along;
        across = to_across;
        into = over;
    }
    return steps;
}

int advancing_points(int64_t *x, int *y, int count, int sense)
{
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (kept > 0 && int64_t{y[i] - y[kept - 1]} * sense <= 0)
            continue;
        x[kept] = x[i];
        y[kept++] = y[i];
    }
    return kept;
}

void line_follow_set_trace(FollowTrace *trace)
{
    trace_target = trace;
}

int line_follow_start(const ScanSettings *settings, const StripShape &shape, const LineStore *store)
{
    free_buffers();
    state = FollowState{};
    state.profile = static_cast<ProfileRecord *>(imglib_alloc(sizeof(ProfileRecord)));
    state.line = static_cast<LineState *>(imglib_alloc(sizeof(LineState)));
    if (!state.profile || !state.line) {
        free_buffers();
        return SCAN_OUT_OF_MEMORY;
    }
    std::memset(state.profile, 0, sizeof(ProfileRecord));
    // The cleared memory would otherwise name record 0, which is a valid position.
    state.profile->start_record = STORE_NO_RECORD;
    ::new (state.line) LineState{};
    state.settings = settings;
    state.shape = shape;
    state.store = store;
    // Squared, and compared with the distance from the origin, not with the length of the path.
    state.window_limit = int64_t{settings->ul_resolution} * settings->ul_resolution;
    return SCAN_OK;
}

int line_follow_step(long first_record, int x, int y)
{
    if (!state.profile || !state.line)
        return SCAN_OUT_OF_MEMORY;
    keep_origin(x, y);
    state.ring_x[state.write] = x;
    state.ring_y[state.write] = y;
    ++state.write;
    if (state.window_started && state.write >= state.length)
        state.write = 0;
    if (state.first_record == STORE_NO_RECORD)
        state.first_record = first_record;
    if (!state.window_started) {
        const int stored = state.write;
        if (int64_t{x} * x + int64_t{y} * y > state.window_limit)
            state.length = stored - 1;
        else if (stored >= FOLLOW_RING)
            state.length = FOLLOW_RING - 1;
        else
            return SCAN_OK;
        state.window_started = true;
        state.write = 0;
    }
    window_point(x, y);
    return SCAN_OK;
}

void line_follow_gap(bool after_last)
{
    if (after_last)
        state.end_gap = true;
    else
        state.start_gap = true;
}

int line_follow_finish(ScanResult *result, LineStore *store, long last_record, int x, int y, bool one_frame)
{
    result->scan_direction = 1;
    if (!state.profile || !state.line)
        return fail(store, SCAN_OUT_OF_MEMORY);
    if (!state.window_started && (state.first_record != STORE_NO_RECORD || last_record != STORE_NO_RECORD)) {
        if (state.first_record == STORE_NO_RECORD)
            state.first_record = last_record;
        window_point(x, y);
    }
    if (one_frame) {
        save_trace(false, 0);
        return fail(store, SCAN_NO_FRAMES_RECEIVED);
    }
    LineState &line = *state.line;

    int lo = 0, hi = 0;
    bool any = false;
    for (long at = store->used ? 0 : STORE_NO_RECORD; at != STORE_NO_RECORD;) {
        const RunRecord r = store_record(*store, at);
        if (r.lines > 0 && r.pixels > 0) {
            lo = any ? std::min(lo, r.y) : r.y;
            hi = any ? std::max(hi, r.y + r.lines) : r.y + r.lines;
            any = true;
        }
        at = r.next;
    }
    const int n = hi - lo + 1;
    int64_t *curve = static_cast<int64_t *>(imglib_alloc(sizeof(int64_t) * size_t(n)));
    int64_t *smooth = static_cast<int64_t *>(imglib_alloc(sizeof(int64_t) * size_t(n)));
    PathStep *path = static_cast<PathStep *>(imglib_alloc(sizeof(PathStep) * 2 * size_t(n)));
    if (!curve || !smooth || !path) {
        imglib_free(curve);
        imglib_free(smooth);
        imglib_free(path);
        return fail(store, SCAN_OUT_OF_MEMORY);
    }

    const bool forward = store->used > 0 && store_record(*store, 0).y < y;
    const int sign = forward ? 1 : -1;
    const int start = forward ? lo : hi, end = forward ? hi : lo;
    // The curve is a function of the line along the scan: the points that
    // do not go on beyond the ones before them in the sweep's sense (where
    // the window turned with the pen, or stood) are left out.
    line.points = advancing_points(line.x, line.y, line.points, sign);
    save_trace(forward, 0);
    const ProfileRecord &pr = *state.profile;
    // The ends of the line: the first from the second point back along the
    // first motion, the last from the one before it on along the last motion.
    int count = line.points;
    if (count == 0) {
        line.x[0] = line.x[1] = 0;
        count = 1;
    }
    if (count == 1) {
        line.x[1] = extrapolate(line.x[0], line.y[0], pr.vx, pr.vy, end);
        line.x[0] = extrapolate(line.x[0], line.y[0], line.first_vx, line.first_vy, start);
        count = 2;
    } else {
        line.x[0] = extrapolate(line.x[1], line.y[1], line.first_vx, line.first_vy, start);
        line.y[0] = start;
        line.x[count - 1] = extrapolate(line.x[count - 2], line.y[count - 2], pr.vx, pr.vy, end);
    }
    line.y[0] = start;
    line.y[count - 1] = end;
    join_points(line.x, line.y, count, start, sign, curve, n);
    smooth_curve(curve, smooth, n);
    const int steps = walk_curve(smooth, n, sign, path, 2 * n);
    // The path has the followed line's shape, placed through the frames'
    // middles: the band followed first, the one nearest the middle of the
    // ink, may be print beside the line where the pen started off it.
    state.origins[state.origin_count][0] = x;
    state.origins[state.origin_count][1] = y;
    int64_t spread = 0;
    const PathStart path_start = centre_on_frames(path, steps, {int64_t{start} << 16, smooth[0]}, forward, state.shape,
                                                  state.origins, state.origin_count + 1, &spread);
    imglib_free(curve);
    imglib_free(smooth);
    if (trace_target)
        trace_target->path_steps = steps;

    StripShape shape = state.shape;
    shape.start_gap = state.start_gap;
    shape.end_gap = state.end_gap;
    const ScanSettings *settings = state.settings;
    free_buffers();
    const int code = finish_scan_image(path, steps, path_start, settings, forward, store, shape, result);
    imglib_free(path);
    return code;
}

// Leaves the store alone; closing it stays with the caller.
void line_follow_discard(void)
{
    free_buffers();
}
