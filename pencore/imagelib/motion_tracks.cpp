#include "motion_tracks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imglib_alloc.h"

namespace {

MotionState state;

void node_destroy(FrameNode *node)
{
    imglib_free(node->pixels);
    imglib_free(node->match);
    node->pixels = nullptr;
    node->match = nullptr;
    node->in_use = false;
    node->refs = 0;
    node->next_free = state.free_nodes;
    state.free_nodes = node;
    ++state.nodes_free;
}

void link_release(TrackLink *link)
{
    FrameNode *node = link->node;
    if (node && --node->refs == 0 && node != state.current)
        node_destroy(node);
    link->node = nullptr;
    link->next = state.free_links;
    state.free_links = link;
    ++state.links_free;
}

void set_inactive(Track &track)
{
    if (track.active) {
        track.active = false;
        --state.active_count;
    }
}

// Hands a node's frame to the line builder at the current position.
int place(FrameNode *node)
{
    if (!node || !node->pixels)
        return SCAN_OK;
    node_make_reference(node);
    uint32_t *pixels = node->pixels;
    node->pixels = nullptr;
    return state.front->place(pixels, state.x, state.y);
}

// After the last placement of a track, the position moves on to where the
// frame in hand lies by the track's own account: (dx, dy) from the placed
// frame plus the way its velocity has gone since its last accepted frame, at
// most a frame along each axis. (Moving on by a whole frame, as if the frames
// no longer overlapped, misplaces the frames that follow by all the overlap:
// the print they share is painted twice.)
void move_on(const Track &track, int dx, int dy)
{
    const ScanSettings *s = state.settings;
    const int64_t dt = elapsed_us(state.now, track.last_timestamp);
    const int64_t x = dx + int64_t{track.vx} * dt / 65536, y = dy + int64_t{track.vy} * dt / 65536;
    state.x += int(std::clamp<int64_t>(x, -s->frame_width, s->frame_width));
    state.y += int(std::clamp<int64_t>(y, -s->frame_height, s->frame_height));
    state.coasting = true;
    state.coast_vx = track.vx;
    state.coast_vy = track.vy;
    state.coast_time = state.now;
}

// Keeps the frame just placed, last of a lost track, to look for the frames
// after the loss against.
void remember_placed(const FrameNode *node)
{
    const ScanSettings *s = state.settings;
    if (!node || !node->match || !node->reversed)
        return;
    std::memcpy(state.recovery_frame, node->match,
                sizeof(uint32_t) * static_cast<size_t>(s->frame_width / 8) * s->frame_height);
    state.recovery = true;
    state.recovery_x = state.x;
    state.recovery_y = state.y;
    state.recovery_fx = state.fx;
    state.recovery_fy = state.fy;
    state.recovery_time = node->timestamp;
}

} // namespace

// The position is the nearest whole pixel, what is left over is carried to
// the next step, so that the parts of a pixel of many steps add up.
void step_by(int dx, int dy, int fx, int fy)
{
    const auto carry = [](int &whole, int &part, int step, int step_part) {
        whole += step;
        part += step_part;
        while (part >= 128) {
            ++whole;
            part -= 256;
        }
        while (part < -128) {
            --whole;
            part += 256;
        }
    };
    carry(state.x, state.fx, dx, fx);
    carry(state.y, state.fy, dy, fy);
}

namespace {

// Places the committed frames of a track: every reference but the newest,
// walking from the oldest, each followed by a move to the next one.
int commit(Track &track)
{
    TrackLink *order[MOTION_LINKS];
    int n = 0;
    for (TrackLink *link = track.chain; link; link = link->next)
        order[n++] = link;
    int result = SCAN_OK;
    for (int k = n - 1; k >= 1; --k) {
        TrackLink *link = order[k], *next = order[k - 1];
        stats_add(next->dy);
        if (result == SCAN_OK)
            result = place(link->node);
        step_by(next->dx, next->dy, next->fx, next->fy);
        link_release(link);
    }
    if (n > 0) {
        order[0]->next = nullptr;
        if (n > 1) {
            track.committed = true;
            state.coasting = false;
            state.recovery = false;
        }
    }
    return result;
}

} // namespace

MotionState &motion_state()
{
    return state;
}

void pools_reset()
{
    state.free_nodes = nullptr;
    state.nodes_free = 0;
    for (int i = MOTION_NODES - 1; i >= 0; --i) {
        FrameNode &node = state.nodes[i];
        if (node.in_use) {
            imglib_free(node.pixels);
            imglib_free(node.match);
        }
        node = FrameNode{nullptr, nullptr, 0, 0, false, false, state.free_nodes};
        state.free_nodes = &node;
        ++state.nodes_free;
    }
    state.free_links = nullptr;
    state.links_free = 0;
    for (int i = MOTION_LINKS - 1; i >= 0; --i) {
        state.links[i] = TrackLink{0, 0, 0, 0, nullptr, state.free_links};
        state.free_links = &state.links[i];
        ++state.links_free;
    }
    for (Track &track : state.tracks)
        track = Track{};
    state.active_count = 0;
    state.current = nullptr;
    state.frame_counter = 0;
    state.coasting = false;
    state.recovery = false;
}

FrameNode *node_take()
{
    if (state.nodes_free <= 1)
        return nullptr;
    FrameNode *node = state.free_nodes;
    state.free_nodes = node->next_free;
    --state.nodes_free;
    *node = FrameNode{nullptr, nullptr, 0, 0, true, false, nullptr};
    return node;
}

void node_release_current()
{
    FrameNode *node = state.current;
    state.current = nullptr;
    if (node && node->refs == 0)
        node_destroy(node);
}

bool link_push(Track &track, int dx, int dy, FrameNode *node, int fx, int fy)
{
    TrackLink *link = state.free_links;
    if (!link)
        return false;
    state.free_links = link->next;
    --state.links_free;
    *link = TrackLink{static_cast<int16_t>(dx),
                      static_cast<int16_t>(dy),
                      static_cast<int16_t>(fx),
                      static_cast<int16_t>(fy),
                      node,
                      track.chain};
    ++node->refs;
    track.chain = link;
    return true;
}

void track_release(Track &track)
{
    TrackLink *link = track.chain;
    while (link) {
        TrackLink *next = link->next;
        link_release(link);
        link = next;
    }
    set_inactive(track);
    track = Track{};
}

Track *best_active_track()
{
    Track *best = nullptr;
    for (Track &track : state.tracks)
        if (track.active && (!best || track.peak > best->peak))
            best = &track;
    return best;
}

void node_make_reference(FrameNode *node)
{
    if (node->reversed)
        return;
    const ScanSettings *s = state.settings;
    // Frames taken in during the warm-up may have more rows than field 2 says
    // now; the rows beyond are never read.
    const size_t words = static_cast<size_t>(s->frame_width / 8) * s->frame_height;
    if (node->pixels)
        reverse_frame_words(node->pixels, words);
    if (node->match)
        reverse_frame_words(node->match, words);
    node->reversed = true;
}

void stats_add(int speed)
{
    MotionStats &st = state.stats;
    if (std::abs(speed) > std::abs(st.max_speed))
        st.max_speed = speed;
    ++st.count;
    st.sum += speed;
    if ((st.previous < 0 && speed > 0) || (st.previous > 0 && speed < 0))
        ++st.direction_changes;
    st.previous = speed;
}

int tracks_resolve()
{
    Track *chosen = best_active_track();
    if (!chosen) {
        for (Track &track : state.tracks)
            if (track.chain && (!chosen || track.peak > chosen->peak))
                chosen = &track;
    }
    if (!chosen)
        return SCAN_OK;
    for (Track &track : state.tracks)
        if (&track != chosen)
            track_release(track);
    int result = commit(*chosen);
    if (!chosen->active) {
        // A lost track: its last reference is placed when the track has been
        // committed, else dropped with it.
        if (chosen->committed) {
            if (result == SCAN_OK)
                result = place(chosen->chain->node);
            remember_placed(chosen->chain->node);
            move_on(*chosen, chosen->dx, chosen->dy);
        }
        track_release(*chosen);
    }
    return result;
}

void coast_to_now()
{
    if (!state.coasting)
        return;
    const ScanSettings *s = state.settings;
    const int64_t dt = elapsed_us(state.now, state.coast_time);
    state.x += int(std::clamp<int64_t>(int64_t{state.coast_vx} * dt / 65536, -s->frame_width, s->frame_width));
    state.y += int(std::clamp<int64_t>(int64_t{state.coast_vy} * dt / 65536, -s->frame_height, s->frame_height));
    state.coast_time = state.now;
}

int tracks_flush()
{
    int result = tracks_resolve();
    if (Track *best = best_active_track()) {
        if (best->committed && best->chain) {
            stats_add(best->dy);
            FrameNode *reference = best->chain->node;
            if (result == SCAN_OK)
                result = place(reference);
            remember_placed(reference);
            state.x += best->dx;
            state.y += best->dy;
            if (state.current && state.current != reference && result == SCAN_OK) {
                result = place(state.current);
                remember_placed(state.current);
            }
            move_on(*best, 0, 0);
        }
    }
    for (Track &track : state.tracks)
        track_release(track);
    node_release_current();
    return result;
}

void tracks_prune()
{
    if (state.active_count < 2)
        return;
    for (int i = 0; i < MOTION_TRACKS; ++i) {
        for (int j = i + 1; j < MOTION_TRACKS; ++j) {
            Track &a = state.tracks[i], &b = state.tracks[j];
            if (!a.active || !b.active || a.dx != b.dx || a.dy != b.dy || !a.chain || !b.chain)
                continue;
            const FrameNode *a_second = a.chain->next ? a.chain->next->node : nullptr;
            const FrameNode *b_second = b.chain->next ? b.chain->next->node : nullptr;
            // Tracks that also reached their newest reference by the same step
            // follow one hypothesis; tracks that re-anchored on the same frames
            // by different steps are rivals and both stay.
            if (a.chain->node != b.chain->node || a_second != b_second || a.chain->dx != b.chain->dx ||
                a.chain->dy != b.chain->dy)
                continue;
            // The weaker one goes; on a tie the lower-numbered one.
            track_release(b.peak < a.peak ? b : a);
        }
    }
}
