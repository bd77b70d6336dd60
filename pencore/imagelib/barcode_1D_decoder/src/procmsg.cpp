/*
 * Passes heap records between threads by carrying each record's pointer in the first parameter of
 * a posted thread message. A thread begins in proc_create, which hands back an id that msg_post
 * and msg_try_post can address at once; the receiving thread then collects records with
 * msg_receive_tmo or msg_take_waiting, both of which read the calling thread's own queue. The
 * shared state is a handful of atomics: the debug sink, and counters through which tests make
 * posts, waits and thread starts fail.
 */
#include "procmsg.h"

#include "imglib_alloc.h"

#include "pal/error.h"
#include "pal/messages.h"
#include "pal/sync.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <system_error>

namespace {

constexpr int kPostTries = 5;
constexpr pal::Millis kPostPause{100};
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

std::atomic<dbg_sink> sink{nullptr};
std::atomic<int> posts_to_fail{0};
std::atomic<uint32_t> post_error{0};
std::atomic<int> waits_to_fail{0};
std::atomic<int> starts_to_fail{0};

// Takes one from the counter without letting it drop below zero, even with several threads
// calling. A failed exchange reloads left, so the loop tests the fresh value: from 2, two calls
// return true and the third returns false.
bool take_one(std::atomic<int> &counter)
{
    int left = counter.load();
    while (left > 0) {
        if (counter.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

// What the new thread needs; freed by it before the body runs. The thread
// reports its id through the promise once its queue exists.
struct StartRecord {
    proc_body body;
    uintptr_t arg;
    std::promise<uint32_t> started;
};

void thread_entry(StartRecord *start)
{
    const proc_body body = start->body;
    const uintptr_t arg = start->arg;
    // Moved out before the delete, so the promise outlives the record that carried it.
    std::promise<uint32_t> started = std::move(start->started);
    delete start;
    // From here on a record posted to this thread waits in its queue.
    pal::EnsureMessageQueue();
    // Must follow the queue's creation, because proc_create returns on this value and its caller
    // may post immediately.
    started.set_value(pal::CurrentThreadId());
    body(arg);
}

bool post(uint32_t thread, proc_msg *record)
{
    if (take_one(posts_to_fail)) {
        // Sets the last error as a real failed post would, since msg_post reads it for its
        // warning.
        pal::SetLastError(post_error.load());
        return false;
    }
    return pal::PostThreadMessage(thread, PROC_MSG_ID, reinterpret_cast<uintptr_t>(record), 0);
}

// 0 when a message has been posted since the queue was last looked at.
uint32_t wait_for_posted()
{
    if (take_one(waits_to_fail)) {
        pal::SetLastError(pal::kErrorInvalidHandle);
        return kWaitFailed;
    }
    pal::WaitForNewMessage();
    return 0;
}

} // namespace

uint32_t proc_create(proc_body body, uintptr_t arg, std::thread *handle)
{
    auto *start = new StartRecord{body, arg, {}};
    // Taken before the thread starts, because the thread moves the promise out and deletes the
    // record.
    std::future<uint32_t> started = start->started.get_future();
    std::thread thread;
    try {
        if (take_one(starts_to_fail))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread(thread_entry, start);
    } catch (const std::system_error &) {
        // No thread ran, so the record still belongs to this function.
        delete start;
        dbg_print("proc_create : failed to create windows thread\n");
        return 0;
    }
    const uint32_t id = started.get();
    if (handle)
        *handle = std::move(thread);
    else
        thread.detach();
    return id;
}

void msg_send(uint32_t thread, proc_msg *record)
{
    msg_post(thread, record);
}

bool msg_post(uint32_t thread, proc_msg *record)
{
    // Written before posting, since the receiver may read or free the record as soon as it is
    // queued; for the same reason the record is not touched after a successful post.
    record->sender = pal::CurrentThreadId();
    for (int attempt = 1; attempt <= kPostTries; ++attempt) {
        if (post(thread, record))
            return true;
        const uint32_t error = pal::GetLastError();
        dbg_print("msg_send : warning, failed to post message to pid=%#x, error=%d\n", thread, static_cast<int>(error));
        pal::Sleep(kPostPause);
    }
    dbg_print("msg_send : error, failed to post message to pid=%#x, error=%d\n", thread,
              static_cast<int>(pal::GetLastError()));
    // Nobody else holds the record any more.
    imglib_free(record);
    return false;
}

bool msg_try_post(uint32_t thread, proc_msg *record)
{
    // Stamped even if the post then fails; the caller keeps the record and may try again.
    record->sender = pal::CurrentThreadId();
    return post(thread, record);
}

proc_msg *msg_receive_tmo(void)
{
    pal::Message m;
    // What already waits: a record is returned, anything else dropped.
    while (pal::PeekMessage(&m, true)) {
        if (m.message == PROC_MSG_ID)
            return reinterpret_cast<proc_msg *>(m.wParam);
    }
    for (;;) {
        const uint32_t result = wait_for_posted();
        if (result != 0) {
            dbg_print("msg_receive_tmo : WaitForSingleObject returned unexpected value=%#x, error=%d\n", result,
                      static_cast<int>(pal::GetLastError()));
            // A failed wait is retried, so callers do not get null from it.
            continue;
        }
        pal::GetMessage(&m);
        if (m.message == PROC_MSG_ID)
            return reinterpret_cast<proc_msg *>(m.wParam);
        dbg_print("msg_receive_tmo : message unwanted message = %#x\n", m.message);
        // A record posted behind the dropped message has already been
        // counted as seen by that take: look before waiting again.
        while (pal::PeekMessage(&m, true)) {
            if (m.message == PROC_MSG_ID)
                return reinterpret_cast<proc_msg *>(m.wParam);
            dbg_print("msg_receive_tmo : message unwanted message = %#x\n", m.message);
        }
    }
}

proc_msg *msg_take_waiting(void)
{
    pal::Message m;
    while (pal::PeekMessage(&m, true)) {
        if (m.message == PROC_MSG_ID)
            return reinterpret_cast<proc_msg *>(m.wParam);
    }
    return nullptr;
}

void *msg_alloc(size_t size, int)
{
    return imglib_alloc(size);
}

void dbg_print(const char *format, ...)
{
    // Loaded once, so a sink cleared by another thread between the test and the call cannot lead
    // to a null call.
    const dbg_sink s = sink.load();
    if (!s)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Texts over 511 characters are cut to fit, with the terminator kept.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s(text);
}

void dbg_set_sink(dbg_sink s)
{
    sink.store(s);
}

namespace procmsg_test {

void fail_posts(int n, uint32_t error)
{
    // Stored before the count, so a post that takes a failure already finds its error.
    post_error.store(error);
    posts_to_fail.store(n);
}

void fail_waits(int n)
{
    // Replaces any count left over instead of adding to it; 0 ends the simulated failures.
    waits_to_fail.store(n);
}

void fail_thread_starts(int n)
{
    starts_to_fail.store(n);
}

} // namespace procmsg_test
