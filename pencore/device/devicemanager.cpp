#include "devicemanager.h"

#include "corelog.h"

#include <cstring>
#include <mutex>

namespace korvi {

namespace {

struct UsbState {
    std::mutex lock;
    DeviceHandle handle;
};

UsbState &usb()
{
    static UsbState *s = new UsbState;
    return *s;
}

char *newString(const char *text)
{
    const size_t n = std::strlen(text);
    char *s = new char[n + 1];
    std::memcpy(s, text, n + 1);
    return s;
}

} // namespace

DeviceHandle CurrentUsbDevice()
{
    std::lock_guard lock(usb().lock);
    return usb().handle;
}

bool PenCommand(uint8_t command)
{
    const DeviceHandle handle = CurrentUsbDevice();
    if (!handle)
        return false;
    return SendPenCommandByte(handle, command) == 0;
}

DeviceManager *DeviceManager::Create()
{
    auto *manager = new DeviceManager;
    if (!manager->HiddenWindow::Create("DeviceManagerWindowClass")) {
        delete manager;
        return nullptr;
    }
    return manager;
}

void DeviceManager::Destroy(DeviceManager *manager, bool destroyWindow)
{
    if (!manager)
        return;
    if (destroyWindow && manager->IsWindow() && manager->OwnerThreadId() == pal::CurrentThreadId()) {
        manager->HiddenWindow::Destroy(); // deletes the manager last
        return;
    }
    delete manager;
}

DeviceManager::~DeviceManager()
{
    if (notification_)
        pal::UnregisterDeviceNotification(notification_);
}

bool DeviceManager::OnCreate()
{
    notification_ = pal::RegisterDeviceNotification(*this, kPenInterfaceClass);
    return true;
}

void DeviceManager::PostNcDestroy()
{
    // The window's notifications went with it.
    notification_ = 0;
    delete this;
}

bool DeviceManager::IsCreated() const
{
    return notification_ != 0;
}

bool DeviceManager::IsPenPresent() const
{
    return false;
}

uint16_t DeviceManager::GetProductId() const
{
    return 0;
}

void DeviceManager::StopUsbReceiver() {}

void DeviceManager::DisconnectBt() {}

bool DeviceManager::GetSerialNumber(char **out) const
{
    *out = newString("-----");
    return true;
}

bool DeviceManager::GetVersion(char **out) const
{
    *out = newString("-----");
    return true;
}

bool DeviceManager::InvertBackgroundCommand(bool on)
{
    if (!CurrentUsbDevice())
        return true;
    if (!PenCommand(on ? 8 : 7))
        return false;
    invertBackground_ = on;
    return true;
}

} // namespace korvi
