// The scan image library over arbitrary message streams. Byte 0 picks the
// settings (frame filter, barcode mode) and whether the pen is pulled out
// halfway through (the open scan is ended as interrupted), byte 1 an
// allocation to fail (0: none); the rest is walked as messages back to back,
// as a recorded scan is.
#include <cstddef>
#include <cstdint>

#include "imagelib.h"
#include "imglib_alloc.h"
#include "imglib_callbacks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fuzzcb::init();
    ScanSettings *settings = scan_settings_create();
    settings->raster_filter = data[0] & 1;
    settings->support_log = (data[0] >> 1) & 1;
    imglib_use_settings(settings);
    scan_settings_destroy(&settings);
    imglib_set_barcode_mode((data[0] >> 2) & 1);
    imglib_alloc_fail_nth(data[1]);

    size_t offset = 2;
    bool pulledOut = !((data[0] >> 3) & 1);
    while (offset < size) {
        if (!pulledOut && offset >= size / 2) {
            pulledOut = true;
            const int aborted = imglib_abort_scan();
            if (aborted != SCAN_OK && aborted != SCAN_NOT_READY)
                __builtin_trap();
        }
        int consumed = -1;
        const int status = imglib_process(data + offset, size - offset, &consumed);
        if (status < 0 || status > 10 || consumed < 0 || static_cast<size_t>(consumed) > size - offset)
            __builtin_trap();
        if (status == SCAN_OK && consumed < 6)
            __builtin_trap();
        // A refused message takes nothing; look for the next one a byte on.
        offset += consumed > 0 ? static_cast<size_t>(consumed) : 1;
    }
    const int code = fuzzcb::exit();
    if (code < 0 || code > 10)
        __builtin_trap();
    imglib_alloc_fail_nth(0);
    imglib_set_barcode_mode(0);
    return 0;
}
