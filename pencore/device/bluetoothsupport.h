// The pen library's Bluetooth support: setting it up (the stack with a radio
// found through the platform's Bluetooth, else the other stack when its
// library can be loaded), listening for a pen, the module's one Bluetooth
// device, and ending it all again.
//
// On this system neither stack is there, so the set-up fails and no
// Bluetooth device, thread, socket or service ever exists.
#pragma once

#include "bluetoothdevice.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace korvi {

class DeviceManager;

// The library whose presence means the other stack.
inline constexpr const char *kOtherStackLibrary = "wbtapi.dll";

// Sets up Bluetooth support for the manager; true when it is (or already
// was) initialised.
bool InitializeBluetooth(DeviceManager &manager);
// Offers the pen service and listens for a pen.
bool StartBluetoothListen();
// Ends Bluetooth support (of this manager only, when one is named) and
// cleans up the socket library; logs "BT uninitialized".
void UninitializeBluetooth(const DeviceManager *manager = nullptr);
bool BluetoothInitialised();
// The module's Bluetooth device while support is initialised.
std::shared_ptr<BTDevice> CurrentBtDevice();
// A command byte over the Bluetooth link; false without one.
bool BtSendByte(uint8_t byte);
// The pairing status: none without Bluetooth support or without a pen attached by USB.
std::optional<int> BluetoothPairingStatus(const DeviceManager &manager);

} // namespace korvi
