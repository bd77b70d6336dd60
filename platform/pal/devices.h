// Device interfaces, device handles and device I/O over a device bus.
//
// Devices (the simulated pen, the boot loader, ...) plug into the one
// DeviceBus. Each exposes interfaces: a class and a path. Programs find the
// paths of a class in plug order, open a path (or "path\pipe") as a handle
// and send requests: control requests by code and writes. A request blocks,
// or with an Overlapped record runs on until the device completes it.
//
// Handles are reference-counted objects, not numbers: a thread that keeps a
// copy of a handle that another thread closes sees kErrorInvalidHandle on its
// next request, never another file. Closing a handle or cancelling its I/O
// ends its pending requests at once with kErrorOperationAborted; a device that
// leaves the bus ends them with kErrorDeviceNotConnected.
#pragma once

#include "pal/guid.h"
#include "pal/sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pal {

// The interface class that every USB device shows, whatever its function.
inline constexpr Guid kUsbDeviceInterfaceClass{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

enum : uint32_t { kAccessRead = 1, kAccessWrite = 2 };
enum : uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2 };

class Device;
class IoRequest;
namespace detail {
struct HandleState;
}

class DeviceHandle {
public:
    DeviceHandle() = default;
    explicit operator bool() const { return bool(state_); }
    friend bool operator==(const DeviceHandle &, const DeviceHandle &) = default;
    // The path the handle was opened with.
    std::string path() const;
    // Whether the handle's device is one of the simulated devices.
    bool onSimulatedDevice() const;

private:
    friend struct HandleOps;
    std::shared_ptr<detail::HandleState> state_;
};

// The record of one request that runs on after the call that started it.
class Overlapped {
public:
    // The event, when given, is reset when a request starts and set when it
    // completes.
    explicit Overlapped(Event *event = nullptr) : event_(event) {}
    Event *event() const { return event_; }
    bool pending() const;

private:
    friend struct HandleOps;
    Event *event_;
    std::shared_ptr<IoRequest> request_;
};

// Opens an interface path, or "interface path\pipe name" for a pipe the device
// knows; paths compare without regard to letter case. Fails (null handle, last
// error set) with kErrorFileNotFound for an unknown path and
// kErrorSharingViolation when an open handle's sharing excludes this one.
DeviceHandle CreateFile(const std::string &path, uint32_t access, uint32_t share);
bool CloseHandle(const DeviceHandle &handle);
// Ends every pending request of the handle (from any thread) with kErrorOperationAborted.
bool CancelIo(const DeviceHandle &handle);

// Without overlapped the call waits for completion. With it, a request still
// running gives false with kErrorIoPending; GetOverlappedResult then fetches
// the outcome. A request that failed at once gives false with its error.
bool DeviceIoControl(const DeviceHandle &handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                     uint32_t outSize, uint32_t *bytesReturned, Overlapped *overlapped);
bool WriteFile(const DeviceHandle &handle, const void *data, uint32_t size, uint32_t *written, Overlapped *overlapped);
// With wait, blocks until the request completes; without, a running request
// gives false with kErrorIoIncomplete. A failed request gives false with its
// error as the last error.
bool GetOverlappedResult(const DeviceHandle &handle, Overlapped &overlapped, uint32_t *bytes, bool wait);

// A snapshot of the interfaces of one class, in plug order.
class DeviceInterfaceSet {
public:
    size_t count() const { return paths_.size(); }
    // False with kErrorNoMoreItems beyond the last interface (or with the
    // error of a failure that a test set up).
    bool interfacePath(size_t index, std::string *path) const;

private:
    friend std::optional<DeviceInterfaceSet> GetDeviceInterfaces(const Guid &);
    std::vector<std::string> paths_;
};
// Nullopt (last error set) when the set cannot be had (a test fault).
std::optional<DeviceInterfaceSet> GetDeviceInterfaces(const Guid &interfaceClass);

// One request as a device sees it. The device completes it once, now or
// later and from any thread; a completion that comes after a cancel, close or
// unplug ended the request is ignored (complete answers false).
class IoRequest {
public:
    enum class Kind { Control, Write };
    Kind kind() const { return kind_; }
    uint32_t code() const { return code_; }                      // control requests
    const std::vector<uint8_t> &input() const { return input_; } // control input or written bytes
    uint32_t outputSize() const { return outputSize_; }
    const std::string &pipe() const { return pipe_; } // "" for the device itself
    uint32_t handleId() const { return handleId_; }

    // Control request: output is copied to the caller (cut to outputSize,
    // which makes a success kErrorMoreData).
    bool complete(uint32_t status, std::span<const uint8_t> output = {});
    // Write: the number of bytes the device took.
    bool completeWrite(uint32_t status, uint32_t transferred);
    bool completed() const;

    // The caller's side.
    bool wait(Millis timeout = kInfinite) const;
    uint32_t status() const;
    uint32_t bytes() const;

    IoRequest(Kind kind, uint32_t code, std::vector<uint8_t> input, void *out, uint32_t outSize, std::string pipe,
              uint32_t handleId, Event *event);

private:
    bool finish(uint32_t status, std::span<const uint8_t> output, uint32_t bytes);

    const Kind kind_;
    const uint32_t code_;
    const std::vector<uint8_t> input_;
    void *const out_;
    const uint32_t outputSize_;
    const std::string pipe_;
    const uint32_t handleId_;
    Event *const event_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    uint32_t status_ = 0;
    uint32_t bytes_ = 0;
};

// The device side: what a device on the bus implements.
class Device : public std::enable_shared_from_this<Device> {
public:
    struct Interface {
        Guid interfaceClass;
        std::string path;
        std::string noticeName; // the name in notifications; empty: the path
    };
    virtual ~Device() = default;
    virtual std::vector<Interface> interfaces() const = 0;
    // An open of one of the device's paths; pipe is what follows "path\".
    virtual uint32_t open(const std::string &pipe);
    // A handle of the device was closed (its requests have been ended).
    virtual void closed(uint32_t handleId);
    // A new request; complete it now or keep it and complete it later.
    virtual void submit(const std::shared_ptr<IoRequest> &request) = 0;
    // The device has left the bus: its requests have been ended.
    virtual void unplugged() {}
    // Every device of this stand-in is simulated; one that stands for a
    // device of a real driver answers false.
    virtual bool simulated() const { return true; }
    bool plugged() const;

private:
    friend class DeviceBus;
    mutable std::mutex stateMutex_;
    bool plugged_ = false;
};

class DeviceBus {
public:
    static DeviceBus &instance();

    enum class Removal {
        RequestsFailFirst, // pending requests fail with 1167, then the removal notice
        NoticeFirst,       // the removal notice, then the requests fail
    };

    // Adds the device's interfaces at the end of the plug order and posts
    // their arrival to the registered windows.
    void plug(const std::shared_ptr<Device> &device);
    // Takes the device off the bus: its interfaces leave the enumeration at
    // once; the two further steps run in the chosen order, gap apart (a gap
    // runs the second step on the bus's own thread, and unplug returns at once).
    void unplug(const std::shared_ptr<Device> &device, Removal order = Removal::RequestsFailFirst,
                Millis gap = Millis(0));
    void unplugAll();
    std::vector<std::shared_ptr<Device>> devices() const;

    // Runs work on the bus's own thread after delay: the device side's timing
    // (a removal step after a gap, a boot loader that restarts as a pen).
    void schedule(Millis delay, std::function<void()> work);
    // Waits until no scheduled work is left.
    bool waitIdle(Millis timeout = Millis(10000));

    // Test faults of the enumeration: the next count device sets cannot be
    // had, or the next count interface details cannot be read.
    void failDeviceSets(int count, uint32_t error = 13);
    void failInterfaceDetails(int count, uint32_t error = 122);

    DeviceBus(const DeviceBus &) = delete;
    DeviceBus &operator=(const DeviceBus &) = delete;
    ~DeviceBus();

private:
    DeviceBus();
    friend std::optional<DeviceInterfaceSet> GetDeviceInterfaces(const Guid &);
    friend class DeviceInterfaceSet;
    friend DeviceHandle CreateFile(const std::string &, uint32_t, uint32_t);
    friend struct HandleOps;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pal
