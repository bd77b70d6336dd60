// The scan image library's barcode decoder as the library side calls it: its
// two worker threads are started by imglib_init and stopped by imglib_exit,
// and finished edge sets come back through the result callback.
#pragma once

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
    int nbr;                        // number of sequences, at most 20
    int total;                      // sum of (edge count + 2) over the sequences
    barcode_edge_sequence *items;   // BARCODE_MAX_SEQUENCES entries
};

// Result callback: (edges, scan context, status); status 0 carries a finished
// edge set, any other status is an intermediate or closing report.
typedef void (*barcode_result_cb)(barcode_edges *edges, intptr_t scan_context, int status);

// Starts the threads; nothing happens when they are already started.
void barcode_start_threads(barcode_result_cb result);
// 0 stop sent, 3 not started, 1 no memory.
int barcode_stop_threads(void);
// Decodes an edge set with the symbology mask (-1: all). Sets *length and
// *symbology; *text is a block from imglib_alloc or null. 0 decoded,
// 3 nothing found, 4 a likely barcode that was not decoded.
int barcode_decode_edges(barcode_edges *edges, int mask, char **text, int *length, int *symbology);
int barcode_edges_free(barcode_edges *edges);
