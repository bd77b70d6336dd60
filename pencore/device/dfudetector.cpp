/*
 * Runs the firmware update when a boot loader is found at creation or arrives later. Create makes
 * the window, whose OnCreate registers for arrivals, and OnDeviceChange reacts to them on the same
 * thread; PostNcDestroy deletes the object at the end.
 */
#include "dfudetector.h"

#include "firmware.h"

namespace korvi {

DfuDetector *DfuDetector::Create()
{
    auto *detector = new DfuDetector;
    if (!detector->HiddenWindow::Create("DfuDetectorWindowClass")) {
        delete detector;
        return nullptr;
    }
    return detector;
}

void DfuDetector::Destroy(DfuDetector *detector, bool destroyWindow)
{
    if (!detector)
        return;
    if (destroyWindow && detector->IsWindow() && detector->OwnerThreadId() == pal::CurrentThreadId()) {
        detector->HiddenWindow::Destroy(); // deletes the detector last
        return;
    }
    delete detector;
}

DfuDetector::~DfuDetector()
{
    if (notification_)
        pal::UnregisterDeviceNotification(notification_);
}

bool DfuDetector::OnCreate()
{
    // Registered before the first look, so a boot loader that arrives between the two steps is not
    // missed.
    notification_ = pal::RegisterDeviceNotification(*this, kBootLoaderInterfaceClass);
    RunFirmwareUpdate(); // a boot loader that is already present
    return true;
}

bool DfuDetector::OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data)
{
    // The update blocks this handler until it has finished or failed.
    if (event == pal::kDeviceArrival && data && data->deviceType == pal::kDeviceTypeInterface)
        RunFirmwareUpdate();
    return true;
}

void DfuDetector::PostNcDestroy()
{
    // The window's notifications went with it.
    notification_ = 0;
    delete this;
}

} // namespace korvi
