// Frame intake over scans from the pen-stream simulator: every frame that
// leaves intake is the frame the simulated pen sampled, in stream order with
// the gaps, after a warm-up of ten frames; the first frame's height sets the
// resolution and the mirrored flag; the filter follows the noise.
#include "imagelib_support.h"

#include <map>

#include <pensim/pensim.h>

#include "imglib_state.h"
#include "intake_oracle.h"

namespace {

// Turns any non-zero simulator pixel into 1, so that a frame compares equal to one unpacked from
// the library and the sums in naive_filter count pixels rather than shades.
Pixels to_pixels(const pensim::Frame &f)
{
    Pixels p(f.width, f.height);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        p.px[i] = f.pixels[i] ? 1 : 0;
    return p;
}

// The truth list and the frame list run in parallel, so one index picks the same frame in both.
// Frames with another fate are left out, and the result can be shorter than the scan.
std::vector<Pixels> sent_frames(const pensim::Scan &scan)
{
    std::vector<Pixels> out;
    for (size_t i = 0; i < scan.truth.frames.size(); ++i)
        if (scan.truth.frames[i].fate == pensim::Fate::Sent)
            out.push_back(to_pixels(scan.frames[i]));
    return out;
}

uint32_t frame_timestamp(const Bytes &dat, long offset)
{
    // The little-endian timestamp starts 6 bytes into the message. The callers pass the offset of
    // a frame message only, as other messages need not hold a timestamp there.
    const uint8_t *cursor = dat.data() + offset + 6;
    return read_u32_le(&cursor);
}

class IntakeScanTest : public ImglibTest {
protected:
    // Both counts stay at -1 when the event never comes, which differs from 0, an event before the
    // first frame. The message just fed is counted before the recorder is looked at, so 10 means
    // that the tenth frame message itself set off the start.
    struct Walk {
        int frames_before_start = -1; // frame messages fed when motion estimation was started
        int frames_before_first_out = -1;
    };

    // Feeds a recorded scan message by message, as a block of messages is
    // walked, checking that each is taken whole with status 0.
    static Walk walk(const Bytes &dat, const std::vector<pensim::MessageTruth> &messages)
    {
        Walk w;
        size_t offset = 0;
        int frames = 0;
        for (const pensim::MessageTruth &m : messages) {
            // The listed messages must lie end to end in the stream; a hole or a wrong length in a
            // rebuilt stream shows up here and not as an odd library status.
            EXPECT_EQ(offset, size_t(m.offset));
            int consumed = 0;
            // Hands over all the bytes that are left, not just this message, so the library has to
            // find the message's end by itself.
            const int status = imglib_process(dat.data() + offset, dat.size() - offset, &consumed);
            EXPECT_EQ(status, SCAN_OK) << "message at " << offset;
            EXPECT_EQ(consumed, m.length) << "message at " << offset;
            // Without progress the later messages would be fed from the wrong place, and a
            // negative count would wrap when cast to size_t.
            if (consumed <= 0)
                break;
            offset += size_t(consumed);
            frames += m.id == FRAME_MSG_ID;
            if (w.frames_before_start < 0 && !MotionRecorder::events.empty())
                w.frames_before_start = frames;
            if (w.frames_before_first_out < 0 && MotionRecorder::frames() > 0)
                w.frames_before_first_out = frames;
        }
        EXPECT_EQ(offset, dat.size());
        return w;
    }

    // What motion estimation must see: every frame and gap of the scan in order.
    static std::string stream_order(const Bytes &dat, const std::vector<pensim::MessageTruth> &messages)
    {
        // Builds the text that MotionRecorder::kinds() gives: a start, a frame with timestamp 100,
        // a gap, a frame with 200 and a stop become "start f100 gap f200 finish". Frames and gaps
        // outside an open scan are dropped. Start and finish are written once, so the stream must
        // hold a single scan.
        std::string s = "start";
        bool open = false;
        for (const pensim::MessageTruth &m : messages) {
            if (m.id == SCAN_START_MSG_ID)
                open = true;
            else if (m.id == SCAN_STOP_MSG_ID)
                open = false;
            else if (open && m.id == FRAME_GAP_MSG_ID)
                s += " gap";
            else if (open && m.id == FRAME_MSG_ID)
                s += " f" + std::to_string(frame_timestamp(dat, m.offset));
        }
        return s + " finish";
    }
};

TEST_F(IntakeScanTest, FramesLeaveIntakeAsSampled)
{
    const pensim::Style styles[] = {pensim::Style::Camera, pensim::Style::CameraSmall, pensim::Style::Usb500,
                                    pensim::Style::Usb650, pensim::Style::Usb800,      pensim::Style::Usb400};
    for (const pensim::Style style : styles) {
        const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", style, 3));
        const pensim::Truth &truth = scan.truth;
        SCOPED_TRACE(truth.style);
        ASSERT_EQ(truth.overDecodeLimit, 0);
        // Enough frames to get past the warm-up of ten and well into the phase where each frame in
        // pushes one out.
        ASSERT_GT(truth.sent, 20);
        // The recorders are static and the fixture is set up once for all six styles. Events left
        // from the last style would make walk() note the start at the first message.
        trace().clear();
        MotionRecorder::reset();
        CallbackTrace::keep_images = true;

        const Walk w = walk(scan.dat, truth.messages);
        // The tenth frame starts motion estimation but no frame leaves yet; the eleventh pushes
        // out the first.
        EXPECT_EQ(w.frames_before_start, 10);
        EXPECT_EQ(w.frames_before_first_out, 11);
        EXPECT_EQ(MotionRecorder::kinds(), stream_order(scan.dat, truth.messages));
        EXPECT_TRUE(MotionRecorder::frame_list() == sent_frames(scan));
        EXPECT_EQ(MotionRecorder::events[0].height, truth.frameHeight);

        const ScanSettings &s = imglib_state().settings;
        EXPECT_EQ(s.frame_width, truth.frameWidth);
        EXPECT_EQ(s.mirrored_sensor, truth.expected.mirroredSensor);
        EXPECT_EQ(imglib_state().chunk_margin, truth.expected.chunkMargin);
        ASSERT_EQ(CallbackTrace::images.size(), 1u);
        EXPECT_EQ(CallbackTrace::images[0]->resolution, truth.expected.resolution);
        // Drops this style's image, since the next pass again expects exactly one.
        CallbackTrace::keep_images = false;
        CallbackTrace::reset();
    }
}

TEST_F(IntakeScanTest, EffectiveHeightOfAScanWhoseWarmUpFramesEndEarly)
{
    // The first ten frames of a 96-row scan coded only down to row 80.
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::CameraSmall, 5));
    Bytes dat;
    std::vector<pensim::MessageTruth> messages;
    int frame_messages = 0;
    for (const pensim::MessageTruth &m : scan.truth.messages) {
        Bytes msg(scan.dat.begin() + m.offset, scan.dat.begin() + m.offset + m.length);
        // The counter moves for frame messages only, because the id is tested first; numbers 1 to
        // 10 are the warm-up and are rewritten.
        if (m.id == FRAME_MSG_ID && ++frame_messages <= 10) {
            const uint8_t *cursor = msg.data() + 14;
            const int width = read_u16_le(&cursor);
            const int height = read_u16_le(&cursor);
            const int flags = read_u16_le(&cursor);
            Pixels full(width, height);
            // Finds the sampled frame by the message's offset in the simulated stream, since the
            // message itself holds only runs.
            for (const pensim::FrameTruth &f : scan.truth.frames)
                if (f.offset == m.offset)
                    full = to_pixels(scan.frames[size_t(f.index)]);
            Pixels top = full;
            top.height = 80;
            top.px.resize(size_t(width) * 80);
            // The header keeps the full height of 96 and only the runs end early, so intake can
            // learn of the 80 rows from the decoder alone. Bit 0 of the flags gives the colour of
            // the first run and must agree with the encoder's argument.
            msg = frame_msg(frame_timestamp(scan.dat, m.offset), width, height, uint16_t(flags),
                            encode_runs(top, flags & 1));
        }
        // The rewritten messages differ in length, so offsets are counted afresh from the stream
        // built so far.
        messages.push_back({long(dat.size()), m.id, int(msg.size())});
        dat.insert(dat.end(), msg.begin(), msg.end());
    }

    walk(dat, messages);
    ASSERT_EQ(MotionRecorder::events[0].kind, "start");
    EXPECT_EQ(MotionRecorder::events[0].height, 80);
    const std::vector<Pixels> sent = sent_frames(scan);
    const std::vector<Pixels> got = MotionRecorder::frame_list();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The height found in the warm-up holds for the whole scan: later frames, though coded to
        // row 96, are expected cut to 80 rows as well.
        Pixels top = sent[i];
        top.height = 80;
        top.px.resize(size_t(top.width) * 80);
        ASSERT_EQ(got[i], top) << "frame " << i;
    }
}

TEST_F(IntakeScanTest, FilterSwitchesOnAndOffOverANoisyStretch)
{
    // The same sweep twice, clean and with 8 % salt-and-pepper noise; frames
    // 20 to 59 of the scan are taken from the noisy one.
    pensim::Params clean = pensim::scenario("easy", pensim::Style::CameraSmall, 9);
    pensim::Params noisy = clean;
    noisy.saltPepper = 0.08;
    const pensim::Scan a = pensim::simulate(clean);
    const pensim::Scan b = pensim::simulate(noisy);
    ASSERT_EQ(b.truth.overDecodeLimit, 0);
    // Keyed by timestamp, which is how a frame of the clean sweep finds its noisy twin.
    std::map<uint32_t, std::pair<Bytes, Pixels>> noisy_frames;
    for (size_t i = 0; i < b.truth.frames.size(); ++i) {
        const pensim::FrameTruth &f = b.truth.frames[i];
        if (f.fate == pensim::Fate::Sent)
            noisy_frames[f.timestamp] = {Bytes(b.dat.begin() + f.offset, b.dat.begin() + f.offset + f.length),
                                         to_pixels(b.frames[i])};
    }

    Bytes dat;
    std::vector<pensim::MessageTruth> messages;
    std::vector<Pixels> frames;
    std::vector<int> changes;
    size_t sent = 0;
    size_t noisy_count = 0;
    for (const pensim::MessageTruth &m : a.truth.messages) {
        Bytes msg(a.dat.begin() + m.offset, a.dat.begin() + m.offset + m.length);
        if (m.id == FRAME_MSG_ID) {
            const uint32_t ts = frame_timestamp(a.dat, m.offset);
            Pixels p;
            for (const pensim::FrameTruth &f : a.truth.frames)
                if (f.offset == m.offset)
                    p = to_pixels(a.frames[size_t(f.index)]);
            const auto noisy_frame = noisy_frames.find(ts);
            // A frame without a noisy twin stays clean, so the stretch may hold fewer than 40
            // noisy frames; the check after the loop demands at least 36.
            if (sent >= 20 && sent < 60 && noisy_frame != noisy_frames.end()) {
                msg = noisy_frame->second.first;
                p = noisy_frame->second.second;
                ++noisy_count;
            }
            ++sent;
            frames.push_back(p);
            // The oracle needs the change count of the frame really put into the stream, noisy or
            // clean, in stream order.
            changes.push_back(naive_filter(p).second);
        }
        messages.push_back({long(dat.size()), m.id, int(msg.size())});
        dat.insert(dat.end(), msg.begin(), msg.end());
    }
    ASSERT_GT(noisy_count, 35u);
    const int width = a.truth.frameWidth, height = a.truth.frameHeight;
    const FilterPrediction prediction = predict_filtered(changes, width, height);
    // The counter climbs to the top during the noise and is back at 0 before the end.
    ASSERT_EQ(*std::max_element(prediction.counters.begin(), prediction.counters.end()), 10);
    ASSERT_EQ(prediction.final_counter, 0);
    // Filtered frames go on past the noisy stretch while the counter runs down.
    ASSERT_TRUE(prediction.filtered[60]);

    apply([](ScanSettings *s) { s->raster_filter = 1; });
    walk(dat, messages);
    const std::vector<Pixels> got = MotionRecorder::frame_list();
    ASSERT_EQ(got.size(), frames.size());
    int filtered_out = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const Pixels expected = prediction.filtered[i] ? naive_filter(frames[i]).first : frames[i];
        ASSERT_EQ(got[i], expected) << "frame " << i;
        filtered_out += prediction.filtered[i];
    }
    // At most 40 frames are noisy, so more than 40 filtered ones show the counter outlasting the
    // noise; the upper bound shows that the filter was also off for a good part of the scan.
    EXPECT_GT(filtered_out, 40);
    EXPECT_LT(filtered_out, int(got.size()) - 40);
}

} // namespace
