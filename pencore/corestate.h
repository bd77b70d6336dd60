// The library's one state object: the device manager, the image-library
// adapter, the initialised flag, the camera pen bound flag and the
// one-process guard, from library load to unload.
#pragma once

#include "device/devicemanager.h"
#include "imagelibadapter.h"
#include "ownerguard.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace korvi {

namespace test {
void UseGuardName(const std::string &baseName); // the test seam at the end of this header
} // namespace test

class CoreState {
public:
    static CoreState &Get();

    int InitializeKorviCore(const char *callerVersion, const char *ownerName, char *ownerOut);
    int UnInitializeKorviCore();

    bool IsInitialised() const { return initialised_.load(); }
    bool CameraPenBound() const { return cameraBound_.load(); }

    // Whether a pen is present, and its product id: the camera pen when it is
    // connected; else while initialised the device manager's open USB pen;
    // before, a short-lived device manager that opens a present pen, starts
    // it up and closes it again.
    bool IsPenPresent(uint16_t *productId);
    // The pen's serial number or version as a new string: the camera pen's
    // when it is connected (false when it cannot be read), else the USB pen's
    // ("-----" without one).
    bool GetPenSerialNumber(char **out);
    bool GetPenVersion(char **out);

    // Runs f with the device manager while the library is initialised and
    // keeps it alive meanwhile; false (f not run) otherwise.
    template <class F> bool WithDeviceManager(F &&f)
    {
        std::shared_lock lock(objects_);
        if (!deviceManager_)
            return false;
        f(*deviceManager_);
        return true;
    }
    // Feeds a block of whole messages to the image library on the calling thread.
    bool SendBlockToImageLib(const uint8_t *data, int length);
    // Feeds the recording of a whole scan; refused while a scan is open.
    bool SendRecordingToImageLib(const uint8_t *data, int length);

    // Library unload: uninitialises when still initialised, leaves the
    // in-use byte as it is and unmaps the guard.
    void Unload();

private:
    friend void test::UseGuardName(const std::string &);
    CoreState();
    bool Initialize();
    // Releases what exists, in the order of the life cycle's end.
    void ReleaseObjects(bool unloading);
    bool GetPenText(bool serial, char **out);

    std::mutex lifecycle_;      // one Initialize or Uninitialize at a time
    std::shared_mutex objects_; // the two pointers below
    DeviceManager *deviceManager_ = nullptr;
    std::unique_ptr<ImageLibAdapter> adapter_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> cameraBound_{false};
    OwnerGuard guard_;
};

// Logs "KorviCore is not initialized" and returns true when the library is
// not initialised.
bool NotInitialised();

namespace test {
// Uses another name for the one-process guard's block (empty: the real one).
void UseGuardName(const std::string &baseName);
} // namespace test

} // namespace korvi
