// Threads with message queues: records between threads, in order, the
// queue's wake-up rules, failed posts and waits, and the thread start.
#include "barcode_support.h"

#include "pal/error.h"
#include "pal/messages.h"
#include "pal/sync.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace bctest;

namespace {

// Runs threads that own a message queue and checks what passes between them. A thread made by
// proc_create is known by its id; msg_send posts a record to that id, and msg_receive_tmo hands
// the record to the owner, which frees it. The thread bodies report through promises, so a test
// reads their results only once the promise is kept. Faults in posting, waiting and starting are
// armed through procmsg_test before the call they are to hit, and the debug notes are then
// compared as text.
constexpr uint32_t kNumbered = 0x2001;
constexpr uint32_t kEnd = 0x2002;

// Derives from proc_msg so that msg_send takes it as a plain record and the receiver can cast it
// back once type says kNumbered.
struct Numbered : proc_msg {
    uint32_t producer;
    uint32_t number;
};

Numbered *numbered(uint32_t producer, uint32_t number)
{
    // The sender field is left alone here; the tests expect it to hold the sending thread's id on
    // arrival.
    auto *r = static_cast<Numbered *>(msg_alloc(sizeof(Numbered), 2));
    r->type = kNumbered;
    r->producer = producer;
    r->number = number;
    return r;
}

proc_msg *record(uint32_t type)
{
    auto *r = static_cast<proc_msg *>(msg_alloc(sizeof(proc_msg), 2));
    r->type = type;
    return r;
}

// A thread body that takes records until kEnd and reports what it got.
struct Collector {
    struct Got {
        uint32_t type, sender, producer, number;
    };
    std::vector<Got> got;
    std::promise<void> done;

    // proc_create passes one integer, so the Collector travels as an address and has to outlive
    // the thread.
    static void body(uintptr_t arg)
    {
        auto *c = reinterpret_cast<Collector *>(arg);
        for (;;) {
            proc_msg *r = msg_receive_tmo();
            // Copied out because the loop test below still needs it after the record is freed.
            const uint32_t type = r->type;
            if (type == kNumbered) {
                // Only a kNumbered record is this large; an end record has no producer or number
                // to read.
                auto *n = static_cast<Numbered *>(r);
                c->got.push_back({type, r->sender, n->producer, n->number});
            } else {
                c->got.push_back({type, r->sender, 0, 0});
            }
            imglib_free(r);
            if (type == kEnd)
                break;
        }
        // Kept after the last write to got, so a test that has seen done may read the list without
        // a lock.
        c->done.set_value();
    }
};

bool alive(uint32_t id)
{
    // The probe posts a real null message, and when it fails it leaves the error code for
    // pal::GetLastError.
    return pal::PostThreadMessage(id, pal::kMsgNull, 0, 0);
}

void waitUntilEnded(uint32_t id)
{
    // Gives up silently after 400 rounds of 5 ms, about two seconds, so the caller's own checks
    // must notice a thread that is still running.
    for (int i = 0; i < 400 && alive(id); ++i)
        pal::Sleep(pal::Millis(5));
}

TEST(ProcMsg, RecordsOfSeveralSendersArriveInEachSendersOrder)
{
    Collector c;
    std::future<void> done = c.done.get_future();
    std::thread handle;
    const uint32_t id = proc_create(&Collector::body, reinterpret_cast<uintptr_t>(&c), &handle);
    ASSERT_NE(id, 0u);
    constexpr uint32_t kProducers = 3, kEach = 3000;
    std::vector<std::thread> producers;
    std::vector<uint32_t> senders(kProducers);
    for (uint32_t p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop goes on changing it; each thread writes its own
        // element of senders, which was sized beforehand.
        producers.emplace_back([&, p] {
            senders[p] = pal::CurrentThreadId();
            for (uint32_t k = 0; k < kEach; ++k)
                msg_send(id, numbered(p, k));
        });
    }
    for (std::thread &t : producers)
        t.join();
    // Sent only after all producers are joined, so it is the last record: 3 * 3000 + 1 = 9001 in
    // total.
    msg_send(id, record(kEnd));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    handle.join();
    ASSERT_EQ(c.got.size(), size_t(kProducers * kEach + 1));
    std::vector<uint32_t> next(kProducers, 0);
    // Stops before the end record. Producers may interleave freely; next holds the number expected
    // from each one, so only the order within a producer is checked.
    for (size_t i = 0; i + 1 < c.got.size(); ++i) {
        const auto &g = c.got[i];
        ASSERT_EQ(g.type, kNumbered);
        ASSERT_LT(g.producer, kProducers);
        EXPECT_EQ(g.number, next[g.producer]++);
        EXPECT_EQ(g.sender, senders[g.producer]);
    }
    EXPECT_EQ(c.got.back().sender, pal::CurrentThreadId());
    // The thread has ended: its id takes no more messages.
    EXPECT_FALSE(alive(id));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInvalidThreadId);
}

TEST(ProcMsg, SendingToAnEndedThreadGivesUpAfterFiveTries)
{
    DebugCapture capture;
    // A body that returns at once still gives the thread's id.
    const uint32_t id = proc_create([](uintptr_t) {}, 0);
    ASSERT_NE(id, 0u);
    // Without this wait the post could still reach the queue of a thread on its way out, and no
    // retry would happen.
    waitUntilEnded(id);
    const auto start = std::chrono::steady_clock::now();
    msg_send(id, record(kEnd)); // freed when undeliverable
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the tries are spaced out in time, the upper one that they come to
    // an end.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    char warning[100], error[100];
    // 1444 is the decimal value of the invalid thread id error.
    std::snprintf(warning, sizeof warning, "msg_send : warning, failed to post message to pid=%#x, error=1444\n", id);
    std::snprintf(error, sizeof error, "msg_send : error, failed to post message to pid=%#x, error=1444\n", id);
    const std::vector<std::string> lines = capture.take();
    // The fifth try also leaves a warning before the final error, which makes 5 + 1 = 6 lines.
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[size_t(i)], warning);
    EXPECT_EQ(lines[5], error);
}

TEST(ProcMsg, APostThatFailsForAWhileIsRetried)
{
    DebugCapture capture;
    Collector c;
    std::future<void> done = c.done.get_future();
    std::thread handle;
    const uint32_t id = proc_create(&Collector::body, reinterpret_cast<uintptr_t>(&c), &handle);
    // Armed after the thread is up and just before the send, so tries one and two fail and the
    // third delivers.
    procmsg_test::fail_posts(2, pal::kErrorNotEnoughQuota);
    msg_send(id, record(kEnd));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    handle.join();
    EXPECT_EQ(c.got.size(), 1u);
    EXPECT_EQ(capture.count("msg_send : warning, failed to post message to pid="), 2);
    EXPECT_EQ(capture.count("msg_send : error"), 0);
    char text[100];
    std::snprintf(text, sizeof text, "msg_send : warning, failed to post message to pid=%#x, error=1816\n", id);
    EXPECT_EQ(capture.take().front(), text);
}

// A thread that waits for the test's go before it asks for records.
struct Gated {
    // A promise remembers its value, so a test may give the go before the thread even exists.
    std::promise<void> go;
    std::promise<std::vector<uint32_t>> got;
    // Must equal the number of records the test sends: with fewer sent, the body would stay in
    // msg_receive_tmo.
    int records = 2;
    static void body(uintptr_t arg)
    {
        auto *g = reinterpret_cast<Gated *>(arg);
        g->go.get_future().wait();
        std::vector<uint32_t> types;
        for (int i = 0; i < g->records; ++i) {
            proc_msg *r = msg_receive_tmo();
            types.push_back(r->type);
            imglib_free(r);
        }
        g->got.set_value(types);
    }
};

TEST(ProcMsg, RecordsThatWaitedBeforeTheOwnerAskedAreTakenWithoutWaiting)
{
    // The queue wakes its owner only for messages posted since it last
    // looked; two records already waiting must both be taken from the queue.
    Gated g;
    std::future<std::vector<uint32_t>> got = g.got.get_future();
    const uint32_t id = proc_create(&Gated::body, reinterpret_cast<uintptr_t>(&g));
    msg_send(id, record(0x3001));
    msg_send(id, record(0x3002));
    g.go.set_value();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(got.get(), (std::vector<uint32_t>{0x3001, 0x3002}));
}

TEST(ProcMsg, OtherMessagesAreDropped)
{
    DebugCapture capture;
    {
        // Waiting before the owner asks: dropped without a note.
        Gated g;
        g.records = 1;
        std::future<std::vector<uint32_t>> got = g.got.get_future();
        const uint32_t id = proc_create(&Gated::body, reinterpret_cast<uintptr_t>(&g));
        // Posting straight after proc_create works only if the new thread's queue exists by the
        // time its id is returned.
        ASSERT_TRUE(pal::PostThreadMessage(id, 0x0400, 0, 0));
        msg_send(id, record(0x3003));
        g.go.set_value();
        ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(got.get(), std::vector<uint32_t>{0x3003});
        EXPECT_EQ(capture.count("msg_receive_tmo"), 0);
    }
    {
        // Arriving while the owner waits: dropped with a note, also when a
        // record follows at once.
        Gated g;
        g.records = 2;
        // Given before the thread starts, so the body goes directly into its first receive.
        g.go.set_value();
        std::future<std::vector<uint32_t>> got = g.got.get_future();
        const uint32_t id = proc_create(&Gated::body, reinterpret_cast<uintptr_t>(&g));
        pal::Sleep(pal::Millis(20));
        ASSERT_TRUE(pal::PostThreadMessage(id, 0x0401, 0, 0));
        // The pauses keep the cases apart: 0x0401 arrives alone while the owner waits, whereas
        // 0x0402 has a record right behind it.
        pal::Sleep(pal::Millis(20));
        msg_send(id, record(0x3004));
        pal::Sleep(pal::Millis(20));
        ASSERT_TRUE(pal::PostThreadMessage(id, 0x0402, 0, 0));
        msg_send(id, record(0x3005));
        ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(got.get(), (std::vector<uint32_t>{0x3004, 0x3005}));
        EXPECT_EQ(capture.count("msg_receive_tmo : message unwanted message = 0x401\n"), 1);
        EXPECT_EQ(capture.count("msg_receive_tmo : message unwanted message = 0x402\n"), 1);
    }
}

TEST(ProcMsg, AFailedWaitIsNotedAndWaitedAgain)
{
    DebugCapture capture;
    Gated g;
    g.records = 1;
    std::future<std::vector<uint32_t>> got = g.got.get_future();
    // Armed before the thread is created, so its first two waits are the ones that fail.
    procmsg_test::fail_waits(2);
    g.go.set_value();
    const uint32_t id = proc_create(&Gated::body, reinterpret_cast<uintptr_t>(&g));
    pal::Sleep(pal::Millis(20));
    msg_send(id, record(0x3006));
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(got.get(), std::vector<uint32_t>{0x3006});
    EXPECT_EQ(capture.count("msg_receive_tmo : WaitForSingleObject returned unexpected value=0xffffffff, error=6\n"),
              2);
}

TEST(ProcMsg, AThreadThatCannotStartGivesIdZero)
{
    DebugCapture capture;
    procmsg_test::fail_thread_starts(1);
    std::atomic<bool> ran{false};
    // A lambda without captures converts to a function pointer, so the flag's address has to go
    // through the argument.
    EXPECT_EQ(proc_create([](uintptr_t arg) { reinterpret_cast<std::atomic<bool> *>(arg)->store(true); },
                          reinterpret_cast<uintptr_t>(&ran)),
              0u);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"proc_create : failed to create windows thread\n"});
    // Gives a thread started by mistake time to set the flag before it is read.
    pal::Sleep(pal::Millis(10));
    EXPECT_FALSE(ran.load());
}

TEST(ThreadQueue, TheOwnerWakesOnlyForMessagesPostedSinceItLastLooked)
{
    std::promise<uint32_t> idPromise;
    std::promise<void> posted;
    std::promise<std::vector<bool>> result;
    std::thread owner([&] {
        // The queue must exist before the id is handed out, as posting to a thread without one
        // fails.
        pal::EnsureMessageQueue();
        idPromise.set_value(pal::CurrentThreadId());
        posted.get_future().wait();
        std::vector<bool> r;
        // Posted before it looked: new.
        r.push_back(pal::WaitForNewMessage(pal::Millis(0)));
        pal::Message m;
        // false leaves the message in the queue but marks it as seen, which is why the next wait
        // times out although the queue is not empty.
        r.push_back(pal::PeekMessage(&m, false));
        // Looked at, still waiting, but not new any more.
        r.push_back(pal::WaitForNewMessage(pal::Millis(30)));
        r.push_back(pal::PeekMessage(&m, true));
        result.set_value(r);
    });
    const uint32_t id = idPromise.get_future().get();
    ASSERT_TRUE(pal::PostThreadMessage(id, 0x0400, 0, 0));
    // Released only after the post, so the first wait can succeed with a timeout of zero.
    posted.set_value();
    EXPECT_EQ(result.get_future().get(), (std::vector<bool>{true, true, false, true}));
    owner.join();
}

} // namespace
