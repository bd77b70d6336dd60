// Recorded blocks through the pen library's exports: SendDATBlock (or a pen
// data record resent) walks the block into the scan image library, and the
// host's callback reads every delivered image through the scan-image exports.
// Byte 0: bit 0 resend through a pen data record, bit 1 the frame filter;
// the rest is the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KorviCore.h"
#include "corestate.h"
#include "imagelibadapter.h"
#include "pal/sharedmemory.h"

#include <unistd.h>

namespace {

std::string g_guard;

void removeGuard()
{
    pal::SharedMemory::Remove(g_guard);
}

int onImage(ScanImage *image, int, int status)
{
    if (status < 0 || status > 7)
        __builtin_trap();
    int raw = -1, width = -1, height = -1, byteWidth = -1, bitmap = -1;
    if (GetScanImageRawSize(image, &raw) || GetScanImageWidth(image, &width) || GetScanImageHeight(image, &height) ||
        GetScanImageByteWidth(image, &byteWidth) || GetScanImageBitmapSize(image, &bitmap))
        __builtin_trap();
    if (raw != height * byteWidth || (raw > 0 && byteWidth < (width + 7) / 8))
        __builtin_trap();
    std::vector<uint8_t> pixels(size_t(raw > 0 ? raw : 0) + 1);
    const int written = WriteRawScanImage(image, pixels.data(), raw);
    if ((written == 0) != (raw > 0))
        __builtin_trap();
    if (raw > 0 && raw <= 1 << 16) {
        std::vector<uint8_t> file(static_cast<size_t>(bitmap));
        if (WriteScanImageBitmap(image, file.data(), bitmap - 1) != 1 ||
            WriteScanImageBitmap(image, file.data(), bitmap) != 0 || file[0] != 'B')
            __builtin_trap();
    }
    return DestroyScanImage(image);
}
int onStart()
{
    return 3;
}
void onStop(int) {}

void initialiseOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    g_guard = "korvi-fuzz-guard-" + std::to_string(::getpid());
    korvi::test::UseGuardName(g_guard);
    korvi::test::SetExitWait(pal::Millis(0));
    std::atexit(removeGuard);
    if (InitializeKorviCore("1.2.6.0", "fuzz", nullptr) != 0 || SetScanImageCallbackFunc(onImage) != 0 ||
        SetScanStartCallbackFunc(onStart) != 0 || SetScanStopCallbackFunc(onStop) != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    initialiseOnce();
    ScanSettings *settings = nullptr;
    CreateScanSettings(&settings);
    EnableRasterFilter(settings, data[0] & 2);
    SetScanSettings(settings);
    DestroyScanSettings(settings);

    const uint8_t *block = data + 1;
    const int length = static_cast<int>(size - 1);
    int result;
    if (data[0] & 1) {
        PenDataHandle handle = nullptr;
        if (CreatePenData(&handle, block, length) != 0)
            __builtin_trap();
        result = ResendPenDataToImageLib(handle);
        DestroyPenData(&handle);
    } else {
        result = SendDATBlock(block, length);
    }
    if (result != 0 && result != 1)
        __builtin_trap();
    // Whatever the block left open ends here.
    static const uint8_t stop[] = {0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
    SendDATBlock(stop, sizeof stop);
    return 0;
}
