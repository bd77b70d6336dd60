// Worker threads with a message queue each, and heap records passed between
// them. A record's sender allocates it with msg_alloc; once msg_send has
// delivered it, it belongs to the receiving thread, which frees it with
// imglib_free or sends it on. The layer keeps no list of threads and no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

// Message number of a record in the platform's thread queue.
constexpr uint32_t PROC_MSG_ID = 0x8000;

// Header of every record; the payload follows in the record's own type.
struct proc_msg {
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t sender; // thread id of the sender, written by msg_send
    uint32_t type;
};

typedef void (*proc_body)(uintptr_t arg);

// Starts a thread with its own message queue running body(arg); returns its
// id once the queue exists, 0 when no thread could be started. With a handle
// the caller owns the thread and must join it; without, the thread is detached.
uint32_t proc_create(proc_body body, uintptr_t arg, std::thread *handle = nullptr);
// Stamps the sender and posts the record to the thread (5 tries, 100 ms
// apart). A record that could not be delivered is freed.
void msg_send(uint32_t thread, proc_msg *record);
// msg_send that tells whether the record was delivered.
bool msg_post(uint32_t thread, proc_msg *record);
// One try to post the record; it stays the caller's when it was not taken.
bool msg_try_post(uint32_t thread, proc_msg *record);
// Blocks the calling thread until its next record arrives; other messages in
// its queue are dropped.
proc_msg *msg_receive_tmo(void);
// The next record already waiting in the calling thread's queue, or null;
// other messages are dropped.
proc_msg *msg_take_waiting(void);
// A record of size bytes from the library's heap, or null; the tag is ignored.
void *msg_alloc(size_t size, int tag);

// Debug print sink of the barcode decoder: discards its texts unless a test
// installs a sink.
void dbg_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
typedef void (*dbg_sink)(const char *text);
void dbg_set_sink(dbg_sink sink);

namespace procmsg_test {
// The next n posts fail with the given error without reaching the queue.
void fail_posts(int n, uint32_t error);
// The next n waits for a message return 0xFFFFFFFF (a failed wait).
void fail_waits(int n);
// The next n thread starts fail.
void fail_thread_starts(int n);
} // namespace procmsg_test
