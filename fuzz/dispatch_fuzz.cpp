// The dispatch of pen messages as the USB receiver reads them: length checks,
// battery and Bluetooth information, debug text, the time trace and the scan
// recording, over any stream of reads. The input is a series of reads, each
// a 16-bit little-endian length (at most one driver read, 1060 bytes) and
// that many bytes.
#include "corelog.h"
#include "device/devicemanager.h"
#include "device/dispatch.h"
#include "pendata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void checkPenData(PenDataHandle handle)
{
    const PenData &d = **handle;
    // The recording holds whole reads only, each at least a header.
    if (!d.data.empty() && d.data.size() < 6)
        __builtin_trap();
    if (d.frameCount != 0 && (d.minRunLength > d.maxRunLength || d.averageRunLength > d.maxRunLength))
        __builtin_trap();
    if (d.framePeriods.size() != d.frameInfo[0].size() || d.framePeriods.size() != d.frameInfo[3].size())
        __builtin_trap();
    korvi::CountFrameGaps(d);
    korvi::FreePenData(handle);
}

void onBattery(uint32_t, bool) {}

korvi::DeviceManager *manager()
{
    static korvi::DeviceManager *m = [] {
        // The time-trace file and the logs go to a folder of the fuzzer's own.
        static char folder[] = "/tmp/korvi-dispatch-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        std::filesystem::current_path(folder);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::current_path("/", ignored);
            std::filesystem::remove_all(folder, ignored);
        });
        korvi::corelog::SetLogFolder(folder);
        korvi::DeviceManager *made = korvi::DeviceManager::Create(false);
        made->SetPenDataCallback(checkPenData);
        made->SetBatteryCallback(onBattery);
        return made;
    }();
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    korvi::DeviceManager *m = manager();
    korvi::ResetScanRecording();
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = std::min<size_t>((data[at] | data[at + 1] << 8) % 1061, size - at - 2);
        at += 2;
        // A heap copy of exactly the bytes read, so that an over-read shows.
        auto *read = new uint8_t[length ? length : 1];
        std::copy(data + at, data + at + length, read);
        korvi::DispatchPenMessage(false, *m, read, length);
        delete[] read;
        at += length;
    }
    return 0;
}
