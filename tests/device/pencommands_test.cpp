// Pen commands and their sequences, the pen's serial number and version, and
// the scan recording's statistics, time deltas and time-trace file.
#include "devicemanager_fixture.h"

#include "device/scanrecorder.h"
#include "sim/ids.h"

#include <set>

namespace sim = pal::sim;

namespace {

// A pen on the bus whose command requests fail at chosen positions (counted
// from its first command), so that a sequence can fail in its middle. Reads
// stay pending until the handle is closed.
class FaultyPen : public pal::Device {
public:
    explicit FaultyPen(std::set<size_t> failing)
        : failing_(std::move(failing)),
          path_(sim::UsbInterfacePath(sim::kVendorId, 0x0103, sim::NextUsbInstance(), sim::kPenInterfaceClass))
    {
    }
    std::vector<Interface> interfaces() const override { return {{sim::kPenInterfaceClass, path_, {}}}; }
    void submit(const std::shared_ptr<pal::IoRequest> &request) override
    {
        switch (request->code()) {
        case sim::kPenReadDescriptor:
            request->complete(0, Bytes{18, 1, 0, 2, 0xFF, 0, 0, 64, 0x93, 0x0A, 0x03, 0x01, 0x61, 0x02, 1, 2, 3, 1});
            return;
        case sim::kPenCommand: {
            std::lock_guard l(mutex_);
            const bool fail = failing_.count(bytes_.size()) != 0;
            bytes_.push_back(request->input().at(0));
            request->complete(fail ? 31 : 0);
            return;
        }
        case sim::kPenReadMessage:
            return; // ended by the close
        default:
            request->complete(1);
        }
    }
    Bytes bytes() const
    {
        std::lock_guard l(mutex_);
        return bytes_;
    }
    // Commands from now on count from 0.
    void restart(std::set<size_t> failing)
    {
        std::lock_guard l(mutex_);
        bytes_.clear();
        failing_ = std::move(failing);
    }

private:
    mutable std::mutex mutex_;
    std::set<size_t> failing_;
    const std::string path_;
    Bytes bytes_;
};

class PenCommands : public PenLibrary {
protected:
    // A faulty pen connected at initialisation; its connect commands are
    // forgotten and counting starts anew with failing.
    std::shared_ptr<FaultyPen> faultyPen(std::set<size_t> failing)
    {
        auto pen = std::make_shared<FaultyPen>(std::set<size_t>{});
        pal::DeviceBus::instance().plug(pen);
        init();
        EXPECT_EQ(pen->bytes(), (Bytes{8, 35, 186}));
        pen->restart(std::move(failing));
        return pen;
    }
    // A pen connected at initialisation, its connect commands left out.
    std::shared_ptr<UsbPen> connectedPen(pal::sim::UsbPenConfig config = {})
    {
        auto pen = plug(std::move(config));
        init();
        connectBytes = pen->commandBytes().size();
        return pen;
    }
    Bytes sentSinceConnect(const UsbPen &pen) const
    {
        const Bytes all = pen.commandBytes();
        return Bytes(all.begin() + long(connectBytes), all.end());
    }
    std::string text(int (*get)(char **))
    {
        char *s = nullptr;
        EXPECT_EQ(get(&s), 0);
        std::string out = s ? s : "(null)";
        EXPECT_EQ(KorviCoreReleaseString(&s), 0);
        return out;
    }
    size_t connectBytes = 0;
};

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const uint8_t kPin[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes pinSequence()
{
    Bytes b{37};
    b.insert(b.end(), std::begin(kPin), std::end(kPin));
    b.push_back(38);
    return b;
}

TEST_F(PenCommands, PowerDownSettingsAreSentAsTheirBytes)
{
    auto pen = connectedPen();
    EXPECT_EQ(ChangePowerDownSettings(10, 20, 300), 0);
    EXPECT_EQ(ChangePowerDownSettings(255, 0, 500), 0);
    EXPECT_EQ(sentSinceConnect(*pen), (Bytes{39, 10, 20, 44, 1, 40, 39, 255, 0, 0xF4, 1, 40}));

    const int invalid[][3] = {{0, 0, 501}, {-1, 0, 0}, {256, 0, 0}, {0, 256, 0}, {0, -1, 0}, {0, 0, -1}};
    for (const auto &v : invalid)
        EXPECT_EQ(ChangePowerDownSettings(v[0], v[1], v[2]), 1) << v[0] << " " << v[1] << " " << v[2];
    EXPECT_EQ(sentSinceConnect(*pen).size(), 12u) << "an invalid value sends nothing";
    EXPECT_EQ(countOf(log(), "Unable to send power down settings, invalid parameter"), 6);
}

TEST_F(PenCommands, PowerDownSettingsFailingInTheMiddleStillEndTheSequence)
{
    struct Case {
        std::set<size_t> failing;
        Bytes sent;
        bool logged;
    };
    // clang-format off
    const Case cases[] = {
        {{0}, {39}, false},                      // the start is not sent: nothing more
        {{2}, {39, 10, 20, 40}, true},           // a value fails: the end is sent all the same
        {{4}, {39, 10, 20, 44, 1, 40}, true},    // the last value
        {{5}, {39, 10, 20, 44, 1, 40}, false},   // only the end fails
    };
    // clang-format on
    auto pen = faultyPen({});
    for (const Case &c : cases) {
        pen->restart(c.failing);
        const int before = countOf(log(), "Unable to send power down settings");
        EXPECT_EQ(ChangePowerDownSettings(10, 20, 300), 1);
        EXPECT_EQ(pen->bytes(), c.sent);
        EXPECT_EQ(countOf(log(), "Unable to send power down settings") - before, c.logged ? 1 : 0);
    }
}

TEST_F(PenCommands, ThePinIsSentBetweenItsStartAndEndAndFailingInTheMiddleEndsIt)
{
    auto pen = faultyPen({});
    EXPECT_EQ(ChangeBTPIN(kPin), 0);
    EXPECT_EQ(pen->bytes(), pinSequence());

    pen->restart({5}); // the fifth PIN byte
    EXPECT_EQ(ChangeBTPIN(kPin), 1);
    EXPECT_EQ(pen->bytes(), (Bytes{37, 1, 2, 3, 4, 5, 38}));
    EXPECT_EQ(countOf(log(), "Unable to send BT PIN"), 1);

    pen->restart({0});
    EXPECT_EQ(ChangeBTPIN(kPin), 1);
    EXPECT_EQ(pen->bytes(), (Bytes{37}));
    pen->restart({17});
    EXPECT_EQ(ChangeBTPIN(kPin), 1);
    EXPECT_EQ(pen->bytes(), pinSequence());
    EXPECT_EQ(countOf(log(), "Pen must be connected via USB to set PIN"), 2);
    // The PIN itself is never logged.
    EXPECT_EQ(log().find("PIN: "), std::string::npos);
}

TEST_F(PenCommands, WithoutAUsbPenNothingIsSent)
{
    init();
    EXPECT_EQ(ChangeBTPIN(kPin), 1);
    EXPECT_NE(log().find("Pen must be connected via USB to set PIN"), std::string::npos);
    EXPECT_EQ(ChangePowerDownSettings(10, 20, 300), 1);
    EXPECT_EQ(DisableBTUntilUSBDisconnect(), 1);
    EXPECT_EQ(SendFEDERequest(35), 0);
    // Invert background: success without sending or remembering anything.
    EXPECT_EQ(EnableInvertBackgroundAutoDetection(0), 0);
    char on = 9;
    EXPECT_EQ(GetInvertBackgroundAutoDetection(&on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(text(GetPenSerialNumber), "-----");
    EXPECT_EQ(text(GetPenVersion), "-----");
}

TEST_F(PenCommands, SingleCommandsAndTheRememberedInvertBackground)
{
    auto pen = connectedPen();
    EXPECT_EQ(SendFEDERequest(0x1A5), 1); // the low byte
    EXPECT_EQ(DisableBTUntilUSBDisconnect(), 0);
    EXPECT_EQ(RemoveConnectedPair(), 1);                      // sent, but no Bluetooth pen is connected
    EXPECT_EQ(EnableInvertBackgroundAutoDetection(0x100), 0); // low byte 0: off
    char on = 9;
    EXPECT_EQ(GetInvertBackgroundAutoDetection(&on), 0);
    EXPECT_EQ(on, 0);
    pen->failRequests(sim::kPenCommand, 1);
    EXPECT_EQ(EnableInvertBackgroundAutoDetection(1), 1);
    EXPECT_EQ(GetInvertBackgroundAutoDetection(&on), 0);
    EXPECT_EQ(on, 0) << "a command not sent keeps the old setting";
    EXPECT_EQ(sentSinceConnect(*pen), (Bytes{0xA5, 36, 41, 7, 8}));

    // The next connect sends the remembered setting.
    pal::DeviceBus::instance().unplug(pen);
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 1; }));
    auto again = plug();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect") == 2; }));
    EXPECT_EQ(again->commandBytes(), (Bytes{7, 186}));
}

TEST_F(PenCommands, SerialNumberAndVersionTexts)
{
    struct Case {
        pal::sim::UsbPenConfig pen;
        int failingSerialReads;
        const char *serial;
        const char *version;
    };
    // clang-format off
    const Case cases[] = {
        {{.bcdDevice = 0x0261, .serial = {0x01, 0x02, 0x0a, 0x0b, 0xff}}, 0, "01020a0bff", "2.61"},
        {{.bcdDevice = 0x0300, .serial = {0x12, 0x34, 0x56, 0x78, 0x9a}}, 30, "123456789a", "3.00"},
        {{.bcdDevice = 0x1234, .serial = {1, 2, 3, 4, 5, 6}}, 0, "-----", "18.34"}, // 6 bytes count as failure
        {{.serial = {1, 2, 3, 4, 5}}, 101, "-----", "2.61"},                     // 1 + 100 tries, all failing
        {{.serial = {1, 2, 3, 4, 5}}, 100, "0102030405", "2.61"},                // the last retry succeeds
    };
    // clang-format on
    for (const Case &c : cases) {
        auto pen = plug(c.pen);
        init();
        pen->failRequests(sim::kPenReadSerial, c.failingSerialReads);
        EXPECT_EQ(text(GetPenSerialNumber), c.serial) << c.failingSerialReads;
        EXPECT_EQ(text(GetPenVersion), c.version);
        uninit();
        pal::DeviceBus::instance().unplug(pen);
    }
    char *untouched = nullptr;
    EXPECT_EQ(GetPenSerialNumber(&untouched), 2);
    EXPECT_EQ(untouched, nullptr);
}

// The recording of the messages sent between init and the pen-data callback.
class Recordings : public PenLibrary {
protected:
    void SetUp() override
    {
        PenLibrary::SetUp();
        pen = plug();
        init();
    }
    // Sends the messages and waits for count pen-data callbacks in all (a
    // recording of many megabytes takes a while on a loaded machine).
    void send(const std::vector<Bytes> &messages, size_t count = 1)
    {
        for (const Bytes &m : messages)
            ASSERT_TRUE(pen->send(m));
        ASSERT_TRUE(pumpUntil([&] { return Host::count("pendata") == count; }, pal::Millis(60000)));
    }
    Recording last()
    {
        std::lock_guard l(Host::lock);
        if (Host::recordings.empty()) {
            ADD_FAILURE() << "no recording came";
            return {};
        }
        return Host::recordings.back();
    }
    std::shared_ptr<UsbPen> pen;
};

const Bytes kStart = message(sim::kMsgScanStart);
const Bytes kStop = message(sim::kMsgScanStop);
const Bytes kGap = message(sim::kMsgFrameGap);

TEST_F(Recordings, RunLengthStatistics)
{
    send({kStart, frameMessage(1000, 100), frameMessage(2000, 40), frameMessage(3000, 300), kStop});
    Recording r = last();
    EXPECT_EQ(r.data.minRunLength, 40);
    EXPECT_EQ(r.data.maxRunLength, 300);
    EXPECT_EQ(r.data.averageRunLength, 146);
    EXPECT_EQ(r.data.frameCount, 3);

    // A frame without run data: the smallest length is taken from the largest.
    send({kStart, frameMessage(4000, 0), frameMessage(5000, 50), kStop}, 2);
    r = last();
    EXPECT_EQ(r.data.minRunLength, 50);
    EXPECT_EQ(r.data.maxRunLength, 50);
    EXPECT_EQ(r.data.averageRunLength, 25);
    EXPECT_EQ(r.data.frameCount, 2);

    // No frames: the statistics stay 0.
    send({kStart, kGap, kStop}, 3);
    r = last();
    EXPECT_EQ(r.data.frameCount, 0);
    EXPECT_EQ(r.data.minRunLength, 0);
    EXPECT_EQ(r.data.maxRunLength, 0);
    EXPECT_EQ(r.written, kStart + kGap + kStop);
}

TEST_F(Recordings, TimeDeltasAndFramePeriodsSpreadOverGaps)
{
    send({kStart, frameMessage(1000, 5), kGap, frameMessage(25000, 5), kStop});
    Recording r = last();
    EXPECT_EQ(r.data.timeDeltas, (std::vector<int32_t>{12000, 12000}));
    EXPECT_EQ(r.data.framePeriods, (std::vector<int32_t>{1000, 12000}));

    // Gaps after the last frame of a scan count for the first frame of the
    // next; a timestamp of 0 is taken as 1.
    send({kGap, kGap, kStart, frameMessage(6001, 5), frameMessage(9001, 5), kStop}, 2);
    r = last();
    EXPECT_EQ(r.data.framePeriods, (std::vector<int32_t>{2000, 3000}));
    EXPECT_EQ(r.data.timeDeltas, (std::vector<int32_t>{3000}));
    send({kStart, frameMessage(0, 5), frameMessage(12049, 5), kStop}, 3);
    r = last();
    EXPECT_EQ(r.data.framePeriods, (std::vector<int32_t>{1, 12048}));
    EXPECT_EQ(r.gaps, 0);
}

TEST_F(Recordings, FramesCountOutsideTheRecordingAndInformationIsScaled)
{
    send({frameMessage(100, 10, {1, 2, 3, 4}), kStart, frameMessage(200, 20, {0, 0, 0, 255}), kStop});
    Recording r = last();
    EXPECT_EQ(r.data.frameCount, 2);
    EXPECT_EQ(r.data.framePeriods, (std::vector<int32_t>{100, 100}));
    EXPECT_EQ(r.data.frameInfo[0], (std::vector<int32_t>{64, 0}));
    EXPECT_EQ(r.data.frameInfo[3], (std::vector<int32_t>{256, 255 * 64}));
    // Only the messages from the start on are in the data.
    const Bytes frame = frameMessage(200, 20, {0, 0, 0, 255});
    EXPECT_EQ(r.written, kStart + frame + kStop);
}

TEST_F(Recordings, WithoutAPenDataCallbackNothingIsRecordedOrCounted)
{
    ASSERT_EQ(SetPenDataCallbackFunc(nullptr), 0);
    for (const Bytes &m : {kStart, frameMessage(100, 10), kGap})
        pen->send(m);
    pen->battery(1, 0);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery") == 1; }));
    ASSERT_EQ(SetPenDataCallbackFunc(Host::penData), 0);
    send({frameMessage(500, 10), kStop});
    // The start went by unseen: the scan's frames count, its messages are
    // not recorded.
    const Recording r = last();
    EXPECT_EQ(r.data.framePeriods, (std::vector<int32_t>{500}));
    EXPECT_EQ(r.data.frameCount, 1);
    EXPECT_TRUE(r.written.empty());
}

TEST_F(Recordings, ARecordingThatGrowsBeyondItsCapKeepsItsFirstMessages)
{
    // Messages of an id that the image library passes over, 1060 bytes each:
    // beyond 16 MiB in all.
    constexpr int kMessages = 16400;
    const Bytes big = message(0x4444, Bytes(1054, 0x5A));
    pen->send(kStart);
    for (int i = 0; i < kMessages; ++i)
        pen->send(big);
    send({frameMessage(1000, 10), kStop});
    const Recording r = last();
    const size_t whole = (korvi::ScanRecorder::kMaxRecordedBytes - kStart.size()) / big.size();
    // Nothing after the first message that did not fit, but the stop.
    ASSERT_EQ(r.written.size(), kStart.size() + whole * big.size() + kStop.size());
    EXPECT_TRUE(std::equal(kStop.begin(), kStop.end(), r.written.end() - long(kStop.size())));
    EXPECT_EQ(r.data.frameCount, 1) << "the statistics go on";
    EXPECT_EQ(countOf(log(), "Scan recording full"), 1);
}

TEST_F(Recordings, TimeTraceLinesAreAppendedToTheFileInTheLogFolder)
{
    // Not the current directory: the logs' folder.
    const std::filesystem::path elsewhere = std::filesystem::path(folder) / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::current_path(elsewhere);
    {
        std::ofstream old(folder + "/KorviCore-timetrace.csv");
        old << "kept\n";
    }
    pen->timeTrace(std::vector<uint32_t>{0x12345678, 0x3F000010});
    pen->timeTrace(std::vector<uint32_t>(251, 0x10000001)); // n = 1004: ignored
    // n = 1003: 250 words.
    Bytes body;
    sim::AppendU32(body, 1003);
    for (int i = 0; i < 250; ++i)
        sim::AppendU32(body, 0x20000000u | uint32_t(i));
    body.insert(body.end(), {9, 9, 9});
    pen->send(message(sim::kMsgTimeTrace, body));
    send({kStart, kStop});
    const std::string csv = readFile(folder + "/KorviCore-timetrace.csv");
    ASSERT_EQ(csv.rfind("kept\n1\t; 2\t; 3430008\n3\t; 16\t; 0\n2\t; 0\t; 0\n2\t; 0\t; 1\n", 0), 0u) << csv;
    EXPECT_EQ(countOf(csv, "\n"), 1 + 2 + 250);
    EXPECT_EQ(csv.find("1\t; 0\t; 1\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "KorviCore-timetrace.csv"));

    // Past the logs' size it is emptied before the next lines.
    std::filesystem::resize_file(folder + "/KorviCore-timetrace.csv", 1000001);
    pen->timeTrace(std::vector<uint32_t>{0x12345678});
    send({kStart, kStop}, 2);
    EXPECT_EQ(readFile(folder + "/KorviCore-timetrace.csv"), "1\t; 2\t; 3430008\n");
}

TEST(FrameGaps, CountedFromTheTimeDeltas)
{
    struct Case {
        std::vector<int32_t> deltas;
        int gaps;
    };
    // clang-format off
    const Case cases[] = {
        {{12048, 24096, 24096, 36144}, 3}, // bins 1, 2, 2, 3: each non-empty bin once
        {{}, 0},
        {{12048, 12048}, 0},
        {{6023}, 0},               // rounds to bin 0
        {{18073}, 1},              // just over 1.5 periods rounds to 2
        {{-24096, 0}, 0},          // nothing at or below 0
        {{1000000}, 8},            // bin 83 counts as 9
        {{24096, 36144, 48192}, 1 + 2 + 3},
    };
    // clang-format on
    for (const Case &c : cases) {
        PenData data;
        data.timeDeltas = c.deltas;
        PenData *cell = &data;
        EXPECT_EQ(NumFrameGapsInScan(&cell), c.gaps) << ::testing::PrintToString(c.deltas);
    }
    EXPECT_EQ(NumFrameGapsInScan(nullptr), 0);
}

} // namespace
