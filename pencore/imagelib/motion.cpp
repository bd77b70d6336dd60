// Motion estimation: finds where each frame lies against earlier ones by
// correlating binary frames, follows up to three competing tracks while the
// match is ambiguous, and hands the reference frames with their positions to
// the line builder.
#include "motion.h"

#include <algorithm>
#include <cstdlib>

#include "front.h"
#include "imglib_alloc.h"
#include "motion_kernel.h"
#include "motion_tracks.h"

namespace {

const FrontSink line_builder = {front_start, front_place, front_gap, front_finish, front_discard};
const FrontSink *front_sink = &line_builder;

constexpr int64_t FIXED_ONE = 65536;
constexpr int DEFAULT_PEAK_THRESHOLD = 30000;
constexpr int64_t LOSS_TIME_US = 25000;
constexpr int FIRST_SEARCH_ANCHOR_SQ = 300;
constexpr int REFINE_ANCHOR_SQ = 150;
// Scores this close to the best one count as a tie at a first search.
constexpr int FIRST_SEARCH_TIE_PERCENT = 95;
// Relocation after a loss: the window around the predicted step (across, and
// along beyond half the step), and how far along another place must lie and
// how good it may at most be, against the best one, for the match to count.
constexpr int RELOCATE_ACROSS = 16;
constexpr int RELOCATE_MARGIN = 20;
constexpr int RELOCATE_APART = 6;
constexpr int RELOCATE_RIVAL_PERCENT = 90;

// Score surface of the first search: at most 80 x 48 displacements.
int32_t surface[16 * (MOTION_MAX_WIDTH / 64) * 48];

struct Prediction {
    int64_t x, y;
    int64_t dt;
};

Prediction predict(const Track &track, uint32_t timestamp)
{
    const int64_t dt = elapsed_us(timestamp, track.last_timestamp);
    return {track.dx + track.vx * dt / FIXED_ONE, track.dy + track.vy * dt / FIXED_ONE, dt};
}

// Frames not taken exactly on the frame clock their stamps keep (the host
// stamps them on arrival, transfers come in batches): the step since the
// last frame may be almost none or almost twice what the speed predicts, and
// the speed of that one step carries its error twice into the next
// prediction. So the window also holds the prediction by the mean speed of
// the last steps, with room for nine tenths of one step around it: the
// error is of two capture times, however many frames lie between.
struct Reach {
    int64_t low, high;
};
Reach capture_reach(const Track &track, int64_t at, int64_t dt, bool across)
{
    const int64_t v = across ? track.mean_vx : track.mean_vy;
    const int64_t step = std::min(dt, std::max<int64_t>(track.step_us, 1));
    const int64_t centre = at + v * dt / FIXED_ONE, room = 9 * std::abs(v * step / FIXED_ONE) / 10 + 4;
    return {centre - room, centre + room};
}

int64_t clamp_length(int64_t v)
{
    // With both components within 2^24, the sum of their squares fits easily in 64 bits.
    return std::clamp<int64_t>(v, -(int64_t{1} << 24), int64_t{1} << 24);
}

// Overlap-dependent acceptance: at full overlap A = S the threshold is
// `full`, at an eighth of the frame it is `eighth`.
int64_t threshold(int64_t eighth, int64_t full, int width, int height, int dx, int dy)
{
    const int64_t s = int64_t{width} * height;
    // For a 64 x 64 frame shifted by 32 columns, a is 2048 of 4096. With 30000 and 20000 the
    // result is 30000 - 10000 * 1536 / 3584 = 25715. Below an eighth of overlap it rises above
    // `eighth`, so small overlaps need a better match.
    const int64_t a = int64_t{width - std::abs(dx)} * (height - std::abs(dy));
    const int64_t span = s - s / 8;
    if (span == 0)
        return eighth;
    return eighth - (eighth - full) * (a - s / 8) / span;
}

// Called only while the frame belongs to no node yet, so it has to be freed here directly.
int fail_and_reset(uint32_t *frame, int code)
{
    imglib_free(frame);
    pools_reset();
    return code;
}

// All three tracks begin at this frame, which also becomes the half-resolution
// reference of the next first search.
void start_tracks(FrameNode *node, uint32_t timestamp)
{
    MotionState &m = motion_state();
    for (Track &track : m.tracks)
        track_release(track);
    for (Track &track : m.tracks) {
        link_push(track, 0, 0, node);
        track.last_timestamp = timestamp;
    }
    const ScanSettings *s = m.settings;
    const int half_words = s->frame_width / 16;
    downsample_half(node->match, s->frame_width, s->frame_height, m.half_reference);
    reverse_frame_words(m.half_reference, static_cast<size_t>(half_words) * (s->frame_height / 2));
    node_make_reference(node);
}

// A frame that becomes a reference of a track, at its displacement from the
// track's newest one.
struct Anchor {
    bool on = false;
    int dx = 0, dy = 0;
    SubPixel part;
};

// Makes the node a reference of each track marked in `anchors`; the frame is
// reversed once.
void add_references(FrameNode *node, const Anchor *anchors)
{
    MotionState &m = motion_state();
    for (int i = 0; i < MOTION_TRACKS; ++i) {
        const Anchor &a = anchors[i];
        if (!a.on)
            continue;
        node_make_reference(node);
        link_push(m.tracks[i], a.dx, a.dy, node, a.part.x, a.part.y);
    }
}

// The first search, over the whole half-resolution surface against the frame
// the tracks began at. Returns the number of tracks it accepted.
int first_search(FrameNode *node, uint32_t timestamp)
{
    MotionState &m = motion_state();
    ScanSettings *s = m.settings;
    const int width = s->frame_width, height = s->frame_height;
    const int half_width = width / 16 * 8, half_rows = height / 2;
    downsample_half(node->match, width, height, m.half_frame);
    correlate_set_geometry(half_width, half_width / 8, half_rows);

    const int dx0 = -8 * (width / 64), dx1 = 8 * (width / 64) - 1;
    const int dy0 = height >= 50 ? -24 : 1 - height / 2;
    const int dy1 = height >= 48 ? 23 : height / 2 - 1;
    if (dx0 > dx1 || dy0 > dy1)
        return 0;
    const int nx = dx1 - dx0 + 1;
    correlate_frames(m.half_reference, m.half_frame, dx0, dx1, dy0, dy1, surface);

    if (s->peak_threshold == 0)
        s->peak_threshold = DEFAULT_PEAK_THRESHOLD;
    // An enforced direction keeps the rows of one sign of dy, swapped for a
    // mirrored sensor.
    bool keep_negative = true, keep_positive = true;
    if (s->enforce_direction_2)
        keep_positive = false;
    if (s->enforce_direction_1)
        keep_negative = false;
    if (s->mirrored_sensor)
        std::swap(keep_negative, keep_positive);

    const auto eligible = [&](int dx, int dy) {
        return !((dy < 0 && !keep_negative) || (dy >= 0 && !keep_positive)) &&
               (std::abs(dx) < std::abs(dy) || std::abs(dx) < 2);
    };
    Anchor anchors[MOTION_TRACKS];
    int accepted = 0;
    for (int i = 0; i < MOTION_TRACKS; ++i) {
        Track &track = m.tracks[i];
        int32_t best = 0;
        int best_dx = 0, best_dy = 0;
        for (int dy = dy0; dy <= dy1; ++dy) {
            const int32_t *row = surface + static_cast<size_t>(dy - dy0) * nx;
            for (int dx = dx0; dx <= dx1; ++dx) {
                if (!eligible(dx, dy))
                    continue;
                // Of equal peaks the one with less motion across wins: on bars
                // every step across matches alike.
                if (row[dx - dx0] > best || (row[dx - dx0] == best && best > 0 && std::abs(dx) < std::abs(best_dx))) {
                    best = row[dx - dx0];
                    best_dx = dx;
                    best_dy = dy;
                }
            }
        }
        // Tracking starts again after a loss, the pen's speed known: over
        // print that repeats (a run of zeros) several steps match about
        // equally well, and the one the speed points to is taken, the others
        // are left to no track.
        if (i == 0 && best > 0 && m.coasting) {
            const int64_t dt = elapsed_us(timestamp, track.last_timestamp);
            const int64_t px = int64_t{m.coast_vx} * dt / FIXED_ONE / 2, py = int64_t{m.coast_vy} * dt / FIXED_ONE / 2;
            int64_t nearest = -1;
            for (int dy = dy0; dy <= dy1; ++dy) {
                int32_t *row = surface + static_cast<size_t>(dy - dy0) * nx;
                for (int dx = dx0; dx <= dx1; ++dx) {
                    if (!eligible(dx, dy) || int64_t{row[dx - dx0]} * 100 < int64_t{best} * FIRST_SEARCH_TIE_PERCENT)
                        continue;
                    const int64_t d = (dx - px) * (dx - px) + (dy - py) * (dy - py);
                    if (nearest < 0 || d < nearest) {
                        nearest = d;
                        best_dx = dx;
                        best_dy = dy;
                    }
                }
            }
            best = surface[static_cast<size_t>(best_dy - dy0) * nx + (best_dx - dx0)];
            for (int dy = dy0; dy <= dy1; ++dy)
                for (int dx = dx0; dx <= dx1; ++dx) {
                    int32_t &cell = surface[static_cast<size_t>(dy - dy0) * nx + (dx - dx0)];
                    if ((dx != best_dx || dy != best_dy) &&
                        int64_t{cell} * 100 >= int64_t{best} * FIRST_SEARCH_TIE_PERCENT)
                        cell = 0;
                }
        }
        if (best > 0) {
            for (int y = std::max(dy0, best_dy - 1); y <= std::min(dy1, best_dy + 1); ++y)
                for (int x = std::max(dx0, best_dx - 1); x <= std::min(dx1, best_dx + 1); ++x)
                    surface[static_cast<size_t>(y - dy0) * nx + (x - dx0)] = 0;
        }
        const int fdx = 2 * best_dx, fdy = 2 * best_dy;
        if (best == 0 || !track.chain || best < threshold(s->peak_threshold, 20000, width, height, fdx, fdy)) {
            track.peak = 0;
            continue;
        }
        const int64_t dt = elapsed_us(timestamp, track.last_timestamp);
        track.vx = track.mean_vx = static_cast<int32_t>(fdx * FIXED_ONE / dt);
        track.vy = track.mean_vy = static_cast<int32_t>(fdy * FIXED_ONE / dt);
        track.step_us = dt;
        track.peak = best;
        if (fdx * fdx + fdy * fdy > FIRST_SEARCH_ANCHOR_SQ) {
            anchors[i] = {true, fdx, fdy, {}};
            track.dx = track.dy = 0;
        } else {
            track.dx = fdx;
            track.dy = fdy;
        }
        track.last_timestamp = timestamp;
        track.active = true;
        ++m.active_count;
        ++accepted;
    }
    add_references(node, anchors);
    return accepted;
}

// Refinement at full resolution around each active track's predicted
// displacement from its newest reference.
void refine(FrameNode *node, uint32_t timestamp)
{
    MotionState &m = motion_state();
    const ScanSettings *s = m.settings;
    const int width = s->frame_width, height = s->frame_height;
    correlate_set_geometry(width, width / 8, height);

    Anchor anchors[MOTION_TRACKS];
    for (int i = 0; i < MOTION_TRACKS; ++i) {
        Track &track = m.tracks[i];
        if (!track.active)
            continue;
        const Prediction p = predict(track, timestamp);
        const auto half_width = [](int64_t v, int last) {
            const int64_t a = std::abs(v);
            return a < 5 ? 6 : a < 10 ? 8 : a < 20 ? 12 : last;
        };
        const int64_t hx = half_width(p.x, 16), hy = half_width(p.y, 20);
        const Reach rx = capture_reach(track, track.dx, p.dt, true), ry = capture_reach(track, track.dy, p.dt, false);
        const int64_t x0 = std::max<int64_t>(std::min(p.x - hx, rx.low), -width / 2);
        const int64_t x1 = std::min<int64_t>(std::max(p.x + hx, rx.high), width / 2);
        const int64_t y0 = std::max<int64_t>(std::min(p.y - hy, ry.low), -3 * height / 4);
        const int64_t y1 = std::min<int64_t>(std::max(p.y + hy, ry.high), 3 * height / 4);

        CorrelationPeak peak;
        const FrameNode *reference = track.chain ? track.chain->node : nullptr;
        if (x0 <= x1 && y0 <= y1 && reference && reference->match)
            peak = correlate_best(reference->match, node->match, static_cast<int>(x0), static_cast<int>(x1),
                                  static_cast<int>(y0), static_cast<int>(y1));
        // The best match on the window's edge along the line is the flank of
        // a better one beyond (a frame taken far off the clock): the window
        // moves on around it, and a match still on the edge counts for none.
        for (int64_t low = y0, high = y1, moves = 0; peak.found;) {
            const bool on_edge =
                (peak.dy == low && low > -3 * height / 4) || (peak.dy == high && high < 3 * height / 4);
            if (!on_edge)
                break;
            if (moves++ == 2) {
                peak = {};
                break;
            }
            low = std::max<int64_t>(peak.dy - (y1 - y0) / 2, -3 * height / 4);
            high = std::min<int64_t>(peak.dy + (y1 - y0) / 2, 3 * height / 4);
            peak = correlate_best(reference->match, node->match, static_cast<int>(x0), static_cast<int>(x1),
                                  static_cast<int>(low), static_cast<int>(high));
        }
        if (!peak.found || peak.score < threshold(28000, 20000, width, height, peak.dx, peak.dy)) {
            if (p.dt > LOSS_TIME_US || std::abs(p.x) > width / 4 || std::abs(p.y) > height / 4) {
                track.active = false;
                --m.active_count;
            }
            continue;
        }
        track.vx = static_cast<int32_t>((peak.dx - track.dx) * FIXED_ONE / p.dt);
        track.vy = static_cast<int32_t>((peak.dy - track.dy) * FIXED_ONE / p.dt);
        track.mean_vx = static_cast<int32_t>((int64_t{track.mean_vx} + track.vx) / 2);
        track.mean_vy = static_cast<int32_t>((int64_t{track.mean_vy} + track.vy) / 2);
        track.step_us = p.dt;
        track.dx = peak.dx;
        track.dy = peak.dy;
        if (peak.dx * peak.dx + peak.dy * peak.dy > REFINE_ANCHOR_SQ) {
            // The steps between references add up along the line: a whole
            // pixel each would round the same part of a pixel away at every
            // step of a steady sideways drift, and bend the line.
            anchors[i] = {true, peak.dx, peak.dy, correlate_subpixel(reference->match, node->match, peak)};
            track.peak = std::min(track.peak, peak.score);
            track.dx = track.dy = 0;
        }
        track.last_timestamp = timestamp;
    }
    add_references(node, anchors);
}

// Score surface of a relocation: at most 33 x 361 displacements.
int32_t relocation_surface[33 * (3 * MOTION_MAX_HEIGHT / 2 + 1)];

// A frame that starts new tracks after a track was lost is looked for
// against the frame placed last. The match counts only when it is the one
// place along the line where the frames agree (print that repeats, a run of
// zeros, matches as well a glyph further on, and the pen may have turned
// meanwhile, so the prediction cannot choose) and lies around where the
// pen's last speed puts the frame, with room for it having sped up or slowed
// down. Then it puts the frame where the speed could only guess.
void relocate(const FrameNode *node)
{
    MotionState &m = motion_state();
    const ScanSettings *s = m.settings;
    if (!m.recovery || !node->match)
        return;
    const int width = s->frame_width, height = s->frame_height;
    // Beyond where the frames can still overlap every match is a false one.
    const int64_t dt = elapsed_us(m.now, m.recovery_time);
    const int64_t reach_x = std::abs(int64_t{m.coast_vx} * dt / FIXED_ONE);
    const int64_t reach_y = std::abs(int64_t{m.coast_vy} * dt / FIXED_ONE);
    if (reach_x > width / 2 || reach_y > 3 * height / 4 - RELOCATE_MARGIN)
        return;
    const int px = m.x - m.recovery_x, py = m.y - m.recovery_y;
    const int x0 = std::max(px - RELOCATE_ACROSS, -width / 2), x1 = std::min(px + RELOCATE_ACROSS, width / 2);
    const int y0 = -3 * height / 4, y1 = 3 * height / 4;
    if (x0 > x1)
        return;
    correlate_set_geometry(width, width / 8, height);
    correlate_frames(m.recovery_frame, node->match, x0, x1, y0, y1, relocation_surface);
    const int nx = x1 - x0 + 1;
    const auto row_best = [&](int y, int *at) {
        int32_t best = 0;
        for (int x = x0; x <= x1; ++x)
            if (relocation_surface[size_t(y - y0) * nx + (x - x0)] > best) {
                best = relocation_surface[size_t(y - y0) * nx + (x - x0)];
                *at = x;
            }
        return best;
    };
    int32_t best = 0;
    int bx = 0, by = 0;
    for (int y = y0; y <= y1; ++y) {
        int x = 0;
        if (const int32_t score = row_best(y, &x); score > best) {
            best = score;
            bx = x;
            by = y;
        }
    }
    if (best == 0 || best < threshold(28000, 20000, width, height, bx, by))
        return;
    if (std::abs(by - py) > RELOCATE_MARGIN + std::abs(py) / 2)
        return;
    int32_t rival = 0;
    for (int y = y0; y <= y1; ++y) {
        int x = 0;
        if (std::abs(y - by) > RELOCATE_APART)
            rival = std::max(rival, row_best(y, &x));
    }
    if (int64_t{rival} * 100 >= int64_t{best} * RELOCATE_RIVAL_PERCENT)
        return;
    const SubPixel part = correlate_subpixel(m.recovery_frame, node->match, {true, best, bx, by});
    m.x = m.recovery_x;
    m.y = m.recovery_y;
    m.fx = m.recovery_fx;
    m.fy = m.recovery_fy;
    step_by(bx, by, part.x, part.y);
}

// Tracking starts again from the frame in hand after a loss or a stretch of
// frames that matched nothing.
void restart_tracks(FrameNode *node, uint32_t timestamp)
{
    coast_to_now();
    relocate(node);
    start_tracks(node, timestamp);
}

bool valid_geometry(const ScanSettings *s)
{
    return s->frame_width > 0 && s->frame_width % 8 == 0 && s->frame_width <= MOTION_MAX_WIDTH &&
           s->frame_height >= 0 && s->frame_height <= MOTION_MAX_HEIGHT;
}

} // namespace

void motion_set_front_sink(const FrontSink *sink)
{
    // Takes effect at the next motion_start, which copies the pointer. A scan in progress keeps
    // the sink it began with.
    front_sink = sink ? sink : &line_builder;
}

MotionPoolUsage motion_pool_usage(void)
{
    const MotionState &m = motion_state();
    // No free list and a zero count are read as pools not set up yet, which would otherwise show
    // as fully used. motion_track takes a node only while more than one is free, so its own taking
    // does not lead to this state.
    if (!m.free_nodes && m.nodes_free == 0)
        return {0, 0, m.node_shortages, m.link_shortages};
    return {MOTION_NODES - m.nodes_free, MOTION_LINKS - m.links_free, m.node_shortages, m.link_shortages};
}

int motion_start(ScanSettings *settings)
{
    MotionState &m = motion_state();
    pools_reset();
    m.settings = settings;
    m.front = front_sink;
    m.x = m.y = 0;
    m.fx = m.fy = 0;
    m.gap = false;
    m.stats = MotionStats{};
    m.node_shortages = m.link_shortages = 0;
    m.started = true;
    return m.front->start(settings);
}

int motion_track(uint32_t *frame, uint32_t timestamp)
{
    MotionState &m = motion_state();
    if (!m.started) {
        imglib_free(frame);
        return SCAN_NOT_READY;
    }
    const ScanSettings *s = m.settings;
    m.now = timestamp;
    if (!frame || !valid_geometry(s))
        return fail_and_reset(frame, SCAN_INTERNAL_ERROR);
    uint32_t *match = static_cast<uint32_t *>(
        imglib_alloc(sizeof(uint32_t) * static_cast<size_t>(s->frame_width / 8) * s->frame_height));
    if (!match)
        return fail_and_reset(frame, SCAN_OUT_OF_MEMORY);
    clean_specks(frame, s->frame_width, s->frame_height, match);

    int result = SCAN_OK;
    const auto keep = [&result](int code) {
        if (result == SCAN_OK)
            result = code;
    };
    int flushed = SCAN_OK;
    if (m.gap) {
        const Track *best = best_active_track();
        const int reach = 3 * std::min(s->frame_width, s->frame_height) / 4;
        bool far = true;
        if (best && best->peak > 0) {
            const Prediction p = predict(*best, timestamp);
            const int64_t px = clamp_length(p.x), py = clamp_length(p.y);
            far = px * px + py * py >= int64_t{reach} * reach;
        }
        if (far) {
            flushed = tracks_flush();
            m.frame_counter = 0;
        }
        m.gap = false;
    }

    node_release_current();
    const auto pools_short = [&m] { return m.nodes_free <= 1 || m.links_free < MOTION_TRACKS; };
    if (pools_short()) {
        m.node_shortages += m.nodes_free <= 1;
        m.link_shortages += m.links_free < MOTION_TRACKS;
        keep(tracks_resolve());
        if (pools_short()) {
            imglib_free(match);
            return fail_and_reset(frame, SCAN_OUT_OF_MEMORY);
        }
    }
    FrameNode *node = node_take();
    node->pixels = frame;
    node->match = match;
    node->timestamp = timestamp;
    m.current = node;

    if (m.frame_counter == 0 || flushed != SCAN_OK) {
        restart_tracks(node, timestamp);
        ++m.frame_counter;
        return flushed != SCAN_OK ? flushed : result;
    }

    if (m.active_count > 0) {
        refine(node, timestamp);
        tracks_prune();
        if (m.active_count < 2) {
            keep(tracks_resolve());
            if (m.active_count == 0)
                restart_tracks(node, timestamp);
        }
    } else if (first_search(node, timestamp) == 0) {
        keep(tracks_resolve());
        restart_tracks(node, timestamp);
    }
    return result;
}

void motion_gap(void)
{
    MotionState &m = motion_state();
    // The front hears of the gap at once, while the flag leaves it to the next motion_track to
    // decide whether the tracks survive it.
    m.gap = true;
    if (m.started)
        m.front->gap();
}

int motion_finish(ScanResult *result)
{
    MotionState &m = motion_state();
    if (!m.started)
        return SCAN_NOT_READY;
    const MotionStats &st = m.stats;
    result->nr_direction_changes = st.direction_changes;
    result->max_speed = st.max_speed;
    result->max_acc = 0;
    result->average_speed = st.count ? static_cast<int>(st.sum / st.count) : 0;
    result->nr_frames = st.count;

    int code = tracks_flush();
    // A gap that no frame followed is still pending, so the front is told again after the flush
    // and before it finishes.
    if (m.gap) {
        m.front->gap();
        m.gap = false;
    }
    // The front gets either finish or discard, depending on the flush. In both cases the pools are
    // reset and further frames are refused until motion_start.
    if (code == SCAN_OK)
        code = m.front->finish(result);
    else
        m.front->discard();
    pools_reset();
    m.started = false;
    return code;
}
