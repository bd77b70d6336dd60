/*
 * Builds events, semaphores and stoppable threads on a mutex and a condition variable, with one
 * helper for timed and unlimited waits. Waiters test a predicate under the mutex, so spurious
 * wakeups do no harm. A Thread and its worker share a state block that carries the thread id, the
 * stop request and the finished flag between them.
 */
#include "pal/sync.h"

#include "pal/error.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pal {

uint32_t CurrentThreadId()
{
    thread_local const uint32_t id = uint32_t(::syscall(SYS_gettid));
    return id;
}

void Sleep(Millis duration)
{
    std::this_thread::sleep_for(duration);
}

void RaiseThreadPriority()
{
    // Linux keeps a nice value per thread; lowering it needs CAP_SYS_NICE
    // below the default, so EACCES/EPERM is simply ignored.
    (void)::setpriority(PRIO_PROCESS, id_t(CurrentThreadId()), -1);
}

template <class Pred>
static bool waitWithTimeout(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Millis timeout, Pred pred)
{
    // kInfinite is the largest Millis value, and wait_for would overflow when adding it to the
    // current time, so it takes the untimed wait.
    if (timeout == kInfinite) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, timeout, pred);
}

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::set()
{
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    if (mode_ == Mode::ManualReset)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::wait(Millis timeout)
{
    std::unique_lock lock(mutex_);
    if (!waitWithTimeout(cv_, lock, timeout, [this] { return set_; }))
        return false;
    // Still under the mutex, so two waiters cannot both consume one set(). Several set() calls
    // with no wait between them release one waiter, since the flag does not count.
    if (mode_ == Mode::AutoReset)
        set_ = false;
    return true;
}

bool Event::isSet() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

Semaphore::Semaphore(int initialCount, int maximumCount) : maximum_(maximumCount), count_(initialCount) {}

bool Semaphore::release(int count, int *previousCount)
{
    {
        std::lock_guard lock(mutex_);
        // Subtracting from the maximum avoids overflow in count_ + count. With maximum 5 and
        // count_ 4, release(2) tests 4 > 3 and fails.
        if (count <= 0 || count_ > maximum_ - count) {
            SetLastError(count <= 0 ? kErrorInvalidParameter : kErrorTooManyPosts);
            return false;
        }
        if (previousCount)
            *previousCount = count_;
        count_ += count;
    }
    // One release may free several units, so all waiters wake, and those that find count_ at 0 go
    // back to waiting.
    cv_.notify_all();
    return true;
}

bool Semaphore::wait(Millis timeout)
{
    std::unique_lock lock(mutex_);
    if (!waitWithTimeout(cv_, lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

bool StopToken::stopRequested() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->stopRequested;
}

bool StopToken::sleepFor(Millis duration) const
{
    // A default-constructed token belongs to no thread and can receive no stop request.
    if (!state_) {
        Sleep(duration);
        return true;
    }
    std::unique_lock lock(state_->mutex);
    return !waitWithTimeout(state_->cv, lock, duration, [this] { return state_->stopRequested; });
}

Thread::~Thread()
{
    if (thread_.joinable()) {
        requestStop();
        join();
    }
}

void Thread::start(std::function<void(const StopToken &)> body)
{
    if (thread_.joinable()) {
        requestStop();
        join();
    }
    state_ = std::make_shared<detail::ThreadState>();
    // The worker keeps its own reference to the state and so never reaches through the Thread
    // object.
    auto state = state_;
    thread_ = std::thread([state, body = std::move(body)] {
        {
            std::lock_guard lock(state->mutex);
            state->threadId = CurrentThreadId();
        }
        state->cv.notify_all();
        body(StopToken(state));
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        state->cv.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    // An id of 0 means that the worker has not reported in yet.
    state_->cv.wait(lock, [&] { return state_->threadId != 0; });
}

void Thread::requestStop()
{
    if (!state_)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    state_->cv.notify_all();
}

bool Thread::join(Millis timeout)
{
    if (!thread_.joinable())
        return true;
    if (thread_.get_id() == std::this_thread::get_id())
        return false; // a thread cannot wait for itself
    {
        // std::thread has no timed join, so the timeout applies to the finished flag; once it is
        // set, the real join below has little left to wait for.
        std::unique_lock lock(state_->mutex);
        if (!waitWithTimeout(state_->cv, lock, timeout, [this] { return state_->finished; }))
            return false;
    }
    thread_.join();
    return true;
}

bool Thread::finished() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

uint32_t Thread::id() const
{
    if (!state_)
        return 0;
    std::lock_guard lock(state_->mutex);
    return state_->threadId;
}

} // namespace pal
