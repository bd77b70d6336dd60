// USB device access against the simulated pen and boot loader.
#include "device/usbaccess.h"

#include "pal/error.h"
#include "sim/bootloader.h"
#include "sim/penmessages.h"
#include "sim/usbpen.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace korvi;
using pal::Millis;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
namespace sim = pal::sim;

namespace {

// The bus is one object for the whole process, so whatever a test plugs in would still be there
// for the next one unless it is taken off again.
class Usb : public ::testing::Test {
protected:
    // Runs also after a failed ASSERT, so the tests need no cleanup of their own. Unplugging comes
    // first because it ends the reads still pending on a device.
    void TearDown() override
    {
        bus.unplugAll();
        bus.waitIdle();
    }
    // The returned pointer is the object the bus holds, so a test can inject failures and look at
    // what reached the pen while the code under test uses a handle.
    std::shared_ptr<sim::UsbPen> plugPen(sim::UsbPenConfig config = {})
    {
        auto pen = sim::UsbPen::create(std::move(config));
        bus.plug(pen);
        return pen;
    }
    pal::DeviceBus &bus = pal::DeviceBus::instance();
};

} // namespace

TEST_F(Usb, TheInterfaceClassesAreThoseOfTheDrivers)
{
    EXPECT_EQ(kPenInterfaceClass.toString(true), "{A165BADF-6E6A-4126-85C1-BFBE09014345}");
    EXPECT_EQ(kBootLoaderInterfaceClass.toString(true), "{0B249BC6-BBAC-4B24-AB6C-EB4033E18B37}");
    EXPECT_EQ(kPenInterfaceClass, sim::kPenInterfaceClass);
    EXPECT_EQ(kBootLoaderInterfaceClass, sim::kBootLoaderInterfaceClass);
    // The arrays are compared pairwise, so both must name the same requests in the same order.
    // std::equal gets no end for the second array and reads as many entries as the first has: a
    // code added to host needs its partner in device.
    const uint32_t host[] = {IOCTL_PEN_GET_SERIAL,        IOCTL_PEN_GET_DESCRIPTOR,  IOCTL_PEN_SEND_COMMAND,
                             IOCTL_PEN_READ_MESSAGE,      IOCTL_BOOT_GET_DESCRIPTOR, IOCTL_BOOT_GET_CONFIGURATION,
                             IOCTL_BOOT_CONTROL_TRANSFER, IOCTL_BOOT_BULK_RESET,     IOCTL_BOOT_REQUEST_9C};
    const uint32_t device[] = {sim::kPenReadSerial,       sim::kPenReadDescriptor,  sim::kPenCommand,
                               sim::kPenReadMessage,      sim::kBootReadDescriptor, sim::kBootReadConfiguration,
                               sim::kBootControlTransfer, sim::kBootBulkReset,      sim::kBootPrepare};
    EXPECT_TRUE(std::equal(std::begin(host), std::end(host), std::begin(device)));
}

TEST_F(Usb, CountAndOpenInterfacesOfAClass)
{
    EXPECT_EQ(CountDeviceInterfaces(kPenInterfaceClass), 0);
    auto first = plugPen();
    // The different product ID lets the descriptor read below tell which pen was opened; index 1
    // is the one plugged in second.
    auto second = plugPen({.productId = 0x0201});
    EXPECT_EQ(CountDeviceInterfaces(kPenInterfaceClass), 2);

    CaptureStdout();
    DeviceHandle h = OpenDeviceInterface(kPenInterfaceClass, 1);
    EXPECT_EQ(GetCapturedStdout(), "Symbolic link is " + second->interfacePath() + "\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(LastOpenedInterfacePath(), second->interfacePath());
    uint8_t d[18];
    ASSERT_EQ(ReadDeviceDescriptor(h, d), 0);
    EXPECT_EQ(sim::ReadU16(d, 10), 0x0201);

    CaptureStdout();
    EXPECT_FALSE(OpenDeviceInterface(kPenInterfaceClass, 2));
    EXPECT_EQ(GetCapturedStdout(), "No SP_INTERFACE_DEVICE_DATA available for this GUID instance\n");

    // Two failures are armed because the count and the open each use one up, hence the message
    // twice. A count that cannot enumerate gives 0, the same value as with no pen present.
    bus.failDeviceSets(2);
    CaptureStdout();
    EXPECT_EQ(CountDeviceInterfaces(kPenInterfaceClass), 0);
    EXPECT_FALSE(OpenDeviceInterface(kPenInterfaceClass, 0));
    EXPECT_EQ(GetCapturedStdout(), "No HDEVINFO available for this GUID\nNo HDEVINFO available for this GUID\n");

    bus.failInterfaceDetails(1);
    CaptureStdout();
    EXPECT_FALSE(OpenDeviceInterface(kPenInterfaceClass, 0));
    EXPECT_EQ(GetCapturedStdout(), "") << "an unreadable detail ends the open silently";

    // Closing also forgets the last path. Closing the same handle a second time is reported as a
    // failure, unlike closing a null one.
    EXPECT_TRUE(CloseDeviceHandle(h));
    EXPECT_EQ(LastOpenedInterfacePath(), "");
    EXPECT_TRUE(CloseDeviceHandle({})) << "a null handle counts as closed";
    EXPECT_FALSE(CloseDeviceHandle(h));
}

TEST_F(Usb, AFailedOpenStillBecomesTheLastPath)
{
    auto pen = plugPen();
    // Holding the pen without sharing lets the enumeration succeed and makes just the open itself
    // fail, after the path is known.
    auto blocker = pal::CreateFile(pen->interfacePath(), pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    ASSERT_TRUE(blocker);
    CaptureStdout();
    EXPECT_FALSE(OpenDeviceInterface(kPenInterfaceClass, 0));
    GetCapturedStdout();
    EXPECT_EQ(pal::GetLastError(), pal::kErrorSharingViolation);
    EXPECT_EQ(LastOpenedInterfacePath(), pen->interfacePath());
}

TEST_F(Usb, TheSerialNumberCountsOnlyWithExactlyFiveBytes)
{
    struct Case {
        std::vector<uint8_t> serial;
        bool ok;
    };
    const Case cases[] = {{{1, 2, 0x0a, 0x0b, 0xff}, true}, {{1, 2, 3, 4, 5, 6}, false}, {{1, 2, 3, 4}, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial.size());
        bus.unplugAll();
        plugPen({.serial = c.serial});
        CaptureStdout();
        DeviceHandle h = OpenDeviceInterface(kPenInterfaceClass, 0);
        GetCapturedStdout();
        // One byte more than a valid serial number has, so that a pen delivering six shows a count
        // of 6. The count is filled in also when the result is a failure.
        uint8_t buffer[6] = {};
        int count = -1;
        const int result = ReadSerialNumber(h, buffer, 6, &count);
        EXPECT_EQ(count, int(c.serial.size()));
        if (c.ok) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), c.serial);
        } else {
            EXPECT_NE(result, 0) << "a wrong count is a failure, so that the caller retries";
        }
    }
    auto pen = bus.devices().front();
    // The pen of the last round is still plugged in. When the request itself fails, its error code
    // comes back unchanged as the result.
    std::static_pointer_cast<sim::UsbPen>(pen)->failRequests(IOCTL_PEN_GET_SERIAL, 1, pal::kErrorGenFailure);
    CaptureStdout();
    DeviceHandle h = OpenDeviceInterface(kPenInterfaceClass, 0);
    GetCapturedStdout();
    uint8_t buffer[6];
    int count = 0;
    EXPECT_EQ(ReadSerialNumber(h, buffer, 6, &count), int(pal::kErrorGenFailure));
}

TEST_F(Usb, CommandsAndReadsGoThroughThePensDriver)
{
    auto pen = plugPen();
    // The two calls answer a null handle differently: a command gives kErrorNoDeviceHandle, a
    // read, at the end of this test, kErrorInvalidHandle.
    EXPECT_EQ(SendPenCommandByte({}, 186), int(pal::kErrorNoDeviceHandle));
    CaptureStdout();
    DeviceHandle h = OpenDeviceInterface(kPenInterfaceClass, 0);
    GetCapturedStdout();
    EXPECT_EQ(SendPenCommandByte(h, 8), 0);
    EXPECT_EQ(SendPenCommandByte(h, 186), 0);
    EXPECT_EQ(pen->commandBytes(), (std::vector<uint8_t>{8, 186}));
    pen->failRequests(IOCTL_PEN_SEND_COMMAND, 1, pal::kErrorGenFailure);
    EXPECT_EQ(SendPenCommandByte(h, 35), int(pal::kErrorGenFailure));

    pen->press(sim::UsbPen::Button::Scan);
    uint8_t buffer[MAX_USB_MSG_LEN];
    int count = 0;
    ASSERT_EQ(ReadPenMessage(h, buffer, MAX_USB_MSG_LEN, &count), 0);
    // The message id takes bytes 4 and 5, which leaves one byte after it in a message of seven.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(sim::ReadU16(buffer, 4), sim::kMsgButton);

    pen->failReads(1, pal::kErrorGenFailure);
    EXPECT_EQ(ReadPenMessage(h, buffer, MAX_USB_MSG_LEN, &count), int(pal::kErrorGenFailure));
    EXPECT_EQ(ReadPenMessage({}, buffer, MAX_USB_MSG_LEN, &count), int(pal::kErrorInvalidHandle))
        << "a request on a missing handle";
}

// Covers both ways of ending a read that has no message to return. The error code tells the
// receiving thread whether its handle was closed or the pen went away.
TEST_F(Usb, ABlockedReadEndsWith995OnCloseAnd1167OnUnplug)
{
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplug" : "close");
        auto pen = plugPen();
        CaptureStdout();
        DeviceHandle h = OpenDeviceInterface(kPenInterfaceClass, 0);
        GetCapturedStdout();
        // Written by the receiver thread and read here after the join, which is what orders the
        // two accesses.
        int result = -1;
        pal::Thread receiver;
        receiver.start([&, h](const pal::StopToken &) {
            uint8_t buffer[MAX_USB_MSG_LEN];
            int count = 0;
            result = ReadPenMessage(h, buffer, MAX_USB_MSG_LEN, &count);
        });
        // The read must be waiting in the pen before the close or unplug. Otherwise the thread
        // could start it afterwards and get the error of a dead handle instead of that of an
        // interrupted read.
        while (pen->pendingReads() == 0)
            pal::Sleep(Millis(1));
        // A command goes through while the read waits.
        EXPECT_EQ(SendPenCommandByte(h, 186), 0);
        if (unplug)
            bus.unplug(pen);
        else
            EXPECT_TRUE(CloseDeviceHandle(h));
        ASSERT_TRUE(receiver.join(Millis(3000)));
        EXPECT_EQ(result, int(unplug ? pal::kErrorDeviceNotConnected : pal::kErrorOperationAborted));
        // After the close round the pen is still on the bus and would take index 0 in the next
        // round.
        bus.unplugAll();
    }
}

TEST_F(Usb, EnumerationListsPathsAndAnUnreadableDetailEmptiesTheList)
{
    auto a = plugPen();
    auto b = plugPen();
    std::vector<std::string> paths{"stale"};
    EXPECT_EQ(EnumerateDeviceInterfaces(kPenInterfaceClass, paths), 0);
    EXPECT_EQ(paths, (std::vector<std::string>{a->interfacePath(), b->interfacePath()}));
    // Two pens are present and one detail fails: the caller gets the error and an empty list, not
    // a partial one.
    bus.failInterfaceDetails(1, pal::kErrorInsufficientBuffer);
    EXPECT_EQ(EnumerateDeviceInterfaces(kPenInterfaceClass, paths), int(pal::kErrorInsufficientBuffer));
    EXPECT_TRUE(paths.empty());
    // A class without devices is no error, so an empty list alone does not mean failure.
    EXPECT_EQ(EnumerateDeviceInterfaces(kBootLoaderInterfaceClass, paths), 0);
    EXPECT_TRUE(paths.empty());
}

namespace {

// Puts one boot loader on the bus before each test; the inherited TearDown takes it off again.
class Boot : public Usb {
protected:
    void SetUp() override
    {
        boot = sim::BootLoader::create({.transferSize = 1024, .packetSize = 64, .endpoint = 0x02});
        bus.plug(boot);
    }
    std::shared_ptr<sim::BootLoader> boot;
};

} // namespace

// The pipe opens under its own path although device already holds the boot loader unshared, while
// a second open of the plain path is refused. Closing device frees the plain path, even with the
// pipe still open.
TEST_F(Boot, OpenWithAPipeNameAppendsIt)
{
    CPlugAndPlayDevice device, pipe;
    ASSERT_TRUE(device.OpenFirst(kBootLoaderInterfaceClass));
    EXPECT_EQ(device.DevicePath(), boot->interfacePath());
    ASSERT_TRUE(pipe.Open(boot->interfacePath(), "OUT2"));
    EXPECT_EQ(pipe.DevicePath(), boot->interfacePath() + "\\OUT2");

    CPlugAndPlayDevice second;
    EXPECT_FALSE(second.Open(boot->interfacePath(), "")) << "the device is opened unshared";
    EXPECT_EQ(pal::GetLastError(), pal::kErrorSharingViolation);
    device.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(second.Open(boot->interfacePath(), ""));
}

// Goes through three causes in turn: nothing plugged in, a boot loader held by another object, and
// a failing enumeration. The last two write the error's text to stderr.
TEST_F(Boot, OpenFirstReportsWhatWentWrong)
{
    bus.unplugAll();
    CPlugAndPlayDevice device;
    EXPECT_FALSE(device.OpenFirst(kBootLoaderInterfaceClass)) << "no boot loader";

    auto present = sim::BootLoader::create();
    bus.plug(present);
    CPlugAndPlayDevice holder;
    ASSERT_TRUE(holder.OpenFirst(kBootLoaderInterfaceClass));
    CaptureStdout();
    CaptureStderr();
    EXPECT_FALSE(device.OpenFirst(kBootLoaderInterfaceClass));
    EXPECT_EQ(GetCapturedStdout(), "open ep2 out\n");
    EXPECT_EQ(GetCapturedStderr(), pal::ErrorText(pal::kErrorSharingViolation) + "\n");

    bus.failDeviceSets(1, pal::kErrorInvalidData);
    CaptureStderr();
    EXPECT_FALSE(device.OpenFirst(kBootLoaderInterfaceClass));
    EXPECT_EQ(GetCapturedStderr(), pal::ErrorText(pal::kErrorInvalidData) + "\n");
}

// Sends each request once, then checks the raw bytes that arrived. The indexes into requests
// follow the order of the calls: 0 descriptor, 1 configuration, 2 request 9C, 3 bulk reset, 4 and
// 5 the control transfers. A call inserted between them shifts the indexes; the total of six also
// shows that opening sends no request.
TEST_F(Boot, DescriptorConfigurationAndClassRequests)
{
    CPlugAndPlayDevice device;
    ASSERT_TRUE(device.OpenFirst(kBootLoaderInterfaceClass));
    uint8_t d[64];
    int count = 0;
    ASSERT_TRUE(device.GetDeviceDescriptor(d, sizeof d, &count));
    EXPECT_EQ(count, 18);
    EXPECT_EQ(sim::ReadU16(d, 8), 0x0A93);
    EXPECT_EQ(sim::ReadU16(d, 10), 0x0104);

    uint8_t config[1024];
    ASSERT_TRUE(device.GetConfiguration(config, sizeof config, &count));
    EXPECT_EQ(std::vector<uint8_t>(config, config + count), boot->configuration());

    EXPECT_TRUE(device.SendRequest9C());
    EXPECT_TRUE(device.BulkReset(0x02));
    uint8_t progress[4];
    // The top bit of the request type gives the direction: 0xA1 reads from the device, 0x21 below
    // writes to it.
    ASSERT_TRUE(device.ControlIn(0xA1, 7, 0, 0, progress, 4, &count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(sim::ReadU32(progress, 0), 0u);
    EXPECT_TRUE(device.ControlOut(0x21, 8, 0, 0, nullptr, 0));

    const auto requests = boot->requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2].code, IOCTL_BOOT_REQUEST_9C);
    EXPECT_EQ(requests[2].input, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(requests[3].code, IOCTL_BOOT_BULK_RESET);
    EXPECT_EQ(requests[3].input, (std::vector<uint8_t>{0x02}));
    // After type and request come value, index and length as 16-bit numbers, low byte first, so
    // the length 4 is sent as 4, 0.
    EXPECT_EQ(requests[4].input, (std::vector<uint8_t>{0xA1, 7, 0, 0, 0, 0, 4, 0})) << "the setup packet";
    EXPECT_EQ(requests[5].input, (std::vector<uint8_t>{0x21, 8, 0, 0, 0, 0, 0, 0}));
}

// Each failure is armed for one request and so does not reach the next call. A failed
// configuration read also names itself on stdout.
TEST_F(Boot, FailedRequestsWriteTheirTexts)
{
    CPlugAndPlayDevice device;
    ASSERT_TRUE(device.OpenFirst(kBootLoaderInterfaceClass));
    boot->failRequests(IOCTL_BOOT_GET_CONFIGURATION, 1, pal::kErrorGenFailure);
    uint8_t config[1024];
    int count = 0;
    CaptureStdout();
    CaptureStderr();
    EXPECT_FALSE(device.GetConfiguration(config, sizeof config, &count));
    EXPECT_EQ(GetCapturedStdout(), "ERROR: get_configuration\n");
    EXPECT_EQ(GetCapturedStderr(), pal::ErrorText(pal::kErrorGenFailure) + "\n");

    boot->failRequests(IOCTL_BOOT_REQUEST_9C, 1, pal::kErrorGenFailure);
    CaptureStderr();
    EXPECT_FALSE(device.SendRequest9C());
    EXPECT_EQ(GetCapturedStderr(), pal::ErrorText(pal::kErrorGenFailure) + "\n");

    CPlugAndPlayDevice closed;
    CaptureStderr();
    EXPECT_FALSE(closed.BulkReset(2)) << "a request on a missing handle";
    EXPECT_EQ(GetCapturedStderr(), pal::ErrorText(pal::kErrorInvalidHandle) + "\n");
}

TEST_F(Boot, WritesGoThroughThePipeIncludingZeroLengthTransfers)
{
    CPlugAndPlayDevice pipe;
    ASSERT_TRUE(pipe.Open(boot->interfacePath(), "OUT2"));
    const std::vector<uint8_t> chunk(1024, 0xA5);
    int written = -1;
    ASSERT_TRUE(pipe.Write(chunk.data(), 1024, &written));
    EXPECT_EQ(written, 1024);
    ASSERT_TRUE(pipe.Write(chunk.data(), 128, &written));
    // In USB a zero-length transfer can mark the end of data that fills its last packet, as 128
    // bytes do with packets of 64. It must therefore reach the device as a transfer of its own,
    // even with a null pointer.
    ASSERT_TRUE(pipe.Write(nullptr, 0, &written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(boot->transferSizes(), (std::vector<size_t>{1024, 128, 0}));

    // A short write still returns true, so a caller has to compare written with the length it
    // asked for, here 100 with 128.
    boot->limitWrites(100);
    ASSERT_TRUE(pipe.Write(chunk.data(), 128, &written));
    EXPECT_EQ(written, 100) << "a short write is reported as such";
}

TEST_F(Boot, AStalledWriteFailsWithError30AfterItsTimeout)
{
    CPlugAndPlayDevice pipe;
    ASSERT_TRUE(pipe.Open(boot->interfacePath(), "OUT2"));
    boot->stallWrites(true);
    const uint8_t data[64] = {};
    int written = -1;
    const auto start = std::chrono::steady_clock::now();
    // Without a fourth argument the default timeout applies. The lower bound shows that the write
    // really waited; the upper one leaves room for a loaded machine.
    EXPECT_FALSE(pipe.Write(data, 64, &written));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(pal::GetLastError(), pal::kErrorReadFault);
    EXPECT_EQ(written, 0);
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);

    EXPECT_FALSE(pipe.Write(data, 64, &written, 20));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorReadFault);
    boot->stallWrites(false);
    EXPECT_TRUE(pipe.Write(data, 64, &written)) << "the cancelled writes left the pipe usable";
    // The two stalled writes left no transfer behind; just the last one arrived.
    EXPECT_EQ(boot->transferSizes(), (std::vector<size_t>{64}));
}
