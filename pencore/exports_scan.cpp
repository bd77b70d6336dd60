// Exports: scan settings records, scan images, pen data and recorded blocks.
#include "KorviCore.h"

#include "corelog.h"
#include "corestate.h"
#include "device/devicemanager.h"
#include "device/pencommands.h"
#include "imagelib.h"
#include "imagelibadapter.h"
#include "pendata.h"

#include <cstring>
#include <new>

using korvi::CoreState;
using korvi::ImageLibAdapter;
using korvi::NotInitialised;

namespace {

// The initialised check, then the pointers the export dereferences.
#define KORVI_CHECK(...)                                                                                               \
    do {                                                                                                               \
        if (NotInitialised())                                                                                          \
            return KORVI_NOT_INITIALIZED;                                                                              \
        if (!allSet(__VA_ARGS__))                                                                                      \
            return KORVI_FAILED;                                                                                       \
    } while (0)

// Folds over pointers of different types, stopping at the first null; the macro uses it to turn
// one null among several arguments into KORVI_FAILED.
template <class... P> bool allSet(P... pointers)
{
    return ((pointers != nullptr) && ...);
}

// Tests the whole int, so 0x100 gives 1, while lowByteOn gives 0 for the same value.
char flag(int lowByte)
{
    return lowByte != 0 ? 1 : 0;
}

// Bits above the low byte are masked off: 2 and 0xFF give 1, while 0 and 0x100 give 0.
int lowByteOn(int on)
{
    return (on & 0xFF) != 0 ? 1 : 0;
}

// A yes-or-no field of a settings record, read as 1 or 0.
int getFlag(ScanSettings *settings, char *on, int (*get)(const ScanSettings *))
{
    // The macro returns from this helper, and the export passes that code on unchanged, so get
    // never sees a null record and *on is written only on success.
    KORVI_CHECK(settings, on);
    *on = flag(get(settings));
    return KORVI_OK;
}

// Stores 1 when the low byte of on is non-zero, else 0.
int setFlag(ScanSettings *settings, int on, void (*set)(ScanSettings *, int))
{
    // Only the record is tested, as on is a plain value that lowByteOn can reduce to 0 or 1
    // whatever it holds.
    KORVI_CHECK(settings);
    set(settings, lowByteOn(on));
    return KORVI_OK;
}

// One field of a scan image.
int getField(ScanImage *image, int *out, int (*get)(const ScanImage *))
{
    // When a check fails, *out keeps its old value, so the host must look at the return code
    // before using it.
    KORVI_CHECK(image, out);
    *out = get(image);
    return KORVI_OK;
}

// Wraps the struct member in a function because getField takes a function pointer, as it does for
// the library's own accessors.
int imageWidth(const ScanImage *image)
{
    return image->width;
}

} // namespace

extern "C" {

// Scan settings.

int CreateScanSettings(ScanSettings **settings)
{
    KORVI_CHECK(settings);
    // Held in a local until it is known to exist, so a failed creation leaves the caller's pointer
    // as it was.
    ScanSettings *record = scan_settings_create();
    if (!record)
        return KORVI_FAILED;
    *settings = record;
    return KORVI_OK;
}

int DestroyScanSettings(ScanSettings *settings)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    // Gets the address of this function's own copy of the pointer. The host's variable is not
    // changed and must not be used after the call.
    scan_settings_destroy(&settings);
    return KORVI_OK;
}

int SetScanSettings(ScanSettings *settings)
{
    KORVI_CHECK(settings);
    return ImageLibAdapter::UseSettings(settings) ? KORVI_OK : KORVI_FAILED;
}

int GetAdjustDeskewForAsianCharacters(ScanSettings *settings, char *on)
{
    return getFlag(settings, on, scan_settings_get_adjust_deskew);
}

int EnableAdjustDeskewForAsianCharacters(ScanSettings *settings, int on)
{
    return setFlag(settings, on, scan_settings_set_adjust_deskew);
}

int GetLineExtraction(ScanSettings *settings, char *on)
{
    return getFlag(settings, on, scan_settings_get_line_extraction);
}

int EnableLineExtraction(ScanSettings *settings, int on)
{
    return setFlag(settings, on, scan_settings_set_line_extraction);
}

int SetUlResulution(ScanSettings *settings, int resolution)
{
    KORVI_CHECK(settings);
    scan_settings_set_ul_resolution(settings, resolution);
    return KORVI_OK;
}

int GetRasterFilter(ScanSettings *settings, char *on)
{
    return getFlag(settings, on, scan_settings_get_raster_filter);
}

int EnableRasterFilter(ScanSettings *settings, int on)
{
    return setFlag(settings, on, scan_settings_set_raster_filter);
}

int GetHorizontalScan(ScanSettings *settings, char *on)
{
    return getFlag(settings, on, scan_settings_get_horizontal_scan);
}

int SetHorizontalScan(ScanSettings *settings, int on)
{
    return setFlag(settings, on, scan_settings_set_horizontal_scan);
}

int GetEnforcedScanDirection(ScanSettings *settings, int *direction)
{
    // Not done through getFlag, which would fold the direction to 0 or 1 and lose the value 2.
    KORVI_CHECK(settings, direction);
    *direction = scan_settings_get_enforced_direction(settings);
    return KORVI_OK;
}

int SetEnforcedScanDirection(ScanSettings *settings, int direction)
{
    KORVI_CHECK(settings);
    // Accepts 0, 1 and 2. With -1 or 3 the call fails before the record is touched, so the earlier
    // direction stays.
    if (direction < 0 || direction > 2)
        return KORVI_FAILED;
    scan_settings_set_enforced_direction(settings, direction);
    return KORVI_OK;
}

int GetThickness(ScanSettings *settings, char *thickness)
{
    // The value leaves through a char: where char is signed, a thickness of 200 reads as -56, and
    // the host must cast it to uint8_t to get 200 back.
    KORVI_CHECK(settings, thickness);
    *thickness = static_cast<char>(scan_settings_get_thickness(settings));
    return KORVI_OK;
}

int SetThickness(ScanSettings *settings, uint8_t thickness)
{
    KORVI_CHECK(settings);
    scan_settings_set_thickness(settings, thickness);
    return KORVI_OK;
}

int GetSupportLog(ScanSettings *settings, char *on)
{
    return getFlag(settings, on, scan_settings_get_support_log);
}

int EnableSupportLog(ScanSettings *settings, int on)
{
    KORVI_CHECK(settings);
    // Reduced once, so that the adapter gets the same 0 or 1 as the other switches of a record:
    // 0x100 counts as off.
    const int value = lowByteOn(on);
    ImageLibAdapter::ApplySupportLog(settings, value);
    // Straight pen commands, not the remembered invert-background setting.
    if (value)
        korvi::PenCommand(korvi::kCmdInvertBackgroundOff);
    korvi::PenCommand(korvi::kCmdInvertBackgroundOn);
    return KORVI_OK;
}

int GetBarCode(int, char *on)
{
    // The first argument is ignored: the answer comes from ImageLibAdapter as a whole and is the
    // same whichever settings record the host has in mind.
    KORVI_CHECK(on);
    *on = ImageLibAdapter::BarcodeMode() ? 1 : 0;
    return KORVI_OK;
}

int EnableBarCode(ScanSettings *, int)
{
    // Comes without an initialised check and changes nothing, so the host gets KORVI_NOT_IN_USE in
    // any state of the library.
    core_log(kLogError, "EnableBarCode is not in use. To enable barcode please use "
                        "SetOcrLanguages(\"BARCODE\"). (ABBYY only)");
    return KORVI_NOT_IN_USE;
}

// Scan images.

int GetScanImageBitmapSize(ScanImage *image, int *size)
{
    return getField(image, size, scan_image_bitmap_size);
}

int WriteScanImageBitmap(ScanImage *image, void *buffer, int length)
{
    KORVI_CHECK(image, buffer);
    // Here length is the room in the buffer: for a bitmap of 1000 bytes, 999 fails with nothing
    // written, while 1000 or more is accepted. GetScanImageBitmapSize gives the size to allocate.
    if (length < scan_image_bitmap_size(image))
        return KORVI_FAILED;
    scan_image_write_bitmap(image, buffer, length);
    return KORVI_OK;
}

int GetScanImageRawSize(ScanImage *image, int *size)
{
    return getField(image, size, scan_image_raw_size);
}

int WriteRawScanImage(ScanImage *image, void *buffer, int length)
{
    KORVI_CHECK(image, buffer);
    // No size is compared here, unlike in WriteScanImageBitmap; a refusal by the writer comes back
    // as false and becomes KORVI_FAILED.
    return scan_image_write_raw(image, buffer, length) ? KORVI_OK : KORVI_FAILED;
}

int GetScanImageByteWidth(ScanImage *image, int *byteWidth)
{
    return getField(image, byteWidth, scan_image_byte_width);
}

int GetScanImageWidth(ScanImage *image, int *width)
{
    return getField(image, width, imageWidth);
}

int GetScanImageHeight(ScanImage *image, int *height)
{
    return getField(image, height, scan_image_height);
}

int GetScanImageResolution(ScanImage *image, int *dpi)
{
    return getField(image, dpi, scan_image_resolution);
}

int GetScanImageScanDirection(ScanImage *image, int *direction)
{
    return getField(image, direction, scan_image_scan_direction);
}

int GetScanImageMaxSpeed(ScanImage *image, int *speed)
{
    return getField(image, speed, scan_image_max_speed);
}

int GetScanImageNumDirectionChange(ScanImage *image, int *changes)
{
    return getField(image, changes, scan_image_nr_direction_changes);
}

int DestroyScanImage(ScanImage *image)
{
    // An image can be freed only while the library is initialised, so the host must destroy its
    // images before UnInitializeKorviCore. The log entry appears only when there was an image to
    // lose.
    if (NotInitialised()) {
        if (image)
            core_log(kLogError, "DestroyScanImage: the image was not freed");
        return KORVI_NOT_INITIALIZED;
    }
    // Only the local copy's address is passed, so the host's pointer keeps its old value and must
    // not be used again.
    scan_image_destroy(&image);
    return KORVI_OK;
}

// Pen data and recorded blocks.

int CreatePenData(PenDataHandle *handle, const void *data, int size)
{
    KORVI_CHECK(handle);
    // Null data is allowed only with size 0, which makes an empty recording; null with size 5
    // fails before anything is allocated.
    if (size < 0 || (size > 0 && !data))
        return KORVI_FAILED;
    PenDataHandle made = korvi::NewPenData();
    if (!made)
        return KORVI_FAILED;
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The exception must not leave an extern "C" export, whose caller may not be C++. The host
    // still gets a handle and KORVI_OK, and PenDataBufferSize then reports 0.
    try {
        (*made)->data.assign(bytes, bytes + size);
    } catch (const std::bad_alloc &) {
        // A recording without its buffer: data length 0.
    }
    *handle = made;
    return KORVI_OK;
}

// Takes the handle's address and nulls it, so a second call through the same variable fails
// instead of freeing twice. Other copies of the handle are not reset and must not be used any
// more.
int DestroyPenData(PenDataHandle *handle)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!handle || !*handle)
        return KORVI_FAILED;
    korvi::FreePenData(*handle);
    *handle = nullptr;
    return KORVI_OK;
}

int PenDataBufferSize(PenDataHandle handle, int *size)
{
    KORVI_CHECK(handle, size);
    // A handle has two levels: the outer pointer passed KORVI_CHECK, but the recording it points
    // to may still be null, and the next step dereferences it.
    if (!*handle)
        return KORVI_FAILED;
    *size = static_cast<int>((*handle)->data.size());
    return KORVI_OK;
}

int WritePenDataToBuffer(PenDataHandle handle, void *buffer, int length)
{
    KORVI_CHECK(handle, buffer);
    // Here length is the number of bytes to copy, not the room in the buffer. With 100 bytes
    // recorded, 40 copies the first 40, 100 copies all and 101 fails. An empty recording fails
    // even for length 0.
    if (!*handle || (*handle)->data.empty() || length < 0 || static_cast<size_t>(length) > (*handle)->data.size())
        return KORVI_FAILED;
    std::memcpy(buffer, (*handle)->data.data(), static_cast<size_t>(length));
    return KORVI_OK;
}

int ResendPenDataToImageLib(PenDataHandle handle)
{
    KORVI_CHECK(handle);
    if (!*handle)
        return KORVI_FAILED;
    // A reference, not a copy: the recording must not be destroyed by another thread until
    // SendRecordingToImageLib has returned.
    const std::vector<uint8_t> &data = (*handle)->data;
    return CoreState::Get().SendRecordingToImageLib(data.data(), static_cast<int>(data.size())) ? KORVI_OK
                                                                                                : KORVI_FAILED;
}

int NumFrameGapsInScan(PenDataHandle handle)
{
    // Returns a count, not a KORVI code, and works in any state of the library. A missing
    // recording gives 0, the same as one without gaps.
    if (!handle || !*handle)
        return 0;
    return korvi::CountFrameGaps(**handle);
}

int SendDATBlock(const uint8_t *data, int length)
{
    // Answers KORVI_FAILED here, not KORVI_NOT_INITIALIZED, so the host cannot tell an
    // uninitialised library from a block that was not taken.
    if (NotInitialised())
        return KORVI_FAILED;
    return CoreState::Get().SendBlockToImageLib(data, length) ? KORVI_OK : KORVI_FAILED;
}

} // extern "C"
