#include "camerapen.h"

#include "KorviCore.h"
#include "KorviNesto.h"

#include "corelog.h"
#include "corestate.h"
#include "device/devicemanager.h"
#include "device/scanrecorder.h"
#include "imagelibadapter.h"
#include "pal/system.h"
#include "penmessage.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

namespace korvi::camerapen {

namespace {

constexpr const char *kDriverCallerVersion = "0.1.0.0";
// Bound with the other functions of the driver, though nothing calls it: the
// loader refuses the library when the driver lacks it.
[[gnu::used]] int (*const g_boundBackground)(int) = KorviNestoBackground;
constexpr uint8_t kScanButton = 1;
constexpr uint8_t kFunctionButton = 2;

// The camera pen's scans are recorded for the host's pen-data callback as
// the USB pen's are, from the stream's blocks as they pass: one recording a
// scan, handed out at its stop.
struct CameraRecording {
    std::mutex lock;
    ScanRecorder recorder;
};

CameraRecording &cameraRecording()
{
    static CameraRecording recording;
    return recording;
}

// Runs the block's whole messages through the recording while a pen-data
// callback is registered. Called before the block is fed, so that a scan's
// recording reaches the host before its image does.
void RecordStreamBlock(const uint8_t *data, int length)
{
    PenDataCallbackFunc penData = nullptr;
    CoreState::Get().WithDeviceManager([&](DeviceManager &m) { penData = m.PenDataCallback(); });
    if (!penData || !data || length <= 0)
        return;
    CameraRecording &recording = cameraRecording();
    std::lock_guard lock(recording.lock);
    const size_t size = static_cast<size_t>(length);
    size_t at = 0;
    while (at < size) {
        size_t message = 0;
        if (!pen_message_length(data + at, size - at, &message) || message == 0)
            break;
        DeviceCallbackScope scope; // the pen-data callback runs in here
        recording.recorder.OnMessage(data + at, message, penData);
        at += message;
    }
}

int convertResult(int nesto)
{
    switch (nesto) {
    case 1:
        return KORVI_FAILED;
    case 3:
        return KORVI_NOT_INITIALIZED;
    default:
        return KORVI_OK;
    }
}

} // namespace

int MapButtonState(int state)
{
    switch (state) {
    case 1:
        return 0;
    case 0:
        return 2;
    default:
        return 32;
    }
}

bool Bind()
{
    {
        std::lock_guard lock(cameraRecording().lock);
        cameraRecording().recorder.Reset();
    }
    if (InitializeKorviNesto(kDriverCallerVersion) != NESTO_OK)
        return false;
    return SetTestDatFileCreatedCallbackFunc(OnNestoDatFileCreated) == NESTO_OK &&
           SetFunctionButtonCallbackFunc(OnNestoFunctionButton) == NESTO_OK &&
           SetScanButtonCallbackFunc(OnNestoScanButton) == NESTO_OK &&
           KorviNestoSetPenConnectCallbackFunc(OnNestoPenConnect) == NESTO_OK &&
           SetTestRLECreatedCallbackFunc(OnNestoStreamBlock) == NESTO_OK;
}

void Unbind()
{
    UnInitializeKorviNesto();
}

bool IsPresent(uint16_t *productId)
{
    // The driver fills a signed 16-bit number; the cast keeps its bits, so -1 becomes 65535.
    // *productId is left alone when the pen is absent.
    int16_t product = 0;
    if (KorviNestoIsPenPresent(&product) != NESTO_OK)
        return false;
    *productId = static_cast<uint16_t>(product);
    return true;
}

std::optional<bool> Identity(bool serial, char **out)
{
    // Asked first so that an absent pen gives nullopt and not false: CoreState::GetPenText goes on
    // to the USB pen only for nullopt.
    int16_t product = 0;
    if (KorviNestoIsPenPresent(&product) != NESTO_OK)
        return std::nullopt;
    char *text = nullptr;
    const int result = serial ? KorviNestoGetPenSerialNumber(&text) : KorviNestoGetPenVersion(&text);
    if (result != NESTO_OK)
        return false;
    if (!text)
        return false;
    // The driver's string goes back to the driver, so the caller gets a copy of its own; the extra
    // zeroed byte ends it.
    const size_t length = std::strlen(text);
    char *copy = new char[length + 1]();
    std::memcpy(copy, text, length);
    KorviNestoReleaseString(&text);
    *out = copy;
    return true;
}

int ScanSettings(int type)
{
    return convertResult(KorviUVCScanSettings(type));
}

int DebugParams(const uint8_t values[7], bool smallFrames)
{
    // values[6] counts only for small frames; otherwise the driver gets 1 there. The result comes
    // from BWSize alone.
    if (smallFrames) {
        DebugSettings(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
        return convertResult(BWSize(152, 96));
    }
    DebugSettings(values[0], values[1], values[2], values[3], values[4], values[5], 1);
    return convertResult(BWSize(240, 176));
}

// ---- the callbacks, on the driver's threads ------------------------------------

int OnNestoFunctionButton(int state)
{
    DeviceCallbackScope scope;
    OnImageLibButton(kFunctionButton, MapButtonState(state));
    return 0;
}

int OnNestoScanButton(int state)
{
    DeviceCallbackScope scope;
    OnImageLibButton(kScanButton, MapButtonState(state));
    return 0;
}

int OnNestoPenConnect(int state)
{
    // The callbacks as registered now; the host is called outside the lock,
    // so that its callback may use the library freely.
    PenConnectCallbackFunc penConnect = nullptr;
    MediaChangeCallbackFunc mediaChange = nullptr;
    const bool withManager = CoreState::Get().WithDeviceManager([&](DeviceManager &m) {
        penConnect = m.PenConnectCallback();
        mediaChange = m.MediaChangeCallback();
    });
    // Once the library has released its device manager there is nobody to ask for callbacks, and
    // the event is dropped.
    if (!withManager)
        return 0;
    const int event = state != 0 ? 1 : 0;
    DeviceCallbackScope scope;
    if (penConnect)
        penConnect(event);
    if (mediaChange)
        mediaChange(event);
    return 0;
}

void OnNestoStreamBlock(const uint8_t *data, int length)
{
    RecordStreamBlock(data, length);
    // The driver ends the stream of a scan that the pen's removal cut off
    // with the usual trailer; by then it no longer counts the pen as
    // connected, and that scan is dropped instead of finished.
    uint16_t product = 0;
    const bool gone = !IsPresent(&product);
    ImageLibAdapter::SendBlock(data, length, FeedRoad::CameraPen, gone);
}

void OnNestoDatFileCreated()
{
    const auto path = pal::RoamingPath("\\Brantel\\Nesto\\scan.dat");
    if (!path) {
        core_log(kLogError, "Failed to get USER path");
        return;
    }
    std::ifstream file(*path, std::ios::binary | std::ios::ate);
    if (!file) {
        core_log(kLogError, "Failed to read scan.dat");
        return;
    }
    // Opened at its end, the file gives its size as the position. tellg answers -1 on failure, and
    // the length is handed on as an int, so both bounds are checked before the buffer is made.
    const std::streamoff size = file.tellg();
    if (size < 0 || size > std::numeric_limits<int>::max())
        return;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char *>(buffer.data()), size))
        return;
    file.close();
    PenDataHandle handle = nullptr;
    if (CreatePenData(&handle, buffer.data(), static_cast<int>(buffer.size())) != KORVI_OK)
        return;
    // The result of the resend is not looked at: the handle is destroyed either way.
    ResendPenDataToImageLib(handle);
    DestroyPenData(&handle);
}

} // namespace korvi::camerapen
