/*
 * Exercises the message queue that belongs to a thread, the hidden windows served from it, and two
 * ways to learn that messages wait: a pollable descriptor and a Qt event loop. Posting or
 * broadcasting puts work in a queue, and a window's handlers run later, when the owning thread
 * pumps, so the tests compare what was recorded before and after pumping. Watcher is the recording
 * window: it registers for one device class while it is being created and logs what its handlers
 * receive. Where a second thread takes part, events, joins or the pump itself order the steps,
 * because the records have no lock.
 */
#include "pal/error.h"
#include "pal/messages.h"
#include "pal/qtpump.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>

using namespace std::chrono_literals;
using pal::Millis;

namespace {

// The two classes differ in their first field alone, so a comparison that skipped it would deliver
// changes of kClassB to a window registered for kClassA.
constexpr pal::Guid kClassA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr pal::Guid kClassB{0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// One device change as a handler saw it. The name is held as a string of its own, so it can be
// checked long after the handler has returned.
struct Seen {
    uint32_t event;
    std::string name;
    pal::Guid cls;
    uint32_t thread;
};

class Watcher : public pal::HiddenWindow {
public:
    // With failCreate set, OnCreate refuses after it has already registered, which shows how
    // Create treats a window that says no halfway.
    explicit Watcher(pal::Guid cls, bool failCreate = false) : cls_(cls), failCreate_(failCreate) {}
    bool createdInside = false;
    // Zero stands for a failed registration. The handle is kept after Destroy, so a test can try
    // to unregister it once more.
    pal::NotificationHandle notification = 0;
    std::vector<Seen> seen;
    std::vector<uint32_t> messages;
    bool destroyed = false;

protected:
    bool OnCreate() override
    {
        // Asked from within OnCreate, because the registration on the next line needs a window
        // that already exists.
        createdInside = IsWindow();
        notification = pal::RegisterDeviceNotification(*this, cls_);
        // A failed registration is not reported here: the window is still created with
        // notification 0, which the test with a refused class relies on.
        return !failCreate_;
    }
    bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data) override
    {
        // An event may come without data; it is then recorded with an empty name and a zero class.
        // The thread id is taken here because this is where the handler runs.
        seen.push_back({event, data ? data->name : "", data ? data->classGuid : pal::Guid{}, pal::CurrentThreadId()});
        return true;
    }
    void OnMessage(uint32_t message, uintptr_t, intptr_t) override { messages.push_back(message); }
    void OnDestroy() override { destroyed = true; }

private:
    pal::Guid cls_;
    bool failCreate_;
};

bool fdReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes poll report the present state without blocking: 1 if the descriptor
    // has something to report, 0 if nothing waits.
    return ::poll(&p, 1, 0) == 1;
}

} // namespace

TEST(ThreadMessages, ArriveInOrderAndOnlyOnThreadsWithAQueue)
{
    pal::Event ready(pal::Event::Mode::ManualReset);
    std::vector<uintptr_t> got;
    pal::Thread worker;
    worker.start([&](const pal::StopToken &) {
        // The queue must exist before ready is set, since the test posts as soon as its wait
        // returns and expects the first post to succeed.
        pal::EnsureMessageQueue();
        ready.set();
        pal::Message m;
        // The timeout applies to each call, so a lost end message stops the worker after five
        // seconds and the join below does not hang.
        while (pal::GetMessage(&m, Millis(5000))) {
            if (m.message == pal::kMsgApp + 1)
                break;
            if (m.message == pal::kMsgApp)
                got.push_back(m.wParam);
        }
    });
    ready.wait();
    EXPECT_TRUE(pal::PostThreadMessage(worker.id(), pal::kMsgApp, 1, 0));
    EXPECT_TRUE(pal::PostThreadMessage(worker.id(), 0x0400, 99, 0)); // a foreign message, skipped
    EXPECT_TRUE(pal::PostThreadMessage(worker.id(), pal::kMsgApp, 2, 0));
    EXPECT_TRUE(pal::PostThreadMessage(worker.id(), pal::kMsgApp + 1, 0, 0));
    // The worker fills got without a lock; the join orders those writes before the comparison.
    worker.join();
    EXPECT_EQ(got, (std::vector<uintptr_t>{1, 2}));

    // The thread has ended: its queue is gone with it.
    EXPECT_FALSE(pal::PostThreadMessage(worker.id(), pal::kMsgApp, 3, 0));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInvalidThreadId);
}

TEST(ThreadMessages, PeekWithoutRemovingAndTwoWaitingMessagesNeedNoWait)
{
    pal::EnsureMessageQueue();
    const uint32_t self = pal::CurrentThreadId();
    ASSERT_TRUE(pal::PostThreadMessage(self, pal::kMsgApp, 10, 0));
    ASSERT_TRUE(pal::PostThreadMessage(self, pal::kMsgApp, 20, 0));
    pal::Message m;
    // Passing false leaves the message in the queue, so 10 is seen twice: here and in the first
    // GetMessage.
    ASSERT_TRUE(pal::PeekMessage(&m, false));
    EXPECT_EQ(m.wParam, 10u);
    ASSERT_TRUE(pal::GetMessage(&m, Millis(0)));
    EXPECT_EQ(m.wParam, 10u);
    ASSERT_TRUE(pal::GetMessage(&m, Millis(0)));
    EXPECT_EQ(m.wParam, 20u);
    // Both messages are taken, so the peek and the timed wait must come back false.
    EXPECT_FALSE(pal::PeekMessage(&m));
    EXPECT_FALSE(pal::GetMessage(&m, Millis(10)));
}

TEST(HiddenWindow, OnCreateRunsInsideCreateAndAFailureLeavesNoWindow)
{
    Watcher ok(kClassA);
    ASSERT_TRUE(ok.Create("TestWindowClass"));
    EXPECT_TRUE(ok.createdInside);
    EXPECT_NE(ok.notification, 0u);
    EXPECT_EQ(ok.OwnerThreadId(), pal::CurrentThreadId());

    Watcher failing(kClassA, true);
    EXPECT_FALSE(failing.Create("TestWindowClass"));
    EXPECT_FALSE(failing.IsWindow());
    // OnDestroy does not run for a window that refused in OnCreate, so cleanup placed there cannot
    // be counted on in that case.
    EXPECT_FALSE(failing.destroyed);
    ok.Destroy();
}

TEST(HiddenWindow, DeviceChangesArriveOnlyWhileTheOwnerPumpsAndOnItsThread)
{
    // Declared outside the thread so the records can be read after the owner has ended, but
    // created inside it, because the creating thread becomes the owner.
    std::unique_ptr<Watcher> window;
    pal::Event created(pal::Event::Mode::ManualReset), pump(pal::Event::Mode::ManualReset),
        done(pal::Event::Mode::ManualReset);
    // Starts at a value no good run leaves behind, so the check for 0 also fails if the owner
    // never stored its count.
    std::atomic<size_t> seenBeforePumping{99};
    pal::Thread owner;
    owner.start([&](const pal::StopToken &) {
        window = std::make_unique<Watcher>(kClassA);
        window->Create("DeviceWatcher");
        created.set();
        pump.wait();
        seenBeforePumping = window->seen.size();
        // Two is the number of broadcasts for kClassA. If the one for kClassB were delivered as
        // well, seen[1] would hold an arrival instead of the removal and the checks below would
        // fail.
        pal::PumpUntil([&] { return window->seen.size() >= 2; }, Millis(5000));
        window->Destroy();
        done.set();
    });
    created.wait();
    pal::BroadcastDeviceInterfaceChange(pal::kDeviceArrival, kClassA, "\\\\?\\dev#1");
    pal::BroadcastDeviceInterfaceChange(pal::kDeviceArrival, kClassB, "\\\\?\\other#1"); // not registered
    pal::BroadcastDeviceInterfaceChange(pal::kDeviceRemoveComplete, kClassA, "\\\\?\\dev#1");
    // Gives a delivery that wrongly ran without pumping time to show up in seenBeforePumping.
    pal::Sleep(Millis(30));
    pump.set();
    done.wait();
    const uint32_t ownerId = owner.id();
    owner.join();

    EXPECT_EQ(seenBeforePumping.load(), 0u) << "nothing is handled before the owner pumps";
    ASSERT_EQ(window->seen.size(), 2u);
    EXPECT_EQ(window->seen[0].event, pal::kDeviceArrival);
    EXPECT_EQ(window->seen[0].name, "\\\\?\\dev#1");
    EXPECT_EQ(window->seen[0].cls, kClassA);
    EXPECT_EQ(window->seen[1].event, pal::kDeviceRemoveComplete);
    for (const auto &s : window->seen)
        EXPECT_EQ(s.thread, ownerId);
}

TEST(HiddenWindow, OnlyTheOwnerDestroysItAndDestroyDropsWhatWaits)
{
    Watcher window(kClassA);
    ASSERT_TRUE(window.Create("W"));
    bool destroyedElsewhere = true;
    uint32_t error = 0;
    pal::Thread other;
    other.start([&](const pal::StopToken &) {
        destroyedElsewhere = window.Destroy();
        // Read on the thread that made the refused call, straight after it.
        error = pal::GetLastError();
    });
    other.join();
    EXPECT_FALSE(destroyedElsewhere);
    EXPECT_EQ(error, pal::kErrorAccessDenied);

    const pal::WindowId id = window.Id();
    ASSERT_TRUE(pal::PostMessage(id, pal::kMsgApp, 0, 0));
    pal::BroadcastDeviceInterfaceChange(pal::kDeviceArrival, kClassA, "x");
    EXPECT_TRUE(window.Destroy());
    EXPECT_TRUE(window.destroyed);
    // Both the posted message and the device change were waiting; Destroy dropped them, so there
    // is nothing left to dispatch.
    EXPECT_EQ(pal::DispatchPending(), 0u);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(window.seen.empty());
    EXPECT_FALSE(pal::PostMessage(id, pal::kMsgApp, 0, 0));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInvalidWindowHandle);
    EXPECT_FALSE(pal::UnregisterDeviceNotification(window.notification)) << "destroy unregistered it";
}

TEST(HiddenWindow, RegistrationFailsOnRequestForOneClass)
{
    // Set before the windows are created, because Watcher registers inside OnCreate. The setting
    // outlasts the windows and has to be cleared before kClassB can register again.
    pal::test::FailDeviceNotifications(kClassB, true);
    Watcher a(kClassA), b(kClassB);
    ASSERT_TRUE(a.Create("A"));
    ASSERT_TRUE(b.Create("B"));
    EXPECT_NE(a.notification, 0u);
    EXPECT_EQ(b.notification, 0u);
    pal::test::ClearDeviceNotificationFailures();
    EXPECT_NE(pal::RegisterDeviceNotification(b, kClassB), 0u);
    a.Destroy();
    b.Destroy();
}

TEST(MessageQueueFd, IsReadableExactlyWhileMessagesWait)
{
    Watcher window(kClassA);
    ASSERT_TRUE(window.Create("W"));
    const int fd = pal::MessageQueueFd();
    EXPECT_FALSE(fdReadable(fd));
    pal::PostMessage(window.Id(), pal::kMsgApp, 0, 0);
    pal::PostMessage(window.Id(), pal::kMsgApp + 1, 0, 0);
    EXPECT_TRUE(fdReadable(fd));
    // Dispatching returns the number handled and has to end the readability too; otherwise a loop
    // polling the descriptor would spin on an empty queue.
    EXPECT_EQ(pal::DispatchPending(), 2u);
    EXPECT_FALSE(fdReadable(fd));
    EXPECT_EQ(window.messages, (std::vector<uint32_t>{pal::kMsgApp, pal::kMsgApp + 1}));
    window.Destroy();
}

TEST(MessageQueueFd, AQtEventLoopPumpsTheQueue)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive app, and the name
    // must be a writable array.
    int argc = 1;
    char name[] = "messages_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Watcher window(kClassA);
    ASSERT_TRUE(window.Create("QtPumped"));
    pal::InstallQtMessagePump(&app);

    // Another thread announces a device while the loop runs; the loop quits
    // from inside the handler's effects.
    pal::Thread device;
    // A zero timer fires once the loop runs, so the broadcast comes after exec() has started.
    // Nothing in this test dispatches by hand; delivery depends on the installed pump.
    QTimer::singleShot(0, &app, [&] {
        device.start([](const pal::StopToken &) {
            pal::BroadcastDeviceInterfaceChange(pal::kDeviceArrival, kClassA, "\\\\?\\qt#1");
        });
    });
    QTimer poll;
    // Runs on the loop's thread, where the handler runs too, so seen can be read without a lock.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!window.seen.empty())
            app.quit();
    });
    poll.start(1);
    // quit() makes exec() return 0 and this exit returns 1, so a missed delivery fails after five
    // seconds rather than hanging.
    QTimer::singleShot(5000, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0);
    device.join();
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].thread, pal::CurrentThreadId());
    EXPECT_EQ(window.seen[0].name, "\\\\?\\qt#1");
    window.Destroy();
}
