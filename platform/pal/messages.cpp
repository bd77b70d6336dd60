#include "pal/messages.h"

#include "pal/error.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pal {

namespace {

// The check comes before the append, so a queue holds up to 10000 messages and the next post
// fails.
constexpr size_t kQueueLimit = 10000;

// One thread's queue, filled by any thread but emptied only by its owner. It is held by
// shared_ptr, so a poster that has looked it up can finish even if the owner ends meanwhile.
struct ThreadQueue {
    ThreadQueue() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~ThreadQueue()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Keeps the eventfd readable exactly while messages wait. Called under mutex.
    void signal()
    {
        const uint64_t one = 1;
        if (fd >= 0)
            (void)!::write(fd, &one, sizeof one);
    }
    // One read resets the eventfd counter to zero. The descriptor is non-blocking, so draining an
    // already empty queue returns at once.
    void drain()
    {
        uint64_t value;
        if (fd >= 0)
            (void)!::read(fd, &value, sizeof value);
    }

    bool push(Message m)
    {
        {
            std::lock_guard lock(mutex);
            // The poster may have fetched this queue just before its thread ended; without the
            // check the message would be accepted and never handled.
            if (!alive) {
                SetLastError(kErrorInvalidThreadId);
                return false;
            }
            if (messages.size() >= kQueueLimit) {
                SetLastError(kErrorNotEnoughQuota);
                return false;
            }
            // Only the step from empty to non-empty writes to the eventfd; it then stays readable
            // until the last message is gone.
            if (messages.empty())
                signal();
            messages.push_back(std::move(m));
            newInput = true;
        }
        cv.notify_all();
        return true;
    }

    bool pop(Message *out, bool remove)
    {
        std::lock_guard lock(mutex);
        // Cleared even when the queue is empty or the message is only looked at, so
        // WaitForNewMessage then waits for a later post.
        newInput = false;
        if (messages.empty())
            return false;
        if (!remove) {
            *out = messages.front();
            return true;
        }
        *out = std::move(messages.front());
        messages.pop_front();
        if (messages.empty())
            drain();
        return true;
    }

    void dropFor(WindowId window)
    {
        std::lock_guard lock(mutex);
        std::erase_if(messages, [&](const Message &m) { return m.window == window; });
        if (messages.empty())
            drain();
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Message> messages;
    // Set by every post, cleared whenever the owner looks at the queue.
    bool newInput = false;
    bool alive = true;
    const int fd;
};

// The shared tables, all guarded by one mutex. It is not recursive, so no function may call
// PostMessage, queueOf or similar while holding it.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> queues;
    struct WindowEntry {
        HiddenWindow *window;
        uint32_t owner;
    };
    std::unordered_map<WindowId, WindowEntry> windows;
    // Counting starts at 1 because 0 means no window.
    WindowId nextWindow = 1;
    struct Registration {
        WindowId window;
        Guid cls;
    };
    std::map<NotificationHandle, Registration> notifications;
    NotificationHandle nextNotification = 1;
    std::vector<Guid> failingClasses;
};

// Leaked on purpose: queues of threads that end during process exit still
// unregister from it after other statics are gone.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

// Owns the calling thread's queue and removes it when the thread ends, so
// that later posts to this thread id fail.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    uint32_t threadId = 0;
    ~QueueHolder()
    {
        if (!queue)
            return;
        {
            // The queue is marked dead before it leaves the registry: a poster that already holds
            // it fails in push, later ones fail in queueOf, both with kErrorInvalidThreadId.
            std::lock_guard lock(queue->mutex);
            queue->alive = false;
            queue->messages.clear();
        }
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.queues.erase(threadId);
    }
};

thread_local QueueHolder t_queue;

// Creates and registers the queue on the thread's first use. Until then posts to this thread fail,
// which is why a thread that expects messages calls EnsureMessageQueue before others post to it.
ThreadQueue &ownQueue()
{
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<ThreadQueue>();
        t_queue.threadId = CurrentThreadId();
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.queues[t_queue.threadId] = t_queue.queue;
    }
    return *t_queue.queue;
}

std::shared_ptr<ThreadQueue> queueOf(uint32_t threadId)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

bool postTo(uint32_t threadId, Message m)
{
    auto q = queueOf(threadId);
    if (!q) {
        SetLastError(kErrorInvalidThreadId);
        return false;
    }
    return q->push(std::move(m));
}

} // namespace

void EnsureMessageQueue()
{
    ownQueue();
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return postTo(threadId, Message{0, message, wParam, lParam, nullptr});
}

bool PostMessage(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Stays 0 when the window is not found, which is reported as an invalid window.
    uint32_t owner = 0;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(window);
        if (it != r.windows.end())
            owner = it->second.owner;
    }
    if (owner == 0) {
        SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    return postTo(owner, Message{window, message, wParam, lParam, nullptr});
}

bool PeekMessage(Message *out, bool remove)
{
    return ownQueue().pop(out, remove);
}

// Only the owner removes messages, so the one WaitMessage saw is still there for pop.
bool GetMessage(Message *out, Millis timeout)
{
    if (!WaitMessage(timeout))
        return false;
    return ownQueue().pop(out, true);
}

bool WaitMessage(Millis timeout)
{
    ThreadQueue &q = ownQueue();
    std::unique_lock lock(q.mutex);
    // Tested before sleeping and after each wake-up, so a message that already waits ends the call
    // at once.
    auto ready = [&] { return !q.messages.empty(); };
    if (timeout == kInfinite) {
        q.cv.wait(lock, ready);
        return true;
    }
    return q.cv.wait_for(lock, timeout, ready);
}

bool WaitForNewMessage(Millis timeout)
{
    ThreadQueue &q = ownQueue();
    std::unique_lock lock(q.mutex);
    // The flag is only read here: until the thread looks at its queue, further calls return true
    // at once.
    auto ready = [&] { return q.newInput; };
    if (timeout == kInfinite) {
        q.cv.wait(lock, ready);
        return true;
    }
    return q.cv.wait_for(lock, timeout, ready);
}

void DispatchMessage(const Message &m)
{
    if (m.window == 0)
        return;
    HiddenWindow *window = nullptr;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(m.window);
        // The window may have gone since the post; such a message is dropped silently.
        if (it == r.windows.end() || it->second.owner != CurrentThreadId())
            return;
        // The pointer is used after the lock is released, because handlers may post, register or
        // destroy windows, which take the same mutex.
        window = it->second.window;
    }
    // Only the owning thread (this one) can destroy the window, so it stays
    // alive while its handler runs.
    if (m.message == kMsgDeviceChange)
        window->OnDeviceChange(uint32_t(m.wParam), m.device.get());
    else
        window->OnMessage(m.message, m.wParam, m.lParam);
}

size_t DispatchPending()
{
    ThreadQueue &q = ownQueue();
    size_t waiting;
    {
        std::lock_guard lock(q.mutex);
        // With 3 messages waiting and a handler that posts one more, 3 are dispatched and the
        // fourth stays. The loop can also end early, when a handler destroys a window and its
        // waiting messages vanish.
        waiting = q.messages.size();
    }
    // Only what waits now: messages that handlers post go to the next round.
    size_t done = 0;
    Message m;
    while (done < waiting && q.pop(&m, true)) {
        DispatchMessage(m);
        ++done;
    }
    return done;
}

// The condition never holds, so only the time limit ends the pumping.
void PumpFor(Millis duration)
{
    PumpUntil([] { return false; }, duration);
}

// Dispatches and tests done() at least once, even with a timeout of zero. The remaining time is
// rounded up to whole Millis, so a last fraction still sleeps instead of spinning.
bool PumpUntil(const std::function<bool()> &done, Millis timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DispatchPending();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // Short slices: done() may turn true through other threads without
        // any message arriving here.
        WaitMessage(std::min<Millis>(Millis(5), std::chrono::ceil<Millis>(end - now)));
    }
}

// The descriptor belongs to the queue, which closes it; callers must not close it themselves.
int MessageQueueFd()
{
    return ownQueue().fd;
}

// Covers a window deleted without Destroy: its registry entries go, so no dangling pointer stays
// there, but OnDestroy does not run. Messages still queued are dropped at dispatch because the id
// is no longer found.
HiddenWindow::~HiddenWindow()
{
    if (id_ == 0)
        return;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(id_);
    std::erase_if(r.notifications, [&](const auto &n) { return n.second.window == id_; });
}

bool HiddenWindow::Create(const std::string &name)
{
    if (id_ != 0)
        return false;
    // The queue must exist before the window is registered, or posts to the window would fail.
    ownQueue();
    name_ = name;
    owner_ = CurrentThreadId();
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        id_ = r.nextWindow++;
        r.windows[id_] = {this, owner_};
    }
    // The window is already registered at this point, so OnCreate can use Id() and register
    // notifications; a refusal takes both back.
    if (!OnCreate()) {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.windows.erase(id_);
        std::erase_if(r.notifications, [&](const auto &n) { return n.second.window == id_; });
        id_ = 0;
        owner_ = 0;
        return false;
    }
    return true;
}

bool HiddenWindow::Destroy()
{
    if (id_ == 0) {
        SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    if (owner_ != CurrentThreadId()) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // The registry entries go first so that new posts fail, then the queue is cleared. A post that
    // had already found the owner can still arrive later and is dropped at dispatch.
    const WindowId id = id_;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.notifications, [&](const auto &n) { return n.second.window == id; });
        r.windows.erase(id);
    }
    ownQueue().dropFor(id);
    OnDestroy();
    // Cleared after OnDestroy, which can still read Id(), and before PostNcDestroy, so that a
    // deletion there finds nothing left to unregister.
    id_ = 0;
    PostNcDestroy(); // may delete this
    return true;
}

bool HiddenWindow::OnDeviceChange(uint32_t, const DeviceInterfaceBroadcast *)
{
    return true;
}

void HiddenWindow::OnMessage(uint32_t, uintptr_t, intptr_t) {}

NotificationHandle RegisterDeviceNotification(const HiddenWindow &window, const Guid &interfaceClass)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (window.Id() == 0 || !r.windows.count(window.Id())) {
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    if (std::find(r.failingClasses.begin(), r.failingClasses.end(), interfaceClass) != r.failingClasses.end()) {
        SetLastError(kErrorInvalidData);
        return 0;
    }
    const NotificationHandle h = r.nextNotification++;
    r.notifications[h] = {window.Id(), interfaceClass};
    return h;
}

bool UnregisterDeviceNotification(NotificationHandle handle)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (r.notifications.erase(handle) == 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

void BroadcastDeviceInterfaceChange(uint32_t event, const Guid &interfaceClass, const std::string &interfacePath)
{
    auto data = std::make_shared<DeviceInterfaceBroadcast>();
    data->classGuid = interfaceClass;
    data->name = interfacePath;
    std::vector<std::pair<WindowId, uint32_t>> targets;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto &[handle, reg] : r.notifications) {
            if (!(reg.cls == interfaceClass))
                continue;
            auto w = r.windows.find(reg.window);
            if (w != r.windows.end())
                targets.emplace_back(reg.window, w->second.owner);
        }
    }
    for (const auto &[window, owner] : targets)
        postTo(owner, Message{window, kMsgDeviceChange, event, 0, data});
}

namespace test {

void FailDeviceNotifications(const Guid &interfaceClass, bool fail)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Removing first keeps at most one entry per class, however often a test sets it.
    std::erase(r.failingClasses, interfaceClass);
    if (fail)
        r.failingClasses.push_back(interfaceClass);
}

void ClearDeviceNotificationFailures()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.failingClasses.clear();
}

} // namespace test

} // namespace pal
