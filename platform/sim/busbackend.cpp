/*
 * Presents the capture devices on the device bus as a capture backend. Enumeration lists the bus's
 * video-input interfaces, and the path stored in each entry is later used to find the device again
 * when a filter is bound. Notification calls are passed on to the bus's own functions.
 */
#include "sim/busbackend.h"

#include "pal/error.h"

namespace pal::camera {

namespace {

std::shared_ptr<CaptureDevice> deviceWithPath(const std::string &path)
{
    for (const auto &device : DeviceBus::instance().devices()) {
        auto capture = std::dynamic_pointer_cast<CaptureDevice>(device);
        if (capture && capture->captureInterfacePath() == path)
            return capture;
    }
    return nullptr;
}

class DeviceBusCapture : public CaptureBackend {
public:
    std::optional<std::vector<VideoInputDevice>> EnumerateVideoInputs() override
    {
        auto set = GetDeviceInterfaces(kVideoInputCategory);
        // A failed device set gives nullopt, which differs from an empty list, meaning no device.
        if (!set)
            return std::nullopt;
        std::vector<VideoInputDevice> out;
        for (size_t i = 0; i < set->count(); ++i) {
            std::string path;
            if (!set->interfacePath(i, &path))
                continue;
            out.push_back({"@device:pnp:" + path + "\\global", path, path});
        }
        return out;
    }

    std::shared_ptr<CaptureFilter> BindToFilter(const VideoInputDevice &device) override
    {
        auto capture = deviceWithPath(device.path);
        // The device may have been unplugged since it was listed, so this is checked again before
        // binding.
        if (!capture || !capture->plugged()) {
            SetLastError(kErrorDeviceNotConnected);
            return nullptr;
        }
        return capture->Bind();
    }

    NotificationHandle RegisterDeviceNotification(const HiddenWindow &window) override
    {
        // The pal:: prefix is needed: the unqualified name would find this method instead.
        return pal::RegisterDeviceNotification(window, kUsbDeviceInterfaceClass);
    }

    bool UnregisterDeviceNotification(NotificationHandle handle) override
    {
        return pal::UnregisterDeviceNotification(handle);
    }
};

} // namespace

std::shared_ptr<CaptureBackend> DeviceBusBackend()
{
    static const std::shared_ptr<CaptureBackend> backend = std::make_shared<DeviceBusCapture>();
    return backend;
}

} // namespace pal::camera
