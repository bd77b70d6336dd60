// The device manager with the simulated USB pen: the connect sequence, arrival
// and removal with their callbacks on the initialising thread, the receiver's
// dispatch, and a recorded scan end to end.
#include "devicemanager_fixture.h"

#include "device/dispatch.h"
#include "pensim/pensim.h"

#include <algorithm>

namespace sim = pal::sim;

namespace {

const uint32_t kTestThread = pal::CurrentThreadId();

class DeviceManagerTest : public PenLibrary {};

TEST_F(DeviceManagerTest, InitialisingWithAPenSendsTheConnectCommandsAndCallsNoHost)
{
    auto pen = plug();
    const auto before = std::chrono::steady_clock::now();
    init();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 200ms);
    ASSERT_EQ(pen->commandBytes(), (Bytes{8, 35, 186}));
    const auto commands = pen->commands();
    EXPECT_GE(commands[1].at - commands[0].at, 200ms);
    EXPECT_LT(commands[2].at - commands[1].at, 100ms);

    short product = 0;
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(product, 0x0103);
    // The pen answers command 35 with its Bluetooth information.
    ASSERT_TRUE(pumpUntil([&] { return log().find("Pens BT Addr: 1122334455\n") != std::string::npos; }));
    pal::PumpFor(50ms);
    EXPECT_TRUE(Host::seen().empty());
    const std::string text = log();
    EXPECT_NE(text.find("Pen device connected"), std::string::npos);
    EXPECT_NE(text.find("BT_INFO_MSG_ID"), std::string::npos);
    EXPECT_NE(text.find("Usb receiver thread started"), std::string::npos);
    EXPECT_NE(text.find("Image lib thread started"), std::string::npos);
}

TEST_F(DeviceManagerTest, BeforeInitialisingAShortLivedManagerAnswersWhetherAPenIsPresent)
{
    short product = 7;
    EXPECT_EQ(IsPenPresent(&product), 1);
    EXPECT_EQ(product, 0);
    auto pen = plug({.productId = 0x0201});
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(product, 0x0201);
    // It starts the pen up and closes it again; no host callback.
    EXPECT_EQ(pen->commandBytes(), (Bytes{8, 35, 186}));
    EXPECT_EQ(pen->pendingReads(), 0u);
    init();
    EXPECT_EQ(pen->commandBytes(), (Bytes{8, 35, 186, 8, 35, 186}));
    pal::PumpFor(50ms);
    EXPECT_TRUE(Host::seen().empty());
}

TEST_F(DeviceManagerTest, UnplugAndReplugCallBackOnTheInitialisingThreadOnlyWhileItPumps)
{
    auto pen = plug();
    init();
    pal::DeviceBus::instance().unplug(pen);
    pal::Sleep(100ms);
    EXPECT_TRUE(Host::seen().empty()) << "nothing may arrive while the thread does not pump";
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 1; }));
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"media 1", "connect 1"}));
    short product = 0;
    EXPECT_EQ(IsPenPresent(&product), 1);

    auto again = plug();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 2; }));
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"media 1", "connect 1", "media 0", "connect 0"}));
    for (const char *e : {"media 1", "connect 1", "media 0", "connect 0"})
        EXPECT_EQ(Host::threadOf(e), kTestThread) << e;
    // An arrival sends invert background and 186, without the wait and 35.
    EXPECT_EQ(again->commandBytes(), (Bytes{8, 186}));
    EXPECT_EQ(IsPenPresent(&product), 0);

    // The new pen is read: its battery reaches the host.
    again->battery(55, 0);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 1; }));
    EXPECT_EQ(Host::seen("battery"), (std::vector<std::string>{"battery 55 false"}));
}

std::atomic<int> uninitFromCallback{-1};

void endingConnect(int)
{
    uninitFromCallback = UnInitializeKorviCore();
}

void endingBattery(uint32_t, bool)
{
    uninitFromCallback = UnInitializeKorviCore();
}

TEST_F(DeviceManagerTest, ACallbackCannotEndTheLibrary)
{
    init();
    ASSERT_EQ(SetPenConnectCallbackFunc(endingConnect), 0);
    ASSERT_EQ(SetBatteryStatusCallbackFunc(endingBattery), 0);
    auto pen = plug();
    ASSERT_TRUE(pumpUntil([] { return uninitFromCallback != -1; }));
    EXPECT_EQ(uninitFromCallback.exchange(-1), 1);
    pen->battery(5, 0);
    ASSERT_TRUE(pumpUntil([] { return uninitFromCallback != -1; }));
    EXPECT_EQ(uninitFromCallback.exchange(-1), 1);
    EXPECT_EQ(countOf(log(), "UnInitializeKorviCore refused: called from a pen callback"), 2);
    // The library runs on.
    short product = 0;
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(SendFEDERequest(1), 1);
}

TEST_F(DeviceManagerTest, TwoPenInterfacesAtAnArrivalOpenNeither)
{
    init();
    auto first = plug();
    auto second = plug();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 2; }));
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"connect 2", "connect 2"}));
    EXPECT_TRUE(first->commandBytes().empty());
    EXPECT_TRUE(second->commandBytes().empty());
    EXPECT_EQ(IsPenPresent(nullptr), 1);
}

TEST_F(DeviceManagerTest, RemovalOfAnotherInterfaceLeavesThePenOpen)
{
    auto pen = plug();
    init();
    auto other = plug(); // arrives while a pen is open: ignored
    pal::DeviceBus::instance().unplug(other);
    ASSERT_TRUE(pumpUntil([&] { return log().find("dbcc_name: " + other->interfacePath()) != std::string::npos; }));
    EXPECT_NE(log().find("mpUsbDevicePath: " + pen->interfacePath()), std::string::npos);
    pen->battery(1, 1);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 1; }));
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"battery 1 true"}));
    EXPECT_TRUE(other->commandBytes().empty());
}

TEST_F(DeviceManagerTest, RemovalNamedInOtherLetterCaseClosesThePen)
{
    auto pen = plug({.noticeInUpperCase = true});
    init();
    pal::DeviceBus::instance().unplug(pen);
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 1; }));
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"media 1", "connect 1"}));
    const std::string text = log();
    EXPECT_NE(text.find("Korvi device remove complete"), std::string::npos);
    EXPECT_NE(text.find("Stopping usb receiver thread"), std::string::npos);
    EXPECT_NE(text.find("CloseUsbDevice() OK"), std::string::npos);
    EXPECT_NE(text.find("Usb receiver thread stopped"), std::string::npos);
    EXPECT_NE(text.find("Image lib thread stopped"), std::string::npos);
}

TEST_F(DeviceManagerTest, AnUnknownProductIsClosedAtOnce)
{
    auto odd = plug({.productId = 0x0202});
    init();
    EXPECT_TRUE(odd->commandBytes().empty());
    EXPECT_EQ(IsPenPresent(nullptr), 1);
    pal::DeviceBus::instance().unplug(odd);
    auto another = plug({.productId = 0x0105});
    pal::PumpFor(100ms);
    EXPECT_TRUE(Host::seen().empty());
    EXPECT_TRUE(another->commandBytes().empty());
    // Every product of the list is taken.
    pal::DeviceBus::instance().unplug(another);
    for (uint16_t product : {0x0201, 0x010C}) {
        auto known = plug({.productId = product});
        ASSERT_TRUE(pumpUntil([&] { return known->commandBytes().size() == 2; })) << product;
        short id = 0;
        EXPECT_EQ(IsPenPresent(&id), 0);
        EXPECT_EQ(uint16_t(id), product);
        pal::DeviceBus::instance().unplug(known);
        ASSERT_TRUE(pumpUntil([&] { return IsPenPresent(nullptr) == 1; }));
    }
}

TEST_F(DeviceManagerTest, BatteryAndPenDataRunOnTheReceiverThreadScansOnTheImageThread)
{
    auto pen = plug();
    init();
    pen->battery(80, 5);
    pen->send(message(sim::kMsgScanStart));
    pen->send(frameMessage(1000, 10));
    pen->send(message(sim::kMsgScanStop));
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 1 && Host::count("pendata") == 1; }));
    EXPECT_EQ(Host::seen("battery"), (std::vector<std::string>{"battery 80 true"}));
    const uint32_t receiver = Host::threadOf("battery 80 true");
    const uint32_t imageThread = Host::threadOf("start");
    EXPECT_EQ(Host::threadOf("pendata"), receiver);
    EXPECT_NE(receiver, kTestThread);
    EXPECT_NE(imageThread, kTestThread);
    EXPECT_NE(imageThread, receiver);
    EXPECT_EQ(Host::threadOf("stop"), imageThread);
}

TEST_F(DeviceManagerTest, DebugTextIsLoggedRawOnlyWithAPenDataCallback)
{
    auto pen = plug();
    init();
    ASSERT_EQ(SetPenDataCallbackFunc(nullptr), 0);
    pen->debugText("hidden words");
    pen->battery(1, 0);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 1; }));
    EXPECT_EQ(log().find("hidden words"), std::string::npos);

    ASSERT_EQ(SetPenDataCallbackFunc(Host::penData), 0);
    pen->debugText("pen says hello");
    // Text that runs to the end of the message without its NUL.
    pen->send(message(sim::kMsgDebugText, Bytes{'t', 'a', 'i', 'l'}));
    pen->battery(2, 0);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 2; }));
    const std::string text = log();
    // Level 0 is the raw text: no prefix, no line end.
    EXPECT_NE(text.find("pen says hellotail"), std::string::npos);
}

TEST_F(DeviceManagerTest, MessagesShorterThanTheirFieldsAreDroppedBeforeTheirBodyIsRead)
{
    auto pen = plug();
    init();
    Bytes cutFrame = frameMessage(5000, 100);
    cutFrame.resize(60); // says 100 bytes of run data, carries 38
    Bytes cutBattery = message(sim::kMsgBattery, Bytes(4, 9));
    Bytes cutInfo = message(sim::kMsgBtInfo, Bytes(10, 1));
    Bytes cutTrace = message(sim::kMsgTimeTrace, Bytes{200, 0, 0, 0, 1, 2, 3, 4});
    pen->send(Bytes{1, 1, 0});
    pen->send(message(sim::kMsgScanStart));
    for (const Bytes &m : {cutFrame, cutBattery, cutInfo, cutTrace})
        pen->send(m);
    pen->send(message(sim::kMsgScanStop));
    ASSERT_TRUE(pumpUntil([] { return Host::count("pendata") == 1; }));
    const std::string text = log();
    EXPECT_NE(text.find("Pen message of 3 bytes dropped: shorter than its header"), std::string::npos);
    EXPECT_NE(text.find("Pen message 0x2000 of 60 bytes dropped: its fields need 122 bytes"), std::string::npos);
    EXPECT_NE(text.find("Pen message 0x6000 of 10 bytes dropped"), std::string::npos);
    EXPECT_NE(text.find("Pen message 0x7001 of 16 bytes dropped"), std::string::npos);
    EXPECT_NE(text.find("Pen message 0x0010 of 14 bytes dropped: its fields need 210 bytes"), std::string::npos);
    EXPECT_TRUE(Host::seen("battery").empty());
    // Only the whole messages were recorded; the 6-byte scan stop got through.
    std::lock_guard l(Host::lock);
    ASSERT_EQ(Host::recordings.size(), 1u);
    EXPECT_EQ(Host::recordings[0].written.size(), 12u);
    EXPECT_EQ(Host::recordings[0].data.frameCount, 0);
}

TEST_F(DeviceManagerTest, ABluetoothLinkWouldReportItselfAndFeedTheImageLibrary)
{
    // The Bluetooth set-up never succeeds in this system; its entry points
    // are reached here directly.
    init();
    const auto withManager = [](auto f) { korvi::CoreState::Get().WithDeviceManager(f); };
    withManager([](korvi::DeviceManager &m) { m.OnBtLinkChanged(true); });
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"media 2", "connect 0"}));
    withManager([](korvi::DeviceManager &m) {
        for (const Bytes &msg : {message(sim::kMsgScanStart), frameMessage(1000, 8), message(sim::kMsgScanStop)})
            m.OnBtMessage(msg.data(), msg.size());
    });
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 1; }));
    EXPECT_NE(Host::threadOf("start"), kTestThread);
    withManager([](korvi::DeviceManager &m) {
        m.OnBtOtherPen();
        m.OnBtLinkChanged(false);
    });
    EXPECT_EQ(Host::seen("connect"), (std::vector<std::string>{"connect 0", "connect 2", "connect 1"}));
    EXPECT_EQ(Host::seen("media"), (std::vector<std::string>{"media 2", "media 3"}));
    EXPECT_NE(log().find("Image lib thread stopped"), std::string::npos);
}

TEST(DispatchLengths, TheLengthEachIdAndItsFieldsRequire)
{
    struct Case {
        Bytes message;
        size_t required;
    };
    const Case cases[] = {
        {Bytes{3, 1, 0, 0, 2}, 0},
        {message(sim::kMsgScanStop), 6},
        {message(sim::kMsgFrameGap), 6},
        {message(sim::kMsgDebugText), 6},
        {message(0x5000), 6},
        {message(sim::kMsgButton, Bytes{1}), 7},
        {message(sim::kMsgBattery), 14},
        {message(sim::kMsgCoord), 30},
        {message(sim::kMsgBtInfo), 24},
        {message(sim::kMsgFrame), 22},
        {frameMessage(1, 38), 60},
        {message(sim::kMsgTimeTrace), 10},
        {message(sim::kMsgTimeTrace, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), 10 + 0xFFFFFFFFull},
    };
    for (const Case &c : cases)
        EXPECT_EQ(korvi::RequiredMessageLength(c.message.data(), c.message.size()), c.required)
            << "message of " << c.message.size() << " bytes";
}

// The reference of what the pen-data callback must hand out for one scan sent
// from the start of a pen session: the messages from scan start to scan stop
// without debug text and 0x5000, and the statistics as the recording defines
// them.
struct Reference {
    Bytes data;
    std::vector<int32_t> deltas, periods, info[4];
    int frames = 0;
    uint32_t sum = 0, minLen = 0, maxLen = 0;
};

Reference referenceOf(const std::vector<Bytes> &messages)
{
    Reference r;
    bool recording = false;
    uint32_t previous = 0;
    uint32_t gaps = 0;
    for (const Bytes &m : messages) {
        const uint16_t id = sim::ReadU16(m, 4);
        recording = recording || id == sim::kMsgScanStart;
        if (recording && id != 0 && id != 0x5000)
            r.data.insert(r.data.end(), m.begin(), m.end());
        if (id == sim::kMsgFrameGap)
            ++gaps;
        if (id == sim::kMsgFrame) {
            const uint32_t t = std::max<uint32_t>(1, sim::ReadU32(m, 6));
            const int32_t d = int32_t((t - previous) / (gaps + 1));
            if (previous != 0)
                r.deltas.insert(r.deltas.end(), gaps + 1, d);
            r.periods.push_back(d);
            for (int k = 0; k < 4; ++k)
                r.info[k].push_back(m[size_t(10 + k)] * 64);
            previous = t;
            gaps = 0;
            const uint32_t len = sim::ReadU16(m, 20);
            r.sum += len;
            r.minLen = r.frames == 0 ? len : std::min(r.minLen, len);
            r.maxLen = std::max(r.maxLen, len);
            ++r.frames;
        }
        if (id == sim::kMsgScanStop)
            break;
    }
    return r;
}

TEST_F(DeviceManagerTest, APlayedScanGivesTheImageOfItsBlockAndARecordingOfItsMessages)
{
    pensim::Params params = pensim::scenario("extras", pensim::Style::Usb650, 5);
    params.gapRate = 0.03;
    params.dropRate = 0.02;
    const pensim::Scan scan = pensim::simulate(params);
    auto messages = sim::SplitRecordedScan(scan.dat);
    ASSERT_TRUE(messages);
    ASSERT_GT(scan.truth.gaps, 0);
    ASSERT_GT(scan.truth.dropped, 0);

    auto pen = plug();
    init();
    // Stepped: a debug text and a 0x5000 message go in after the scan start.
    ASSERT_TRUE(pen->play(scan.dat, UsbPen::Pace::Stepped));
    const auto start = std::find_if(messages->begin(), messages->end(),
                                    [](const Bytes &m) { return sim::ReadU16(m, 4) == sim::kMsgScanStart; });
    const size_t head = size_t(start - messages->begin()) + 1;
    pen->step(head);
    const Bytes extra5000 = message(0x5000, Bytes{1, 2, 3});
    const Bytes text = message(sim::kMsgDebugText, Bytes{'x', 0, 0, 0});
    pen->send(extra5000);
    pen->send(text);
    pen->step(messages->size());
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 1 && Host::count("pendata") == 1; }));

    Bytes played;
    int playedStatus;
    {
        std::lock_guard l(Host::lock);
        played = Host::images[0];
        playedStatus = Host::statuses[0];
    }
    // The same block fed by the host on its own thread gives the same image
    // with the same status.
    const int fed = SendDATBlock(scan.dat.data(), int(scan.dat.size()));
    ASSERT_EQ(Host::imagesSeen, 2);
    EXPECT_EQ(fed, playedStatus == 0 ? 0 : 1);
    std::lock_guard l(Host::lock);
    EXPECT_EQ(Host::statuses[1], playedStatus);
    EXPECT_TRUE(Host::images[1] == played) << "the played scan's image differs from SendDATBlock's";
    EXPECT_EQ(playedStatus, 0);
    EXPECT_GT(played.size(), 1000u) << "the scan gave no line image";

    std::vector<Bytes> sent(messages->begin(), messages->begin() + long(head));
    sent.push_back(extra5000);
    sent.push_back(text);
    sent.insert(sent.end(), messages->begin() + long(head), messages->end());
    const Reference want = referenceOf(sent);
    ASSERT_EQ(Host::recordings.size(), 1u);
    const Recording &got = Host::recordings[0];
    EXPECT_EQ(got.bufferSize, int(want.data.size()));
    EXPECT_TRUE(got.written == want.data) << "the recording is not the scan's messages";
    EXPECT_EQ(got.data.frameCount, want.frames);
    EXPECT_EQ(got.data.frameCount, scan.truth.sent);
    EXPECT_EQ(got.data.minRunLength, want.minLen);
    EXPECT_EQ(got.data.maxRunLength, want.maxLen);
    EXPECT_EQ(got.data.averageRunLength, want.sum / uint32_t(want.frames));
    EXPECT_EQ(got.data.timeDeltas, want.deltas);
    EXPECT_EQ(got.data.framePeriods, want.periods);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(got.data.frameInfo[k], want.info[k]);
    EXPECT_GT(got.gaps, 0);
}

} // namespace
