// Skew estimation by line following: over a sliding window of the last
// placements the ink of the strip is projected across the direction of
// motion; the band of the profile that continues the text line followed so
// far gives one point of the line per step. At the end the points that go on
// along the scan are joined into a curve, smoothed, and walked in unit steps:
// the path along which the rasteriser samples the line store, placed through
// the middles of the frames.
//
// Positions are the line builder's totals: x across the scan, y along it.
// Recorded x values are 16.16 fixed point, y values whole lines.
#pragma once

#include <cstdint>

#include "finish.h"
#include "imagelib.h"
#include "linestore.h"
#include "scanresult.h"

constexpr int FOLLOW_RING = 50;         // positions held before the window starts
constexpr int FOLLOW_POINTS = 1000;     // room for recorded points
constexpr int FOLLOW_POINT_LIMIT = 999; // points grow up to this; later ones replace the last
constexpr int FOLLOW_BANDS = 10;
constexpr int FOLLOW_BINS = 1200;
constexpr int FOLLOW_CENTRE = 600;  // the bin of the motion line
constexpr int FOLLOW_KEEP_MOVE = 9; // a band moving at most this far between steps is kept
constexpr int FOLLOW_TAPS = 164;

// shape: the strip as the builder lays it out; store: where the records named
// by the steps live. Returns a ScanCode.
int line_follow_start(const ScanSettings *settings, const StripShape &shape, const LineStore *store);
// One painted frame: its first record and the builder's total position.
// Returns 0, or 1 when the estimator holds no buffers.
int line_follow_step(long first_record, int x, int y);
// A frame gap before the first placement or after the last one.
void line_follow_gap(bool after_last);
// The end of the scan: the last record, the final position, and whether the
// store held no record before the last frame was written out (one frame).
// Produces the path and rasterises; the store is freed in every case.
int line_follow_finish(ScanResult *result, LineStore *store, long last_record, int x, int y, bool one_frame);
// Frees the estimator's buffers without finishing.
void line_follow_discard(void);

// Stretches of non-zero bins of a profile, at most FOLLOW_BANDS; a stretch
// still open at the last bin is not one. Ends are inclusive; the centre is
// (start + end) >> 1.
struct Bands {
    int count = 0;
    int start[FOLLOW_BANDS] = {};
    int end[FOLLOW_BANDS] = {};
    int centre[FOLLOW_BANDS] = {};
};
Bands find_bands(const int32_t *profile);

// The bands of the previous step, the one followed and the running offset
// that keeps the recorded line continuous when another band is taken up.
struct BandTrack {
    int chosen = 0;
    int offset = 0;
    Bands bands;
};

// Which entry of longer (s + 1 centres) is the one that shorter (s centres)
// lacks, or -1 when the lists do not match well enough (or s < 2).
int match_bands(const int *longer, const int *shorter, int s);
// Chooses the band of now that continues the line of track, given how many
// points were recorded before, and makes now the track's previous step.
// Returns the chosen index, or -1 (track unchanged) when now has no band.
int follow_band(BandTrack &track, const Bands &now, int points);

// The smoothing weights: a sampled Gaussian of 24 samples' deviation centred
// between taps 81 and 82.
extern const int32_t FOLLOW_WEIGHTS[FOLLOW_TAPS];
// Smooths n curve values (x / 16 of 16.16 positions) into out (16.16),
// continuing the curve beyond its ends by point reflection.
void smooth_curve(const int64_t *curve, int64_t *out, int n);
// Walks the polyline through (i, curve[i]) for i = 0..n-1 (curve in 16.16,
// one line a unit along, sign +1 or -1) in steps of unit length; returns the
// number of steps written (at most capacity).
int walk_curve(const int64_t *curve, int n, int sign, PathStep *path, int capacity);
// Keeps, in order, the points whose y goes on beyond every point kept before
// it in the sense sign (+1 or -1); returns how many are kept.
int advancing_points(int64_t *x, int *y, int count, int sign);

// What a test may look at.
struct FollowTrace {
    bool window_started = false;
    int window_length = 0;
    int points = 0;
    int64_t x[FOLLOW_POINTS] = {}; // as recorded, 16.16
    int y[FOLLOW_POINTS] = {};
    int first_vx = 0, first_vy = 0;
    bool start_gap = false, end_gap = false;
    bool forward = false;
    int path_steps = 0;
};
// Copies the estimator's state into trace at every finish while set; null stops.
void line_follow_set_trace(FollowTrace *trace);
