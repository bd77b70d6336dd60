/*
 * Checks the waiting primitives, threads with cooperative stop, and the per-thread error code.
 * Most cases start a thread, let it block, release it with set or requestStop, and then join it
 * before the final checks. Short waits show that something does not happen, while long timeouts
 * just keep a failure from hanging the run.
 */
#include "pal/error.h"
#include "pal/sync.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using pal::Event;
using pal::Millis;

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Event e(Event::Mode::AutoReset);
    EXPECT_FALSE(e.wait(Millis(10)));
    // No thread is waiting yet; the event stays set until the next wait uses it up.
    e.set();
    EXPECT_TRUE(e.wait(Millis(0)));
    EXPECT_FALSE(e.wait(Millis(10))) << "an auto-reset event resets itself when a wait ends";

    std::atomic<int> woken{0};
    pal::Thread a, b;
    auto body = [&](const pal::StopToken &) {
        if (e.wait(Millis(2000)))
            ++woken;
    };
    a.start(body);
    b.start(body);
    e.set();
    // Polls until one waiter is through. The result is the same if set came before either thread
    // began to wait, as the event then stays set for the first to arrive.
    for (int i = 0; i < 5000 && woken.load() == 0; ++i)
        pal::Sleep(Millis(1));
    // Leaves time for a second waiter to wake wrongly before the count is checked.
    pal::Sleep(Millis(30));
    EXPECT_EQ(woken.load(), 1);
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Event, ManualResetStaysSetForEveryWaiter)
{
    Event e(Event::Mode::ManualReset, true);
    EXPECT_TRUE(e.wait(Millis(0)));
    EXPECT_TRUE(e.wait(Millis(0)));
    e.reset();
    EXPECT_FALSE(e.isSet());
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<pal::Thread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<pal::Thread>());
        threads.back()->start([&](const pal::StopToken &) {
            if (e.wait())
                ++woken;
        });
    }
    // The event stays set, so a thread that reaches its wait after this call gets through as well.
    e.set();
    for (auto &t : threads)
        t->join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(Semaphore, CountsWaitsWithTimeoutAndRefusesPassingItsMaximum)
{
    // The arguments are the initial count and the maximum. The first wait takes the count to 0, so
    // the timed one has to run its full 30 ms.
    pal::Semaphore s(1, 1);
    EXPECT_TRUE(s.wait(Millis(0)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.wait(Millis(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    int previous = -1;
    EXPECT_TRUE(s.release(1, &previous));
    EXPECT_EQ(previous, 0);
    // The count is back at its maximum of 1, so this fails and changes nothing: the wait below
    // still finds exactly one.
    EXPECT_FALSE(s.release(1));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorTooManyPosts);
    EXPECT_TRUE(s.wait(Millis(0)));

    pal::Semaphore three(0, 3);
    EXPECT_TRUE(three.release(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(three.wait(Millis(0)));
    EXPECT_FALSE(three.wait(Millis(0)));
}

TEST(Thread, StopsCooperativelyAndSleepsEndEarly)
{
    pal::Thread t;
    std::atomic<bool> sleptWhole{true};
    // sleepFor returns true after a full sleep and false when a stop request cuts it short. The
    // flag starts true, so the thread itself must clear it.
    t.start([&](const pal::StopToken &stop) { sleptWhole = stop.sleepFor(Millis(60000)); });
    EXPECT_NE(t.id(), 0u);
    EXPECT_NE(t.id(), pal::CurrentThreadId());
    const auto start = std::chrono::steady_clock::now();
    t.requestStop();
    EXPECT_TRUE(t.join(Millis(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(sleptWhole.load());
    EXPECT_FALSE(t.joinable());
}

TEST(Thread, JoinWithTimeoutLeavesABusyThreadRunningUntilItEnds)
{
    Event release(Event::Mode::ManualReset);
    pal::Thread t;
    t.start([&](const pal::StopToken &) { release.wait(); }); // ignores the stop request
    t.requestStop();
    EXPECT_FALSE(t.join(Millis(50)));
    EXPECT_TRUE(t.joinable());
    EXPECT_FALSE(t.finished());
    // Has to come before the join without a timeout, which would otherwise wait forever.
    release.set();
    EXPECT_TRUE(t.join());
    EXPECT_TRUE(t.finished());
}

TEST(LastError, IsKeptPerThread)
{
    pal::SetLastError(pal::kErrorOperationAborted);
    pal::Thread t;
    // Starts at 1, so the expected 0 must come from the new thread, whose error code is unaffected
    // by the one set above.
    uint32_t seen = 1;
    t.start([&](const pal::StopToken &) {
        seen = pal::GetLastError();
        pal::SetLastError(pal::kErrorDeviceNotConnected);
    });
    t.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(pal::GetLastError(), pal::kErrorOperationAborted);
    // rfind with position 0 matches at the start or not at all, so this tests the beginning of the
    // text and leaves the rest open.
    EXPECT_EQ(pal::ErrorText(pal::kErrorOperationAborted).rfind("The I/O operation has been aborted", 0), 0u);
    EXPECT_EQ(pal::ErrorText(123456), "Unknown error 123456.");
}
