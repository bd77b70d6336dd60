/*
 * Carries every entry into the scan image library through one recursive mutex, and passes what the
 * library reports back on to host callbacks kept as atomic pointers. A block is split into
 * messages, each message enters the library under the lock, and the receivers then run on that
 * same thread. Two thread-local values accompany the call: the nesting depth, which refuses a feed
 * from inside a callback, and the road, which a scan start records as the owner of the scan. Init
 * has to succeed before messages are accepted, and Exit closes that gate again.
 */
#include "imagelibadapter.h"

#include "corelog.h"
#include "penmessage.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace korvi {

namespace {

constexpr pal::Millis kExitWait{2000};

// Atomic because the setters store without taking the feed lock while a feeding thread may be
// loading. A receiver loads a pointer once into a local, so the null check and the call see the
// same value.
struct Host {
    std::atomic<ScanImageCallbackFunc> scanImage{nullptr};
    std::atomic<ButtonCallbackFunc> button{nullptr};
    std::atomic<ScanStartCallbackFunc> scanStart{nullptr};
    std::atomic<ScanStopCallbackFunc> scanStop{nullptr};
    std::atomic<ScanImageCoordCallbackFunc> coord{nullptr};
    std::atomic<SupportLogCallbackFunc> supportLog{nullptr};
    std::atomic<TextCallbackFunc> text{nullptr};
};

struct Module {
    Host host;
    // Held around every call into the image library. Recursive, because a
    // host callback running inside the library may apply settings.
    std::recursive_mutex feed;
    bool open = false;                  // under feed: Init done, Exit not yet
    FeedRoad scanRoad = FeedRoad::Host; // under feed: the road that started the open scan
    std::mutex semaphoreLock;
    // Replaced by each Init. Users copy the pointer under semaphoreLock and then release or wait
    // on the copy, so the lock is not held during the wait and a new Init cannot destroy a
    // semaphore still in use.
    std::shared_ptr<pal::Semaphore> exitSemaphore;
    std::atomic<bool> supportLog{false};
    std::atomic<long long> exitWaitMs{kExitWait.count()};
};

// Never destroyed: a feeding thread may still be inside while the process exits.
Module &module()
{
    static Module *m = new Module;
    return *m;
}

// A depth rather than a flag, since calls nest: a feed makes it 1, UseSettings from a host
// callback makes it 2, and on return it is 1 again, so feeding is still refused.
thread_local int t_insideLibrary = 0;
// The road of the message being fed on this thread.
thread_local FeedRoad t_road = FeedRoad::Host;

// Marks the calling thread as inside the image library for one call.
struct Inside {
    Inside() { ++t_insideLibrary; }
    ~Inside() { --t_insideLibrary; }
};

// Mirrors the active support-log setting after settings were applied.
void refreshSupportLog()
{
    module().supportLog = imglib_support_log_enabled() != 0;
}

bool supportLogGate()
{
    return SupportLogEnabled();
}

// The exit acknowledgement stops here: it wakes Exit and its image is destroyed without the host
// hearing of it. Any other image goes to the host callback and is not destroyed here; with no
// callback set it is destroyed on the spot.
int OnImageLibScanImage(ScanImage *image, int scanContext, int code)
{
    LogScanCode(code);
    if (code == SCAN_EXIT_ACKNOWLEDGED) {
        std::shared_ptr<pal::Semaphore> semaphore;
        {
            std::lock_guard lock(module().semaphoreLock);
            semaphore = module().exitSemaphore;
        }
        if (semaphore)
            semaphore->release();
        scan_image_destroy(&image);
        return 0;
    }
    if (ScanImageCallbackFunc callback = module().host.scanImage.load())
        return callback(image, scanContext, ScanCodeToScanStatus(code));
    scan_image_destroy(&image);
    return 0;
}

void OnImageLibScanImageCoord(int a, int b, int c, int d)
{
    if (ScanImageCoordCallbackFunc callback = module().host.coord.load())
        callback(a, b, c, d);
}

int OnImageLibScanStart()
{
    // ProcessData set t_road on this thread just before entering the library, so this is the road
    // of the message that opened the scan.
    module().scanRoad = t_road;
    if (ScanStartCallbackFunc callback = module().host.scanStart.load())
        return callback();
    return 0;
}

void OnImageLibScanStop(int scanContext)
{
    if (ScanStopCallbackFunc callback = module().host.scanStop.load())
        callback(scanContext);
}

void OnImageLibBarcodeText(const char *text, int, int)
{
    core_log(kLogDebug, text ? text : "");
}

void OnImageLibSupportLog(const char *text, int scanContext, int code)
{
    core_log(kLogSupport, text ? text : "");
    if (SupportLogCallbackFunc callback = module().host.supportLog.load())
        callback(text, scanContext, ScanCodeToScanStatus(code));
}

} // namespace

// Only the low byte of each value reaches the host: a state of 0x101 arrives as 1.
void OnImageLibButton(int button, int state)
{
    if (ButtonCallbackFunc callback = module().host.button.load())
        callback(static_cast<uint8_t>(button & 0xFF), static_cast<uint8_t>(state & 0xFF));
}

int ScanCodeToScanStatus(int code)
{
    // Code 7 does not keep its number: it becomes 5, so a host status of 7 can only stem from code
    // 9.
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
        return code;
    case 9:
        return 7;
    default:
        return 5;
    }
}

bool LogScanCode(int code)
{
    // Indexed by the code itself, so the order matters and the bound of 10 below must grow with
    // the table. Codes without a name, such as 8 or 11, log nothing but still return false.
    static const char *const names[] = {
        nullptr,
        "Scan code: SCAN_OUT_OF_MEMORY",
        "Scan code: SCAN_TOO_LONG_LINE",
        "Scan code: SCAN_DIRECTION_CHANGE",
        "Scan code: SCAN_NO_FRAMES_RECEIVED",
        "Scan code: SCAN_INTERNAL_ERROR",
        "Scan code: SCAN_BAD_IMAGE_MODE",
        "Scan code: SCAN_NOT_READY",
        nullptr,
        "Scan code: SCAN_ABORT",
        "Scan code: SCAN_VERSION_ERROR",
    };
    if (code >= 0 && code <= 10 && names[code])
        core_log(kLogError, names[code]);
    return code == 0;
}

bool ImageLibAdapter::Init()
{
    Module &m = module();
    // The single count is taken at once, so that Exit's wait blocks until the acknowledgement
    // releases it. A fresh semaphore per Init keeps a late release from an earlier run from ending
    // the next wait.
    auto semaphore = std::make_shared<pal::Semaphore>(1, 1);
    semaphore->wait(pal::Millis(10));
    {
        std::lock_guard lock(m.semaphoreLock);
        m.exitSemaphore = semaphore;
    }
    core_log(kLogDebug, "Init");
    corelog::SetSupportLogGate(supportLogGate);
    std::lock_guard feed(m.feed);
    Inside inside;
    const int code = imglib_init(IMGLIB_VERSION, OnImageLibScanImage, OnImageLibScanImageCoord, OnImageLibButton,
                                 OnImageLibScanStart, OnImageLibScanStop, OnImageLibBarcodeText, OnImageLibSupportLog);
    if (code == SCAN_OK)
        m.open = true;
    refreshSupportLog();
    return LogScanCode(code);
}

bool ImageLibAdapter::Exit()
{
    Module &m = module();
    // Cleared before the lock is requested, so a feed still running on another thread stops
    // reaching these callbacks early. Init does not restore them; the host has to set them again.
    m.host.scanImage = nullptr;
    m.host.button = nullptr;
    m.host.scanStart = nullptr;
    m.host.scanStop = nullptr;
    core_log(kLogDebug, "Exit");
    int code;
    {
        std::lock_guard feed(m.feed);
        Inside inside;
        // Set under the feed lock, so a feeder waiting for it finds the library closed and gets
        // SCAN_NOT_READY.
        m.open = false;
        code = imglib_exit();
        refreshSupportLog();
    }
    const bool result = LogScanCode(code);
    std::shared_ptr<pal::Semaphore> semaphore;
    {
        std::lock_guard lock(m.semaphoreLock);
        semaphore = m.exitSemaphore;
    }
    // Waits after the feed scope has ended. Running into the time limit does not change the
    // result, which comes from imglib_exit alone.
    if (semaphore)
        semaphore->wait(pal::Millis(m.exitWaitMs.load()));
    return result;
}

bool ImageLibAdapter::ProcessData(const uint8_t *message, size_t available, int *consumed, FeedRoad road)
{
    *consumed = 0;
    // The mutex is recursive and would let this thread through, so only the depth counter stops a
    // re-entrant feed.
    if (t_insideLibrary) {
        // A host callback feeding the library it was called from.
        core_log(kLogError, "Feeding refused: the scan image library is busy on this thread");
        return false;
    }
    Module &m = module();
    std::lock_guard feed(m.feed);
    if (!m.open)
        return LogScanCode(SCAN_NOT_READY);
    Inside inside;
    t_road = road;
    return LogScanCode(imglib_process(message, available, consumed));
}

bool ImageLibAdapter::AbortScan(FeedRoad road)
{
    if (t_insideLibrary) {
        core_log(kLogError, "Ending the scan refused: the scan image library is busy on this thread");
        return false;
    }
    Module &m = module();
    std::lock_guard feed(m.feed);
    // scanRoad keeps its value after a scan ends, so a match does not prove that a scan is open;
    // the result of imglib_abort_scan decides that.
    if (!m.open || m.scanRoad != road)
        return false;
    Inside inside;
    if (imglib_abort_scan() != SCAN_OK)
        return false;
    core_log(kLogDebug, "Scan interrupted: its pen was removed");
    return true;
}

bool ImageLibAdapter::UseSettings(const ScanSettings *settings)
{
    core_log(kLogDebug, "UseSettings");
    Module &m = module();
    std::lock_guard feed(m.feed);
    Inside inside;
    const int code = imglib_use_settings(settings);
    refreshSupportLog();
    return LogScanCode(code);
}

// Unlike UseSettings, hands back the library's code unchanged and does not log it.
int ImageLibAdapter::ApplySupportLog(ScanSettings *settings, int on)
{
    Module &m = module();
    std::lock_guard feed(m.feed);
    Inside inside;
    const int code = scan_settings_set_support_log(settings, on);
    refreshSupportLog();
    return code;
}

bool ImageLibAdapter::BarcodeMode()
{
    std::lock_guard feed(module().feed);
    return imglib_get_barcode_mode() != 0;
}

void ImageLibAdapter::ResetButtons()
{
    std::lock_guard feed(module().feed);
    imglib_reset_buttons();
}

bool ImageLibAdapter::SendBlock(const uint8_t *data, int length, FeedRoad road, bool penGone)
{
    if (t_insideLibrary) {
        core_log(kLogError, "Feeding refused: the scan image library is busy on this thread");
        return false;
    }
    if (!data || length <= 0)
        return LogScanCode(SCAN_INTERNAL_ERROR);
    // The whole block in one go: another feeder's messages do not land in
    // the middle of it.
    std::lock_guard feed(module().feed);
    const size_t size = static_cast<size_t>(length);
    // A scan stop of a pen that is gone: the scan it would end was cut off.
    const auto feedOne = [&](const uint8_t *message, size_t available, int *consumed) {
        // The message id is read low byte first: bytes 0x34 0x12 give 0x1234. The length test
        // comes first so that a short remainder is not read as a header.
        if (penGone && available >= PEN_HEADER_LEN && (message[4] | message[5] << 8) == SCAN_STOP_MSG_ID) {
            *consumed = int(PEN_HEADER_LEN);
            return AbortScan(road);
        }
        return ProcessData(message, available, consumed, road);
    };
    int consumed = 0;
    if (!feedOne(data, size, &consumed))
        return false;
    size_t total = static_cast<size_t>(consumed);
    const uint8_t *cursor = data;
    // With 20 bytes and a first message of 12, 8 are left and are fed. If that message takes 8,
    // the block is done; if it takes 4, the 4 left over end it with false. Messages already fed
    // are not undone.
    for (;;) {
        // Must precede the subtraction below, which is unsigned and would wrap if total exceeded
        // size.
        if (total >= size)
            return true;
        if (size - total <= 5)
            return false;
        cursor += consumed;
        if (!feedOne(cursor, size - total, &consumed))
            return false;
        total += static_cast<size_t>(consumed);
        // A message accepted without consuming anything would otherwise be fed again forever.
        if (consumed == 0)
            return false;
    }
}

bool ImageLibAdapter::SendRecording(const uint8_t *data, int length)
{
    if (t_insideLibrary) {
        core_log(kLogError, "Feeding refused: the scan image library is busy on this thread");
        return false;
    }
    // The check and the whole block under one hold of the lock: no other
    // feeder can open a scan in between.
    std::lock_guard feed(module().feed);
    // A closed library passes this check and is refused later by ProcessData, which logs the
    // not-ready code.
    if (module().open && imglib_scan_open()) {
        core_log(kLogError, "Recorded scan not sent: a scan is open in the scan image library");
        return false;
    }
    return SendBlock(data, length);
}

// For this and the setters below, null removes the callback. The store does not wait for a feed
// under way, so the previous function may still be running when the setter returns.
void SetScanImageCallback(ScanImageCallbackFunc callback)
{
    module().host.scanImage = callback;
}
void SetButtonCallback(ButtonCallbackFunc callback)
{
    module().host.button = callback;
}
void SetScanStartCallback(ScanStartCallbackFunc callback)
{
    module().host.scanStart = callback;
}
void SetScanStopCallback(ScanStopCallbackFunc callback)
{
    module().host.scanStop = callback;
}
void SetCoordCallback(ScanImageCoordCallbackFunc callback)
{
    module().host.coord = callback;
}
void SetSupportLogCallback(SupportLogCallbackFunc callback)
{
    module().host.supportLog = callback;
}
void SetTextCallback(TextCallbackFunc callback)
{
    module().host.text = callback;
}

// Reads the mirrored flag without the feed lock, so the log gate can ask from any thread, even
// during a feed.
bool SupportLogEnabled()
{
    return module().supportLog.load();
}

bool InsideImageLibrary()
{
    return t_insideLibrary != 0;
}

namespace test {
// Exit reads the value when it begins to wait, so a change applies from the next such wait.
void SetExitWait(pal::Millis wait)
{
    module().exitWaitMs = wait.count();
}
} // namespace test

} // namespace korvi
