// The firmware watcher: a hidden window on the thread that made the device
// manager, registered for the boot loader's device interfaces. It runs the
// firmware update once when it is made (for a boot loader already present)
// and again at every arrival of a boot loader, inside its handlers.
#pragma once

#include "pal/messages.h"

namespace korvi {

class DfuDetector : public pal::HiddenWindow {
public:
    // Makes the watcher and its window on the calling thread; null when the
    // window could not be made.
    static DfuDetector *Create();
    // Destroys the window, which deletes the watcher. On a thread other than
    // the window's owner (or with destroyWindow false) it is only deleted.
    static void Destroy(DfuDetector *detector, bool destroyWindow = true);

    // True when the notification for boot loaders was registered.
    bool IsRegistered() const { return notification_ != 0; }

protected:
    bool OnCreate() override;
    bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data) override;
    void PostNcDestroy() override;

private:
    DfuDetector() = default;
    ~DfuDetector() override;

    pal::NotificationHandle notification_ = 0;
};

} // namespace korvi
