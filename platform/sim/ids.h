// Identities of the simulated devices: interface classes and driver request codes.
#pragma once

#include "pal/devices.h"

#include <cstdint>
#include <string>

namespace pal::sim {

// The pen's own driver interface.
inline constexpr Guid kPenInterfaceClass{0xA165BADF, 0x6E6A, 0x4126, {0x85, 0xC1, 0xBF, 0xBE, 0x09, 0x01, 0x43, 0x45}};
// The boot loader's driver interface.
inline constexpr Guid kBootLoaderInterfaceClass{
    0x0B249BC6, 0xBBAC, 0x4B24, {0xAB, 0x6C, 0xEB, 0x40, 0x33, 0xE1, 0x8B, 0x37}};
// Every USB device also shows up as a plain USB device interface.
inline constexpr const Guid &kUsbDeviceInterfaceClass = pal::kUsbDeviceInterfaceClass;

inline constexpr uint16_t kVendorId = 0x0A93;

// The pen driver's requests.
enum : uint32_t {
    kPenReadDescriptor = 0x220018,
    kPenReadSerial = 0x220020,
    kPenReadMessage = 0x22003C,
    kPenCommand = 0x220048,
};

// The boot loader driver's requests.
enum : uint32_t {
    kBootReadDescriptor = 0x223F80,
    kBootReadConfiguration = 0x223F84,
    kBootControlTransfer = 0x223F8C,
    kBootBulkReset = 0x223F98,
    kBootPrepare = 0x223F9C,
};

// A device interface path: "\\?\usb#vid_0a93&pid_0103#<instance>#{class}".
std::string UsbInterfacePath(uint16_t vendorId, uint16_t productId, uint32_t instance, const Guid &interfaceClass);
// A new instance number for a device plugged in this process.
uint32_t NextUsbInstance();

} // namespace pal::sim
