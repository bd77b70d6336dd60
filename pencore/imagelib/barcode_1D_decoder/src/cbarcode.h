// Inside the barcode decoder: the records that pass between its threads and
// the measuring and matching steps of the process thread.
#pragma once

#include "barcode.h"
#include "procmsg.h"

#include <cstdint>

enum : uint32_t {
    MSG_STOP = 0x1001,
    MSG_IMAGE_FINISHED = 0x1002,
    MSG_IMAGE = 0x1003,
    MSG_IMAGE_START = 0x1004,
    MSG_PROCESS_ENDED = 0x1005,
};

struct msg_image_start : proc_msg {
    int32_t width;
    int32_t height;
};

struct msg_image : proc_msg {
    barcode_frame *frame; // the process thread frees it
};

// MSG_IMAGE_FINISHED from the library (edges null) and to the receiver, and
// MSG_PROCESS_ENDED.
struct msg_result : proc_msg {
    barcode_edges *edges;
    int32_t status;
    intptr_t context;
};

inline const uint8_t *barcode_frame_data(const barcode_frame *frame)
{
    return reinterpret_cast<const uint8_t *>(frame) + sizeof(barcode_frame);
}

// Limits of one scan.
constexpr int BARCODE_MAX_FRAMES = 10000;
constexpr int BARCODE_MAX_CANDIDATES = 8;
constexpr int BARCODE_MAX_EDGES_PER_KIND = 100;
constexpr int BARCODE_MAX_SPAN = 600;
constexpr uint32_t BARCODE_RULED_OUT = 0xFFFFFFFF;
constexpr uint32_t BARCODE_COST_REJECT = 0x1800000;

// Histogram blocks: 220 ints, bins -100 .. 99 used, bin 0 at index 110.
constexpr int BARCODE_HIST_BLOCK = 220;
constexpr int BARCODE_HIST_ZERO = 110;
constexpr int BARCODE_HIST_MIN = -100;
constexpr int BARCODE_HIST_MAX = 99;

// A bars list: ints from imglib_alloc, [0] the edge count n, [1] the kind of
// the first edge (1 rising, 0 falling), then n positions in 1/4096 pixel.
inline int bars_count(const int *bars)
{
    return bars[0];
}
inline int bars_kind(const int *bars)
{
    return bars[1];
}
inline const int *bars_positions(const int *bars)
{
    return bars + 2;
}

// One frame of a track: its surviving candidates, each with the edge offset
// to the previous frame and the index of its predecessor candidate there.
struct match {
    int n;
    int *offs;
    int *best;
    match *next; // the previous frame's node
};

// 16.16 sine and cosine of whole degrees (any integer).
int barcode_sin(int degrees);
int barcode_cos(int degrees);

// Projects the frame at the angle (s, c) into the histogram (pointer to bin
// 0), counting pixels within band of the centre across the profile.
void projectBits(int *histogram, const barcode_frame *frame, int s, int c, int band, int width, int height);
void projectRuns(int *histogram, const barcode_frame *frame, int s, int c, int band, int width, int height);
// Searches angle - range .. angle + range in steps; *angle becomes the best,
// *best its histogram (the buffers swap). Returns the best score.
int64_t findAngle(int *angle, int range, int step, int **working, int **best, const barcode_frame *frame, int band,
                  int width, int height);
// Edges of the histogram into table[j - 1]; 0 done, 1 no memory.
int createBars(int **table, const int *histogram, int j, int threshold, int length, int half);
// Candidates matching table[j - 2] to table[j - 1], cheapest first; *offs
// gets the edge offsets (null when there are none), displacements the
// whole-pixel shifts and, when given, costs their costs.
int spotNMatch(int **table, int *displacements, int j, int **offs, int length, uint32_t *costs = nullptr);
// Links the current candidates to predecessors; compacts offs, curDisp and
// curCosts to the survivors and returns their number (*best their links).
int findBest(const int *prevDisp, const int64_t *prevVel, int prevN, int *curDisp, int curN, int **best,
             const uint32_t *prevCosts, uint32_t *curCosts, int *offs, int dt, int prevDt, int half);
// Merges the track in table[0 .. chainLength] into one edge sequence of edges.
void createEdges(int **table, const match *chain, int chainLength, int finalBest, barcode_edges *edges);

// The threads' ids while they are started (0 for one that did not start).
void barcode_thread_ids(uint32_t *receiver, uint32_t *process);

// The symbology decoders.
void barcode_decode(barcode_edges *edges, char **text, int *length, int *symbology, int mask);
