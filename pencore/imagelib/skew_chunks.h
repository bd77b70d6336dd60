// Skew estimation by chunks: the strip is cut into chunks of half the
// ul_resolution setting along the pen's path; for each chunk the writing angle
// whose darkness profile across the line has the sharpest edges is chosen
// among 21 candidates whole degrees around the chunk's motion. At the end of
// the scan neighbouring chunks settle each other's angles, and the angles
// become a path of unit steps with smooth transitions that runs once along
// the strip, through the middle of the frames; the rasteriser samples it.
//
// Positions are the line builder's totals: x across the scan, y along it.
#pragma once

#include <cstdint>

#include "finish.h"
#include "imagelib.h"
#include "linestore.h"
#include "scanresult.h"

constexpr int CHUNK_COUNT = 50;
constexpr int CHUNK_LIMIT = 49; // completed chunks before the line is too long
constexpr int CHUNK_CANDIDATES = 21;
constexpr int PATH_CAPACITY = 7000;
constexpr int PROFILE_BINS = 1200;
constexpr int PROFILE_CENTRE = 600;

// direction: the scan direction reported in the result (0 when undecided);
// shape: the strip as the builder lays it out; margin: the blend margin that
// the first frame's height fixes; store: where the records named by the steps
// live. Returns a ScanCode.
int chunks_start(const ScanSettings *settings, int direction, const StripShape &shape, int margin,
                 const LineStore *store);
// One painted frame: its first record and the builder's total position.
// Returns 0, 1 (not started) or SCAN_TOO_LONG_LINE.
int chunks_step(long first_record, int x, int y);
// A frame gap before the first placement or after the last one.
void chunks_gap(bool after_last);
// The end of the scan: the last record, the final position, and whether the
// store held no record before the last frame was written out (one frame).
// Produces the path and rasterises; the store is freed in every case.
int chunks_finish(ScanResult *result, LineStore *store, long last_record, int x, int y, bool one_frame);
// Frees the estimator's buffers without finishing.
void chunks_discard(void);

// What a test may look at.
struct ChunkRecord {
    int start_x, start_y;
    long first_record;
    int end_x, end_y;
    long end_record;
    int length;
    int32_t best_sin, best_cos;
    int best_offset;   // whole degrees of the best angle from the chunk's motion
    int low_y, high_y; // the smallest and largest along position the chunk passed
    int mid_x, mid_y;
    int scored;
    int32_t sines[CHUNK_CANDIDATES], cosines[CHUNK_CANDIDATES], scores[CHUNK_CANDIDATES];
    int offsets[CHUNK_CANDIDATES]; // whole degrees of each candidate from the motion
    bool complete;
};

struct ChunkTrace {
    int chunks = 0; // chunk index when the path was made
    int path_entries = 0;
    bool start_gap = false, end_gap = false;
    bool forward = false;
    PathStart start{}; // centre of the first column
    ChunkRecord records[CHUNK_COUNT];
    PathStep path[PATH_CAPACITY];
};
// Copies the estimator's state into trace at every finish while set; null stops.
void chunks_set_trace(ChunkTrace *trace);

// The 21 candidate angles in degrees around a0 in candidate order (index 0 =
// a0, then alternating outward), stepping over 45, 135, -135 and -45.
void chunk_candidate_angles(int a0, int out[CHUNK_CANDIDATES]);
// sine and cosine of whole degrees in 16.16, truncated toward zero (the
// candidates' are those of the motion's angle turned by whole degrees).
int32_t chunk_sin(int degrees);
int32_t chunk_cos(int degrees);
// Adds a record's darkness (15 - whiteness of every pixel below 15) to the
// profile bins of its projection onto (c, d) around (mx, my); index 600 is the
// mid point. A record reaching 600 bins or more from it is skipped whole.
void project_record(const RunRecord &record, int32_t c, int32_t d, int mx, int my, int32_t *profile);
