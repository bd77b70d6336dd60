// The one module state of the scan image library, shared by its parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "imagelib.h"

struct NamedMutex;

struct ImglibState {
    bool initialised = false;
    bool scan_open = false;

    imglib_image_done_cb image_done = nullptr;
    imglib_coord_cb coord = nullptr;
    imglib_button_cb button = nullptr;
    imglib_scan_start_cb scan_start = nullptr;
    imglib_scan_stop_cb scan_stop = nullptr;
    // Read by the barcode decoder's receiver thread.
    std::atomic<imglib_barcode_text_cb> barcode_text{nullptr};
    imglib_support_log_cb support_log = nullptr;

    ScanSettings settings{};

    // Frame geometry, 0 x 0 until the first frame of a scan fixes it.
    int frame_width = 0;
    int frame_height = 0;
    int resolution = 0;
    int chunk_margin = 0;

    bool have_last_timestamp = false;
    uint32_t last_timestamp = 0;
    bool deferred_gap = false;

    // The scan-start callback's result; read by the barcode receiver thread.
    std::atomic<int> scan_context{0};
    uint8_t button_flags = 0;
    uint8_t barcode_mode = 0;
    NamedMutex *mutex = nullptr;
};

ImglibState &imglib_state();

// Clock of the support log's "Scan time and date" line; null restores the
// system clock.
void imglib_set_clock(time_t (*clock)(void));

struct barcode_edges;
// The receiver given to the barcode decoder's threads.
void imglib_barcode_result(barcode_edges *edges, intptr_t scan_context, int status);
