// The simulated pen as its driver's requests see it.
#include "pal/devices.h"
#include "pal/error.h"
#include "sim/penmessages.h"
#include "sim/usbpen.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using pal::Millis;
using pal::sim::UsbPen;
namespace sim = pal::sim;

namespace {

// Steers a simulated pen from one side and watches it from the other: tests queue messages, button
// presses, recordings and faults on the pen object, then see the outcome through device requests
// on an open handle. The fixture keeps both ends, and its helpers fetch one message or send one
// command byte per call. Two free functions build the frames and scans that are sent or played. A
// test that needs other settings plugs in its own pen first, which replaces pen and handle
// together. The last test checks message lengths without a device.
class Pen : public ::testing::Test {
protected:
    void SetUp() override { plug({}); }
    // The bus is one object for the whole process, so a pen left on it would still be there for
    // the next test.
    void TearDown() override
    {
        pal::DeviceBus::instance().unplugAll();
        pal::DeviceBus::instance().waitIdle();
    }
    // Call this before queueing anything: the new pen has its own messages and command log. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void plug(sim::UsbPenConfig config)
    {
        // Null on the first call, from SetUp, when there is nothing to unplug yet.
        if (pen)
            pal::DeviceBus::instance().unplug(pen);
        pen = UsbPen::create(std::move(config));
        pal::DeviceBus::instance().plug(pen);
        handle = pal::CreateFile(pen->interfacePath(), pal::kAccessRead | pal::kAccessWrite,
                                 pal::kShareRead | pal::kShareWrite);
        ASSERT_TRUE(handle);
    }
    // One read; the message, or nullopt with error set.
    std::optional<std::vector<uint8_t>> read(uint32_t *error = nullptr, uint32_t size = 1060)
    {
        std::vector<uint8_t> buffer(size);
        uint32_t bytes = 0;
        const bool ok =
            pal::DeviceIoControl(handle, sim::kPenReadMessage, nullptr, 0, buffer.data(), size, &bytes, nullptr);
        // Taken straight after the request, before another call can change it. It is stored on
        // success too, so it means something only when the result is nullopt.
        if (error)
            *error = pal::GetLastError();
        if (!ok)
            return std::nullopt;
        // Cut to the bytes the request reported, so the size of the result is the length of the
        // message.
        buffer.resize(bytes);
        return buffer;
    }
    // Gives 0 for success and the error code otherwise, so one comparison checks both. The
    // parameter is a local copy, whose address serves as the one-byte input buffer.
    uint32_t command(uint8_t byte)
    {
        uint32_t bytes = 0;
        return pal::DeviceIoControl(handle, sim::kPenCommand, &byte, 1, nullptr, 0, &bytes, nullptr)
                   ? 0
                   : pal::GetLastError();
    }
    std::shared_ptr<UsbPen> pen;
    pal::DeviceHandle handle;
};

// The body is 16 bytes (a 4-byte timestamp, 4 fixed bytes, four 16-bit fields) plus the runs, and
// the header adds 6. So runBytes 1038 gives 1060 bytes, and 40 gives 62.
std::vector<uint8_t> frame(uint32_t timestamp, size_t runBytes)
{
    std::vector<uint8_t> body;
    sim::AppendU32(body, timestamp);
    body.insert(body.end(), {1, 2, 3, 4});
    sim::AppendU16(body, 16);
    sim::AppendU16(body, 96);
    sim::AppendU16(body, 0);
    // The count is stored in 16 bits, so it matches the runs only for runBytes up to 65535.
    sim::AppendU16(body, uint16_t(runBytes));
    body.insert(body.end(), runBytes, 0x11);
    return sim::MakePenMessage(sim::kMsgFrame, body, 0x0261);
}

// Start, one frame per stamp in the given order, stop: n stamps make n + 2 messages.
std::vector<uint8_t> scan(std::initializer_list<uint32_t> stamps, size_t runBytes = 40)
{
    std::vector<uint8_t> block = sim::MakePenMessage(sim::kMsgScanStart, {}, 0x0261);
    for (uint32_t t : stamps) {
        auto f = frame(t, runBytes);
        block.insert(block.end(), f.begin(), f.end());
    }
    auto stop = sim::MakePenMessage(sim::kMsgScanStop, {}, 0x0261);
    block.insert(block.end(), stop.begin(), stop.end());
    return block;
}

} // namespace

TEST_F(Pen, AnswersWithItsIdentity)
{
    plug({.productId = 0x0201, .bcdDevice = 0x0300, .serial = {1, 2, 0x0a, 0x0b, 0xff}});
    uint8_t d[18];
    uint32_t bytes = 0;
    ASSERT_TRUE(pal::DeviceIoControl(handle, sim::kPenReadDescriptor, nullptr, 0, d, 18, &bytes, nullptr));
    EXPECT_EQ(bytes, 18u);
    // Offsets 8, 10 and 12 are the vendor, product and release fields of a standard USB device
    // descriptor, low byte first.
    EXPECT_EQ(sim::ReadU16(d, 8), 0x0A93);
    EXPECT_EQ(sim::ReadU16(d, 10), 0x0201);
    EXPECT_EQ(sim::ReadU16(d, 12), 0x0300);
    // One byte larger than the serial, so the comparison below also proves that the reported count
    // is 5 and not the buffer size.
    uint8_t serial[6];
    ASSERT_TRUE(pal::DeviceIoControl(handle, sim::kPenReadSerial, nullptr, 0, serial, 6, &bytes, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(serial, serial + bytes), (std::vector<uint8_t>{1, 2, 0x0a, 0x0b, 0xff}));
    EXPECT_NE(pen->interfacePath().find("vid_0a93&pid_0201"), std::string::npos);
}

TEST_F(Pen, OneMessagePerReadNeverMergedAndNoneLongerThan1060)
{
    // Both refusals must leave nothing queued: the first read below gets the 1060-byte frame, and
    // the delivered count ends at 4.
    EXPECT_FALSE(pen->send(std::vector<uint8_t>(1061, 0)));
    EXPECT_FALSE(pen->send({}));
    ASSERT_TRUE(pen->send(frame(1000, 1038))); // 1060 bytes
    pen->press(UsbPen::Button::Scan);
    pen->debugText("hello");
    pen->timeTrace(std::vector<uint32_t>{0x12345678, 0x3F000010});
    auto m = read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 1060u);
    m = read();
    ASSERT_TRUE(m);
    // The 6-byte header holds 0x0261 at offset 2 and the message id at offset 4, both low byte
    // first; the button flags follow as byte 6.
    EXPECT_EQ(*m, (std::vector<uint8_t>{0x03, 0x01, 0x61, 0x02, 0x00, 0x30, 0x01}));
    m = read();
    ASSERT_TRUE(m);
    EXPECT_EQ(sim::PenMessageLength(*m), m->size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m->data()) + 6), "hello");
    m = read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 18u);
    EXPECT_EQ(sim::ReadU32(*m, 10), 0x12345678u);
    EXPECT_EQ(pen->delivered(), 4u);
}

TEST_F(Pen, ButtonsKeepTheirFlagBits)
{
    pen->press(UsbPen::Button::Scan);
    pen->press(UsbPen::Button::Function);
    pen->release(UsbPen::Button::Scan);
    pen->release(UsbPen::Button::Function);
    std::vector<uint8_t> flags;
    for (int i = 0; i < 4; ++i)
        flags.push_back((*read())[6]);
    // Scan is bit 0 and Function bit 1, and each message carries the state of both: 1, then 1 + 2
    // = 3, then 2 once Scan is released, then 0.
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 3, 2, 0}));
    pen->battery(77, 5);
    auto b = *read();
    EXPECT_EQ(sim::ReadU32(b, 6), 77u);
    EXPECT_EQ(sim::ReadU32(b, 10), 5u);
}

TEST_F(Pen, LogsCommandsWithTheirTimesAndAnswersTheInformationRequest)
{
    plug({.bluetoothAddress = 0x0A0B0C0D0E0F, .pairedAddress = 0x010203040506});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(command(8), 0u);
    pal::Sleep(Millis(20));
    EXPECT_EQ(command(35), 0u);
    EXPECT_EQ(command(186), 0u);
    const auto cmds = pen->commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(pen->commandBytes(), (std::vector<uint8_t>{8, 35, 186}));
    EXPECT_GE(cmds[0].at, before);
    EXPECT_GE(cmds[1].at - cmds[0].at, 20ms);

    auto info = read();
    ASSERT_TRUE(info);
    ASSERT_EQ(info->size(), 24u);
    EXPECT_EQ(sim::ReadU16(*info, 4), sim::kMsgBtInfo);
    uint64_t own = 0, paired = 0;
    // The addresses lie low byte first at offsets 12 and 18, so the loop starts at the highest
    // byte and shifts each lower one in.
    for (int i = 5; i >= 0; --i) {
        own = own << 8 | (*info)[12 + i];
        paired = paired << 8 | (*info)[18 + i];
    }
    EXPECT_EQ(own, 0x0A0B0C0D0E0Fu);
    EXPECT_EQ(paired, 0x010203040506u);
}

TEST_F(Pen, FaultKnobsFailTheNextRequests)
{
    pen->failReads(1);
    pen->press(UsbPen::Button::Scan);
    uint32_t error = 0;
    EXPECT_FALSE(read(&error));
    EXPECT_EQ(error, pal::kErrorGenFailure);
    EXPECT_TRUE(read()) << "the message waited for the next read";

    pen->failRequests(sim::kPenCommand, 2, pal::kErrorGenFailure);
    EXPECT_EQ(command(39), pal::kErrorGenFailure);
    EXPECT_EQ(command(40), pal::kErrorGenFailure);
    EXPECT_EQ(command(40), 0u);
    EXPECT_EQ(pen->commandBytes(), (std::vector<uint8_t>{39, 40, 40})) << "failed commands are logged too";

    pen->failRequests(sim::kPenReadSerial, 3, pal::kErrorGenFailure);
    uint8_t serial[6];
    uint32_t bytes = 0;
    int failures = 0;
    // Ends at the first request that succeeds, so the count is the number of failures that were
    // armed.
    while (!pal::DeviceIoControl(handle, sim::kPenReadSerial, nullptr, 0, serial, 6, &bytes, nullptr))
        ++failures;
    EXPECT_EQ(failures, 3);

    // A short message is sent as it is.
    ASSERT_TRUE(pen->send({0x03, 0x01, 0x61}));
    EXPECT_EQ(read()->size(), 3u);
}

TEST_F(Pen, PlaysARecordedScanAsFastAsTheReadsTakeIt)
{
    const auto block = scan({1000, 13048, 25096});
    ASSERT_TRUE(pen->play(block, UsbPen::Pace::Fast));
    std::vector<uint16_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(sim::ReadU16(*read(), 4));
    // The frames are stamped 12048 apart, but this pace does not wait for them; only the order
    // counts.
    EXPECT_EQ(ids, (std::vector<uint16_t>{sim::kMsgScanStart, sim::kMsgFrame, sim::kMsgFrame, sim::kMsgFrame,
                                          sim::kMsgScanStop}));
    EXPECT_TRUE(pen->waitDelivered(Millis(0)));
}

TEST_F(Pen, PlaysARecordedScanPacedByItsFrameTimestamps)
{
    const auto block = scan({1000, 41000, 81000}); // frames 40 ms apart
    std::vector<std::chrono::steady_clock::time_point> at;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pen->play(block, UsbPen::Pace::Recorded));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(read());
        at.push_back(std::chrono::steady_clock::now());
    }
    // The stamps are in microseconds: 41000 - 1000 is 40 ms. Index 0 is the scan start and index 1
    // the first frame, so index 2 is the second frame. Only lower limits are checked, so a slow
    // machine cannot fail the test.
    EXPECT_GE(at[2] - start, 40ms);
    EXPECT_GE(at[3] - start, 80ms) << "the third frame comes 80 ms after the first";
    EXPECT_TRUE(pen->waitDelivered(Millis(1000)));
}

TEST_F(Pen, SteppedPlaybackReleasesMessagesOnlyWhenTheTestSaysSo)
{
    ASSERT_TRUE(pen->play(scan({1000, 2000}), UsbPen::Pace::Stepped));
    // Start, two frames and stop, all still held back.
    EXPECT_EQ(pen->held(), 4u);
    pal::Event event(pal::Event::Mode::ManualReset);
    pal::Overlapped overlapped(&event);
    uint8_t buffer[1060];
    uint32_t bytes = 0;
    // False here means that the read is pending. The buffer, event and overlapped structure must
    // live until it completes, which the step below brings about.
    EXPECT_FALSE(pal::DeviceIoControl(handle, sim::kPenReadMessage, nullptr, 0, buffer, 1060, &bytes, &overlapped));
    EXPECT_FALSE(event.wait(Millis(30)));
    EXPECT_EQ(pen->step(1), 1u);
    ASSERT_TRUE(event.wait(Millis(1000)));
    ASSERT_TRUE(pal::GetOverlappedResult(handle, overlapped, &bytes, false));
    EXPECT_EQ(sim::ReadU16(buffer, 4), sim::kMsgScanStart);
    // Asking for more than is held releases what is left and returns that number.
    EXPECT_EQ(pen->step(10), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(read());
    EXPECT_TRUE(pen->waitDelivered(Millis(0)));
}

TEST_F(Pen, RefusesRecordingsThatAPenCannotSend)
{
    auto tooLong = scan({1000}, 1039); // a 1061-byte frame
    EXPECT_FALSE(pen->play(tooLong, UsbPen::Pace::Fast));
    auto truncated = scan({1000, 2000});
    // Removes the 6-byte stop message and the last 4 bytes of the second frame, so the recording
    // ends inside a message.
    truncated.resize(truncated.size() - 10);
    EXPECT_FALSE(pen->play(truncated, UsbPen::Pace::Fast));
    EXPECT_EQ(pen->held(), 0u);
    EXPECT_TRUE(pen->waitDelivered(Millis(0))) << "nothing was queued";
}

TEST(PenMessages, LengthsFollowTheIdAndTheMessagesOwnFields)
{
    const std::vector<uint8_t> ab{0x03, 0x01, 0x61, 0x02, 0x00, 0x00, 'a', 'b', 0, 4, 1, 2, 3, 4, 0xEE};
    // The text ends with the zero at offset 8, the 4 at offset 9 announces four bytes, and 10 + 4
    // = 14. The trailing 0xEE belongs to no message and is not counted.
    EXPECT_EQ(sim::PenMessageLength(ab), 14u);
    std::vector<uint8_t> array{0x03, 0x01, 0x61, 0x02, 0x00, 0x00, 'x', 0, 18, 9, 3, 0, 0, 0, 0, 0};
    // The count 3 stands at offset 10 and the elements are measured from that same byte: 10 + 3 *
    // 2 = 16.
    EXPECT_EQ(sim::PenMessageLength(array), 16u) << "count at the byte after the step, 3 two-byte elements from it";
    EXPECT_EQ(sim::PenMessageLength(sim::MakePenMessage(sim::kMsgCoord, std::vector<uint8_t>(24), 1)), 30u);
    // One byte short of the 24 this id needs. Length 0 stands for an incomplete message, and below
    // also for an unknown id and for less than a header.
    EXPECT_EQ(sim::PenMessageLength(sim::MakePenMessage(sim::kMsgCoord, std::vector<uint8_t>(23), 1)), 0u);
    EXPECT_EQ(sim::PenMessageLength(sim::MakePenMessage(0x5000, std::vector<uint8_t>(10), 1)), 0u);
    EXPECT_EQ(sim::PenMessageLength(std::vector<uint8_t>{1, 2, 3}), 0u);
}
