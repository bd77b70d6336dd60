#include "device/usbaccess.h"

#include "pal/error.h"
#include "pal/sync.h"

#include <cstdio>
#include <mutex>

namespace korvi {

namespace {

std::mutex g_pathMutex;
std::string g_lastPath;

// One pen request: its own event and overlapped record, a wait without a
// time limit, then the outcome.
uint32_t penRequest(const DeviceHandle &handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                    uint32_t outSize, uint32_t *bytes)
{
    pal::Event event(pal::Event::Mode::ManualReset);
    pal::Overlapped overlapped(&event);
    *bytes = 0;
    if (!pal::DeviceIoControl(handle, code, in, inSize, out, outSize, bytes, &overlapped)) {
        const uint32_t error = pal::GetLastError();
        if (error != pal::kErrorIoPending)
            return error;
        event.wait();
        if (!pal::GetOverlappedResult(handle, overlapped, bytes, true))
            return pal::GetLastError();
    }
    return pal::kErrorSuccess;
}

// A request that completed but returned the wrong amount is a failure even
// though the driver's status says success.
int countFailure()
{
    const uint32_t error = pal::GetLastError();
    // The last error may still say success here, and returning that would make the caller take the
    // short answer for a good one.
    return int(error != pal::kErrorSuccess ? error : pal::kErrorInvalidData);
}

void setLastPath(std::string path)
{
    std::lock_guard lock(g_pathMutex);
    g_lastPath = std::move(path);
}

} // namespace

// Returns 0 both when no device is present and when the set cannot be obtained.
int CountDeviceInterfaces(const pal::Guid &interfaceClass)
{
    auto set = pal::GetDeviceInterfaces(interfaceClass);
    if (!set) {
        std::fputs("No HDEVINFO available for this GUID\n", stdout);
        return 0;
    }
    return int(set->count());
}

DeviceHandle OpenDeviceInterface(const pal::Guid &interfaceClass, int index)
{
    auto set = pal::GetDeviceInterfaces(interfaceClass);
    if (!set) {
        std::fputs("No HDEVINFO available for this GUID\n", stdout);
        return {};
    }
    if (index < 0 || size_t(index) >= set->count()) {
        std::fputs("No SP_INTERFACE_DEVICE_DATA available for this GUID instance\n", stdout);
        return {};
    }
    std::string path;
    if (!set->interfacePath(size_t(index), &path))
        return {};
    std::printf("Symbolic link is %s\n", path.c_str());
    DeviceHandle handle =
        pal::CreateFile(path, pal::kAccessRead | pal::kAccessWrite, pal::kShareRead | pal::kShareWrite);
    setLastPath(path);
    return handle;
}

// Forgets the remembered path whichever handle is passed, an empty one included, which counts as
// closed.
bool CloseDeviceHandle(const DeviceHandle &handle)
{
    setLastPath({});
    if (!handle)
        return true;
    return pal::CloseHandle(handle);
}

std::string LastOpenedInterfacePath()
{
    std::lock_guard lock(g_pathMutex);
    return g_lastPath;
}

int ReadSerialNumber(const DeviceHandle &handle, uint8_t *buffer, int size, int *count)
{
    uint32_t bytes = 0;
    const uint32_t error =
        penRequest(handle, IOCTL_PEN_GET_SERIAL, nullptr, 0, buffer, uint32_t(size > 0 ? size : 0), &bytes);
    if (count)
        *count = int(bytes);
    if (error != pal::kErrorSuccess)
        return int(error);
    return bytes == 5 ? 0 : countFailure();
}

int ReadDeviceDescriptor(const DeviceHandle &handle, uint8_t *descriptor18)
{
    uint32_t bytes = 0;
    return int(penRequest(handle, IOCTL_PEN_GET_DESCRIPTOR, nullptr, 0, descriptor18, kDeviceDescriptorSize, &bytes));
}

int SendPenCommandByte(const DeviceHandle &handle, uint8_t command)
{
    if (!handle)
        return int(pal::kErrorNoDeviceHandle);
    uint32_t bytes = 0;
    return int(penRequest(handle, IOCTL_PEN_SEND_COMMAND, &command, 1, nullptr, 0, &bytes));
}

int ReadPenMessage(const DeviceHandle &handle, uint8_t *buffer, int size, int *count)
{
    uint32_t bytes = 0;
    const uint32_t error =
        penRequest(handle, IOCTL_PEN_READ_MESSAGE, nullptr, 0, buffer, uint32_t(size > 0 ? size : 0), &bytes);
    if (count)
        *count = int(bytes);
    if (error != pal::kErrorSuccess)
        return int(error);
    return bytes >= 1 ? 0 : countFailure();
}

// All or nothing: if one path cannot be read, the list is emptied and the error returned. A result
// of 0 with an empty list means that no device is present.
int EnumerateDeviceInterfaces(const pal::Guid &interfaceClass, std::vector<std::string> &paths)
{
    paths.clear();
    auto set = pal::GetDeviceInterfaces(interfaceClass);
    if (!set)
        return int(pal::GetLastError());
    for (size_t i = 0; i < set->count(); ++i) {
        std::string path;
        if (!set->interfacePath(i, &path)) {
            paths.clear();
            return int(pal::GetLastError());
        }
        paths.push_back(std::move(path));
    }
    return 0;
}

void WriteErrorText(uint32_t code)
{
    std::fprintf(stderr, "%s\n", pal::ErrorText(code).c_str());
    // A null argument flushes all output streams, so text already printed to standard output comes
    // out as well.
    std::fflush(nullptr);
}

CPlugAndPlayDevice::~CPlugAndPlayDevice()
{
    Close();
}

bool CPlugAndPlayDevice::Open(const std::string &path, const std::string &pipe)
{
    mDevicePath = pipe.empty() ? path : path + "\\" + pipe;
    // The old handle goes first: the open below allows no sharing, so a handle still held on the
    // same device would make it fail.
    Close();
    mHandle = pal::CreateFile(mDevicePath, pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    return bool(mHandle) && IsOpenOk();
}

// Tries just the first path and does not move on to the next if that fails. With no device present
// it returns false without any text.
bool CPlugAndPlayDevice::OpenFirst(const pal::Guid &interfaceClass)
{
    std::vector<std::string> paths;
    if (const int error = EnumerateDeviceInterfaces(interfaceClass, paths)) {
        WriteErrorText(uint32_t(error));
        return false;
    }
    if (paths.empty())
        return false;
    if (Open(paths.front(), {}))
        return true;
    std::fputs("open ep2 out\n", stdout);
    WriteErrorText(pal::GetLastError());
    return false;
}

// Cancels pending transfers before closing, and empties the handle so that a second call, such as
// the destructor's, does nothing.
void CPlugAndPlayDevice::Close()
{
    if (!mHandle)
        return;
    pal::CancelIo(mHandle);
    pal::CloseHandle(mHandle);
    mHandle = {};
}

bool CPlugAndPlayDevice::Write(const void *data, int length, int *written, int timeout)
{
    if (written)
        *written = 0;
    pal::Event event(pal::Event::Mode::AutoReset);
    pal::Overlapped overlapped(&event);
    uint32_t bytes = 0;
    if (!pal::WriteFile(mHandle, data, uint32_t(length > 0 ? length : 0), &bytes, &overlapped) &&
        pal::GetLastError() != pal::kErrorIoPending)
        return false;
    const int limit = timeout == kDefaultTimeout ? mTimeout : timeout;
    if (!event.wait(pal::Millis(limit < 0 ? 0 : limit))) {
        pal::CancelIo(mHandle);
        pal::SetLastError(pal::kErrorReadFault);
        return false;
    }
    const bool ok = pal::GetOverlappedResult(mHandle, overlapped, &bytes, false);
    if (written)
        *written = int(bytes);
    return ok;
}

bool CPlugAndPlayDevice::request(uint32_t code, const void *in, int inSize, void *out, int outSize, int *count)
{
    uint32_t bytes = 0;
    const bool ok = pal::DeviceIoControl(mHandle, code, in, uint32_t(inSize), out, uint32_t(outSize > 0 ? outSize : 0),
                                         &bytes, nullptr);
    if (count)
        *count = int(bytes);
    return ok;
}

bool CPlugAndPlayDevice::GetDeviceDescriptor(uint8_t *buffer, int size, int *count)
{
    // At most 64 bytes are asked for, however large the buffer: size 18 asks for 18, size 100 for
    // 64.
    if (request(IOCTL_BOOT_GET_DESCRIPTOR, nullptr, 0, buffer, size < 64 ? size : 64, count))
        return true;
    WriteErrorText(pal::GetLastError());
    return false;
}

bool CPlugAndPlayDevice::GetConfiguration(uint8_t *buffer, int size, int *count)
{
    const uint8_t index = 0;
    if (request(IOCTL_BOOT_GET_CONFIGURATION, &index, 1, buffer, size < 1024 ? size : 1024, count))
        return true;
    // Saved before the text is printed, because writing to the stream may change the last error.
    const uint32_t error = pal::GetLastError();
    std::fputs("ERROR: get_configuration\n", stdout);
    WriteErrorText(error);
    return false;
}

namespace {
std::vector<uint8_t> setupPacket(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    // clang-format off
    return {requestType,      request,         uint8_t(value),  uint8_t(value >> 8),
            uint8_t(index),   uint8_t(index >> 8), uint8_t(length), uint8_t(length >> 8)};
    // clang-format on
}
} // namespace

bool CPlugAndPlayDevice::ControlIn(uint8_t requestType, uint8_t request_, uint16_t value, uint16_t index,
                                   uint8_t *buffer, int length, int *count)
{
    const auto setup = setupPacket(requestType, request_, value, index, uint16_t(length));
    if (request(IOCTL_BOOT_CONTROL_TRANSFER, setup.data(), int(setup.size()), buffer, length, count))
        return true;
    WriteErrorText(pal::GetLastError());
    return false;
}

bool CPlugAndPlayDevice::ControlOut(uint8_t requestType, uint8_t request_, uint16_t value, uint16_t index,
                                    const uint8_t *data, int length)
{
    auto input = setupPacket(requestType, request_, value, index, uint16_t(length));
    if (data && length > 0)
        input.insert(input.end(), data, data + length);
    if (request(IOCTL_BOOT_CONTROL_TRANSFER, input.data(), int(input.size()), nullptr, 0, nullptr))
        return true;
    WriteErrorText(pal::GetLastError());
    return false;
}

// The endpoint address is the whole input of this request.
bool CPlugAndPlayDevice::BulkReset(uint8_t endpoint)
{
    if (request(IOCTL_BOOT_BULK_RESET, &endpoint, 1, nullptr, 0, nullptr))
        return true;
    WriteErrorText(pal::GetLastError());
    return false;
}

bool CPlugAndPlayDevice::SendRequest9C()
{
    // The input is fixed at these two bytes, in this order.
    const uint8_t bytes[2] = {0, 1};
    if (request(IOCTL_BOOT_REQUEST_9C, bytes, 2, nullptr, 0, nullptr))
        return true;
    WriteErrorText(pal::GetLastError());
    return false;
}

} // namespace korvi
