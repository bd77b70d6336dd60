// The scan image library: plain functions over one module state that turn a
// pen's scan messages into a line image and report results through seven
// callbacks. It is entered by one thread at a time; callbacks run on that
// thread, except the barcode text, which comes from the barcode decoder.
#pragma once

#include <cstddef>
#include <cstdint>

enum ScanCode : int {
    SCAN_OK = 0,
    SCAN_OUT_OF_MEMORY = 1,
    SCAN_TOO_LONG_LINE = 2,
    SCAN_DIRECTION_CHANGE = 3, // never produced by the library
    SCAN_NO_FRAMES_RECEIVED = 4,
    SCAN_INTERNAL_ERROR = 5,
    SCAN_BAD_IMAGE_MODE = 6,
    SCAN_NOT_READY = 7,
    SCAN_EXIT_ACKNOWLEDGED = 8, // never produced; the pen library reads it as exit acknowledged
    SCAN_ABORT = 9,             // a scan ended by imglib_abort_scan
    SCAN_VERSION_ERROR = 10,
};

// The version text imglib_init accepts.
#define IMGLIB_VERSION "0.00.003"

// Scan settings: 19 signed 32-bit fields, copied whole.
struct ScanSettings {
    int32_t reserved;            // 0: not read
    int32_t frame_width;         // 1: written from the first frame
    int32_t frame_height;        // 2: first frame, then the warm-up's average decoded rows
    int32_t ul_resolution;       // 3: the chunk length is half of it
    int32_t adjust_deskew_asian; // 4: line builder with the motion-vector ring
    int32_t mirrored_sensor;     // 5: written from the first frame
    int32_t flip_rows;           // 6
    int32_t binarize;            // 7
    int32_t thickness;           // 8: whiteness threshold 0..15
    int32_t raster_filter;       // 9: 1 = 5x5 majority filter on frames
    int32_t post_filter;         // 10
    int32_t line_extraction;     // 11
    int32_t horizontal_scan;     // 12
    int32_t pixels_per_byte;     // 13: 8, 2 or 1
    int32_t enforce_direction_1; // 14
    int32_t enforce_direction_2; // 15
    int32_t peak_threshold;      // 16: 0 means 30000
    int32_t barcode;             // 17: stored only
    int32_t support_log;         // 18: "Scan results" lines at scan stop
};
static_assert(sizeof(ScanSettings) == 76, "ScanSettings is 19 int32 fields");

// The result of one scan. width stays the first field: the pen library reads it
// directly. Owned by the receiver of the image-done callback.
struct ScanImage {
    int32_t width;
    int32_t height;
    int32_t resolution;
    int32_t byte_width;
    int32_t byte_size;
    int32_t nr_direction_changes;
    int32_t max_speed;
    int32_t max_acc;
    int32_t average_speed;
    int32_t nr_frames;
    uint8_t *p_image;       // null when the scan produced no image
    int32_t scan_direction; // 1, 2, or 0 when undecided
};

typedef int (*imglib_image_done_cb)(ScanImage *image, int scan_context, int scan_code);
typedef void (*imglib_coord_cb)(int a, int b, int c, int d);
typedef void (*imglib_button_cb)(int button, int state);
typedef int (*imglib_scan_start_cb)(void);
typedef void (*imglib_scan_stop_cb)(int scan_context);
typedef void (*imglib_barcode_text_cb)(const char *text, int scan_context, int status);
typedef void (*imglib_support_log_cb)(const char *text, int scan_context, int status);

// Life cycle.
int imglib_init(const char *version, imglib_image_done_cb image_done, imglib_coord_cb coord, imglib_button_cb button,
                imglib_scan_start_cb scan_start, imglib_scan_stop_cb scan_stop, imglib_barcode_text_cb barcode_text,
                imglib_support_log_cb support_log);
int imglib_exit(void);

// Handles one pen message. available is the number of bytes at message; a
// message whose header or declared body does not fit is refused with
// SCAN_INTERNAL_ERROR and *consumed = 0. *consumed receives the bytes taken.
int imglib_process(const uint8_t *message, size_t available, int *consumed);
// Ends the open scan as interrupted (its pen went away): what it took in is
// discarded, and the scan-stop callback and then image-done come with an
// image without pixels and SCAN_ABORT. SCAN_OK when a scan was open,
// SCAN_NOT_READY when none was or the library is not initialised.
int imglib_abort_scan(void);

int imglib_use_settings(const ScanSettings *settings);
void imglib_set_barcode_mode(int on);
int imglib_get_barcode_mode(void);
int imglib_support_log_enabled(void);
void imglib_reset_buttons(void);
// 1 while a scan is open (between its start and its stop), else 0.
int imglib_scan_open(void);

// Settings records.
ScanSettings *scan_settings_create(void);
void scan_settings_destroy(ScanSettings **record);
int scan_settings_set_support_log(ScanSettings *record, int on);
int scan_settings_get_support_log(const ScanSettings *record);
int scan_settings_get_adjust_deskew(const ScanSettings *record);
void scan_settings_set_adjust_deskew(ScanSettings *record, int on);
int scan_settings_get_line_extraction(const ScanSettings *record);
void scan_settings_set_line_extraction(ScanSettings *record, int on);
void scan_settings_set_ul_resolution(ScanSettings *record, int resolution);
int scan_settings_get_raster_filter(const ScanSettings *record);
void scan_settings_set_raster_filter(ScanSettings *record, int on);
int scan_settings_get_thickness(const ScanSettings *record);
void scan_settings_set_thickness(ScanSettings *record, int thickness);
int scan_settings_get_horizontal_scan(const ScanSettings *record);
void scan_settings_set_horizontal_scan(ScanSettings *record, int on);
int scan_settings_get_enforced_direction(const ScanSettings *record);
void scan_settings_set_enforced_direction(ScanSettings *record, int direction);

// Scan images (never null).
void scan_image_destroy(ScanImage **image);
int scan_image_raw_size(const ScanImage *image);
int scan_image_byte_width(const ScanImage *image);
int scan_image_resolution(const ScanImage *image);
int scan_image_height(const ScanImage *image);
int scan_image_nr_direction_changes(const ScanImage *image);
int scan_image_max_speed(const ScanImage *image);
int scan_image_scan_direction(const ScanImage *image);
bool scan_image_write_raw(const ScanImage *image, void *buffer, int length);
int scan_image_bitmap_size(const ScanImage *image);
int scan_image_write_bitmap(const ScanImage *image, void *buffer, int length);
