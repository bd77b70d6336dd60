#include "device/dispatch.h"

#include "corelog.h"
#include "device/devicemanager.h"
#include "device/messagefields.h"
#include "device/scanrecorder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace korvi {

namespace {

constexpr pal::Millis kQueueFullWait{1000};
constexpr int kTriesPerSeries = 10;
// Between two series of tries for a scan stop: wait for a pop to make room,
// at most this long, so that a stalled image library costs no CPU.
constexpr pal::Millis kSeriesPause{250};

struct Dispatcher {
    std::mutex lock; // the dispatcher lock: the whole of every dispatch
    ScanRecorder recorder;
};

// Never destroyed: a receiver thread may still dispatch while the process exits.
Dispatcher &dispatcher()
{
    static Dispatcher *d = new Dispatcher;
    return *d;
}

// Step 1: into the queue, with the full-queue rules. A scan stop is never
// dropped while the receiver runs; anything else is dropped after one
// series of tries.
void Enqueue(DeviceManager &manager, const uint8_t *message, size_t size, uint16_t id)
{
    ImageQueue &queue = manager.Queue();
    if (queue.push(message, size))
        return;
    const auto stopping = [&manager] { return manager.ReceiverStopRequested(); };
    queue.pause(kQueueFullWait, stopping);
    for (;;) {
        for (int i = 0; i < kTriesPerSeries; ++i) {
            core_log(kLogDebug, "Image Queue Full! Waiting to Enqueue image buffer.");
            if (queue.push(message, size))
                return;
        }
        if (id != SCAN_STOP_MSG_ID) {
            core_log(kLogDebug, "Image Queue Full! Not possible to Enqueue image buffer.");
            return;
        }
        core_log(kLogDebug, "Trying to send Stop message which _must_ get through in order to end the scan!");
        if (stopping())
            return;
        queue.waitForRoom(kSeriesPause, stopping);
    }
}

void LogDebugText(const uint8_t *message, size_t size)
{
    char text[1060];
    const size_t n = std::min(size - PEN_HEADER_LEN, sizeof text - 1);
    const void *end = std::memchr(message + PEN_HEADER_LEN, 0, n);
    const size_t length = end ? size_t(static_cast<const uint8_t *>(end) - (message + PEN_HEADER_LEN)) : n;
    std::memcpy(text, message + PEN_HEADER_LEN, length);
    text[length] = '\0';
    core_log(kLogRaw, text);
}

} // namespace

size_t RequiredMessageLength(const uint8_t *message, size_t size)
{
    if (size < PEN_HEADER_LEN)
        return 0;
    switch (U16At(message, 4)) {
    case TIME_TRACE_MSG_ID:
        return size < PEN_TIME_TRACE_HEAD_LEN ? PEN_TIME_TRACE_HEAD_LEN
                                              : PEN_TIME_TRACE_HEAD_LEN + size_t(U32At(message, 6));
    case COORD_MSG_ID:
        return PEN_COORD_LEN;
    case FRAME_MSG_ID:
        return size < PEN_FRAME_HEAD_LEN ? PEN_FRAME_HEAD_LEN : PEN_FRAME_HEAD_LEN + size_t(U16At(message, 20));
    case BUTTON_MSG_ID:
        return PEN_BUTTON_LEN;
    case BATTERY_MSG_ID:
        return PEN_BATTERY_LEN;
    case BT_INFO_MSG_ID:
        return PEN_HEADER_LEN + 18;
    default:
        return PEN_HEADER_LEN;
    }
}

void DispatchPenMessage(bool withAdapter, DeviceManager &manager, const uint8_t *message, size_t size)
{
    std::lock_guard lock(dispatcher().lock);
    const size_t required = RequiredMessageLength(message, size);
    if (required == 0 || size < required) {
        if (required == 0)
            core_logf(kLogError, "Pen message of %zu bytes dropped: shorter than its header", size);
        else
            core_logf(kLogError, "Pen message 0x%04x of %zu bytes dropped: its fields need %zu bytes",
                      U16At(message, 4), size, required);
        return;
    }
    const uint16_t id = U16At(message, 4);

    if (withAdapter && id != DEBUG_TEXT_MSG_ID)
        Enqueue(manager, message, size, id);

    if (id == BT_INFO_MSG_ID) {
        core_log(kLogDebug, "BT_INFO_MSG_ID");
        manager.OnBtInfo(U48At(message, PEN_HEADER_LEN + 6), U48At(message, PEN_HEADER_LEN + 12));
    } else if (id == BATTERY_MSG_ID) {
        if (BatteryStatusCallbackFunc battery = manager.BatteryCallback()) {
            DeviceCallbackScope scope;
            battery(U32At(message, 6), U32At(message, 10) != 0);
        }
    }

    if (PenDataCallbackFunc penData = manager.PenDataCallback()) {
        {
            DeviceCallbackScope scope; // the pen-data callback runs in here
            dispatcher().recorder.OnMessage(message, size, penData);
        }
        if (id == DEBUG_TEXT_MSG_ID)
            LogDebugText(message, size);
        else if (id == TIME_TRACE_MSG_ID)
            WriteTimeTrace(message, size);
    }
}

void ResetScanRecording()
{
    std::lock_guard lock(dispatcher().lock);
    dispatcher().recorder.Reset();
}

} // namespace korvi
