// Threads, events and semaphores.
//
// Events and semaphores have timed waits; a thread is stopped by asking it
// to stop (its body sees the request through its StopToken, and every sleep
// made through the token ends early) and then joining it. There is no way to
// kill a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pal {

using Millis = std::chrono::milliseconds;
// A wait without a time limit.
inline constexpr Millis kInfinite = Millis::max();

// The calling thread's id (the kernel's thread id), never 0.
uint32_t CurrentThreadId();
void Sleep(Millis duration);
// Best effort: raises the calling thread's scheduling priority a little;
// failing for want of privileges is not an error.
void RaiseThreadPriority();

class Event {
public:
    enum class Mode { AutoReset, ManualReset };
    explicit Event(Mode mode, bool initiallySet = false);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void set();
    void reset();
    // True when the event was (or became) set within the timeout; an
    // auto-reset event is then reset again, releasing one waiter only.
    bool wait(Millis timeout = kInfinite);
    bool isSet() const;

private:
    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

class Semaphore {
public:
    Semaphore(int initialCount, int maximumCount);
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Adds count; fails (last error kErrorTooManyPosts, nothing changed) when
    // that would pass the maximum.
    bool release(int count = 1, int *previousCount = nullptr);
    // Takes one unit; false when none became free within the timeout.
    bool wait(Millis timeout = kInfinite);

private:
    const int maximum_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

namespace detail {
struct ThreadState {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopRequested = false;
    bool finished = false;
    uint32_t threadId = 0;
};
} // namespace detail

// What a thread body gets to see and wait on its stop request.
class StopToken {
public:
    StopToken() = default;
    bool stopRequested() const;
    // Sleeps for duration or until a stop is requested; true when the whole
    // duration passed without a stop request.
    bool sleepFor(Millis duration) const;

private:
    friend class Thread;
    explicit StopToken(std::shared_ptr<detail::ThreadState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::ThreadState> state_;
};

// A joinable worker thread with a cooperative stop. Destroying a running
// Thread asks it to stop and joins it.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Starts body on a new thread; returns once the thread runs (its id is
    // known). A Thread object runs one body at a time: it must be idle.
    void start(std::function<void(const StopToken &)> body);
    void requestStop();
    // Waits up to timeout for the body to return; true when it has, and the
    // thread is then joined. False leaves the thread running: wait again.
    bool join(Millis timeout = kInfinite);
    // True from start until the thread has been joined.
    bool joinable() const { return thread_.joinable(); }
    bool finished() const;
    uint32_t id() const;

private:
    std::shared_ptr<detail::ThreadState> state_;
    std::thread thread_;
};

} // namespace pal
