/*
 * Keeps the module's one Bluetooth device in a process-wide record and hands it out as shared
 * pointers. Set-up picks a stack, wires the device's callbacks to the manager and only then
 * publishes the device; shut-down withdraws it first and stops it afterwards. One mutex puts
 * set-up and shut-down in sequence, while a second, briefly held one guards the published pointer.
 * The callbacks hold the manager as a raw pointer, so it must end this support before it goes.
 */
#include "bluetoothsupport.h"

#include "bluetoothms.h"
#include "bluetoothwc.h"
#include "corelog.h"
#include "devicemanager.h"

#include "pal/bluetooth.h"
#include "pal/library.h"

#include <mutex>

namespace korvi {

namespace {

struct Support {
    std::mutex lifecycle; // one set-up or shut-down at a time
    std::mutex lock;      // the two fields below
    std::shared_ptr<BTDevice> device;
    const DeviceManager *manager = nullptr;
    bool socketsStarted = false; // under lifecycle
};

Support &support()
{
    // Allocated once and not freed, so the mutexes stay usable for threads that still run during
    // process exit.
    static Support *s = new Support;
    return *s;
}

std::shared_ptr<BTDevice> makeDevice(DeviceManager &manager)
{
    DeviceManager *m = &manager;
    BTDevice::UsbPenAddress owner = [m] { return m->PenBtAddress(); };
    pal::bt::RadioHandle radio;
    const pal::bt::RadioSearch search = pal::bt::FindFirstRadio(&radio);
    if (search.id != 0) {
        // The search is only a test for a radio: the search handle and the found radio are given
        // back before the device is built.
        pal::bt::FindRadioClose(search);
        radio.reset();
        auto device = std::make_shared<MsBTDevice>(owner);
        core_log(kLogDebug, "Using MICROSOFT bluetooth stack");
        return device;
    }
    if (void *library = pal::LoadLibrary(kOtherStackLibrary)) {
        pal::FreeLibrary(library);
        auto device = std::make_shared<WcBTDevice>(owner);
        core_log(kLogDebug, "Using WIDCOMM bluetooth stack");
        return device;
    }
    return nullptr;
}

} // namespace

bool InitializeBluetooth(DeviceManager &manager)
{
    Support &s = support();
    std::lock_guard lifecycle(s.lifecycle);
    // A repeated call succeeds without touching the device, so the first manager's callbacks stay
    // in place even when another manager asks.
    if (BluetoothInitialised())
        return true;
    // The flag outlasts a failed set-up, so a retry does not start the socket library a second
    // time.
    if (!s.socketsStarted && pal::bt::Startup(pal::bt::kSocketVersion22) == 0)
        s.socketsStarted = true;
    std::shared_ptr<BTDevice> device = makeDevice(manager);
    if (device && !device->HasRadio())
        device.reset();
    if (!device) {
        core_log(kLogError, "InitializelizeBluetooth: No supported Bluetooth device found");
        return false;
    }
    DeviceManager *m = &manager;
    // Set before the device is published, so that nobody can get it from CurrentBtDevice and
    // listen without callbacks.
    device->SetCallbacks([m](int up) { m->OnBtLinkChanged(up != 0); }, [m](uint32_t, uint32_t) { m->OnBtOtherPen(); },
                         [m](const uint8_t *payload, int length) { m->OnBtMessage(payload, size_t(length)); });
    std::lock_guard lock(s.lock);
    s.device = std::move(device);
    s.manager = &manager;
    return true;
}

bool StartBluetoothListen()
{
    const auto device = CurrentBtDevice();
    if (!device)
        return false;
    device->AddServiceClass(kPenHostServiceClass);
    return device->StartListen();
}

void UninitializeBluetooth(const DeviceManager *manager)
{
    Support &s = support();
    std::lock_guard lifecycle(s.lifecycle);
    std::shared_ptr<BTDevice> device;
    {
        std::lock_guard lock(s.lock);
        // Only a different, named manager is turned away: destroying a second manager leaves the
        // first one's link alone.
        if (manager && s.manager && s.manager != manager)
            return;
        device = std::move(s.device);
        s.manager = nullptr;
    }
    if (!manager || device) {
        // Outside the lock: the device's threads call back into the manager
        // while they end.
        if (device) {
            device->StopListen();
            device->Disconnect();
            device->ReleaseRadio();
            device.reset();
        }
        core_log(kLogDebug, "BT uninitialized");
    }
    if (s.socketsStarted && !BluetoothInitialised()) {
        pal::bt::Cleanup();
        s.socketsStarted = false;
    }
}

bool BluetoothInitialised()
{
    Support &s = support();
    std::lock_guard lock(s.lock);
    return bool(s.device);
}

std::shared_ptr<BTDevice> CurrentBtDevice()
{
    Support &s = support();
    std::lock_guard lock(s.lock);
    // The caller's own reference keeps the device alive even if support is shut down meanwhile.
    return s.device;
}

bool BtSendByte(uint8_t byte)
{
    const auto device = CurrentBtDevice();
    return device && device->SendByte(byte);
}

std::optional<int> BluetoothPairingStatus(const DeviceManager &manager)
{
    const auto device = CurrentBtDevice();
    if (!device || !CurrentUsbDevice())
        return std::nullopt;
    return PenBtStatus(device->LinkUp(), manager.PenBtAddress(), manager.PairedHostAddress(), device->GetAddress());
}

} // namespace korvi
