// The driver's state and its threads: the connection to the camera pen
// (discovery, binding, the capture graph, the notification window that
// follows arrival and removal: connection.cpp), the extension unit's
// registers and EEPROM (extensionunit.cpp), the life cycle, the callback
// threads, the button poll and the scan control (driver.cpp).
//
// Threads: the connect thread makes one connection attempt; the button poll
// thread lives as long as a connection; the renderer runs a frame thread and
// a sender thread; every callback to the host runs on a short-lived thread
// of its own. Connection changes are serialised by one lock, so that a
// removal, a failed button read and the host's own disconnection never tear
// the connection down twice; extension-unit requests are serialised by
// another, so that no request falls between the two halves of a register
// read or into an EEPROM access.
#pragma once

#include "KorviNesto.h"
#include "renderer.h"

#include "camera/capture.h"
#include "pal/messages.h"
#include "pal/sync.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nesto {

inline constexpr int kProductId = 0x010C;
inline constexpr int kDeviceListSize = 100;

using IntCallback = int (*)(int);

class App;
namespace test {
void ResetButtonStates(App &app); // the test seam at the end of this header
} // namespace test

// The message-only window that hears USB device arrival and removal on the
// thread that initialised the driver.
class WMReceiver : public pal::HiddenWindow {
public:
    explicit WMReceiver(App &app) : app_(app) {}
    ~WMReceiver() override;
    bool Register();
    void Unregister();
    bool registered() const { return registered_; }

protected:
    bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data) override;

private:
    App &app_;
    std::atomic<bool> registered_{false};
    pal::NotificationHandle handle_ = 0;
};

class App {
public:
    static App &instance();

    // Life cycle.
    int Initialize();
    int Uninitialize();
    bool initialised() const { return initialised_; }

    // Connection.
    bool connected() const { return connected_; }
    int productIdField() const { return productId_; }
    int extensionUnitNode() const { return node_; }
    // Starts a connection attempt when not connected and none runs.
    void StartConnectAttempt();
    // An attempt runs, or its thread is still finishing a connection.
    bool connectAttemptRunning() const;
    enum class Origin {
        Explicit,    // the host's DisconnectPen: runs whether or not connected
        IfConnected, // removal, uninitialisation, a failed button read
    };
    int DisconnectCamera(Origin origin);
    // The host's disconnection; from the renderer's own threads it runs on a thread of its own.
    int DisconnectPen();
    void OnDeviceChange(uint32_t event, const std::string &name);

    // Extension unit.
    bool WriteXuRegister(int bank, int reg, int value);
    bool ReadXuRegister(int bank, int reg, uint8_t *value);
    int ReadButtonRegister();
    bool WriteEepromByte(int address, int value);
    bool ReadEepromByte(int address, uint8_t *value);
    // Serial number (or version) as a new 13-byte string: 0, 1 or 4.
    int ReadIdentity(bool serial, char **out);

    // Scans.
    bool ScanBegin();
    bool ScanEnd();
    bool scanning() const { return scanning_; }
    std::atomic<bool> appScanStarter{false};
    std::atomic<bool> jpegMode{true};

    // The renderer, or null.
    std::shared_ptr<VideoRenderer> renderer() const;
    std::shared_ptr<pal::camera::FilterGraph> graph() const;
    void SensorSetUp();

    // Callbacks.
    std::atomic<IntCallback> penConnectCallback{nullptr};
    std::atomic<IntCallback> functionButtonCallback{nullptr};
    std::atomic<IntCallback> scanButtonCallback{nullptr};
    std::atomic<IntCallback> scanInfoCallback{nullptr};
    std::atomic<ScanCompleteCallbackFunc> scanCompleteCallback{nullptr};
    std::atomic<TestCallbackFunc> testCallback{nullptr};
    std::atomic<TestDatFileCreatedCallbackFunc> dumpFileCallback{nullptr};
    std::atomic<TestRLECreatedCallbackFunc> streamCallback{nullptr};
    std::atomic<FileFrameCallback> fileFrameCallback{nullptr};
    std::atomic<TestImageCallbackFunc> imageCallback{nullptr};
    // Calls the callback in the slot (as it is then) with state on a new thread.
    void CallOnNewThread(const std::atomic<IntCallback> &slot, int state);
    // Waits until no callback thread runs any more (other than the calling one).
    bool WaitCallbackThreads(pal::Millis timeout);

    // The driver stops at unload: threads are stopped and joined, no callback runs.
    void ShutdownAtUnload();

    static void LogNotInitialised();

private:
    friend void test::ResetButtonStates(App &app);
    App() = default;
    // True on the button poll thread.
    static bool OnPollThread();
    void ConnectThread(const pal::StopToken &token);
    int FindCameraDevice(const pal::StopToken &token);
    int FindExtensionUnitNode(const pal::StopToken &token);
    void ConnectFailed();
    void StopConnectThread(pal::Millis timeout);
    bool StartButtonPolling();
    void ButtonPollThread(std::shared_ptr<pal::Semaphore> semaphore);
    bool XuRequest(bool set, uint8_t *data);

    std::recursive_mutex lifeMutex_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> unloading_{false};
    WMReceiver *window_ = nullptr;

    // The connection's fields.
    mutable std::mutex connMutex_;
    std::recursive_mutex transitionMutex_; // connection made or torn down
    std::atomic<bool> connected_{false};
    std::atomic<int> productId_{0};
    std::atomic<int> node_{-1};
    std::optional<pal::camera::VideoInputDevice> selected_;
    std::vector<pal::camera::VideoInputDevice> deviceList_;
    std::shared_ptr<pal::camera::CaptureFilter> source_;
    std::shared_ptr<pal::camera::FilterGraph> graph_;
    std::shared_ptr<VideoRenderer> renderer_;
    bool connectRunning_ = false; // an attempt runs and has not connected yet
    mutable std::mutex connectThreadMutex_;
    pal::Thread connectThread_;

    // Buttons and scans.
    std::shared_ptr<pal::Semaphore> buttonSemaphore_;
    pal::Thread pollThread_;
    bool lastScanPressed_ = false; // kept across connections
    bool lastFunctionPressed_ = false;
    std::atomic<bool> scanning_{false};

    // Extension unit.
    std::recursive_mutex xuMutex_;
    std::atomic<bool> eepromJustWritten_{false};

    // Callback threads.
    std::mutex callbackMutex_;
    std::condition_variable callbackCv_;
    int callbackThreads_ = 0;
};

namespace test {
// Both buttons as released, as at load.
inline void ResetButtonStates(App &app)
{
    app.lastScanPressed_ = app.lastFunctionPressed_ = false;
}
} // namespace test

} // namespace nesto
