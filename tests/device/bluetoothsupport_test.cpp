// Bluetooth support through the pen library's exports: on this system no
// stack is found and the set-up fails; with a simulated radio or the other
// stack's simulated kit, a pen links, its scan reaches the host, and the
// library's end ends the link.
#include "devicemanager_fixture.h"

#include "device/bluetoothdevice.h"
#include "device/bluetoothsupport.h"

#include "pal/bluetooth.h"
#include "pal/library.h"
#include "pensim/pensim.h"
#include "sim/btkit.h"
#include "sim/btradio.h"

namespace sim = pal::sim;
namespace bt = pal::bt;
using korvi::MakeBtPacket;

namespace {

constexpr uint64_t kBtPen = 0x00A1A2A3A4A5;

// Starts without a radio and without the other stack's library; a test adds the one it needs
// before it sets up Bluetooth support.
class BluetoothSupport : public PenLibrary {
protected:
    void SetUp() override
    {
        PenLibrary::SetUp();
        // The simulated kit is one shared instance, so it is reset before and after each test to
        // keep its state from passing between them.
        sim::BtKit::instance().reset();
    }
    void TearDown() override
    {
        // The base class is torn down while the radio and the other stack are still present. Only
        // then are they taken away and the leftovers counted.
        PenLibrary::TearDown();
        if (radio)
            radio->unplug();
        pal::test::ProvideLibrary(korvi::kOtherStackLibrary, false);
        sim::BtKit::instance().reset();
        EXPECT_EQ(bt::test::OpenSockets(), 0u);
        EXPECT_EQ(bt::test::StartupCount(), 0) << "the socket library is cleaned up";
    }
    // Until this is called the radio pointer stays null, which is why TearDown checks it.
    void plugRadio(sim::BtRadioConfig config = {})
    {
        radio = sim::BtRadio::create(std::move(config));
        radio->plug();
    }
    std::unique_ptr<sim::BtPenLink> connect(uint64_t pen)
    {
        return sim::BtPenLink::connect(pen, korvi::kPenHostServiceClass);
    }
    std::shared_ptr<sim::BtRadio> radio;
};

TEST_F(BluetoothSupport, WithoutAnyStackTheSetUpFails)
{
    init();
    EXPECT_EQ(InitializeBTPenSupport(), KORVI_FAILED);
    EXPECT_NE(log().find("InitializelizeBluetooth: No supported Bluetooth device found"), std::string::npos);
    EXPECT_EQ(log().find("bluetooth stack"), std::string::npos);
    EXPECT_TRUE(bt::RegisteredServices().empty());
    EXPECT_EQ(bt::test::OpenSockets(), 0u);

    // An unlikely start value, to show that the failed call leaves the caller's variable alone.
    // The inquiry below behaves differently: it succeeds and writes a count of 0.
    int status = -7;
    EXPECT_EQ(GetPenBTStatus(&status), KORVI_FAILED);
    EXPECT_EQ(status, -7);
    int count = -1;
    EXPECT_EQ(PerformInquiry(1, &count), KORVI_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PairBTPen(kBtPen, L"1234"), KORVI_FAILED);
    EXPECT_EQ(RemovePair(kBtPen), KORVI_FAILED);
    EXPECT_EQ(DisconnectBTPen(), KORVI_OK);
    // Five calls were made since the failed set-up, but exactly four such lines are expected. A
    // change in what one of these functions logs will show here.
    EXPECT_EQ(countOf(log(), "Bluetooth not initialized"), 4);
    // Ending the support is accepted even though its set-up failed.
    EXPECT_EQ(UninitializeBTPenSupport(), KORVI_OK);
    EXPECT_NE(log().find("BT uninitialized"), std::string::npos);
}

TEST_F(BluetoothSupport, APenOnARadioLinksAndItsScanReachesTheHost)
{
    plugRadio();
    init();
    ASSERT_EQ(InitializeBTPenSupport(), KORVI_OK);
    EXPECT_EQ(InitializeBTPenSupport(), KORVI_OK) << "already initialised";
    EXPECT_NE(log().find("Using MICROSOFT bluetooth stack"), std::string::npos);

    auto pen = connect(kBtPen);
    ASSERT_TRUE(pen);
    // The greeting, then the start-up command of a link.
    EXPECT_EQ(pen->receive(2, 2s), (Bytes{korvi::kBtGreeting, 186}));
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 0") == 1; }));
    // The whole list is compared, so the order counts: the medium changes before the connection is
    // reported.
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"media 2", "connect 0"}));
    int status = -7;
    EXPECT_EQ(GetPenBTStatus(&status), KORVI_FAILED) << "no pen on USB: no status";
    EXPECT_EQ(status, -7);

    // Commands without a USB pen go over the link.
    EXPECT_EQ(SendFEDERequest(40), 1);
    EXPECT_EQ(pen->receive(1, 2s), (Bytes{40}));

    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb650, 3));
    // Cuts the recorded scan into its messages, each of which then travels in a packet of its own
    // with header and checksum.
    const auto messages = sim::SplitRecordedScan(scan.dat);
    ASSERT_TRUE(messages);
    for (const Bytes &m : *messages)
        ASSERT_TRUE(pen->send(MakeBtPacket(m)));
    ASSERT_TRUE(pumpUntil([] { return Host::imagesSeen == 1; }));
    // The same recording is now handed to the library directly, without the link. It gives a
    // second image to compare the linked one with, so the test needs no stored picture.
    ASSERT_EQ(SendDATBlock(scan.dat.data(), int(scan.dat.size())), 0);
    ASSERT_EQ(Host::imagesSeen, 2);
    {
        std::lock_guard l(Host::lock);
        EXPECT_EQ(Host::statuses, (std::vector<int>{0, 0}));
        EXPECT_TRUE(Host::images[0] == Host::images[1]) << "the linked scan differs from SendDATBlock's";
        // Two empty images would also be equal, so the size is checked as well.
        EXPECT_GT(Host::images[0].size(), 1000u);
    }
    // Still one after two images: the block handed in directly adds no recording of its own.
    EXPECT_EQ(Host::count("pendata"), 1u) << "a linked scan is recorded as well";

    pen->close();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 1") == 1; }));
    // The link's end switches the medium from 2 to 3.
    EXPECT_EQ(Host::seen("media"), (std::vector<std::string>{"media 2", "media 3"}));

    EXPECT_EQ(UninitializeBTPenSupport(), KORVI_OK);
    EXPECT_TRUE(bt::RegisteredServices().empty());
    EXPECT_FALSE(connect(kBtPen));
}

TEST_F(BluetoothSupport, WithAPenOnUsbTheStatusAndTheAcceptRuleFollowIt)
{
    plugRadio();
    const uint64_t usbPenAddress = 0x001122334455;
    plug({.bluetoothAddress = usbPenAddress, .pairedAddress = sim::BtRadioConfig{}.address});
    init();
    // The library has to learn the USB pen's address before the status and the accept rule can
    // follow it. The log prints the address without its leading zeros.
    ASSERT_TRUE(pumpUntil([&] { return log().find("Pens BT Addr: 1122334455") != std::string::npos; }));
    ASSERT_EQ(InitializeBTPenSupport(), KORVI_OK);
    int status = -1;
    ASSERT_EQ(GetPenBTStatus(&status), KORVI_OK);
    // The pen's paired address is the simulated radio's own, which gives 2; with another PC's
    // address it would be 3.
    EXPECT_EQ(status, 2) << "paired with this PC";

    // Another pen is refused and reported; the USB pen itself may link.
    auto other = connect(kBtPen);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->closedByPc(2s));
    // A refused pen reaches the host as connect value 2, while an accepted one is reported with 0.
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 2") == 1; }));
    auto own = connect(usbPenAddress);
    ASSERT_TRUE(own);
    // The change of medium is the sign to wait for here, because no connect callback comes for a
    // pen that is already attached by USB.
    ASSERT_TRUE(pumpUntil([] { return Host::count("media 2") == 1; }));
    EXPECT_EQ(Host::count("connect 0"), 0u) << "the pen is connected by USB already";
    ASSERT_EQ(GetPenBTStatus(&status), KORVI_OK);
    // The pen is still paired with this PC, but an existing link takes precedence over the 2 seen
    // before.
    EXPECT_EQ(status, 4) << "a link is up";
}

TEST_F(BluetoothSupport, TheOtherStackIsUsedWhenItsLibraryLoads)
{
    // Made available before Bluetooth support is set up, since that is when the stack is chosen.
    pal::test::ProvideLibrary(korvi::kOtherStackLibrary, true);
    auto &kit = sim::BtKit::instance();
    init();
    ASSERT_EQ(InitializeBTPenSupport(), KORVI_OK);
    EXPECT_NE(log().find("Using WIDCOMM bluetooth stack"), std::string::npos);
    ASSERT_TRUE(kit.connect(kBtPen));
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 0") == 1; }));
    // The payload holds two groups of four bytes, 80 and 1, which reach the host as "battery 80
    // true".
    kit.send(MakeBtPacket(message(sim::kMsgBattery, Bytes{80, 0, 0, 0, 1, 0, 0, 0})), 3);
    ASSERT_TRUE(pumpUntil([] { return Host::count("battery 80 true") == 1; }));
    // The other stack must send the same two bytes as a link over the radio does: the greeting,
    // then the start-up command.
    EXPECT_EQ(kit.written(), (Bytes{korvi::kBtGreeting, 186}));
    EXPECT_EQ(UninitializeBTPenSupport(), KORVI_OK);
    EXPECT_FALSE(kit.portOpen());

    // A stack that is not ready gives no device.
    kit.reset({.deviceReady = false});
    EXPECT_EQ(InitializeBTPenSupport(), KORVI_FAILED);
    EXPECT_NE(log().find("Using WIDCOMM bluetooth stack"), std::string::npos);
    EXPECT_NE(log().find("InitializelizeBluetooth: No supported Bluetooth device found"), std::string::npos);
}

TEST_F(BluetoothSupport, TheEndOfTheLibraryEndsTheLink)
{
    plugRadio();
    init();
    ASSERT_EQ(InitializeBTPenSupport(), KORVI_OK);
    auto pen = connect(kBtPen);
    ASSERT_TRUE(pen);
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 0") == 1; }));
    // Ends the library without UninitializeBTPenSupport() first, so the link, the service and the
    // sockets must go as part of the library's own end.
    uninit();
    EXPECT_TRUE(pen->closedByPc(2s));
    EXPECT_TRUE(bt::RegisteredServices().empty());
    EXPECT_EQ(bt::test::OpenSockets(), 0u);
}

// Carries the answer out of the callback, which is a plain function without captures. -1 means not
// called yet, so the answer itself must differ from -1 for the wait to end.
std::atomic<int> g_insideAnswer{-1};

TEST_F(BluetoothSupport, APenCallbackCannotEndTheLink)
{
    plugRadio();
    init();
    ASSERT_EQ(InitializeBTPenSupport(), KORVI_OK);
    // Set again here, so that a repeated run in the same process does not see the last run's
    // answer.
    g_insideAnswer = -1;
    // The call comes from inside the connect callback, that is, while the library is still busy
    // reporting the link it would have to take down. It must return with a failure and not wait
    // for itself.
    ASSERT_EQ(SetPenConnectCallbackFunc([](int) { g_insideAnswer = UninitializeBTPenSupport(); }), KORVI_OK);
    auto pen = connect(kBtPen);
    ASSERT_TRUE(pen);
    ASSERT_TRUE(pumpUntil([] { return g_insideAnswer != -1; }));
    EXPECT_EQ(g_insideAnswer, KORVI_FAILED);
    EXPECT_NE(log().find("UninitializeBTPenSupport refused: called from a pen callback"), std::string::npos);
    EXPECT_EQ(pen->receive(1, 1s), (Bytes{korvi::kBtGreeting}));
}

} // namespace
