// The scan image library over arbitrary message streams. Byte 0 picks the
// settings (frame filter, barcode mode), byte 1 an allocation to fail (0: none);
// the rest is walked as messages back to back, as a recorded scan is.
#include <cstddef>
#include <cstdint>

#include "imagelib.h"
#include "imglib_alloc.h"

namespace {

// The open scan's context; scan stop comes first, image done last.
int open_context = -1;
bool stopped = false;
int next_context = 0;

int on_image_done(ScanImage *image, int context, int code)
{
    if (context != open_context || !stopped || code < 0 || code > 10)
        __builtin_trap();
    if (image->p_image && image->byte_size != image->height * image->byte_width)
        __builtin_trap();
    open_context = -1;
    scan_image_destroy(&image);
    return 0;
}
void on_coord(int, int, int, int) {}
void on_button(int, int state)
{
    if (state < 0 || state > 2)
        __builtin_trap();
}
int on_scan_start()
{
    if (open_context != -1 && !stopped)
        __builtin_trap();   // the previous scan was never stopped
    open_context = ++next_context;
    stopped = false;
    return open_context;
}
void on_scan_stop(int context)
{
    if (context != open_context || stopped)
        __builtin_trap();
    stopped = true;
}
void on_text(const char *, int, int) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    open_context = -1;
    if (imglib_init(IMGLIB_VERSION, on_image_done, on_coord, on_button, on_scan_start, on_scan_stop, on_text,
                    on_text) != SCAN_OK)
        __builtin_trap();
    ScanSettings *settings = scan_settings_create();
    settings->raster_filter = data[0] & 1;
    settings->support_log = (data[0] >> 1) & 1;
    imglib_use_settings(settings);
    scan_settings_destroy(&settings);
    imglib_set_barcode_mode((data[0] >> 2) & 1);
    imglib_alloc_fail_nth(data[1]);

    size_t offset = 2;
    while (offset < size) {
        int consumed = -1;
        const int status = imglib_process(data + offset, size - offset, &consumed);
        if (status < 0 || status > 10 || consumed < 0 || static_cast<size_t>(consumed) > size - offset)
            __builtin_trap();
        if (status == SCAN_OK && consumed < 6)
            __builtin_trap();
        // A refused message takes nothing; look for the next one a byte on.
        offset += consumed > 0 ? static_cast<size_t>(consumed) : 1;
    }
    const int code = imglib_exit();
    if (code < 0 || code > 10)
        __builtin_trap();
    imglib_alloc_fail_nth(0);
    imglib_set_barcode_mode(0);
    return 0;
}
