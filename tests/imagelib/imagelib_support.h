// Test helpers for the scan image library: pen messages built byte by byte,
// an independent run-length encoder, a recorder of the seven callbacks, and a
// recorder that stands where motion estimation receives intake's frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagelib.h"
#include "imglib_alloc.h"
#include "intake.h"
#include "penmessage.h"

using Bytes = std::vector<uint8_t>;

// A frame as pixels, row-major, 1 = black.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;
    Pixels() = default;
    // Starts all white. Widening to size_t before multiplying keeps the product from overflowing
    // int.
    Pixels(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h, 0) {}
    // Neither accessor checks its range; x must be below width and y below height.
    uint8_t &at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
    // Compares the sizes as well as the pixels, so a 2x8 and a 4x4 frame with equal bytes differ.
    bool operator==(const Pixels &o) const = default;
};

// Failures show the frame as rows of '#' and '.'.
inline void PrintTo(const Pixels &p, std::ostream *os)
{
    *os << p.width << "x" << p.height;
    // Large frames are cut to 24 rows of 100 pixels, so two frames that print alike may still
    // differ beyond the cut.
    for (int y = 0; y < p.height && y < 24; ++y) {
        *os << "\n  ";
        for (int x = 0; x < p.width && x < 100; ++x)
            *os << (p.at(x, y) ? '#' : '.');
    }
}

// Low byte first: 0x0103 becomes 03 01. Bits above the 16th are dropped, which put32 and the
// callers that pass wider values rely on.
inline void put16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 0x04030201 becomes 01 02 03 04.
inline void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Six bytes in the order version, pen, id, although the id is the first argument because it is the
// one that varies.
inline Bytes header(uint16_t id, uint16_t version = 0x0103, uint16_t pen = 0x0261)
{
    Bytes b;
    put16(b, version);
    put16(b, pen);
    put16(b, id);
    return b;
}

inline Bytes with_body(Bytes head, const Bytes &body)
{
    // The head is a copy, so the caller's bytes stay unchanged. No length is added; a message that
    // carries one must write it itself.
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

inline Bytes scan_start_msg()
{
    return header(SCAN_START_MSG_ID);
}
inline Bytes scan_stop_msg()
{
    return header(SCAN_STOP_MSG_ID);
}
inline Bytes frame_gap_msg()
{
    return header(FRAME_GAP_MSG_ID);
}
inline Bytes button_msg(uint8_t flags)
{
    return with_body(header(BUTTON_MSG_ID), {flags});
}

// Writes as many values as it is given without checking for six. Six values make 6 + 24 = 30
// bytes.
inline Bytes coord_msg(const std::vector<uint32_t> &six)
{
    Bytes b = header(COORD_MSG_ID);
    for (uint32_t v : six)
        put32(b, v);
    return b;
}

inline Bytes battery_msg(uint32_t level, uint32_t charging)
{
    Bytes b = header(BATTERY_MSG_ID);
    put32(b, level);
    put32(b, charging);
    return b;
}

inline Bytes time_trace_msg(const std::vector<uint32_t> &words)
{
    Bytes b = header(TIME_TRACE_MSG_ID);
    // The length counts bytes, not words: three words give 12.
    put32(b, static_cast<uint32_t>(words.size() * 4));
    for (uint32_t w : words)
        put32(b, w);
    return b;
}

inline Bytes debug_text_msg(const std::string &text, int8_t type, const Bytes &value)
{
    Bytes b = header(DEBUG_TEXT_MSG_ID);
    b.insert(b.end(), text.begin(), text.end());
    // The zero byte ends the text. The type follows as one byte, so -1 goes out as 0xFF, and the
    // value is appended as given, with no length.
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(type));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

inline Bytes frame_msg(uint32_t timestamp, int width, int height, uint16_t flags, const Bytes &runs,
                       uint16_t version = 0x0103)
{
    // The fields up to the runs take 22 bytes with the header. Sizes and flags are taken as given
    // and not checked against the runs, so a test can build a message that contradicts itself.
    Bytes b = header(FRAME_MSG_ID, version);
    put32(b, timestamp);
    put32(b, 0x04030201); // frame information
    put16(b, static_cast<uint32_t>(width));
    put16(b, static_cast<uint32_t>(height));
    put16(b, flags);
    // The length has 16 bits, so it matches the runs up to 65535 bytes.
    put16(b, static_cast<uint32_t>(runs.size()));
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
}

// Run-length codes pixels: colour of the first run from bit 0 of flags, a
// run of 15 keeps the colour, 0..14 flip it. Written from the message format
// alone, independent of the library's decoder.
inline Bytes encode_runs(const Pixels &p, int first_white)
{
    // Runs pass over row ends, since the pixels are read as one sequence. White, white, black with
    // first_white 1 gives the nibbles 2 and 1, stored as the byte 0x12. If the first pixel has the
    // other colour, the first nibble is 0.
    std::vector<uint8_t> nibbles;
    bool white = first_white != 0;
    unsigned run = 0;
    for (uint8_t v : p.px) {
        const bool pixel_white = v == 0;
        if (pixel_white == white) {
            // A nibble holds at most 15, and 15 leaves the colour as it is. Fifteen white pixels
            // and a black one thus become 15, 0, 1: the 0 is there to flip the colour.
            if (++run == 15) {
                nibbles.push_back(15);
                run = 0;
            }
        } else {
            nibbles.push_back(static_cast<uint8_t>(run));
            white = !white;
            run = 1;
        }
    }
    // The last run is still open when the pixels end. It is written even when it is 0, as after a
    // run of exactly 15 or for an empty frame.
    nibbles.push_back(static_cast<uint8_t>(run));
    // Rounds up to whole bytes. With an odd number of nibbles the high half of the last byte stays
    // 0.
    Bytes out((nibbles.size() + 1) / 2, 0);
    for (size_t i = 0; i < nibbles.size(); ++i)
        out[i / 2] |= static_cast<uint8_t>(nibbles[i] << (4 * (i % 2)));
    return out;
}

inline Bytes frame_msg(uint32_t timestamp, const Pixels &p, int first_white = 1)
{
    // The same value sets the flags and the first colour, so the two agree for 0 and 1. Other
    // values would put further bits into the flags.
    return frame_msg(timestamp, p.width, p.height, static_cast<uint16_t>(first_white), encode_runs(p, first_white));
}

// Pixels of a decoded frame (rows of width / 8 words, pixel 0 in the low nibble).
inline Pixels unpack_frame(const uint32_t *words, int width, int height)
{
    // The width must be a multiple of 8. For width 16, pixel (10, 1) is in word 1 * 2 + 1 = 3,
    // shifted by 4 * 2 = 8 bits. The whole nibble is kept, so a value other than 0 or 1 shows up
    // as a difference.
    Pixels p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.at(x, y) =
                static_cast<uint8_t>((words[static_cast<size_t>(y) * (width / 8) + x / 8] >> (4 * (x % 8))) & 0xF);
    return p;
}

// A frame of random ink with the given share of black pixels (per mille).
inline Pixels random_pixels(int width, int height, uint32_t &seed, int black_per_mille)
{
    Pixels p(width, height);
    for (uint8_t &v : p.px) {
        // The seed is advanced in the caller, so calls in a row give different frames while the
        // same starting seed repeats them. The low 8 bits are skipped because they repeat after
        // short periods in a generator of this kind.
        seed = seed * 1664525u + 1013904223u;
        v = (seed >> 8) % 1000 < static_cast<uint32_t>(black_per_mille) ? 1 : 0;
    }
    return p;
}

// Every callback of the library, in order, as text.
struct CallbackTrace {
    // Everything here is static because the library takes plain functions, with no object passed
    // along.
    static inline std::vector<std::string> events;
    // Kept apart from the events, so that log lines do not disturb tests that compare the order of
    // callbacks.
    static inline std::vector<std::string> support_lines;
    static inline int next_context = 41;
    static inline bool keep_images = false;
    static inline std::vector<ScanImage *> images;

    static void reset()
    {
        events.clear();
        support_lines.clear();
        next_context = 41;
        // The loop variable is a copy, so the list still holds the old pointers until it is
        // cleared below. keep_images is not reset here; whoever sets it must clear it.
        for (ScanImage *image : images)
            scan_image_destroy(&image);
        images.clear();
    }

    static int image_done(ScanImage *image, int context, int code)
    {
        // The text is made first, because the image may be destroyed a few lines further down.
        events.push_back("image_done " + std::to_string(context) + " code " + std::to_string(code) +
                         (image->p_image ? " pixels" : " null") + " " + std::to_string(image->width) + "x" +
                         std::to_string(image->height));
        // The callback owns the image: it either goes to the list, to be destroyed by reset(), or
        // is destroyed at once.
        if (keep_images)
            images.push_back(image);
        else
            scan_image_destroy(&image);
        return 0;
    }
    static void coord(int a, int b, int c, int d)
    {
        events.push_back("coord " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                         std::to_string(d));
    }
    static void button(int button, int state)
    {
        events.push_back("button " + std::to_string(button) + " " + std::to_string(state));
    }
    static int scan_start()
    {
        // Counts up before use, so the first scan after a reset has context 42.
        const int context = ++next_context;
        events.push_back("scan_start " + std::to_string(context));
        return context;
    }
    static void scan_stop(int context) { events.push_back("scan_stop " + std::to_string(context)); }
    static void barcode_text(const char *text, int context, int status)
    {
        events.push_back(std::string("barcode ") + (text ? text : "(null)") + " " + std::to_string(context) + " " +
                         std::to_string(status));
    }
    static void support_log(const char *text, int context, int status)
    {
        support_lines.push_back(std::string(text) + "|" + std::to_string(context) + "|" + std::to_string(status));
    }
};

// Stands where motion estimation receives frames: records each call with the
// frame's pixels at the effective geometry of that moment.
struct MotionRecorder {
    struct Event {
        std::string kind; // start, frame, gap, finish
        uint32_t timestamp = 0;
        int height = 0; // field 2 when the event happened
        Pixels frame;
    };
    static inline std::vector<Event> events;
    // Points at the settings given to start() and does not copy them, so a height that changes
    // during a scan shows in the events that follow.
    static inline ScanSettings *settings = nullptr;
    // Returned just for the frame chosen by fail_track_at. As it starts as SCAN_OK, a test must
    // set both to see a failure.
    static inline int track_code = SCAN_OK;
    static inline int fail_track_at = -1; // index of the frame whose tracking fails
    static inline int finish_code = SCAN_OK;
    static inline ScanResult finish_result{};
    static inline Bytes finish_pixels;

    static void reset()
    {
        events.clear();
        settings = nullptr;
        track_code = SCAN_OK;
        fail_track_at = -1;
        finish_code = SCAN_OK;
        finish_result = ScanResult{};
        finish_pixels.clear();
    }
    static int frames()
    {
        int n = 0;
        for (const Event &e : events)
            n += e.kind == "frame";
        return n;
    }
    static std::vector<Pixels> frame_list()
    {
        std::vector<Pixels> out;
        for (const Event &e : events)
            if (e.kind == "frame")
                out.push_back(e.frame);
        return out;
    }
    // Gives the order of calls in one string to compare, such as "start f100 gap f200 finish",
    // where the numbers are timestamps.
    static std::string kinds()
    {
        std::string s;
        for (const Event &e : events)
            s += (s.empty() ? "" : " ") + (e.kind == "frame" ? "f" + std::to_string(e.timestamp) : e.kind);
        return s;
    }

    static int start(ScanSettings *s)
    {
        settings = s;
        events.push_back({"start", 0, s->frame_height, {}});
        return SCAN_OK;
    }
    static int track(uint32_t *frame, uint32_t timestamp)
    {
        // Needs an earlier start(), as the settings give the frame's size. The pixels must be
        // unpacked before the frame is freed.
        Event e{"frame", timestamp, settings->frame_height,
                unpack_frame(frame, settings->frame_width, settings->frame_height)};
        // The receiver of a frame owns it, so the recorder has to free it as motion estimation
        // would.
        imglib_free(frame);
        // Asked before the event is added, so frames() is the index of this frame counted from 0;
        // the default -1 matches none. A frame that fails is still recorded.
        const bool fail = fail_track_at == frames();
        events.push_back(std::move(e));
        return fail ? track_code : SCAN_OK;
    }
    // Unlike a frame, a gap or a finish may come before any start; the height is then recorded as
    // 0.
    static void gap() { events.push_back({"gap", 0, settings ? settings->frame_height : 0, {}}); }
    static int finish(ScanResult *result)
    {
        events.push_back({"finish", 0, settings ? settings->frame_height : 0, {}});
        *result = finish_result;
        if (!finish_pixels.empty()) {
            // The pixels are copied into memory from the library's allocator, so that the receiver
            // can free them like those of a real scan. If that fails, finish_code is not used.
            result->pixels = static_cast<uint8_t *>(imglib_alloc(finish_pixels.size()));
            if (!result->pixels)
                return SCAN_OUT_OF_MEMORY;
            std::memcpy(result->pixels, finish_pixels.data(), finish_pixels.size());
        }
        return finish_code;
    }
    // The functions must stand in the order of the sink's fields. Being static, the sink outlives
    // each test that hands out its address.
    static constexpr MotionSink sink{start, track, gap, finish};
};

struct Fed {
    int status;
    int consumed;
};

// The library initialised with the recording callbacks and the motion recorder.
class ImglibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorders are emptied before the library starts, so whatever it reports while
        // starting is kept for the test.
        CallbackTrace::reset();
        MotionRecorder::reset();
        frame_intake_set_motion_sink(&MotionRecorder::sink);
        ASSERT_EQ(imglib_init(IMGLIB_VERSION, CallbackTrace::image_done, CallbackTrace::coord, CallbackTrace::button,
                              CallbackTrace::scan_start, CallbackTrace::scan_stop, CallbackTrace::barcode_text,
                              CallbackTrace::support_log),
                  SCAN_OK);
    }
    void TearDown() override
    {
        // The library exits while the recorders are still in place. The final reset then drops
        // what the exit reported and destroys the images that were kept.
        imglib_exit();
        imglib_alloc_fail_nth(0);
        frame_intake_set_motion_sink(nullptr);
        CallbackTrace::reset();
    }
    static Fed feed(const Bytes &msg)
    {
        // Starts at -1, so a call that leaves it untouched cannot be taken for one that consumed
        // nothing.
        int consumed = -1;
        const int status = imglib_process(msg.data(), msg.size(), &consumed);
        return {status, consumed};
    }
    static void feed_ok(const Bytes &msg)
    {
        const Fed r = feed(msg);
        ASSERT_EQ(r.status, SCAN_OK);
        // A status of SCAN_OK is not enough: the message must also be consumed to its last byte.
        ASSERT_EQ(r.consumed, static_cast<int>(msg.size()));
    }
    // Takes a plain function pointer, so a lambda passed here cannot capture anything.
    static void apply(void (*change)(ScanSettings *))
    {
        ScanSettings *s = scan_settings_create();
        change(s);
        ASSERT_EQ(imglib_use_settings(s), SCAN_OK);
        scan_settings_destroy(&s);
    }
    // Feeds a recorded scan message by message, as the pen library's image
    // thread does; the statuses of the messages that did not return 0. A
    // message that is not taken ends the feed.
    static std::vector<int> feed_messages(const Bytes &dat)
    {
        std::vector<int> statuses;
        for (size_t offset = 0; offset < dat.size();) {
            int consumed = 0;
            // Each call is offered all the bytes that remain, and the library tells how many
            // belong to the message it took.
            const int status = imglib_process(dat.data() + offset, dat.size() - offset, &consumed);
            if (status != SCAN_OK)
                statuses.push_back(status);
            // Without this the loop would offer the same bytes for ever. An empty result does not
            // prove that all was fed, since a message may return SCAN_OK and consume nothing.
            if (consumed <= 0)
                break;
            offset += size_t(consumed);
        }
        return statuses;
    }
    static std::vector<std::string> &trace() { return CallbackTrace::events; }
};

// The library with motion estimation and the line builder in place, keeping
// the images it delivers.
class WholeScanTest : public ImglibTest {
protected:
    void SetUp() override
    {
        ImglibTest::SetUp();
        // Must follow the base SetUp, which installs the recorder; clearing the sink puts motion
        // estimation back.
        frame_intake_set_motion_sink(nullptr);
        CallbackTrace::keep_images = true;
    }
    void TearDown() override
    {
        // Cleared before the base TearDown, so an image delivered during the exit is destroyed at
        // once. The images already kept are destroyed by the reset there.
        CallbackTrace::keep_images = false;
        ImglibTest::TearDown();
    }
    // The one image of a scan, delivered with status 0 at the resolution
    // given, one bit a pixel and in reading order; null, and the test failed,
    // when there is none.
    static const ScanImage *whole_image(int resolution)
    {
        EXPECT_EQ(CallbackTrace::images.size(), 1u);
        // The expectation above does not leave the function, so this return protects the accesses
        // to images[0] below.
        if (CallbackTrace::images.size() != 1)
            return nullptr;
        // Matches the text written by image_done, such as "image_done 42 code 0 pixels 800x100".
        // It looks at the last event, so the image must also come after every other callback.
        EXPECT_NE(CallbackTrace::events.back().find(" code 0 pixels "), std::string::npos)
            << CallbackTrace::events.back();
        const ScanImage &image = *CallbackTrace::images[0];
        EXPECT_NE(image.p_image, nullptr);
        EXPECT_EQ(image.resolution, resolution);
        EXPECT_EQ(image.scan_direction, 1);
        // Rows are padded to whole bytes: a width of 13 takes (13 + 7) / 8 = 2 bytes, as does 16.
        EXPECT_EQ(image.byte_width, (image.width + 7) / 8);
        EXPECT_EQ(image.byte_size, image.byte_width * image.height);
        // The image still belongs to CallbackTrace, so the pointer is good until the next reset().
        return image.p_image ? &image : nullptr;
    }
};
