// The scan image library's 1-D barcode decoder as the library side calls it:
// its two worker threads are started by imglib_init and stopped by
// imglib_exit; a caller may feed it the frames of a scan, and the finished
// edge sets come back through the result callback on the receiver thread.
#pragma once

#include <cstddef>
#include <cstdint>

// One edge sequence: edge count, kind of the first edge (1 rising, 0
// falling), positions in 1/4096 pixel, the first being 0.
struct barcode_edge_sequence {
    int count;
    int first_kind;
    int *positions;
};

constexpr int BARCODE_MAX_SEQUENCES = 20;

// The edge sets of one scan. Records, their items array and every positions
// array come from imglib_alloc; barcode_edges_free releases them.
struct barcode_edges {
    int nbr;                      // number of sequences, at most 20
    int total;                    // sum of (edge count + 2) over the sequences
    barcode_edge_sequence *items; // BARCODE_MAX_SEQUENCES entries
};

// Result callback: (edges, scan context, status). Status 0 carries a
// finished edge set (which the callback then owns), 1 an allocation failure
// of the decoder, 4 the closing report of the threads.
typedef void (*barcode_result_cb)(barcode_edges *edges, intptr_t scan_context, int status);

// A frame handed to the decoder: this header, then len bytes of data.
struct barcode_frame {
    uint32_t feed_format; // BARCODE_FEED_*
    uint32_t timestamp;   // the frame message's timestamp
    uint32_t len;         // bytes of data that follow
};

enum : uint32_t {
    BARCODE_FEED_BITS = 0,      // width * height bits, row after row, least significant bit first, 1 = ink
    BARCODE_FEED_HISTOGRAM = 1, // accepted, but projects nothing
    BARCODE_FEED_RUNS = 2,      // the frame's 4-bit run data, first run ink
};

// Starts the threads; nothing happens when they are already started. What
// stopping them needs is allocated here: without it (or without a thread)
// none is started.
void barcode_start_threads(barcode_result_cb result);
// Stops the threads and waits for them to end: 0 stopped, 3 not started.
// Nothing it does can fail, and no thread or block of theirs is left.
int barcode_stop_threads(void);

// Feeding one scan. Each answers 0 sent, 1 no memory (also once the process
// thread has ended for want of memory), 3 refused: the threads
// are not started, a scan is (start) or is not (frame, finish) being fed, the
// geometry is out of range (start) or the record's length does not fit its
// size (frame).
int barcode_feed_start(intptr_t scan_context, int width, int height);
int barcode_feed_frame(const barcode_frame *frame, size_t size);
int barcode_feed_finish(void);

// Decodes an edge set with the symbology mask (-1: all). Sets *length and
// *symbology; *text is a block from imglib_alloc or null. 0 decoded,
// 3 nothing found, 4 a likely barcode that was not decoded.
int barcode_decode_edges(barcode_edges *edges, int mask, char **text, int *length, int *symbology);
int barcode_edges_free(barcode_edges *edges);
