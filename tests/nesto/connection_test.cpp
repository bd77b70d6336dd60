// Finding, connecting and losing the camera pen; its registers, EEPROM,
// serial number and version; its buttons and the scans they start.
#include "nesto_support.h"

#include <cstring>
#include <thread>

namespace nestotest {
namespace {

using pal::camera::SimCameraConfig;
using Write = SimCameraPen::RegisterWrite;

// Each entry is bank, register and value. The order matters, because PenPresentAtStartConnects
// compares the list element by element with the pen's first writes. That comparison takes a fixed
// five writes, so a change in the number of entries here has to be made there too.
const std::vector<Write> kSensorSetUp = {
    {0, 0xE6, 0x16}, {1, 0x00, 0x00}, {1, 0x0C, 0x92}, {1, 0x13, 0xC2}, {1, 0x10, 0xF7}};

// State 0 of a "connect" event means that the pen is connected and state 1 that it is gone. Tests
// that change the timing do so before InitializeKorviNesto, so that the connect thread starts with
// the new values.
class NestoConnection : public NestoTest {
protected:
    // Timings for tests that wait for a connect thread to give up.
    void fewTries(int tries)
    {
        // Starting from TestTiming() keeps the other test timings and changes only the number of
        // tries.
        nesto::Timing t = TestTiming();
        t.discoveryTries = tries;
        nesto::test::SetTiming(t);
    }
    void waitAttemptOver()
    {
        // Messages are pumped during the wait, so device notices are still handled. A timeout
        // fails the test but returns only from this helper, and the calling test runs on.
        ASSERT_TRUE(pal::PumpUntil([&] { return !app().connectAttemptRunning(); }, 5000ms));
    }
};

TEST_F(NestoConnection, PenPresentAtStartConnects)
{
    auto pen = plugPen();
    // Kept to tell apart the two ways a connect callback arrives: from another thread when an
    // attempt succeeds, and on the caller's own thread when it is registered while connected.
    const uint32_t self = pal::CurrentThreadId();
    initialiseConnected();
    ASSERT_TRUE(Events::instance().waitFor("connect", 0));
    EXPECT_NE(Events::instance().all().front().thread, self);

    int16_t product = 0;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), NESTO_OK);
    EXPECT_EQ(product, 0x010C);
    EXPECT_EQ(ConnectPen(), NESTO_OK);
    EXPECT_EQ(app().extensionUnitNode(), 2); // the device-specific node of the topology
    EXPECT_EQ(pen->streamingType()->subtype, pal::camera::Subtype::Mjpg);

    // The sensor is set up with five writes, in order, once the button poll has started.
    ASSERT_TRUE(pal::PumpUntil([&] { return pen->registerWrites().size() >= kSensorSetUp.size(); }, 2000ms));
    // The local copy gives begin and end from one vector, even if more writes are recorded
    // meanwhile. The size check after it keeps begin() + 5 within range.
    const auto writes = pen->registerWrites();
    ASSERT_GE(writes.size(), kSensorSetUp.size());
    EXPECT_EQ(std::vector<Write>(writes.begin(), writes.begin() + 5), kSensorSetUp);

    // The library hands out both strings through a pointer to the caller's pointer, and the caller
    // gives them back with KorviNestoReleaseString.
    char *serial = nullptr, *version = nullptr;
    ASSERT_EQ(KorviNestoGetPenSerialNumber(&serial), NESTO_OK);
    EXPECT_STREQ(serial, "0123456789AB");
    EXPECT_EQ(KorviNestoReleaseString(&serial), NESTO_OK);
    ASSERT_EQ(KorviNestoGetPenVersion(&version), NESTO_OK);
    EXPECT_STREQ(version, "0102@A3B4C5F");
    KorviNestoReleaseString(&version);

    // Starts at a value that no register byte can have, so the check shows that the call stored
    // its result.
    int value = -1;
    EXPECT_EQ(RdReg(0, 0x22, &value), NESTO_OK);
    EXPECT_EQ(value, 0x42);

    // A registration while connected is answered at once, on the registering thread.
    Events::instance().clear();
    EXPECT_EQ(KorviNestoSetPenConnectCallbackFunc(OnPenConnect), NESTO_OK);
    // No waiting here: the event has to be recorded by the time the registration returns.
    ASSERT_EQ(Events::instance().size(), 1u);
    EXPECT_EQ(Events::instance().all()[0], (Event{"connect", 0, 0}));
    EXPECT_EQ(Events::instance().all()[0].thread, self);
}

TEST_F(NestoConnection, RemovalAndArrivalFollowThePen)
{
    auto pen = plugPen();
    initialiseConnected();
    ASSERT_TRUE(Events::instance().waitFor("connect", 0));
    pen->unplug();
    // Heard only while the starting thread pumps its messages.
    ASSERT_TRUE(Events::instance().pumpFor("connect", 1));
    EXPECT_FALSE(app().connected());
    // Starts at 1 so that the check for 0 shows that the failing call clears the product number.
    int16_t product = 1;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), NESTO_NOT_CONNECTED);
    EXPECT_EQ(product, 0);
    EXPECT_FALSE(pen->streaming());

    // Events before this index are skipped in the search below. Without it the connect event of
    // the first connection would satisfy the wait at once.
    const size_t from = Events::instance().size();
    pen->plug();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0, 3000ms, from));
    EXPECT_TRUE(app().connected());
    EXPECT_EQ(Events::instance().count("connect", 1), 1u);
}

TEST_F(NestoConnection, IdentitiesOfArrivalsAndDevices)
{
    fewTries(5);
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    KorviNestoSetPenConnectCallbackFunc(OnPenConnect);
    // The attempt begun by the start has to end first. Otherwise it would still count as running
    // in the check below, and it could look at the devices that are plugged next.
    waitAttemptOver();

    // The pen of the other family, and other devices: nothing starts.
    SimCameraConfig usbPen;
    // Only the product number differs from the default configuration, so the vendor alone must not
    // be enough to start an attempt.
    usbPen.productId = 0x0202;
    plugPen(usbPen);
    SimCameraConfig other;
    other.vendorId = 0x046D;
    other.productId = 0x0825;
    plugPen(other);
    // Gives the arrival notices time to be handled, so that the check does not pass merely because
    // nothing has been heard yet.
    pal::PumpFor(50ms);
    EXPECT_FALSE(app().connectAttemptRunning());

    // The pen's second identity starts an attempt, which does not find it.
    SimCameraConfig second;
    second.vendorId = 0x05A9;
    second.productId = 0x7740;
    plugPen(second);
    ASSERT_TRUE(pal::PumpUntil([&] { return app().connectAttemptRunning(); }, 1000ms));
    waitAttemptOver();
    EXPECT_FALSE(app().connected());

    // Upper-case names are matched as well; with two pens the later one is taken.
    SimCameraConfig first;
    first.upperCaseNames = true;
    auto a = plugPen(first);
    // Register (1, 0x50) serves as a mark: 0x11 in the first pen and 0x22 in the second. Reading
    // it later through the library tells which of the two was connected.
    a->setReg(1, 0x50, 0x11);
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    // Created but not yet plugged. It arrives only after DisconnectPen, since an arrival during a
    // connection would start nothing.
    auto b = SimCameraPen::create();
    b->setReg(1, 0x50, 0x22);
    DisconnectPen();
    pens_.push_back(b);
    // The first pen is still plugged, so the attempt that this arrival starts has both pens to
    // choose from.
    b->plug();
    const size_t from = Events::instance().size();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0, 3000ms, from));
    int value = 0;
    EXPECT_EQ(RdReg(1, 0x50, &value), NESTO_OK);
    EXPECT_EQ(value, 0x22);

    // An arrival while connected starts nothing.
    plugPen();
    pal::PumpFor(50ms);
    EXPECT_FALSE(app().connectAttemptRunning());
    // The two connections are those of the first pen and of the marked second one; the third pen
    // adds none.
    EXPECT_EQ(Events::instance().count("connect", 0), 2u);
}

TEST_F(NestoConnection, DiscoveryLooksAtTheFirstHundredDevices)
{
    // With no connection to come, the wait lasts until the tries are used up, so two keep the test
    // short.
    fewTries(2);
    for (int k = 0; k < 100; ++k) {
        SimCameraConfig other;
        // The products run from 0x1000 to 0x1063, a hundred devices that are not the pen. The pen
        // plugged after them is the 101st and must not be found.
        other.productId = uint16_t(0x1000 + k);
        plugPen(other);
    }
    plugPen();
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    waitAttemptOver();
    EXPECT_FALSE(app().connected());
}

TEST_F(NestoConnection, BindingAndTopologyFailures)
{
    // Binding that fails three times, then works.
    SimCameraConfig flaky;
    flaky.bindFailures = 3;
    auto pen = plugPen(flaky);
    initialiseConnected();
    // Three failed binds and the one that works make four, all within a single attempt.
    EXPECT_EQ(pen->binds(), 4);
    UnInitializeKorviNesto();
    pen->unplug();
    // Handles the removal notice now, so that it is not left over for the next start, which uses
    // another pen.
    pal::DispatchPending();

    // No topology information: the attempt ends without a callback.
    fewTries(3);
    SimCameraConfig noTopology;
    // An empty topology is not the same as one without the device-specific node: the first
    // prevents the connection, the second, further down, only leaves out the extension unit.
    noTopology.topology.reset();
    pen = plugPen(noTopology);
    Events::instance().clear();
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    waitAttemptOver();
    EXPECT_FALSE(app().connected());
    EXPECT_EQ(Events::instance().count("connect", 0), 0u);
    UnInitializeKorviNesto();
    pen->unplug();
    pal::DispatchPending();

    // No device-specific node: the pen connects without an extension unit.
    SimCameraConfig noUnit;
    noUnit.topology = std::vector<pal::Guid>{pal::camera::kNodeTypeCameraTerminal};
    pen = plugPen(noUnit);
    initialiseConnected();
    EXPECT_EQ(app().extensionUnitNode(), -1);
    int value = 0;
    // Starts at 9 so that the 0 expected below can only have been stored by the read.
    uint8_t byte = 9;
    // Without an extension unit the calls answer differently: a register read fails, while
    // register writes and EEPROM reads and writes report success and an EEPROM byte reads as 0.
    EXPECT_EQ(RdReg(0, 0x22, &value), NESTO_FAILURE);
    EXPECT_EQ(WrReg(0, 0xE6, 1), NESTO_OK); // without effect
    EXPECT_EQ(RdEEPROM(0x3012, &byte), NESTO_OK);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(WrEEPROM(0x3012, 1), NESTO_OK);
    char *serial = nullptr;
    // The status byte at 0x3012 reads as 0 here, so its bit 0 is clear and the serial number is
    // refused.
    EXPECT_EQ(KorviNestoGetPenSerialNumber(&serial), NESTO_NOT_PROGRAMMED);
    EXPECT_EQ(GetButtonStatus(&value), NESTO_OK);
    EXPECT_EQ(value, -4);
    // Shows that none of the calls above reached the pen, including those that answered NESTO_OK.
    EXPECT_TRUE(pen->requests().empty());
    // 0x43 is a scan press on a pen with an extension unit. Here it must go unnoticed although
    // polling runs.
    pen->setButtons(0x43);
    waitPolling();
    EXPECT_EQ(Events::instance().count("scan", 0), 0u);
}

TEST_F(NestoConnection, GraphFailuresEndTheAttemptUntilTheNextArrival)
{
    using pal::camera::test::GraphStep;
    for (GraphStep step :
         {GraphStep::Create, GraphStep::AddSource, GraphStep::AddRenderer, GraphStep::Render, GraphStep::Run}) {
        SCOPED_TRACE(int(step));
        // Set once for each pass and not taken back. The arrival later in the same pass is
        // expected to connect, so the failure has to be used up by the first attempt.
        pal::camera::test::FailGraphStep(step);
        auto pen = plugPen();
        Events::instance().clear();
        ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
        KorviNestoSetPenConnectCallbackFunc(OnPenConnect);
        waitAttemptOver();
        EXPECT_FALSE(app().connected());
        EXPECT_EQ(Events::instance().size(), 0u);
        // A step late in the list, such as Run, fails when the graph is already built, so this
        // checks that a partly built graph leaves no stream running.
        EXPECT_FALSE(pen->streaming());
        // There is no retry; a new arrival connects.
        pen->unplug();
        pen->plug();
        ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
        // Stopping, unplugging and handling the notice leave no pen and no pending message, so the
        // next step starts from the same state as this one.
        UnInitializeKorviNesto();
        pen->unplug();
        pal::DispatchPending();
    }
}

TEST_F(NestoConnection, EnumerationFailureIsRetried)
{
    // Two failed enumerations use up two tries and a later one sees the pen. Unlike a failure in
    // the graph, this does not end the attempt; initialiseConnected checks the connection itself.
    pal::DeviceBus::instance().failDeviceSets(2);
    plugPen();
    initialiseConnected();
}

TEST_F(NestoConnection, ButtonsAreReportedAndDriveScans)
{
    auto pen = plugPen();
    initialiseConnected();
    waitPolling();
    Events &events = Events::instance();
    events.clear();
    // Sets a button status, waits for the expected events in whatever order they come, and then
    // checks that there were no others. The pause before the count lets further polls happen, so a
    // held button that was reported again at a later poll would fail the test.
    auto step = [&](uint8_t status, std::vector<Event> expected) {
        SCOPED_TRACE(status);
        // Taken before the status changes, because a poll may report the press at once.
        const size_t from = events.size();
        pen->setButtons(status);
        for (const Event &e : expected)
            ASSERT_TRUE(events.waitFor(e.what, e.state, 20000ms, from)) << e.what << " " << e.state;
        pal::Sleep(30ms); // several polls
        ASSERT_EQ(events.size() - from, expected.size());
    };
    // Bit 6 marks a valid status, bit 0 is set while the scan button is down, and bit 1 is clear
    // while the function button is down. So 0x42 is idle, 0x43 a scan press, 0x40 a function press
    // and 0x41 both.
    step(0x42, {});
    step(0x43, {{"scan", 0, 0}, {"info", 0, 0}});
    EXPECT_TRUE(app().scanning());
    step(0x42, {{"scan", 1, 0}, {"info", 1, 0}});
    EXPECT_FALSE(app().scanning());
    step(0x40, {{"function", 0, 0}});
    step(0x42, {{"function", 1, 0}});
    // With bit 6 ignored, 0x02 would look idle and 0x00 like a function press. Neither may change
    // the remembered state.
    step(0x02, {}); // bit 6 clear: not a status
    step(0x00, {});
    // Both at once: the scan press is reported, the function press is not lost but
    // comes at the next poll (each callback on its own thread, so in either order).
    step(0x41, {{"scan", 0, 0}, {"info", 0, 0}, {"function", 0, 0}});
    step(0x42, {{"scan", 1, 0}, {"info", 1, 0}, {"function", 1, 0}});
}

TEST_F(NestoConnection, AppScanStarterLeavesTheStartToTheHost)
{
    auto pen = plugPen();
    initialiseConnected();
    waitPolling();
    EXPECT_EQ(SetAppScanStarter(0x101), NESTO_OK); // the low byte counts
    Events &events = Events::instance();
    events.clear();
    pen->setButtons(0x43);
    ASSERT_TRUE(events.waitFor("scan", 0));
    // Leaves time for several polls, so that a scan started wrongly by the press would have shown
    // up in the two checks below.
    pal::Sleep(30ms);
    EXPECT_EQ(events.count("info", 0), 0u);
    EXPECT_FALSE(app().scanning());
    EXPECT_EQ(ScanStart(), NESTO_OK);
    ASSERT_TRUE(events.waitFor("info", 0));
    EXPECT_EQ(ScanStart(), NESTO_FAILURE); // a scan runs
    // Only the start is left to the host: the release still ends the scan without a call of
    // ScanStop.
    pen->setButtons(0x42);
    ASSERT_TRUE(events.waitFor("scan", 1));
    ASSERT_TRUE(events.waitFor("info", 1));
    // The flag is waited for, as the "info" event may arrive before it is cleared.
    EXPECT_TRUE(pal::PumpUntil([&] { return !app().scanning(); }, 1000ms));
    EXPECT_EQ(ScanStop(), NESTO_OK); // answers 0 also without a scan
}

TEST_F(NestoConnection, FirstPollComesLateAfterTheConnection)
{
    nesto::Timing t = TestTiming();
    t.firstPoll = 300ms;
    nesto::test::SetTiming(t);
    SimCameraConfig held;
    // The scan button is down from the beginning, so the first poll reports it and the time of the
    // event shows when that poll came.
    held.buttons = 0x43;
    plugPen(held);
    initialiseConnected();
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(Events::instance().waitFor("scan", 0));
    // The limit is 250 ms and not 300 because the clock is read only after initialiseConnected
    // returns, when part of the delay may already be over.
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 250ms);
}

TEST_F(NestoConnection, ButtonHeldAcrossADisconnectionIsReleasedAfterTheNext)
{
    auto pen = plugPen();
    initialiseConnected();
    waitPolling();
    pen->setButtons(0x43);
    // Waits for the scan itself and not just for the press, so that a scan is running when the pen
    // goes.
    ASSERT_TRUE(Events::instance().waitFor("info", 0));
    pen->unplug();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 1));
    EXPECT_FALSE(app().scanning()); // the disconnection ended the scan
    const size_t from = Events::instance().size();
    auto next = plugPen(); // idle buttons
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0, 3000ms, from));
    // The pressed state outlives the disconnection. The first poll of the new pen reads idle
    // buttons, which counts as a change and is reported as a release.
    ASSERT_TRUE(Events::instance().waitFor("scan", 1, 20000ms, from));
}

TEST_F(NestoConnection, FailedButtonReadDropsTheConnectionOnce)
{
    auto pen = plugPen();
    initialiseConnected();
    waitPolling();
    // One request to the pen fails, and the button poll is what meets it. The drop is therefore
    // awaited without pumping, since no removal notice is involved.
    pen->failSets(1);
    ASSERT_TRUE(Events::instance().waitFor("connect", 1));
    EXPECT_FALSE(app().connected());
    // The removal that follows finds nothing to do.
    pen->unplug();
    pal::PumpFor(50ms);
    EXPECT_EQ(Events::instance().count("connect", 1), 1u);
    pen->plug();
    // The search starts at index 1 because the event at index 0 is the first connection.
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0, 3000ms, 1));
}

TEST_F(NestoConnection, FailedReplyLeavesTheConnectionWithoutUnit)
{
    auto pen = plugPen();
    initialiseConnected();
    waitPolling();
    pen->failGets(1);
    // A failed reply costs only the extension unit, whereas a failed request, as in the test
    // before, costs the whole connection. From here the pen behaves like one without a
    // device-specific node.
    ASSERT_TRUE(pal::PumpUntil([&] { return app().extensionUnitNode() == -1; }, 2000ms));
    EXPECT_TRUE(app().connected());
    int value = 0;
    EXPECT_EQ(GetButtonStatus(&value), NESTO_OK);
    EXPECT_EQ(value, -4);
    EXPECT_EQ(RdReg(0, 0x22, &value), NESTO_FAILURE);
    EXPECT_EQ(WrReg(0, 0x22, 0x42), NESTO_OK);
}

TEST_F(NestoConnection, RegistersReadAndWrite)
{
    auto pen = plugPen();
    initialiseConnected();
    int value = -1;
    pen->setReg(1, 0x33, 0xA5);
    EXPECT_EQ(RdReg(1, 0x33, &value), NESTO_OK);
    EXPECT_EQ(value, 0xA5);
    // Only the low byte of the value is written: 0x1FF arrives as 0xFF.
    EXPECT_EQ(WrReg(1, 0x34, 0x1FF), NESTO_OK);
    EXPECT_EQ(pen->reg(1, 0x34), 0xFF);
    EXPECT_EQ(RdReg(0, 0x22, nullptr), NESTO_FAILURE);
    // Bank 0x80 is sent as 0x00 in its 8 bits: a write of register (0, 0x10).
    pen->clearRequests();
    RdReg(0x80, 0x10, &value);
    const auto requests = pen->requests();
    // The button poll may send requests of its own in between, so the request is looked up by its
    // register byte, data[1], and not by its position. Byte data[0] holds the bank.
    const auto mine = std::find_if(requests.begin(), requests.end(),
                                   [](const SimCameraPen::Request &r) { return r.set && r.data[1] == 0x10; });
    ASSERT_NE(mine, requests.end());
    EXPECT_EQ(mine->data[0], 0x00);
}

TEST_F(NestoConnection, EepromReadsAndWrites)
{
    nesto::Timing t = TestTiming();
    // Long enough to tell a read that waits, at least 150 ms, from one that does not, which must
    // stay below 100 ms.
    t.eepromSettle = 150ms;
    nesto::test::SetTiming(t);
    auto pen = plugPen();
    initialiseConnected();
    // Only the low byte is stored, so 0x1AB becomes 0xAB.
    EXPECT_EQ(WrEEPROM(0x1234, 0x1AB), NESTO_OK);
    EXPECT_EQ(pen->eeprom(0x1234), 0xAB);
    // The read after a write waits; the one after it does not.
    uint8_t byte = 0;
    // The clock starts after the write has returned, so the full 150 ms have to be spent inside
    // the read.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RdEEPROM(0x1234, &byte), NESTO_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(byte, 0xAB);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(RdEEPROM(0x1234, &byte), NESTO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(RdEEPROM(0x1234, nullptr), NESTO_FAILURE);

    // Busy for two polls: still in time; busy for good: a failure.
    pen->setEepromBusyPolls(2);
    EXPECT_EQ(RdEEPROM(0x1234, &byte), NESTO_OK);
    EXPECT_EQ(byte, 0xAB);
    pen->setEepromBusyPolls(-1);
    EXPECT_EQ(RdEEPROM(0x1234, &byte), NESTO_FAILURE);
    EXPECT_EQ(WrEEPROM(0x1234, 1), NESTO_FAILURE);
}

TEST_F(NestoConnection, SerialNumberAndVersionFollowTheStatusByte)
{
    auto pen = plugPen();
    initialiseConnected();
    // The expected answers of the two calls for one status byte: 0 for success and 4 for a
    // refusal.
    struct Case {
        uint8_t status;
        int serial, version;
    };
    // Bit 7 refuses both strings. With bit 7 clear the version can be read, and the serial number
    // needs bit 0 as well. So 0x00 gives a version but no serial number, and 0x81 gives neither
    // although bit 0 is set.
    for (const Case &c : {Case{0x01, 0, 0}, Case{0x00, 4, 0}, Case{0x81, 4, 4}, Case{0x80, 4, 4}}) {
        SCOPED_TRACE(int(c.status));
        pen->setEeprom(0x3012, c.status);
        char *text = nullptr;
        EXPECT_EQ(KorviNestoGetPenSerialNumber(&text), c.serial);
        EXPECT_EQ(text != nullptr, c.serial == 0);
        // Also called after a refusal, when text is still null.
        KorviNestoReleaseString(&text);
        text = nullptr;
        EXPECT_EQ(KorviNestoGetPenVersion(&text), c.version);
        KorviNestoReleaseString(&text);
    }
    // The last case left 0x80 there, which would refuse both strings before their characters
    // mattered.
    pen->setEeprom(0x3012, 0x01);

    // A byte out of range is read again, up to ten times.
    pen->scriptEepromReads(0x3018 + 4, std::vector<uint8_t>(9, 0x61));
    char *text = nullptr;
    ASSERT_EQ(KorviNestoGetPenSerialNumber(&text), NESTO_OK);
    EXPECT_STREQ(text, "0123456789AB");
    EXPECT_EQ(std::strlen(text), 12u);
    KorviNestoReleaseString(&text);
    pen->scriptEepromReads(0x3018 + 4, std::vector<uint8_t>(10, 0x61));
    text = nullptr;
    EXPECT_EQ(KorviNestoGetPenSerialNumber(&text), NESTO_FAILURE);
    EXPECT_EQ(text, nullptr);
    pen->setEeprom(0x30AC, 0x47); // 'G' is not a version character
    EXPECT_EQ(KorviNestoGetPenVersion(&text), NESTO_FAILURE);
}

TEST_F(NestoConnection, ExtensionUnitRequestsOfThreadsDoNotInterleave)
{
    auto pen = plugPen();
    initialiseConnected();
    // With the poll running, its own requests compete with those of the four threads.
    waitPolling();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // Even threads read the version and odd ones the serial number, each followed by a
            // register read. Comparing the value with 0x42 also catches a reply that belonged to
            // another thread's request.
            for (int i = 0; i < 5; ++i) {
                char *text = nullptr;
                const int r = k % 2 ? KorviNestoGetPenSerialNumber(&text) : KorviNestoGetPenVersion(&text);
                // The threads only count their failures; the checks are made on the test's thread
                // after the joins.
                failures += r != 0;
                KorviNestoReleaseString(&text);
                int value = 0;
                failures += RdReg(0, 0x22, &value) != 0 || value != 0x42;
            }
        });
    // The threads use local variables by reference, so they have to end before the results are
    // read and the test returns.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(pen->interleavings(), 0);
    EXPECT_TRUE(app().connected());
}

TEST_F(NestoConnection, StopEndsAConnectionAndAnAttempt)
{
    auto pen = plugPen();
    initialiseConnected();
    EXPECT_EQ(UnInitializeKorviNesto(), NESTO_OK);
    // The stop itself reports the disconnection; no message is pumped for it.
    EXPECT_TRUE(Events::instance().waitFor("connect", 1));
    EXPECT_FALSE(app().connected());
    EXPECT_FALSE(pen->streaming());
    // Removal is not heard any more.
    pen->unplug();
    pal::PumpFor(30ms);
    EXPECT_EQ(Events::instance().count("connect", 1), 1u);

    // An attempt that would look for a minute ends at once.
    nesto::Timing slow = TestTiming();
    // No pen is plugged now, so the attempt is waiting when it is stopped. The limit of 500 ms is
    // shorter than one such wait of 1000 ms, so the stop has to interrupt the wait and not sit it
    // out.
    slow.discoverySettle = 1000ms;
    nesto::test::SetTiming(slow);
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    pal::Sleep(20ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UnInitializeKorviNesto(), NESTO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(app().connectAttemptRunning());
}

TEST_F(NestoConnection, PlugAndUnplugFiftyTimes)
{
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    KorviNestoSetPenConnectCallbackFunc(OnPenConnect);
    SetScanButtonCallbackFunc(OnScanButton);
    auto pen = plugPen();
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        // Each pass begins connected and ends with the pen plugged in again, so the next pass, or
        // the check after the loop, waits for that connection.
        ASSERT_TRUE(waitConnected(true)) << app().connectAttemptRunning() << " plugged " << pen->plugged() << " binds "
                                         << pen->binds() << " streaming " << pen->streaming();
        // Requests of the host run while the poll runs and the pen goes.
        int value = 0;
        RdReg(0, 0x22, &value);
        // Odd passes give the removal notice first and even ones let requests fail first. The loss
        // may thus be noticed by the notice or by a failing request, and the count at the end
        // shows that it is reported once either way.
        pen->unplug(cycle % 2 ? pal::DeviceBus::Removal::NoticeFirst : pal::DeviceBus::Removal::RequestsFailFirst);
        ASSERT_TRUE(waitConnected(false));
        pen->plug();
    }
    ASSERT_TRUE(waitConnected(true));
    // Callbacks run on their own threads, so the counts are final only when those have ended.
    ASSERT_TRUE(app().WaitCallbackThreads(3000ms));
    // One connection before the first removal and one after each of the 50 removals make 51.
    EXPECT_EQ(Events::instance().count("connect", 0), 51u);
    EXPECT_EQ(Events::instance().count("connect", 1), 50u);
}

} // namespace
} // namespace nestotest
