// The recorded scans of both pen styles, read back with the tests' own reader:
// message structure, stream head and tail, timestamps, frames bit for bit.
#include "penstream.h"
#include "scans.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using pensim::Fate;
using pensim::Style;

namespace {

// Simulates scans, splits their bytes with penstream::walk and compares the messages with the
// truth that the simulator recorded beside them. The truth gives each message's offset and each
// frame's fate, so the two lists can be matched without trusting either one alone. The helpers
// check the message list first and then the decoded pixels; the parameterised tests add what is
// particular to the camera and the USB styles. Further tests force special cases: lost frames,
// oversize frames, cut runs and rows that are not coded.
const std::vector<uint8_t> kCameraHead = {0x03, 0x01, 0x61, 0x02, 0x00, 0x30, 0x01, 0x03, 0x01, 0x61,
                                          0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x06, 0x20};
// Three messages in 19 bytes: a frame gap (6), the button's release (7) and the scan stop (6).
// Each begins with protocol, pen and id as little-endian 16-bit numbers, so 00 30 is id 0x3000.
const std::vector<uint8_t> kCameraTail = {0x03, 0x01, 0x61, 0x02, 0x06, 0x20, 0x03, 0x01, 0x61, 0x02,
                                          0x00, 0x30, 0x00, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};

// The frames that produced a message, in stream order.
std::vector<const pensim::FrameTruth *> withMessage(const pensim::Truth &t)
{
    std::vector<const pensim::FrameTruth *> out;
    // Unsent and dropped frames left no bytes in the stream and have no message to compare with.
    for (const pensim::FrameTruth &f : t.frames)
        if (f.fate == Fate::Sent || f.fate == Fate::Gap)
            out.push_back(&f);
    return out;
}

void expectTruthListsTheMessages(const pensim::Scan &scan, const penstream::Walk &walk)
{
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(walk.messages.size(), scan.truth.messages.size());
    for (std::size_t i = 0; i < walk.messages.size(); ++i) {
        EXPECT_EQ(long(walk.messages[i].offset), scan.truth.messages[i].offset) << i;
        EXPECT_EQ(walk.messages[i].id, scan.truth.messages[i].id) << i;
        EXPECT_EQ(int(walk.messages[i].length), scan.truth.messages[i].length) << i;
    }
}

// Finds each sent frame's message by its byte offset, not by its position, because other kinds of
// messages may stand between frames. A fatal failure in here ends only this helper; the calling
// test goes on.
void expectFramesDecodeToTheSampledOnes(const pensim::Scan &scan, const penstream::Walk &walk)
{
    const auto frames = withMessage(scan.truth);
    int checked = 0;
    for (const pensim::FrameTruth *f : frames) {
        if (f->fate != Fate::Sent)
            continue;
        const penstream::Message *m = nullptr;
        for (const penstream::Message &x : walk.messages)
            if (long(x.offset) == f->offset)
                m = &x;
        ASSERT_NE(m, nullptr) << "frame " << f->index;
        ASSERT_EQ(m->id, 0x2000);
        const penstream::FrameMsg fm = penstream::frame(*m);
        EXPECT_EQ(fm.timestamp, f->timestamp);
        EXPECT_EQ(int(fm.length), f->runBytes);
        // The frame's index points into scan.frames, which is therefore indexed by camera frame
        // and not by message.
        ASSERT_EQ(penstream::decodeFrame(fm), scan.frames[std::size_t(f->index)].pixels) << "frame " << f->index;
        ++checked;
    }
    // The count ties the loop to the truth's own total, and the next line keeps a scan without any
    // sent frame from passing unnoticed.
    EXPECT_EQ(checked, scan.truth.sent);
    EXPECT_GT(checked, 0);
}

using Case = ScanCase;

class CameraStream : public testing::TestWithParam<Case> {};

TEST_P(CameraStream, IsWhatTheCameraDriverSends)
{
    const pensim::Scan &scan = scanOf(GetParam().scenario, GetParam().style);
    const pensim::StyleInfo &style = pensim::styleInfo(GetParam().style);
    const std::vector<uint8_t> &dat = scan.dat;
    // Head and tail take 19 bytes each, so a longer stream keeps the two ranges below within
    // bounds and apart.
    ASSERT_GT(dat.size(), 38u);
    EXPECT_EQ(std::vector<uint8_t>(dat.begin(), dat.begin() + 19), kCameraHead);
    EXPECT_EQ(std::vector<uint8_t>(dat.end() - 19, dat.end()), kCameraTail);

    const penstream::Walk walk = penstream::walk(dat);
    ASSERT_TRUE(walk.ok);
    expectTruthListsTheMessages(scan, walk);
    const auto frames = withMessage(scan.truth);
    // Three messages of the head and three of the tail surround the frames; the camera styles send
    // nothing else. Frame i is therefore message i + 3.
    ASSERT_EQ(walk.messages.size(), frames.size() + 6);
    uint32_t lastStamp = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const penstream::Message &m = walk.messages[i + 3];
        const pensim::FrameTruth &f = *frames[i];
        EXPECT_EQ(m.protocol, 0x0103);
        EXPECT_EQ(m.pen, 0x0261);
        EXPECT_EQ(long(m.offset), f.offset);
        // A gap has no timestamp to read. Skipping the rest leaves lastStamp at the last sent
        // frame, so the order is still checked across gaps.
        if (f.fate == Fate::Gap) {
            EXPECT_EQ(m.id, 0x2006);
            EXPECT_EQ(f.reason, "blank");
            EXPECT_FALSE(f.ink);
            continue;
        }
        ASSERT_EQ(m.id, 0x2000);
        const penstream::FrameMsg fm = penstream::frame(m);
        EXPECT_EQ(fm.width, style.width);
        EXPECT_EQ(fm.height, style.height);
        // Bit 0 stays clear whatever the first pixel is, so a frame that begins white needs an
        // empty black run first. The USB styles set the bit instead.
        EXPECT_EQ(fm.flags, 2);
        EXPECT_EQ(std::vector<uint8_t>(fm.info, fm.info + 4), std::vector<uint8_t>(4, 0));
        EXPECT_LE(fm.length, 10000);
        // (frame index + 1) * 8333, the index counting every camera frame since the first received
        EXPECT_EQ(fm.timestamp, uint32_t(f.index + 1) * 8333u);
        EXPECT_GT(fm.timestamp, lastStamp);
        EXPECT_TRUE(f.ink);
        lastStamp = fm.timestamp;
    }
    // The first 15 frames the driver receives are never sent.
    int received = 0;
    for (const pensim::FrameTruth &f : scan.truth.frames) {
        if (f.fate == Fate::Dropped)
            continue;
        // An equality of two conditions: the first 15 received frames must be unsent, and no later
        // one may be. Dropped frames were skipped above and do not use up any of the 15.
        EXPECT_EQ(f.fate == Fate::Unsent, received < 15) << f.index;
        ++received;
    }
    EXPECT_EQ(scan.truth.unsent, 15);
    // The timestamp follows the six header bytes. With 15 received frames before it, the first
    // message's frame has at least index 15 and so a stamp of at least 16 * 8333 = 133328; frames
    // lost earlier only raise it.
    EXPECT_GE(penstream::u32(dat.data() + walk.messages[3].offset + 6), 16u * 8333u);
    EXPECT_FALSE(scan.truth.expected.startBlank);
    EXPECT_FALSE(scan.truth.expected.endBlank);
    expectFramesDecodeToTheSampledOnes(scan, walk);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CameraStream,
                         testing::Values(Case{"easy", Style::Camera}, Case{"blank-ends", Style::Camera},
                                         Case{"dropped", Style::Camera}, Case{"dropout", Style::Camera},
                                         Case{"hard", Style::Camera}, Case{"easy", Style::CameraSmall},
                                         Case{"back-and-forth", Style::CameraSmall}),
                         caseName);

TEST(CameraStream, LostFramesLeaveJumpsInTheTimestampsAndBlankFramesBecomeGaps)
{
    const pensim::Scan &dropped = scanOf("dropout", Style::Camera);
    int lost = 0;
    for (const pensim::FrameTruth &f : dropped.truth.frames)
        lost += f.fate == Fate::Dropped && f.reason == "dropout";
    EXPECT_EQ(lost, 14);
    const penstream::Walk walk = penstream::walk(dropped.dat);
    uint32_t largestJump = 0, last = 0;
    for (const penstream::Message &m : walk.messages)
        if (m.id == 0x2000) {
            const uint32_t ts = penstream::frame(m).timestamp;
            // Zero means that no frame has been seen yet. Camera stamps start at 8333 or later, so
            // 0 cannot be a real one.
            if (last)
                largestJump = std::max(largestJump, ts - last);
            last = ts;
        }
    // With 14 frames lost in a row, the next stamp is 15 periods on: index 100 would be followed
    // by index 115.
    EXPECT_EQ(largestJump, 15u * 8333u);

    const pensim::Scan &blank = scanOf("blank-ends", Style::Camera);
    EXPECT_GT(blank.truth.gaps, 10);
}

class UsbStream : public testing::TestWithParam<Case> {};

TEST_P(UsbStream, IsWhatAUsbPenSends)
{
    const pensim::Scan &scan = scanOf(GetParam().scenario, GetParam().style);
    const pensim::StyleInfo &style = pensim::styleInfo(GetParam().style);
    const penstream::Walk walk = penstream::walk(scan.dat);
    ASSERT_TRUE(walk.ok);
    expectTruthListsTheMessages(scan, walk);

    std::vector<uint16_t> scanIds; // the messages from the scan button's press to the scan stop
    // Zero stands for not found. The assertions after the loop rely on that, and they also make
    // start - 1 and stop - 1 valid indices.
    std::size_t start = 0, stop = 0;
    for (std::size_t i = 0; i < walk.messages.size(); ++i) {
        const penstream::Message &m = walk.messages[i];
        EXPECT_LE(m.length, 1060u);
        EXPECT_EQ(m.protocol, style.protocol);
        if (m.id == 0x2001)
            start = i;
        if (m.id == 0x2002)
            stop = i;
    }
    ASSERT_GT(start, 0u);
    ASSERT_GT(stop, start);
    // The button message must stand directly before the scan start, and its release directly
    // before the scan stop. Byte 6, the first after the header, holds the button's state.
    const penstream::Message &down = walk.messages[start - 1];
    EXPECT_EQ(down.id, 0x3000);
    EXPECT_EQ(down.at[6], 1);
    const penstream::Message &up = walk.messages[stop - 1];
    EXPECT_EQ(up.id, 0x3000);
    EXPECT_EQ(up.at[6], 0);

    // Frames and gaps between scan start and stop, in the truth's order.
    const auto frames = withMessage(scan.truth);
    std::size_t next = 0;
    const pensim::FrameTruth *previous = nullptr;
    // Ends before stop - 1, which is the button's release checked above.
    for (std::size_t i = start + 1; i < stop - 1; ++i) {
        const penstream::Message &m = walk.messages[i];
        // Other messages may come between the frames and are passed over, so next advances only on
        // frames and gaps.
        if (m.id != 0x2000 && m.id != 0x2006)
            continue;
        // Must stay ahead of the indexing: a stream with more frames than the truth would read
        // past the end.
        ASSERT_LT(next, frames.size());
        const pensim::FrameTruth &f = *frames[next++];
        EXPECT_EQ(long(m.offset), f.offset);
        EXPECT_EQ(m.id, f.fate == Fate::Sent ? 0x2000 : 0x2006);
        if (m.id == 0x2006)
            continue;
        const penstream::FrameMsg fm = penstream::frame(m);
        EXPECT_EQ(fm.height, style.height);
        EXPECT_EQ(fm.width, style.width);
        // The first run has the colour of the frame's first pixel.
        EXPECT_EQ((fm.flags & 1) != 0, scan.frames[std::size_t(f.index)].pixels[0] == 0);
        // No flag other than bit 0 may be set, unlike the camera's value of 2.
        EXPECT_EQ(fm.flags & ~1, 0);
        if (previous) {
            // The distance is counted in camera frames, so gaps and lost frames in between are
            // included: from index 10 to index 13 three periods are expected.
            const double expected = (f.index - previous->index) * style.periodUs;
            // The tolerance is 81 however many frames lie between the two stamps, so deviations
            // must not add up over a gap.
            EXPECT_NEAR(double(fm.timestamp) - previous->timestamp, expected, 2 * 40 + 1);
            EXPECT_GT(fm.timestamp, previous->timestamp);
        }
        // Reached only by sent frames, because gaps continue above.
        previous = &f;
    }
    // Together with the bound inside the loop this shows that each frame of the truth was met
    // once, between scan start and scan stop.
    EXPECT_EQ(next, frames.size());
    expectFramesDecodeToTheSampledOnes(scan, walk);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UsbStream,
                         testing::Values(Case{"easy", Style::Usb500}, Case{"easy", Style::Usb650},
                                         Case{"easy", Style::Usb800}, Case{"easy", Style::Usb400},
                                         Case{"dropped", Style::Usb650}, Case{"dropout", Style::Usb500},
                                         Case{"extras", Style::Usb500}, Case{"hard", Style::Usb650},
                                         Case{"noisy", Style::Usb800}),
                         caseName);

TEST(UsbStream, ExtrasSurroundTheScan)
{
    const pensim::Scan &scan = scanOf("extras", Style::Usb650);
    const penstream::Walk walk = penstream::walk(scan.dat);
    ASSERT_TRUE(walk.ok);
    std::map<uint16_t, int> count;
    for (const penstream::Message &m : walk.messages)
        ++count[m.id];
    // Looking up an absent id in the map inserts a count of 0, so a missing message fails the
    // expectation.
    for (uint16_t id : {0x0000, 0x0010, 0x1000, 0x6000})
        EXPECT_GT(count[id], 0) << std::hex << id;
    // After the scan stop: the function button is pressed and released.
    std::vector<uint8_t> buttonsAfterStop;
    bool stopped = false;
    for (const penstream::Message &m : walk.messages) {
        // Stays true once the scan stop has passed. The scan button's own release comes before the
        // stop and is not collected.
        stopped = stopped || m.id == 0x2002;
        if (stopped && m.id == 0x3000)
            buttonsAfterStop.push_back(m.at[6]);
    }
    EXPECT_EQ(buttonsAfterStop, std::vector<uint8_t>({2, 0}));
}

TEST(UsbStream, GapsMarkMissingFramesAndNoMessageOutgrowsARead)
{
    const pensim::Scan &dropped = scanOf("dropped", Style::Usb500);
    int missing = 0, lost = 0;
    for (const pensim::FrameTruth &f : dropped.truth.frames) {
        missing += f.fate == Fate::Gap && f.reason == "missing";
        lost += f.fate == Fate::Dropped;
    }
    EXPECT_GT(missing, 0);
    EXPECT_GT(lost, 0);

    // Heavy noise at 800 dpi makes frames that do not fit into one message: they go as gaps.
    const pensim::Scan &noisy = scanOf("noisy", Style::Usb800);
    int oversize = 0;
    for (const pensim::FrameTruth &f : noisy.truth.frames)
        oversize += f.fate == Fate::Gap && f.reason == "oversize";
    EXPECT_GT(oversize, 0);
    // The truth's counter must agree with the fates of the single frames.
    EXPECT_EQ(oversize, noisy.truth.oversize);
    EXPECT_FALSE(noisy.truth.warnings.empty());
}

TEST(CameraStream, FramesBeyondTheDecoderOrTheCodingBufferAreFlagged)
{
    pensim::Params p = pensim::scenario("easy", Style::Camera, 4);
    p.saltPepper = 0.12;
    const pensim::Scan heavy = pensim::simulate(p);
    // Frames over the decode limit are only flagged: they are sent whole, and the tests' reader
    // still gets them back bit for bit.
    EXPECT_GT(heavy.truth.overDecodeLimit, 0);
    EXPECT_EQ(heavy.truth.truncated, 0);
    expectFramesDecodeToTheSampledOnes(heavy, penstream::walk(heavy.dat));

    // Only the noise changes, so both scans share their other parameters.
    p.saltPepper = 0.5;
    const pensim::Scan cut = pensim::simulate(p);
    EXPECT_GT(cut.truth.truncated, 0);
    const penstream::Walk walk = penstream::walk(cut.dat);
    ASSERT_TRUE(walk.ok);
    for (const pensim::FrameTruth &f : cut.truth.frames) {
        if (f.fate != Fate::Sent)
            continue;
        EXPECT_TRUE(f.truncated);
        EXPECT_EQ(f.runBytes, 10000);
        // What the runs reach is the sampled frame; the rest reads white.
        for (const penstream::Message &m : walk.messages)
            if (long(m.offset) == f.offset) {
                const std::vector<uint8_t> px = penstream::decodeFrame(penstream::frame(m));
                const std::vector<uint8_t> &want = cut.frames[std::size_t(f.index)].pixels;
                std::size_t same = 0;
                while (same < px.size() && px[same] == want[same])
                    ++same;
                // 10000 bytes hold 20000 runs of 4 bits. A run is empty only at the start or after
                // a 15, so they reach well past 10000 pixels.
                EXPECT_GT(same, 10000u);
                // The first difference lies at or after the cut, as white pixels of the sampled
                // frame still match there. From then on the reader must give white only.
                for (std::size_t i = same; i < px.size(); ++i)
                    ASSERT_EQ(px[i], 0) << "frame " << f.index << " pixel " << i;
            }
        // One sent frame is enough; the loop ends after the first.
        break;
    }
}

} // namespace

namespace {

TEST(UsbStream, RunsCanStopBeforeTheLastRow)
{
    pensim::Params p = pensim::scenario("easy", Style::Usb500, 2);
    // Codes 80 of the frame's 96 rows, while the height in the message stays 96.
    p.codedRows = 80;
    const pensim::Scan scan = pensim::simulate(p);
    const penstream::Walk walk = penstream::walk(scan.dat);
    ASSERT_TRUE(walk.ok);
    int frames = 0;
    for (const penstream::Message &m : walk.messages) {
        if (m.id != 0x2000)
            continue;
        const penstream::FrameMsg f = penstream::frame(m);
        EXPECT_EQ(f.height, 96);
        long placed = 0;
        // Adds up the run lengths, low nibble first: a byte of 0x52 gives 2 and then 5. An unused
        // last high nibble is 0 and adds nothing.
        for (std::size_t i = 0; i < 2u * f.length; ++i)
            placed += (i % 2 == 0) ? (f.runs[i / 2] & 0x0F) : (f.runs[i / 2] >> 4);
        EXPECT_EQ(placed, 80L * f.width);
        ++frames;
    }
    EXPECT_EQ(frames, scan.truth.sent);
    // The reader leaves pixels without runs white, so equality also demands white in the last 16
    // rows of the sampled frames.
    expectFramesDecodeToTheSampledOnes(scan, walk);
}

} // namespace
