// Load and faults of the device manager: many messages through the queue, a
// full queue with a stalled image library, unplugging and shutting down at
// the worst moments, many plug cycles, transient read errors and commands
// from several threads.
#include "devicemanager_fixture.h"

#include "casename.h"

#include "pensim/pensim.h"

#include <dirent.h>
#include <sys/resource.h>

#include <thread>

namespace sim = pal::sim;

namespace {

int threadCount()
{
    // Each entry of the folder is one thread of this process, the caller included; names with a
    // leading dot are skipped. If the folder cannot be opened the result is 0.
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

// User and system time of all threads of the process together, so only the difference of two calls
// says something: 1 s and 250000 us give 1.25.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t queuePeak()
{
    // Stays 0 if the callback is not run.
    size_t peak = 0;
    korvi::CoreState::Get().WithDeviceManager([&](korvi::DeviceManager &m) { peak = m.Queue().peak(); });
    return peak;
}

std::vector<int> coordsSeen()
{
    std::lock_guard l(Host::lock);
    return Host::coords;
}

const pensim::Scan &usbScan()
{
    // Simulated once, on first use, and then shared, so the tests that play it work on identical
    // bytes.
    static const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 9));
    return scan;
}

class DeviceManagerLoad : public PenLibrary {
protected:
    // The image-library thread stalls inside the host's coordinate callback
    // (after a scan start), and the queue behind it is filled.
    void stallAndFill(UsbPen &pen)
    {
        // Closed before the message with -1 goes out, or the callback could pass before the gate
        // shuts.
        Host::coordLatch.close();
        pen.send(message(sim::kMsgScanStart));
        pen.send(coordMessage(-1));
        // Once the callback is waiting, the -1 message has left the queue, and the 1024 that
        // follow fill it exactly. Sent earlier, they might find a place still taken and the last
        // one would be dropped.
        ASSERT_TRUE(Host::coordLatch.waitForWaiter(5s));
        for (int i = 0; i < 1024; ++i)
            pen.send(coordMessage(i));
    }
    bool waitForLog(const std::string &text, pal::Millis timeout = 10s)
    {
        // Searches the log from its beginning, so a text that was written earlier in the test
        // matches at once.
        return pumpUntil([&] { return log().find(text) != std::string::npos; }, timeout);
    }
};

TEST_F(DeviceManagerLoad, AHundredThousandMessagesArriveAllInTheirOrder)
{
    constexpr int kMessages = 100000;
    auto pen = plug();
    init();
    Bytes block;
    block.reserve(size_t(kMessages) * 30);
    for (int i = 0; i < kMessages; ++i) {
        // The value sent is the message's position, so a lost, doubled or swapped message shows up
        // as seen[i] differing from i.
        const Bytes m = coordMessage(i);
        block.insert(block.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(pen->play(block, UsbPen::Pace::Fast));
    ASSERT_TRUE(pumpUntil([] { return Host::coordCount() >= size_t(kMessages); }, 120s));
    const std::vector<int> seen = coordsSeen();
    ASSERT_EQ(seen.size(), size_t(kMessages));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(seen[size_t(i)], i) << "out of order or lost at " << i;
    // 100000 messages went through a queue that never held more than 1024, so the receiver must
    // have waited for room.
    EXPECT_LE(queuePeak(), 1024u);
    // These words belong to the log line for a dropped message; their absence shows that none was
    // given up.
    EXPECT_EQ(log().find("Not possible"), std::string::npos);
}

TEST_F(DeviceManagerLoad, AFullQueueDropsOnlyWhatMayBeDroppedAndCostsNoCpuWhileStalled)
{
    auto pen = plug();
    init();
    stallAndFill(*pen);
    pen->send(coordMessage(5000)); // no room: dropped after one second and ten tries
    pen->send(message(sim::kMsgScanStop));
    pen->battery(42, 1);
    ASSERT_TRUE(waitForLog("Trying to send Stop message which _must_ get through in order to end the scan!"));
    // While the image library stays stalled, the scan stop is retried in
    // series without a busy wait.
    const double cpuBefore = cpuSeconds();
    pal::PumpFor(800ms);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.25) << "the stalled queue costs CPU";
    EXPECT_TRUE(Host::seen("battery").empty()) << "the dispatcher's lock holds up the battery";
    EXPECT_TRUE(Host::seen("stop").empty());

    // Lets the image library go on. The queue drains, the retried stop finds a place, and the
    // battery message behind it follows.
    Host::coordLatch.open();
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 1 && Host::count("battery") == 1; }));
    // The held -1 and then 0 to 1023, in order. The 5000 is missing because it was dropped.
    std::vector<int> want{-1};
    for (int i = 0; i < 1024; ++i)
        want.push_back(i);
    EXPECT_EQ(coordsSeen(), want);
    EXPECT_EQ(Host::seen("stop").size(), 1u);
    EXPECT_EQ(Host::seen("battery"), (std::vector<std::string>{"battery 42 true"}));

    const std::string text = log();
    const int failedStopSeries = countOf(text, "Trying to send Stop message");
    const int tries = countOf(text, "Image Queue Full! Waiting to Enqueue image buffer.");
    EXPECT_EQ(countOf(text, "Image Queue Full! Not possible to Enqueue image buffer."), 1);
    EXPECT_GE(failedStopSeries, 3);
    EXPECT_LE(failedStopSeries, 12);
    // The dropped coordinate took ten tries and each failed stop series ten more; the series that
    // succeeded adds one to ten. With 3 failed series that makes 41 to 50 lines.
    EXPECT_GT(tries, 10 + 10 * failedStopSeries);
    EXPECT_LE(tries, 10 + 10 * failedStopSeries + 10);
}

TEST_F(DeviceManagerLoad, UnplugDuringAStallStopsTheReceiverAndDiscardsTheQueue)
{
    auto pen = plug();
    init();
    stallAndFill(*pen);
    pen->send(message(sim::kMsgScanStop));
    ASSERT_TRUE(waitForLog("Trying to send Stop message"));
    // Opened once the receiver has stopped: the image thread is then told to
    // stop while it is still inside the host.
    std::thread opener([this] {
        // Gives up after 1000 rounds of 5 ms and opens the gate anyway, so a receiver that does
        // not stop makes the test fail instead of hang.
        for (int i = 0; i < 1000 && log().find("Usb receiver thread stopped") == std::string::npos; ++i)
            pal::Sleep(5ms);
        pal::Sleep(50ms);
        Host::coordLatch.open();
    });
    pal::DeviceBus::instance().unplug(pen);
    const auto before = std::chrono::steady_clock::now();
    // The first pen was connected inside init(), before the callbacks were registered, so the
    // first connect event seen is its removal.
    const bool removed = pumpUntil([] { return Host::count("connect") == 1; }, 10s);
    const auto took = std::chrono::steady_clock::now() - before;
    // Joined before the ASSERT, because returning with a joinable thread would end the whole
    // process.
    opener.join();
    ASSERT_TRUE(removed);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(Host::seen("media"), (std::vector<std::string>{"media 1"}));
    // None of the 1024 waiting coordinates reached the host after the gate opened; the log line
    // below accounts for them.
    EXPECT_EQ(coordsSeen(), (std::vector<int>{-1}));
    EXPECT_NE(log().find("Image lib thread stopped: 1024 queued pen messages discarded"), std::string::npos);

    // The next pen's scan starts clean.
    auto again = plug();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 2; }));
    // A single new coordinate must arrive alone, which shows that nothing of the old queue is
    // left.
    again->send(coordMessage(77));
    ASSERT_TRUE(pumpUntil([] { return coordsSeen().size() == 2; }));
    EXPECT_EQ(coordsSeen(), (std::vector<int>{-1, 77}));
}

class UnplugOrder : public DeviceManagerLoad, public ::testing::WithParamInterface<pal::DeviceBus::Removal> {};

TEST_P(UnplugOrder, UnplugDuringAScanAndTheNextScanIsWhole)
{
    const pensim::Scan &scan = usbScan();
    auto pen = plug();
    init();
    // Played at its recorded pace, so the scan is still running when the pen is pulled; at full
    // speed it could be over by then.
    ASSERT_TRUE(pen->play(scan.dat, UsbPen::Pace::Recorded));
    ASSERT_TRUE(pumpUntil([&] { return pen->delivered() > 20; }));
    pal::DeviceBus::instance().unplug(pen, GetParam(), 20ms);
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 1; }));
    EXPECT_EQ(Host::seen("media"), (std::vector<std::string>{"media 1"}));
    EXPECT_EQ(Host::seen("start").size(), 1u);

    auto again = plug();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 2; }));
    ASSERT_TRUE(again->play(scan.dat, UsbPen::Pace::Fast));
    // The half scan ends at the next start; then the whole one.
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 2; }));
    Bytes played;
    {
        // The lock is held for this copy alone. SendDATBlock below runs the image callback, which
        // takes the same lock, and would otherwise never finish.
        std::lock_guard l(Host::lock);
        played = Host::images.back();
    }
    // The same bytes handed straight to the library give the reference image. The third image is
    // there when the call returns, hence no pumping before the check.
    SendDATBlock(scan.dat.data(), int(scan.dat.size()));
    ASSERT_EQ(Host::imagesSeen, 3);
    std::lock_guard l(Host::lock);
    EXPECT_TRUE(Host::images.back() == played);
    // Two empty images would also be equal, so the size is checked as well.
    EXPECT_GT(played.size(), 1000u);
    // Index 0 is the scan that the unplugging cut off; its status is left unchecked.
    EXPECT_EQ(Host::statuses[1], 0);
    EXPECT_EQ(Host::statuses[2], 0);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, UnplugOrder,
                         ::testing::Values(pal::DeviceBus::Removal::RequestsFailFirst,
                                           pal::DeviceBus::Removal::NoticeFirst),
                         casename::by([](pal::DeviceBus::Removal order) {
                             return order == pal::DeviceBus::Removal::NoticeFirst ? "NoticeFirst" : "RequestsFailFirst";
                         }));

TEST_F(DeviceManagerLoad, ShuttingDownWhileAScanStreamsThenInitialisingAgain)
{
    auto pen = plug();
    ASSERT_TRUE(pen->play(usbScan().dat, UsbPen::Pace::Recorded));
    const int baseline = threadCount(); // with the bus's and the playback's threads
    init();
    ASSERT_TRUE(pumpUntil([&] { return pen->delivered() > 10; }));
    uninit();
    const size_t seenAtEnd = Host::seen().size();
    // Gives a surviving worker time to call the host, and the pumping after it does the same for
    // messages still posted.
    pal::Sleep(100ms);
    pal::PumpFor(50ms);
    EXPECT_EQ(Host::lateCallbacks, 0);
    EXPECT_EQ(Host::seen().size(), seenAtEnd);
    EXPECT_EQ(pen->pendingReads(), 0u) << "the pen's handle was not closed";
    // At most the baseline rather than equal to it, because the playback thread may have ended in
    // the meantime.
    EXPECT_LE(threadCount(), baseline) << "a worker outlived the library";

    // The still plugged pen is connected again.
    init();
    // The same three bytes appear twice, once for each initialisation, so the second one set up
    // the pen from the beginning.
    EXPECT_EQ(pen->commandBytes(), (Bytes{8, 35, 186, 8, 35, 186}));
    pen->battery(3, 0);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 1; }));
}

TEST_F(DeviceManagerLoad, ShuttingDownWhileTheHostIsInsideAScanCallbackWaitsForIt)
{
    auto pen = plug();
    init();
    Host::imageLatch.close();
    pen->send(message(sim::kMsgScanStart));
    pen->send(frameMessage(1000, 12));
    pen->send(message(sim::kMsgScanStop));
    ASSERT_TRUE(Host::imageLatch.waitForWaiter(5s));
    // The receiver hands the scan's recording to the host after it queued the
    // stop; a recording that came after the shut-down began could not be
    // destroyed any more.
    ASSERT_TRUE(pumpUntil([] { return Host::count("pendata") == 1; }));
    std::thread opener([] {
        // Longer than the 2000 ms after which the library logs that it is still waiting, so the
        // test covers both the message and the wait beyond it.
        pal::Sleep(2300ms);
        Host::imageLatch.open();
    });
    const auto before = std::chrono::steady_clock::now();
    uninit();
    const auto took = std::chrono::steady_clock::now() - before;
    opener.join();
    // Somewhat less than the 2300 ms of the opener, whose sleep may begin before the clock is
    // read.
    EXPECT_GE(took, 2200ms);
    EXPECT_EQ(Host::imagesSeen, 1) << "the callback under way was finished";
    EXPECT_NE(log().find("Image lib thread did not stop within 2000 ms, still waiting for it"), std::string::npos);
    pal::Sleep(50ms);
    EXPECT_EQ(Host::lateCallbacks, 0);
}

TEST_F(DeviceManagerLoad, AThousandPlugCycles)
{
    init();
    // Creates the bus before the threads are counted, so that its own thread belongs to the
    // baseline.
    pal::DeviceBus::instance();
    const int baseline = threadCount();
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        auto pen = plug();
        // Here the pens come after init(), so both arrival and removal are seen, two connect
        // events per cycle: cycle 0 waits for 1 and 2, the last one for 1999 and 2000.
        ASSERT_TRUE(pumpUntil([&] { return Host::count("connect") == size_t(2 * i + 1); })) << i;
        pen->battery(uint32_t(i), 0);
        pal::DeviceBus::instance().unplug(pen);
        ASSERT_TRUE(pumpUntil([&] { return Host::count("connect") == size_t(2 * i + 2); })) << i;
    }
    const auto events = Host::seen();
    size_t at = 0;
    for (int i = 0; i < kCycles; ++i) {
        for (const char *want : {"media 0", "connect 0", "media 1", "connect 1"}) {
            // The battery message races with the unplugging and may or may not arrive, so it is
            // skipped wherever it stands. The other four events must come in this fixed order.
            while (at < events.size() && events[at].rfind("battery", 0) == 0)
                ++at;
            ASSERT_LT(at, events.size());
            ASSERT_EQ(events[at], want) << "cycle " << i;
            ++at;
        }
    }
    EXPECT_LE(threadCount(), baseline);
}

TEST_F(DeviceManagerLoad, TransientReadErrorsAreRetriedAndLoseNothing)
{
    auto pen = plug();
    init();
    pen->failReads(20);
    for (uint32_t level = 1; level <= 3; ++level)
        pen->battery(level, 0);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 3; }));
    // 20 failed reads in at least 150 ms mean a pause of 7.5 ms or more per error on average, so
    // the retries do not spin.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
    EXPECT_EQ(Host::seen("battery"),
              (std::vector<std::string>{"battery 1 false", "battery 2 false", "battery 3 false"}));
}

TEST_F(DeviceManagerLoad, CommandsFromSeveralThreadsWhileThePenIsRead)
{
    auto pen = plug();
    init();
    ASSERT_TRUE(pen->play(usbScan().dat, UsbPen::Pace::Fast));
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            // Each successful request adds 1, so the four threads with 50 requests each must reach
            // 200.
            for (int i = 0; i < 50; ++i)
                sent += SendFEDERequest(100 + t);
        });
    for (auto &s : senders)
        s.join();
    EXPECT_EQ(sent, 200);
    const Bytes bytes = pen->commandBytes();
    // The threads send 100, 101, 102 and 103, values that differ from the 8, 35 and 186 sent on
    // connecting, so the counts show that no command was lost or doubled.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), uint8_t(100 + t)), 50);
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 1; }));
}

TEST_F(DeviceManagerLoad, OnTheOldSystemTheReceiverClosesALostPenItself)
{
    // Set before init(), so the library sees the old system from its start; TearDown sets it back.
    pal::test::SetWindows2000(true);
    auto pen = plug();
    init();
    // The reads fail well before the removal notice comes.
    pal::DeviceBus::instance().unplug(pen, pal::DeviceBus::Removal::RequestsFailFirst, 300ms);
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 1; }));
    ASSERT_TRUE(waitForLog("Korvi device remove complete"));
    pal::PumpFor(50ms);
    // The receiver reports the loss on its own thread; no media change.
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"connect 1"}));
    // Pumped messages run on the test's thread, so a different number shows that the receiver made
    // this call itself.
    EXPECT_NE(Host::threadOf("connect 1"), pal::CurrentThreadId());
    EXPECT_NE(log().find("Usb receiver thread bSystemIsWindows2000"), std::string::npos);

    // The image thread kept running; a new pen is connected and read.
    auto again = plug();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 2; }));
    again->send(coordMessage(5));
    // The coordinate passes through the image thread, so its arrival shows that this thread
    // survived the loss of the first pen.
    ASSERT_TRUE(pumpUntil([] { return coordsSeen().size() == 1; }));
}

} // namespace
