// ScanSettings records and their accessors.
#include "imagelib.h"
#include "imglib_alloc.h"

namespace {
// Keeps the low byte and reads it as signed: 1 stays 1, 255 becomes -1, 256 becomes 0.
int32_t low_byte_signed(int value)
{
    return static_cast<int8_t>(static_cast<uint8_t>(value));
}
// Undoes low_byte_signed: a field of -1 reads back as 255, so values from 0 to 255 survive a set
// and a get.
int low_byte(int32_t field)
{
    return static_cast<uint8_t>(field);
}
} // namespace

// The caller owns the record and gives it back through scan_settings_destroy; null means the
// allocation failed. The initialiser goes by position, so its values must stay in the order in
// which ScanSettings declares its fields.
ScanSettings *scan_settings_create(void)
{
    ScanSettings *record = static_cast<ScanSettings *>(imglib_alloc(sizeof(ScanSettings)));
    if (!record)
        return nullptr;
    *record = ScanSettings{
        1,     // reserved
        0,     // frame_width
        0,     // frame_height
        400,   // ul_resolution
        0,     // adjust_deskew_asian
        1,     // mirrored_sensor
        1,     // flip_rows
        1,     // binarize
        8,     // thickness
        0,     // raster_filter
        1,     // post_filter
        1,     // line_extraction
        1,     // horizontal_scan
        8,     // pixels_per_byte
        0,     // enforce_direction_1
        0,     // enforce_direction_2
        30000, // peak_threshold
        0,     // barcode
        0,     // support_log
    };
    return record;
}

// Takes the address of the caller's pointer so that it can be cleared; a null pointer or an
// already destroyed record is ignored.
void scan_settings_destroy(ScanSettings **record)
{
    if (!record || !*record)
        return;
    imglib_free(*record);
    *record = nullptr;
}

// Unlike the other setters, this one also passes the record to imglib_use_settings and returns
// that call's result. Only the low byte of the flag is kept, so 256 counts as off.
int scan_settings_set_support_log(ScanSettings *record, int on)
{
    record->support_log = static_cast<uint8_t>(on);
    return imglib_use_settings(record);
}

int scan_settings_get_support_log(const ScanSettings *record)
{
    return low_byte(record->support_log);
}

int scan_settings_get_adjust_deskew(const ScanSettings *record)
{
    return low_byte(record->adjust_deskew_asian);
}

void scan_settings_set_adjust_deskew(ScanSettings *record, int on)
{
    record->adjust_deskew_asian = low_byte_signed(on);
}

int scan_settings_get_line_extraction(const ScanSettings *record)
{
    return low_byte(record->line_extraction);
}

void scan_settings_set_line_extraction(ScanSettings *record, int on)
{
    record->line_extraction = low_byte_signed(on);
}

// Stored whole, not cut to a byte as the flags are: the default of 400 would not fit in one.
void scan_settings_set_ul_resolution(ScanSettings *record, int resolution)
{
    record->ul_resolution = resolution;
}

int scan_settings_get_raster_filter(const ScanSettings *record)
{
    return low_byte(record->raster_filter);
}

void scan_settings_set_raster_filter(ScanSettings *record, int on)
{
    record->raster_filter = low_byte_signed(on);
}

int scan_settings_get_thickness(const ScanSettings *record)
{
    return low_byte(record->thickness);
}

void scan_settings_set_thickness(ScanSettings *record, int thickness)
{
    record->thickness = thickness;
}

int scan_settings_get_horizontal_scan(const ScanSettings *record)
{
    return low_byte(record->horizontal_scan);
}

// Stored unsigned, so 255 stays 255 where low_byte_signed would store -1; the getter returns 255
// for either.
void scan_settings_set_horizontal_scan(ScanSettings *record, int on)
{
    record->horizontal_scan = static_cast<uint8_t>(on);
}

// Folds the two flags into one number: 0 when neither is set, and 2 wins should both be.
int scan_settings_get_enforced_direction(const ScanSettings *record)
{
    if (record->enforce_direction_2 != 0)
        return 2;
    return record->enforce_direction_1 != 0 ? 1 : 0;
}

// Both flags are rewritten on every call, so at most one is set afterwards. Any direction other
// than 1 or 2 clears both: after setting 7 the getter returns 0.
void scan_settings_set_enforced_direction(ScanSettings *record, int direction)
{
    record->enforce_direction_2 = direction == 2;
    record->enforce_direction_1 = direction == 1;
}
