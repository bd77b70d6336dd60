// The Bluetooth link over RFCOMM sockets, against the simulated radio and
// pens that connect to the offered service.
#include "bluetooth_fixture.h"

#include "device/bluetoothms.h"

#include "pal/bluetooth.h"
#include "sim/btradio.h"

#include <atomic>

namespace sim = pal::sim;
namespace bt = pal::bt;
using namespace std::chrono_literals;
using bttest::Bytes;
using korvi::MakeBtPacket;
using korvi::MsBTDevice;

namespace {

constexpr uint64_t kPenA = 0x00A1A2A3A4A5;
constexpr uint64_t kPenB = 0x00B1B2B3B4B5;

// Gives each test a plugged simulated radio and a started socket library. The device is made by
// the test itself, through listen() or directly, so that a test can first change the radio or the
// USB pen.
class MsLink : public bttest::LinkTest {
protected:
    void SetUp() override
    {
        // The log folder and the short time limits have to be in place before a device exists,
        // since the tests search the log for what its constructor writes.
        LinkTest::SetUp();
        ASSERT_EQ(bt::Startup(bt::kSocketVersion22), 0);
        radio = sim::BtRadio::create();
        radio->plug();
    }
    void TearDown() override
    {
        // The device goes first: its sockets must be closed before they are counted, and its
        // callbacks point into the recorder. Clearing the failures keeps one that was armed but
        // not used up from reaching the next test.
        device.reset();
        EXPECT_EQ(bt::test::OpenSockets(), 0u) << "every socket is closed again";
        radio->unplug();
        bt::test::ClearFailures();
        bt::Cleanup();
        LinkTest::TearDown();
    }
    // A device that listens for pens; the USB pen's address comes from usbPen.
    void listen()
    {
        // The address is read at each call, not fixed here, so a test can set usbPen and the
        // device sees the current value.
        device = std::make_unique<MsBTDevice>([this] { return usbPen.load(); });
        ASSERT_TRUE(device->HasRadio());
        // The callbacks are set before listening starts, so that no early link is missed.
        recorder.attach(*device);
        device->AddServiceClass(korvi::kPenHostServiceClass);
        // The class is added a second time on purpose: a repeated class must not register a second
        // service.
        device->AddServiceClass(korvi::kPenHostServiceClass);
        ASSERT_TRUE(device->StartListen());
    }
    // Only opens the connection and waits for no greeting, so it also serves for pens that the
    // device is expected to refuse. The result is null when nobody offers the service.
    std::unique_ptr<sim::BtPenLink> connect(uint64_t pen)
    {
        return sim::BtPenLink::connect(pen, korvi::kPenHostServiceClass);
    }
    // Connects and waits for the greeting and the link callback.
    std::unique_ptr<sim::BtPenLink> link(uint64_t pen, size_t linksBefore = 0)
    {
        auto p = connect(pen);
        EXPECT_TRUE(p);
        if (!p)
            return p;
        EXPECT_EQ(p->receive(1, 2s), (Bytes{korvi::kBtGreeting}));
        EXPECT_TRUE(recorder.waitFor([&] { return recorder.links.size() > linksBefore; }));
        return p;
    }
    // Reads the count under the recorder's lock, because the callbacks may add packets from
    // another thread.
    size_t packetCount()
    {
        return recorder.read([&] { return recorder.packets.size(); });
    }

    std::shared_ptr<sim::BtRadio> radio;
    std::unique_ptr<MsBTDevice> device;
    // 0 means no pen on USB. It is atomic because the device may ask for it from a thread other
    // than the test's.
    std::atomic<uint64_t> usbPen{0};
};

TEST_F(MsLink, TheRadioIsFoundOrTheDeviceIsOfNoUse)
{
    {
        // An empty function is passed for the USB pen's address, as this test never gets as far as
        // a link.
        MsBTDevice found({});
        EXPECT_TRUE(found.HasRadio());
        EXPECT_EQ(found.GetAddress(), sim::BtRadioConfig{}.address);
        EXPECT_TRUE(logged("MsBtDevice::InitHardware: simulated radio (00:a0:b1:c2:d3:e4)"));
    }
    radio->unplug();
    {
        // Without a radio the object can still be built; sending and listening then report
        // failure, and the attempt to listen looks for the hardware again.
        MsBTDevice none({});
        EXPECT_FALSE(none.HasRadio());
        EXPECT_TRUE(logged("MsBtDevice::InitHardware : Could not enumerate first radio"));
        EXPECT_FALSE(none.SendByte(1));
        none.AddServiceClass(korvi::kPenHostServiceClass);
        EXPECT_FALSE(none.StartListen());
        EXPECT_TRUE(logged("MsBTDevice::StartListenThread: InitHardware failed!"));
    }
    // This radio is found, but reading its details fails and so does closing the search. Both
    // messages are expected from one constructor, so the second failure must not hide the first.
    // The other radio is still unplugged here, which leaves the faulty one as the only one to
    // find.
    auto faulty = sim::BtRadio::create({.infoError = 31, .searchCloseFails = true});
    faulty->plug();
    {
        MsBTDevice noInfo({});
        EXPECT_FALSE(noInfo.HasRadio());
        EXPECT_TRUE(logged("MsBtDevice::InitHardware : Could not get radio info"));
        EXPECT_TRUE(logged("MsBtDevice::InitHardware : Enumeration close failed"));
    }
    faulty->unplug();
    // Puts the fixture's radio back, so that TearDown finds it plugged as after any other test.
    radio->plug();
}

TEST_F(MsLink, APenLinksSendsPacketsAndLeaves)
{
    listen();
    const auto services = bt::RegisteredServices();
    ASSERT_EQ(services.size(), 1u) << "one service class, added once";
    EXPECT_EQ(services[0].serviceClass, korvi::kPenHostServiceClass);
    EXPECT_EQ(services[0].instanceName, "Pen Host");
    EXPECT_TRUE(services[0].authenticate);

    auto pen = link(kPenA);
    // Exactly one entry: the greeting and the accepted connection together give a single up
    // callback.
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1}));
    EXPECT_TRUE(device->LinkUp());
    EXPECT_EQ(device->PeerAddress(), kPenA);
    EXPECT_EQ(device->ConnectionService(), korvi::kPenHostServiceClass);

    // 1060 bytes is the longest payload let through; the oversized header below claims one byte
    // more.
    const Bytes a(1060, 0x5A), b{1, 2, 3};
    Bytes corrupt = MakeBtPacket(b);
    // The sum of 1, 2 and 3 is 6, so the header now says 7 while the payload is unchanged.
    corrupt[6] += 1;
    // Made from an empty packet, so no payload follows the false length and the next packet's
    // header comes right after it.
    Bytes oversized = MakeBtPacket({});
    oversized[4] = uint8_t(1061 & 0xFF);
    oversized[5] = uint8_t(1061 >> 8);
    ASSERT_TRUE(pen->send(MakeBtPacket(a)));
    ASSERT_TRUE(pen->send(corrupt));
    ASSERT_TRUE(pen->send(oversized));
    ASSERT_TRUE(pen->send(MakeBtPacket(b)));
    // The stream keeps its order and the last packet is a good one, so once it has arrived the two
    // bad ones before it have been handled. That is why the log can be checked without waiting.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() == 2; }));
    EXPECT_EQ(recorder.read([&] { return recorder.packets; }), (std::vector<Bytes>{a, b}));
    EXPECT_TRUE(logged("*** Invalid checksum of payload"));
    EXPECT_TRUE(logged("*** packet.payloadLength > MAX_USB_MSG_LEN"));
    EXPECT_TRUE(device->LinkUp()) << "a bad packet leaves the link up";

    // A header and a payload that arrive in pieces make one packet.
    const Bytes whole = MakeBtPacket(Bytes(40, 7));
    // The 48 bytes go out as 3, 17 and 28. The first cut falls inside the header of 8 bytes, the
    // second after 12 bytes of payload.
    ASSERT_TRUE(pen->send(Bytes(whole.begin(), whole.begin() + 3)));
    // The pause lets the pieces arrive apart. It has to stay well below the read limit of 300 ms
    // set by the base fixture, because silence inside a packet ends the link.
    pal::Sleep(20ms);
    ASSERT_TRUE(pen->send(Bytes(whole.begin() + 3, whole.begin() + 20)));
    pal::Sleep(20ms);
    ASSERT_TRUE(pen->send(Bytes(whole.begin() + 20, whole.end())));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() == 3; }));
    EXPECT_EQ(recorder.read([&] { return recorder.packets.back(); }), Bytes(40, 7));

    // Commands go to the pen byte by byte.
    EXPECT_TRUE(device->SendByte(186));
    EXPECT_EQ(pen->receive(1, 2s), (Bytes{186}));

    // The pen leaves: the link goes down and the peer is forgotten, so any pen may come next.
    pen->close();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.links.size() == 2; }));
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1, 0}));
    EXPECT_FALSE(device->LinkUp());
    EXPECT_EQ(device->PeerAddress(), 0u);
    EXPECT_FALSE(device->SendByte(186));
    // Up and down of the first pen are already recorded, so this waits for the third entry.
    // Another pen succeeds only if the old peer's address was dropped.
    auto next = link(kPenB, 2);
    EXPECT_EQ(device->PeerAddress(), kPenB);
}

TEST_F(MsLink, ASecondPenIsRefusedWhileTheFirstIsLinked)
{
    listen();
    auto first = link(kPenA);
    // Uses connect() rather than link(), since a refused pen gets no up callback to wait for. The
    // connection itself opens and is then closed from the PC's side.
    auto second = connect(kPenB);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->closedByPc(2s));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.foreign.size() == 1; }));
    // The recorder joins the two 32-bit halves of the callback, so swapped halves would fail here.
    EXPECT_EQ(recorder.read([&] { return recorder.foreign; }), (std::vector<uint64_t>{kPenB}));
    EXPECT_TRUE(logged("Another BT pen is trying to connect"));
    // The first link stays up.
    ASSERT_TRUE(first->send(MakeBtPacket({9})));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() == 1; }));
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1}));
    EXPECT_EQ(device->PeerAddress(), kPenA);
}

TEST_F(MsLink, WithAPenOnUsbOnlyThatPenMayLink)
{
    // Set before listening starts, so the rule already holds for the first pen that connects.
    usbPen = kPenA;
    listen();
    auto other = connect(kPenB);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->closedByPc(2s));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.foreign.size() == 1; }));
    EXPECT_TRUE(logged("Listen: a pen is connected via USB close new connection attempt from other pen"));
    // The refusal must not have made the other pen the remembered peer or stopped the listener, or
    // the USB pen could not link now.
    auto own = link(kPenA);
    EXPECT_EQ(device->PeerAddress(), kPenA);

    // While the USB pen is linked, a third pen stays refused.
    auto third = connect(0x00C1C2C3C4C5);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->closedByPc(2s));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.foreign.size() == 2; }));
    EXPECT_EQ(device->PeerAddress(), kPenA);
}

TEST_F(MsLink, SilenceInsideAPacketEndsTheLink)
{
    listen();
    auto pen = link(kPenA);
    const Bytes packet = MakeBtPacket(Bytes(100, 1));
    // 30 bytes are the header and 22 of the 100 payload bytes, so the reader is left waiting for
    // 78 more.
    ASSERT_TRUE(pen->send(Bytes(packet.begin(), packet.begin() + 30)));
    // Nothing more comes for longer than the read's time limit.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.links.size() == 2; }));
    EXPECT_TRUE(logged("DoRecvInnerLoop: Read time out"));
    EXPECT_TRUE(pen->closedByPc(2s));
    // The part that did arrive is discarded, not delivered as a short packet.
    EXPECT_EQ(packetCount(), 0u);
}

TEST_F(MsLink, DisconnectEndsTheLinkAndListeningGoesOn)
{
    listen();
    auto pen = link(kPenA);
    device->Disconnect();
    // Read without waiting, so the down callback must have run by the time Disconnect() returns.
    EXPECT_EQ(recorder.read([&] { return recorder.links; }), (std::vector<int>{1, 0}));
    EXPECT_TRUE(pen->closedByPc(2s));
    auto again = link(kPenA, 2);

    device->StopListen();
    // The listening thread's message is polled for; the withdrawn service is checked after it.
    EXPECT_TRUE(waitLogged("*** STOPPED listen for BT connections thread"));
    EXPECT_TRUE(bt::RegisteredServices().empty());
    EXPECT_FALSE(connect(kPenB)) << "nobody listens any more";
}

TEST_F(MsLink, PairingTriesThreeTimesAndListensAgain)
{
    listen();
    // The pen expects another PIN than the one tried next, so each authentication fails.
    radio->expectPin(kPenA, L"0000");
    EXPECT_FALSE(device->Pair(kPenA, L"1234"));
    EXPECT_EQ(radio->authentications().size(), 3u);
    // One removal for three attempts: the old pairing is removed once, not again before each
    // retry.
    EXPECT_EQ(radio->removals(), (std::vector<uint64_t>{kPenA})) << "the old pairing goes first";
    EXPECT_TRUE(logged("Pair failed, retry nr: 1"));
    EXPECT_TRUE(logged("Pair failed, retry nr: 2"));
    // The first attempt is not counted as a retry, so three attempts log only the numbers 1 and 2.
    EXPECT_FALSE(logged("Pair failed, retry nr: 3"));
    EXPECT_TRUE(logged("Pairing failed"));
    EXPECT_TRUE(logged("BTH_ERROR_AUTHENTICATION_FAILURE"));
    EXPECT_FALSE(logged("1234")) << "the PIN is never logged";
    link(kPenA);

    EXPECT_TRUE(device->Pair(kPenA, L"0000"));
    // Three failed attempts and one more: the right PIN succeeds at once, without a retry.
    EXPECT_EQ(radio->authentications().size(), 4u);
    EXPECT_EQ(radio->authentications().back().pin, L"0000");
    EXPECT_TRUE(logged("Pen paired"));
    EXPECT_TRUE(recorder.waitFor([&] {
        return recorder.links == std::vector<int>{1, 0};
    })) << "pairing ends the link it finds";
    // The first link left two entries, so this waits for a new one and shows that listening was
    // taken up again after pairing.
    link(kPenA, 2);
}

TEST_F(MsLink, InquiryListsOnlyPensOfTheAcceptedName)
{
    // An inquiry needs only the radio, so nothing listens and no callbacks are set.
    device = std::make_unique<MsBTDevice>(nullptr);
    radio->addDevice({kPenA, L"TVL.Zalto-Wireless", false, true, true});
    radio->addDevice({kPenB, L"TVL.Zalto-Wireless", false, false, false});
    // Has the same flags as the pen before it and a name that differs only by a trailing space, so
    // just the exact comparison of names keeps it out of the second inquiry. The headset does the
    // same for the first inquiry.
    radio->addDevice({0x00C1C2C3C4C5, L"TVL.Zalto-Wireless ", false, false, false});
    radio->addDevice({0x00D1D2D3D4D5, L"Headset", false, true, true});

    // The first argument asks for authenticated devices, the second for unknown ones with a new
    // radio inquiry. Each is tried alone, so a flag leaking from one into the other shows in the
    // search parameters.
    EXPECT_EQ(device->Inquiry(true, false), (std::vector<uint64_t>{kPenA}));
    auto search = radio->lastSearch();
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->returnAuthenticated);
    EXPECT_FALSE(search->returnUnknown || search->issueInquiry || search->returnRemembered || search->returnConnected);
    EXPECT_EQ(search->timeoutMultiplier, 10);

    EXPECT_EQ(device->Inquiry(false, true), (std::vector<uint64_t>{kPenB}));
    search = radio->lastSearch();
    EXPECT_TRUE(search->returnUnknown && search->issueInquiry);
    EXPECT_FALSE(search->returnAuthenticated);

    EXPECT_TRUE(device->RemovePair(kPenA));
    // The first call removed the pairing, so nothing is left to remove and the second reports
    // failure.
    EXPECT_FALSE(device->RemovePair(kPenA));
}

TEST_F(MsLink, AFailedStepOfTheListenerIsLoggedAndEndsListening)
{
    // One entry for each call that is made to fail, with the text it must leave in the log. The
    // log is not emptied between cases, so a new text must not be contained in another one.
    struct Case {
        bt::test::Call call;
        const char *text;
    };
    const Case cases[] = {
        {bt::test::Call::Socket, "WSASocket() call failed. WSAGetLastError = [10050]"},
        {bt::test::Call::SetSockOpt, "setsockopt() call failed. WSAGetLastError = [10050]"},
        {bt::test::Call::Bind, "bind() call failed w/socket"},
        {bt::test::Call::GetSockName, "MsBTDevice::StartService : getsockname() call failed"},
        {bt::test::Call::SetService, "MsBtDevice::StartService : WSASetService() call failed. WSAGetLastError=[10050]"},
        {bt::test::Call::Listen, "listen() call failed w/socket"},
        {bt::test::Call::EventSelect, "WSAEventSelect() call failed w/socket"},
    };
    for (const auto &c : cases) {
        MsBTDevice d({});
        d.AddServiceClass(korvi::kPenHostServiceClass);
        // Armed directly before StartListen(), so that the failure hits the listener's set-up and
        // not the device's construction.
        bt::test::FailNext(c.call, bt::kWsaNetworkDown);
        EXPECT_FALSE(d.StartListen()) << c.text;
        EXPECT_TRUE(logged(c.text)) << c.text;
        // The half-made listener stays until listening is stopped.
        d.StopListen();
        EXPECT_EQ(bt::test::OpenSockets(), 0u) << c.text;
        // The armed failure is used up, so this start runs through. The device is left listening
        // and its destructor has to end that: a socket left open would show in the next case's
        // count or in TearDown.
        EXPECT_TRUE(d.StartListen()) << "listening works again";
    }
}

} // namespace
