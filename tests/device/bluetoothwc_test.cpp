// The Bluetooth link over the other stack's kit, against the simulated kit
// stack: the SDP record and the server port, packets in pieces, accepting
// and refusing pens, inquiry and pairing.
#include "bluetooth_fixture.h"

#include "device/bluetoothwc.h"

#include "sim/btkit.h"

#include <atomic>

namespace sim = pal::sim;
using namespace std::chrono_literals;
using bttest::Bytes;
using korvi::MakeBtPacket;
using korvi::WcBTDevice;

namespace {

// Two different addresses, so that a test can tell which of two pens was linked, refused or found.
constexpr uint64_t kPenA = 0x00A1A2A3A4A5;
constexpr uint64_t kPenB = 0x00B1B2B3B4B5;

// The simulated kit is one instance for the whole process, so it is reset both before and after a
// test; otherwise a record or port of one test would show up in the next.
class WcLink : public bttest::LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        kit().reset();
    }
    void TearDown() override
    {
        // The device goes first, because the check below expects its destruction to withdraw the
        // record. The kit is reset last, since an earlier reset would wipe the very state that is
        // being checked.
        device.reset();
        kit().waitIdle();
        EXPECT_FALSE(kit().liveRecord()) << "the SDP record goes with the device";
        kit().reset();
        LinkTest::TearDown();
    }
    static sim::BtKit &kit() { return sim::BtKit::instance(); }
    void listen()
    {
        // The device asks for the USB pen through this callback, so a test can set usbPen at any
        // time. The lambda holds this, and TearDown destroys the device while usbPen still exists.
        device = std::make_unique<WcBTDevice>([this] { return usbPen.load(); });
        ASSERT_TRUE(device->HasRadio());
        // Attached before StartListen, so that a pen linking at once cannot slip past the
        // recorder.
        recorder.attach(*device);
        device->AddServiceClass(korvi::kPenHostServiceClass);
        ASSERT_TRUE(device->StartListen());
    }
    // linksBefore is the number of link events already recorded, and both ups (1) and downs (0)
    // count. After one link and one disconnect the list is {1, 0}, so the next link must pass 2;
    // with 0 the wait would end at once on the old events.
    void linkUp(uint64_t pen, size_t linksBefore = 0)
    {
        ASSERT_TRUE(kit().connect(pen));
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.links.size() > linksBefore; }));
    }

    std::unique_ptr<WcBTDevice> device;
    std::atomic<uint64_t> usbPen{0};
};

TEST_F(WcLink, TheStackMustBeReady)
{
    // The fields not named keep their defaults, so each reset below changes one condition of the
    // kit.
    kit().reset({.deviceReady = false});
    WcBTDevice notReady({});
    EXPECT_FALSE(notReady.HasRadio());
    EXPECT_FALSE(notReady.StartListen());
    EXPECT_TRUE(logged("WcBTDevice::StartListen: Local BT device not ready for communication"));
    EXPECT_FALSE(notReady.Pair(kPenA, L"1234"));

    // A ready stack whose address cannot be read still counts as a radio; the address is then 0.
    kit().reset({.addressReadable = false});
    WcBTDevice noAddress({});
    EXPECT_TRUE(noAddress.HasRadio());
    EXPECT_EQ(noAddress.GetAddress(), 0u);

    kit().reset();
    WcBTDevice ready({});
    EXPECT_EQ(ready.GetAddress(), sim::BtKitConfig{}.localAddress);
}

TEST_F(WcLink, ListeningOffersTheServiceOnTheAssignedChannel)
{
    listen();
    const auto record = kit().liveRecord();
    // This must be an ASSERT, as the record is dereferenced in the lines that follow.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->classes, (std::vector<pal::Guid>{korvi::kPenHostServiceClass}));
    EXPECT_EQ(record->name, "Pen Host");
    EXPECT_EQ(record->scn, 5);
    EXPECT_TRUE(record->browseable);
    EXPECT_TRUE(record->committed);
    const auto security = kit().securityCalls();
    ASSERT_EQ(security.size(), 1u);
    EXPECT_EQ(security[0].service, "Pen Host");
    EXPECT_EQ(security[0].level, 2);
    EXPECT_TRUE(security[0].server);
    const auto opens = kit().portOpens();
    ASSERT_EQ(opens.size(), 1u);
    // The opened port has to carry the same channel as the record, 5 here, because the record is
    // what tells a pen where to connect.
    EXPECT_EQ(opens[0].scn, 5);
    EXPECT_EQ(opens[0].mtu, 672);
    EXPECT_TRUE(logged("WcBTDevice: Server is now waiting for a client connection on SCN 5"));
}

TEST_F(WcLink, EachFailedStepOfListeningIsLogged)
{
    struct Case {
        sim::BtKitConfig config;
        const char *text;
        bool listens;
    };
    // The SDP steps are numbered in the order they run, from the class list (1) to the commit (5),
    // and each is expected to stop the listening. An open result other than success need not: 5
    // fails, while 2 still leaves the server waiting.
    const Case cases[] = {
        {{.assignScnFails = true}, "WcBTDevice: ERROR - SCN assignment failed", false},
        {{.failingSdpStep = 1}, "WcBTDevice: AddServiceClassIdList() failed, error code 7", false},
        {{.failingSdpStep = 2}, "WcBTDevice: AddServiceName() failed, error code 7", false},
        {{.failingSdpStep = 3}, "WcBTDevice: AddRFCommProtocolDescriptor() failed, error code 7", false},
        {{.failingSdpStep = 4}, "WcBTDevice: MakePublicBrowseable() failed, error code 7", false},
        {{.failingSdpStep = 5}, "WcBTDevice: CommitRecord() failed, error code 7", false},
        {{.securityFails = true}, "WcBTDevice: Error setting security level", false},
        {{.openResult = 5}, "WcBTDevice: Port Open failed, error code 5!", false},
        {{.openResult = 2}, "WcBTDevice: Server is now waiting for a client connection on SCN 5", true},
    };
    // Each case gets a freshly configured kit and its own device, which is destroyed before the
    // next reset.
    for (const auto &c : cases) {
        kit().reset(c.config);
        WcBTDevice d({});
        EXPECT_EQ(d.StartListen(), c.listens) << c.text;
        EXPECT_TRUE(logged(c.text)) << c.text;
    }
}

TEST_F(WcLink, APenLinksAndItsPacketsArriveInAnyPieces)
{
    listen();
    linkUp(kPenA);
    EXPECT_EQ(kit().written(), (Bytes{korvi::kBtGreeting}));
    EXPECT_TRUE(device->LinkUp());
    EXPECT_EQ(device->PeerAddress(), kPenA);
    EXPECT_EQ(device->ConnectionService(), korvi::kPenHostServiceClass);

    // The first payload, 1060 bytes, is longer than the port's MTU of 672, so a packet may not be
    // taken to fit one notification.
    const Bytes a(1060, 3), b{4, 5, 6};
    Bytes corrupt = MakeBtPacket(Bytes(10, 1));
    // One flipped bit leaves the packet's length as it was. The damaged packet sits between two
    // good ones, so the test also shows that the reader finds the start of the next packet after
    // dropping it.
    corrupt[7] ^= 0x01;
    Bytes stream = MakeBtPacket(a);
    for (const Bytes &part : {corrupt, MakeBtPacket(b), MakeBtPacket({})})
        stream.insert(stream.end(), part.begin(), part.end());
    kit().send(stream, 1); // one byte per notification
    // The stream holds four packets but three are expected: a, b and the empty one. An empty
    // payload is delivered like any other.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() == 3; }));
    kit().send(stream, stream.size()); // all in one
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() == 6; }));
    EXPECT_EQ(recorder.read([&] { return recorder.packets; }), (std::vector<Bytes>{a, b, {}, a, b, {}}));
    EXPECT_FALSE(logged("checksum")) << "a bad packet goes without a log line";

    // The kit collects what was written over the whole link, so the greeting still stands before
    // the new byte.
    EXPECT_TRUE(device->SendByte(186));
    EXPECT_EQ(kit().written(), (Bytes{korvi::kBtGreeting, 186}));

    // The connection fails: the link goes down and the peer is forgotten.
    kit().connectionError();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.links.size() == 2; }));
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1, 0}));
    EXPECT_EQ(device->PeerAddress(), 0u);
    EXPECT_FALSE(device->SendByte(186)) << "no peer is connected";
}

TEST_F(WcLink, AConnectionErrorWithoutALinkChangesNothing)
{
    listen();
    ASSERT_TRUE(kit().connect(kPenA));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.links.size() == 1; }));
    // Close reports the end of the link before it returns, which is why the next line reads the
    // events without waiting.
    device->Close();
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1, 0})) << "closing ends the link";
    EXPECT_FALSE(kit().liveRecord());
    kit().connectionError();
    kit().waitIdle();
    // Nothing can be waited for when nothing should happen, so a wrong event gets this time to
    // arrive.
    pal::Sleep(50ms);
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1, 0}));
}

TEST_F(WcLink, WithAPenOnUsbAnotherPenIsRefusedAndThePortReopened)
{
    // Set before listening, so the pen on USB is already known when the first connection comes in.
    usbPen = kPenA;
    listen();
    ASSERT_TRUE(kit().connect(kPenB));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.foreign.size() == 1; }));
    EXPECT_EQ(recorder.read([&] { return recorder.foreign; }), (std::vector<uint64_t>{kPenB}));
    const auto refused = std::chrono::steady_clock::now();
    // The kit keeps the list of all opens since its reset: the first is from listen(), the second
    // is the reopening after the refusal.
    const auto reopened = [&] { return kit().portOpens().size() == 2; };
    while (!reopened() && std::chrono::steady_clock::now() - refused < 2s)
        pal::Sleep(5ms);
    ASSERT_TRUE(reopened());
    EXPECT_GE(kit().portCloses(), 1);
    EXPECT_TRUE(kit().written().empty()) << "a refused pen gets no greeting";
    EXPECT_TRUE(recorder.read([&] { return recorder.links.empty(); }));

    // The pen that is on USB may link as well. The refusal left no link event behind, so the
    // default linksBefore of 0 is right here.
    linkUp(kPenA);
    EXPECT_EQ(kit().written(), (Bytes{korvi::kBtGreeting}));
    EXPECT_EQ(device->PeerAddress(), kPenA);
}

TEST_F(WcLink, DisconnectClosesAndListensAgain)
{
    listen();
    linkUp(kPenA);
    // Disconnect does its work before it returns: the down event, the second open and the new
    // record are all checked without a wait.
    device->Disconnect();
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1, 0}));
    EXPECT_EQ(kit().portOpens().size(), 2u);
    EXPECT_TRUE(kit().liveRecord()) << "a new record";
    linkUp(kPenB, 2);
    EXPECT_EQ(device->PeerAddress(), kPenB);
}

TEST_F(WcLink, InquiryFindsOnlyPensOfTheAcceptedName)
{
    WcBTDevice d({});
    // One entry passes both tests. kPenB has the right name but is not paired, and the keyboard is
    // paired but has the wrong name.
    kit().addRemoteDevice(kPenA, "TVL.Zalto-Wireless", true);
    kit().addRemoteDevice(kPenB, "TVL.Zalto-Wireless", false);
    kit().addRemoteDevice(0x0C, "Keyboard", true);
    EXPECT_EQ(d.Inquiry(true, false), (std::vector<uint64_t>{kPenA})) << "paired pens from the stack's list";
    EXPECT_EQ(kit().inquiries(), 0);

    kit().addResponder(kPenB, "TVL.Zalto-Wireless");
    kit().addResponder(kPenB, "TVL.Zalto-Wireless"); // answers twice, listed once
    // The trailing space makes this a different name: the comparison is exact, without trimming.
    kit().addResponder(0x0D, "TVL.Zalto-Wireless ");
    kit().addResponder(0x0E, "TVL.Zalto-Wireless", true); // connected already
    const auto before = std::chrono::steady_clock::now();
    // Four answers yield one pen, as the repeated one is merged and the wrong name and the
    // connected device are left out.
    EXPECT_EQ(d.Inquiry(false, true), (std::vector<uint64_t>{kPenB}));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms) << "the inquiry runs its whole time";
    EXPECT_EQ(kit().inquiries(), 1);
}

TEST_F(WcLink, PairingBondsWithThePinInNarrowText)
{
    WcBTDevice d({});
    kit().addRemoteDevice(kPenA, "TVL.Zalto-Wireless", false);
    kit().expectPin(kPenA, "1234");
    // A wrong PIN fails the call but does not block a later attempt with the right one.
    EXPECT_FALSE(d.Pair(kPenA, L"9999"));
    EXPECT_TRUE(d.Pair(kPenA, L"1234"));
    EXPECT_EQ(kit().pinReplies(), (std::vector<std::string>{"2:9999", "2:1234"})) << "reply kind 2";
    EXPECT_EQ(kit().unbonds(), (std::vector<uint64_t>{kPenA, kPenA})) << "each pairing unbonds first";
    EXPECT_TRUE(d.RemovePair(kPenA));
    // The first removal took the bond away, so a second one has nothing to remove and reports
    // failure.
    EXPECT_FALSE(d.RemovePair(kPenA));
}

} // namespace
