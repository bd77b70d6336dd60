// State of motion estimation: the frame-node and link pools, the three
// tracks, the position of the next frame to place and the speed statistics,
// with what works on them (resolving, committing, flushing).
#pragma once

#include <cstdint>

#include "imagelib.h"
#include "motion.h"
#include "motion_kernel.h"

constexpr int MOTION_NODES = 200; // one always stays free
constexpr int MOTION_LINKS = 300;
constexpr int MOTION_TRACKS = 3;

struct FrameNode {
    uint32_t *pixels; // owned; null once handed to the line builder
    uint32_t *match;  // owned: the frame cleaned of specks, what correlations see
    uint32_t timestamp;
    uint8_t refs; // links that name this node
    bool in_use;
    bool reversed; // word order reversed (a reference frame)
    FrameNode *next_free;
};

// One reference frame of a track, with its displacement from the previous one.
struct TrackLink {
    int16_t dx, dy;
    int16_t fx, fy; // and the part of a pixel beyond, in 1/256 (-128 to 128)
    FrameNode *node;
    TrackLink *next; // the previous (older) reference
};

struct Track {
    TrackLink *chain; // newest reference first
    bool active;
    bool committed;           // frames of it have been placed
    int32_t peak;             // the weakest accepted match since the track began
    int dx, dy;               // displacement of the last accepted frame from the newest reference
    int32_t vx, vy;           // pixels per 65536 microseconds, of the last step
    int32_t mean_vx, mean_vy; // and over the last steps
    int64_t step_us;          // the stamped time the last step took
    uint32_t last_timestamp;
};

struct MotionStats {
    int direction_changes;
    int max_speed;
    int64_t sum;
    int count;
    int previous;
};

struct MotionState {
    bool started = false;
    FrameNode nodes[MOTION_NODES];
    TrackLink links[MOTION_LINKS];
    FrameNode *free_nodes = nullptr;
    TrackLink *free_links = nullptr;
    int nodes_free = 0;
    int links_free = 0;

    Track tracks[MOTION_TRACKS];
    int active_count = 0;

    int x = 0, y = 0;   // position of the next frame to place
    int fx = 0, fy = 0; // and what the whole pixels leave over, in 1/256 (-128 to 127)
    uint32_t now = 0;   // timestamp of the frame in hand
    // After a lost track: the pen's last known velocity, and the time at
    // which the pen was where the position stands, while no track has placed
    // frames since.
    bool coasting = false;
    int32_t coast_vx = 0, coast_vy = 0;
    uint32_t coast_time = 0;
    // The frame placed last before the track was lost (its match copy, word
    // order reversed), where it was placed and when it was taken: a frame
    // that starts new tracks while coasting is looked for against it.
    bool recovery = false;
    int recovery_x = 0, recovery_y = 0, recovery_fx = 0, recovery_fy = 0;
    uint32_t recovery_time = 0;
    uint32_t recovery_frame[MOTION_MAX_WIDTH / 8 * MOTION_MAX_HEIGHT];
    FrameNode *current = nullptr;
    int frame_counter = 0;
    bool gap = false;
    MotionStats stats{};

    ScanSettings *settings = nullptr;
    const FrontSink *front = nullptr;
    int node_shortages = 0;
    int link_shortages = 0;

    // Half-resolution work frames: the reference (reversed) and the new frame.
    uint32_t half_reference[MOTION_MAX_WIDTH / 16 * MOTION_MAX_HEIGHT / 2];
    uint32_t half_frame[MOTION_MAX_WIDTH / 16 * MOTION_MAX_HEIGHT / 2];
};

MotionState &motion_state();

// Microseconds between two timestamps, at least 1.
inline int64_t elapsed_us(uint32_t now, uint32_t then)
{
    const int64_t dt = now > then ? int64_t{now} - then : int64_t{then} - now;
    return dt == 0 ? 1 : dt;
}

// Frees every frame the pools hold and makes them whole again; no track, no
// current frame.
void pools_reset();
// A node for a new frame, or null when only the last one is left.
FrameNode *node_take();
void node_release_current();
// Adds a link to the front of a track's chain; false when none is free.
bool link_push(Track &track, int dx, int dy, FrameNode *node, int fx = 0, int fy = 0);
// Releases every link of a track's chain (frames no longer named are
// destroyed) and clears the track.
void track_release(Track &track);
// The active track with the highest peak score, the lowest number first; null when none.
Track *best_active_track();
// Reverses a node's frame and its match copy once, for the line builder and
// as a reference.
void node_make_reference(FrameNode *node);

void stats_add(int speed);
// Chooses the best track, prunes the others and places its committed frames.
int tracks_resolve();
// Resolves and places what the best active track still holds, with the
// current frame; afterwards no track and no current frame remain.
int tracks_flush();
// Tracking starts again from the frame in hand, after a stretch in which no
// frame matched (the pen lifted, frames without ink): while a lost track's
// velocity is known, the position goes on with it to where the pen now is.
void coast_to_now();
// Moves the position by whole pixels and 1/256 parts, carrying the parts.
void step_by(int dx, int dy, int fx, int fy);
// Drops duplicates among the active tracks: equal displacements, the same
// newest and second reference, and the newest reached by the same step.
void tracks_prune();
