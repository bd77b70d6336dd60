// The device manager: a hidden window on the thread that initialised the
// library, registered for the pen's device-interface notifications. It holds
// the host's pen-connect, media-change, pen-data and battery callbacks and the
// remembered invert-background setting.
//
// This manager does not open pens yet: no USB pen is ever open, so the pen
// commands are not sent and the pen information reads "-----".
#pragma once

#include "KorviCore.h"
#include "usbaccess.h"

#include "pal/messages.h"

#include <atomic>
#include <cstdint>

namespace korvi {

class DeviceManager : public pal::HiddenWindow {
public:
    // Makes the manager and its window on the calling thread; null when the
    // window could not be made. Check IsCreated before use.
    static DeviceManager *Create();
    // Destroys the window and the manager. On a thread other than the
    // window's owner, or without a live window thread (destroyWindow false),
    // the manager is deleted and its window only dropped from the registry.
    static void Destroy(DeviceManager *manager, bool destroyWindow = true);

    // True when the device notification was registered.
    bool IsCreated() const;
    bool IsPenPresent() const;
    uint16_t GetProductId() const;
    // Stops the USB receiver (and the image thread with it) and closes the pen.
    void StopUsbReceiver();
    // Drops a Bluetooth pen connection (there is none in this system).
    void DisconnectBt();

    // New character arrays for the host ("-----" when there is no pen).
    bool GetSerialNumber(char **out) const;
    bool GetVersion(char **out) const;

    // The invert-background command: with a USB pen open, 8 (on) or 7 (off),
    // remembered when sent; with none open, success without sending or
    // remembering anything.
    bool InvertBackgroundCommand(bool on);
    bool InvertBackground() const { return invertBackground_.load(); }

    void SetPenConnectCallback(PenConnectCallbackFunc f) { penConnect_ = f; }
    void SetMediaChangeCallback(MediaChangeCallbackFunc f) { mediaChange_ = f; }
    void SetPenDataCallback(PenDataCallbackFunc f) { penData_ = f; }
    void SetBatteryCallback(BatteryStatusCallbackFunc f) { battery_ = f; }
    PenConnectCallbackFunc PenConnectCallback() const { return penConnect_.load(); }
    MediaChangeCallbackFunc MediaChangeCallback() const { return mediaChange_.load(); }
    PenDataCallbackFunc PenDataCallback() const { return penData_.load(); }
    BatteryStatusCallbackFunc BatteryCallback() const { return battery_.load(); }

protected:
    bool OnCreate() override;
    void PostNcDestroy() override;

private:
    DeviceManager() = default;
    ~DeviceManager() override;

    pal::NotificationHandle notification_ = 0;
    std::atomic<bool> invertBackground_{true};
    std::atomic<PenConnectCallbackFunc> penConnect_{nullptr};
    std::atomic<MediaChangeCallbackFunc> mediaChange_{nullptr};
    std::atomic<PenDataCallbackFunc> penData_{nullptr};
    std::atomic<BatteryStatusCallbackFunc> battery_{nullptr};
};

// The module's USB device handle of the open pen (null when none).
DeviceHandle CurrentUsbDevice();

// One command byte to the open USB pen; true when it was sent.
bool PenCommand(uint8_t command);

} // namespace korvi
