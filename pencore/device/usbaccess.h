// USB device access: finding device interfaces of a class, opening them, the
// pen driver's four requests, and the boot loader device with its control
// requests and its bulk pipe.
//
// Texts about failures go to the standard output and error streams, never
// to the library's log.
#pragma once

#include "pal/devices.h"
#include "pal/guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvi {

using DeviceHandle = pal::DeviceHandle;

// The pen driver's interface class and the boot loader's.
inline constexpr pal::Guid kPenInterfaceClass{
    0xA165BADF, 0x6E6A, 0x4126, {0x85, 0xC1, 0xBF, 0xBE, 0x09, 0x01, 0x43, 0x45}};
inline constexpr pal::Guid kBootLoaderInterfaceClass{
    0x0B249BC6, 0xBBAC, 0x4B24, {0xAB, 0x6C, 0xEB, 0x40, 0x33, 0xE1, 0x8B, 0x37}};

inline constexpr int MAX_USB_MSG_LEN = 1060;
inline constexpr int kDeviceDescriptorSize = 18;

// Requests to the pen's driver.
enum : uint32_t {
    IOCTL_PEN_GET_SERIAL = 0x220020,
    IOCTL_PEN_GET_DESCRIPTOR = 0x220018,
    IOCTL_PEN_SEND_COMMAND = 0x220048,
    IOCTL_PEN_READ_MESSAGE = 0x22003C,
};

// Requests to the boot loader's driver.
enum : uint32_t {
    IOCTL_BOOT_GET_DESCRIPTOR = 0x223F80,
    IOCTL_BOOT_GET_CONFIGURATION = 0x223F84,
    IOCTL_BOOT_CONTROL_TRANSFER = 0x223F8C,
    IOCTL_BOOT_BULK_RESET = 0x223F98,
    IOCTL_BOOT_REQUEST_9C = 0x223F9C,
};

// The number of present interfaces of the class; 0 when the set cannot be had.
int CountDeviceInterfaces(const pal::Guid &interfaceClass);
// Opens interface number index of the class for shared reading and writing;
// a null handle on failure. The path (also of a failed open) becomes the
// module's copy of the last opened path.
DeviceHandle OpenDeviceInterface(const pal::Guid &interfaceClass, int index);
// Releases the path copy and closes the handle; a null handle counts as closed.
bool CloseDeviceHandle(const DeviceHandle &handle);
// The path of the interface last opened by OpenDeviceInterface ("" after a close).
std::string LastOpenedInterfacePath();

// The pen driver's requests; each waits for its completion without a time
// limit and returns 0 or an error code.
int ReadSerialNumber(const DeviceHandle &handle, uint8_t *buffer, int size, int *count);
int ReadDeviceDescriptor(const DeviceHandle &handle, uint8_t *descriptor18);
int SendPenCommandByte(const DeviceHandle &handle, uint8_t command);
int ReadPenMessage(const DeviceHandle &handle, uint8_t *buffer, int size, int *count);

// The paths of all interfaces of the class, in order; 0 or an error code.
int EnumerateDeviceInterfaces(const pal::Guid &interfaceClass, std::vector<std::string> &paths);
// The message text of an error code on the standard error stream.
void WriteErrorText(uint32_t code);

// A device opened by path (and pipe name) for exclusive use, with
// synchronous driver requests and an overlapped write with a time limit.
class CPlugAndPlayDevice {
public:
    static constexpr int kDefaultTimeout = -1;

    CPlugAndPlayDevice() = default;
    virtual ~CPlugAndPlayDevice();
    CPlugAndPlayDevice(const CPlugAndPlayDevice &) = delete;
    CPlugAndPlayDevice &operator=(const CPlugAndPlayDevice &) = delete;

    virtual bool IsOpenOk() { return true; }

    // Opens path, or path + "\" + pipe when pipe is not empty, unshared.
    bool Open(const std::string &path, const std::string &pipe);
    bool OpenFirst(const pal::Guid &interfaceClass);
    // Cancels pending I/O and closes the handle.
    void Close();
    bool IsOpen() const { return bool(mHandle); }
    const std::string &DevicePath() const { return mDevicePath; }
    const DeviceHandle &Handle() const { return mHandle; }

    // Writes length bytes (0 allowed), waiting at most timeout ms (the
    // object's 500 ms by default); a write still running then is cancelled
    // and fails with last error 30.
    bool Write(const void *data, int length, int *written, int timeout = kDefaultTimeout);

    bool GetDeviceDescriptor(uint8_t *buffer, int size, int *count);
    bool GetConfiguration(uint8_t *buffer, int size, int *count);
    bool ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *buffer, int length,
                   int *count);
    bool ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t *data,
                    int length);
    bool BulkReset(uint8_t endpoint);
    // The two-byte request 0x223F9C with the bytes 0 and 1.
    bool SendRequest9C();

protected:
    std::string mDevicePath;
    DeviceHandle mHandle;
    int mTimeout = 500;

private:
    bool request(uint32_t code, const void *in, int inSize, void *out, int outSize, int *count);
};

} // namespace korvi
