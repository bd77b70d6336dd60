// The device manager: the owner of the USB pen.
//
// It is a hidden window on the thread that initialised the library,
// registered for the pen's device-interface notifications; arrival and
// removal are therefore handled, and the host's pen-connect and media-change
// callbacks called, on that thread while it pumps its messages. While exactly
// one pen of a known product is open, two workers run: the USB receiver
// thread reads one pen message per driver read and dispatches it (dispatch.h),
// and the image-library thread feeds the queued messages to the scan image
// library. Workers are stopped by their flag, a close of the pen's handle
// (which ends a blocked read) and a wake-up of every wait, and are always
// joined; a worker that takes longer than its time limit is logged and
// waited for. A removal drops what the pen had not finished: its queued
// messages, its open scan (the host hears scan stop and an image without
// pixels, status KORVI_SCAN_ABORT) and its recording.
#pragma once

#include "KorviCore.h"
#include "device/imagequeue.h"
#include "usbaccess.h"

#include "pal/messages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace korvi {

class DfuDetector;

// The pen products the library works with, in the order they are compared.
inline constexpr uint16_t kKnownPenProducts[] = {0x0103, 0x0201, 0x010C};

class DeviceManager : public pal::HiddenWindow {
public:
    // Makes the manager and its window on the calling thread; with exactly
    // one pen present the connect sequence runs inside this call. Null when
    // the window could not be made; check IsCreated before use. Without an
    // adapter (no image library) nothing is queued or fed.
    static DeviceManager *Create(bool withAdapter = true);
    // Destroys the window and the manager. On a thread other than the
    // window's owner, or without a live window thread (destroyWindow false),
    // the manager is deleted and its window only dropped from the registry.
    static void Destroy(DeviceManager *manager, bool destroyWindow = true);

    // True when the device notification and the firmware watcher's were
    // registered.
    bool IsCreated() const;
    // An open USB pen of a known product.
    bool IsPenPresent() const;
    // idProduct of the open pen; 0 with none or an unreadable descriptor.
    uint16_t GetProductId() const;

    void StartUsbThreads();
    // Stops the USB receiver, closes the pen and stops the image thread.
    void StopUsbReceiver();
    void StartImageLibThread();
    // Stops the image thread and discards what is still queued.
    void StopImageLibThread();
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

    bool ReceiverStopRequested() const { return receiverStop_.load(); }
    ImageQueue &Queue() { return queue_; }

    // The Bluetooth information of the pen (message BT_INFO_MSG_ID).
    void OnBtInfo(uint64_t penAddress, uint64_t pairedAddress);
    uint64_t PenBtAddress() const { return penBtAddress_.load(); }
    uint64_t PairedHostAddress() const { return pairedHostAddress_.load(); }

    // The entry points of a Bluetooth pen link, whose set-up never succeeds
    // in this system.
    void OnBtLinkChanged(bool up);
    void OnBtOtherPen();
    void OnBtMessage(const uint8_t *message, size_t size);

protected:
    bool OnCreate() override;
    bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data) override;
    void PostNcDestroy() override;

private:
    explicit DeviceManager(bool withAdapter) : withAdapter_(withAdapter) {}
    ~DeviceManager() override;

    // Opens pen interface number 0 and checks its product: true when it is
    // open as the module's pen; an unknown product is closed again.
    bool OpenPen();
    void CloseUsbDevice();
    void StopOnDeviceLost();
    // The pen went away: its open scan is dropped without an image, and so
    // is its recording, so that nothing of it reaches the host later.
    void EndInterruptedScan();
    void ReceiverBody(const pal::StopToken &token);
    void ImageLibBody();
    bool ImageLibStopRequested() const;
    void JoinRetired();
    void Notify(std::atomic<PenConnectCallbackFunc> &callback, int event);

    const bool withAdapter_;
    pal::NotificationHandle notification_ = 0;
    DfuDetector *firmwareWatcher_ = nullptr; // made first, destroyed with the manager
    std::atomic<bool> receiverStop_{true};
    bool imageLibStop_ = false; // under the module's image-library stop lock

    // The worker threads, guarded by threadsLock_ (never held while joining).
    std::mutex threadsLock_;
    std::unique_ptr<pal::Thread> receiver_;
    std::unique_ptr<pal::Thread> imageLib_;
    std::unique_ptr<pal::Thread> retired_; // a receiver that ended itself

    std::atomic<PenConnectCallbackFunc> penConnect_{nullptr};
    std::atomic<MediaChangeCallbackFunc> mediaChange_{nullptr};
    std::atomic<PenDataCallbackFunc> penData_{nullptr};
    std::atomic<BatteryStatusCallbackFunc> battery_{nullptr};
    std::atomic<bool> invertBackground_{true};

    mutable std::mutex pathLock_;
    std::string usbDevicePath_; // mpUsbDevicePath: the open pen's interface path

    ImageQueue queue_;
    std::atomic<uint64_t> penBtAddress_{0};
    std::atomic<uint64_t> pairedHostAddress_{0};
    std::atomic<bool> btLinkUp_{false};
};

// True on a thread that is inside one of the device manager's host callbacks
// (pen connect, media change, battery, pen data).
bool InsideDeviceCallback();
// Marks the calling thread as inside such a callback while it lives.
class DeviceCallbackScope {
public:
    DeviceCallbackScope();
    ~DeviceCallbackScope();
    DeviceCallbackScope(const DeviceCallbackScope &) = delete;
    DeviceCallbackScope &operator=(const DeviceCallbackScope &) = delete;
};

// The module's USB device handle of the open pen (null when none).
DeviceHandle CurrentUsbDevice();

// One command byte to the open USB pen, or with none to a Bluetooth pen
// link; true when it was sent.
bool PenCommand(uint8_t command);

} // namespace korvi
