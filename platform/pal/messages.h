// Per-thread message queues, hidden windows and device-interface notifications.
//
// A thread gets a message queue the first time it asks for one (any call of
// this header on that thread, or creating a window). Messages posted to a
// window wait in the queue of the window's owning thread and are handled only
// when that thread pumps: arrival and removal of a device are therefore seen
// on the thread that created the window, never on a thread of the device bus.
//
// Every queue has an eventfd that is readable while messages are waiting, so
// that an event loop can pump it (see qtpump.h); tests pump with PumpFor and
// PumpUntil.
#pragma once

#include "pal/guid.h"
#include "pal/sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pal {

enum : uint32_t {
    kMsgNull = 0x0000,
    kMsgDeviceChange = 0x0219,
    kMsgApp = 0x8000, // first message number free for the program
};

// Device-change events and the broadcast type of a device interface.
enum : uint32_t {
    kDeviceArrival = 0x8000,
    kDeviceRemoveComplete = 0x8004,
    kDeviceTypeInterface = 5,
};

// What a device-change message carries for a device interface.
struct DeviceInterfaceBroadcast {
    uint32_t deviceType = kDeviceTypeInterface;
    Guid classGuid;
    std::string name; // the interface path
};

using WindowId = uint32_t;           // 0: no window (a thread message)
using NotificationHandle = uint64_t; // 0: no registration

struct Message {
    WindowId window = 0;
    uint32_t message = kMsgNull;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<const DeviceInterfaceBroadcast> device; // kMsgDeviceChange only
};

// Makes sure the calling thread has its message queue.
void EnsureMessageQueue();

// Posts a message to another thread's queue. Fails with kErrorInvalidThreadId
// when that thread has no queue (never made one, or has ended) and with
// kErrorNotEnoughQuota when its queue is full.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts a message for a window into its owner's queue; kErrorInvalidWindowHandle
// when there is no such window.
bool PostMessage(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The calling thread's queue: takes (or, without remove, looks at) the first
// waiting message.
bool PeekMessage(Message *out, bool remove = true);
// Takes the next message, waiting for it at most timeout; false on time-out.
bool GetMessage(Message *out, Millis timeout = kInfinite);
// Waits until a message is waiting in the calling thread's queue.
bool WaitMessage(Millis timeout = kInfinite);
// Waits until a message has been posted since the calling thread last looked
// at its queue (PeekMessage or GetMessage): messages that were already
// waiting then do not end the wait. False on time-out.
bool WaitForNewMessage(Millis timeout = kInfinite);
// Hands a window's message to its handlers (on the calling thread, which must
// own the window); a thread message or one for a destroyed window is dropped.
void DispatchMessage(const Message &message);
// Dispatches the messages that are waiting now; returns how many.
size_t DispatchPending();
// Pumps the calling thread's queue for the given time.
void PumpFor(Millis duration);
// Pumps until done() holds (checked after each round) or the timeout passes.
bool PumpUntil(const std::function<bool()> &done, Millis timeout);
// The calling thread's eventfd, readable while its queue holds messages.
int MessageQueueFd();

// A window that is never shown: it only receives messages. It belongs to the
// thread that created it; its handlers run there, and only that thread may
// destroy it.
class HiddenWindow {
public:
    HiddenWindow() = default;
    virtual ~HiddenWindow();
    HiddenWindow(const HiddenWindow &) = delete;
    HiddenWindow &operator=(const HiddenWindow &) = delete;

    // Creates the window on the calling thread. OnCreate runs inside this
    // call; when it returns false the window is not created (nothing else is
    // called) and Create returns false.
    bool Create(const std::string &name);
    // Unregisters its notifications, drops its waiting messages, then runs
    // OnDestroy and, as the very last step, PostNcDestroy (which may delete
    // the object). Only the owning thread may do this (else kErrorAccessDenied).
    bool Destroy();

    bool IsWindow() const { return id_ != 0; }
    WindowId Id() const { return id_; }
    uint32_t OwnerThreadId() const { return owner_; }
    const std::string &Name() const { return name_; }

protected:
    virtual bool OnCreate() { return true; }
    virtual bool OnDeviceChange(uint32_t event, const DeviceInterfaceBroadcast *data);
    virtual void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    virtual void OnDestroy() {}
    virtual void PostNcDestroy() {}

private:
    friend void DispatchMessage(const Message &);
    WindowId id_ = 0;
    uint32_t owner_ = 0;
    std::string name_;
};

// Asks for device-change messages about interfaces of one class, delivered to
// the window. 0 on failure (no such window, or a failure set up by a test).
NotificationHandle RegisterDeviceNotification(const HiddenWindow &window, const Guid &interfaceClass);
bool UnregisterDeviceNotification(NotificationHandle handle);

// Queues a device-change message to every window registered for the class
// (called by the device bus).
void BroadcastDeviceInterfaceChange(uint32_t event, const Guid &interfaceClass, const std::string &interfacePath);

namespace test {
// Makes RegisterDeviceNotification fail for one class (or stop failing).
void FailDeviceNotifications(const Guid &interfaceClass, bool fail);
void ClearDeviceNotificationFailures();
} // namespace test

} // namespace pal
