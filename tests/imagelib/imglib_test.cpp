// The library's interface: life cycle, dispatch of every message over streams
// built here, the scan life cycle with its codes and callbacks, settings and
// image records, the bitmap writer, the support log and the out-of-memory paths.
#include "imagelib_support.h"

#include <QImage>

#include "barcode.h"
#include "imglib_state.h"
#include "named_mutex.h"

namespace {

// The seed alone picks the content: two calls with equal size and seed are meant to give the same
// frame. Taking the seed by value lets callers pass literals such as 1 or a timestamp.
Pixels test_frame(int width, int height, uint32_t seed)
{
    return random_pixels(width, height, seed, 300);
}

// The timestamp doubles as the pixel seed, so frames with different timestamps also differ in
// their seed, while a repeated timestamp repeats the seed as well.
Bytes frame16(uint32_t timestamp)
{
    return frame_msg(timestamp, test_frame(16, 96, timestamp));
}

// One message with what imglib_process must answer to it. The status is written as a plain number,
// so a renumbered code constant makes the table fail too.
struct Step {
    Bytes msg;
    int status;
    // Zero means the message was refused before its header was taken. 6 is the header alone and 22
    // is the header plus the 16 fixed bytes of a frame, without its run data.
    int consumed; // -1: the whole message
};

// The trace is compared whole and in order after the last step, so an extra callback fails a case
// just as a missing one does. An empty trace therefore demands silence.
struct StreamCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> trace;
    bool open_after;
};

// Works on its own copy, so the message passed in stays whole. The length must be below the
// message size, since resize would otherwise append zero bytes instead of cutting.
Bytes cut(Bytes b, size_t length)
{
    b.resize(length);
    return b;
}

// The cases are independent of one another: MessageStreams restarts the library before each, which
// is why the first scan is number 42 in all of them and a second scan within a case is 43.
std::vector<StreamCase> stream_cases()
{
    // These three carry a body, yet the table expects only 6 bytes consumed for them. Such a
    // message is stepped over by its header and reports no callback, even in the middle of a scan.
    Bytes unknown = with_body(header(0x4242), Bytes(4, 7));
    Bytes unnamed = with_body(header(UNNAMED_5000_MSG_ID), Bytes(3, 1));
    Bytes bt_info = with_body(header(BT_INFO_MSG_ID), Bytes(18, 2));
    // The code tells whether frames were taken: 4 when the scan ended with none, 0 when at least
    // one went in. Both say null because these cases give the recorder no pixels to return at the
    // finish.
    const std::string done4 = "image_done 42 code 4 null 0x0";
    const std::string done0 = "image_done 42 code 0 null 0x0";
    // clang-format off
    return {
        {"camera head and tail with every other message between",
         {{button_msg(1), 0, 7}, {scan_start_msg(), 0, 6}, {frame_gap_msg(), 0, 6},
          {debug_text_msg("ab", 4, {1, 2, 3, 4}), 0, 14}, {time_trace_msg({7, 8}), 0, 18},
          {coord_msg({1, 2, 3, 4, 5, 6}), 0, 30}, {battery_msg(77, 1), 0, 14}, {unknown, 0, 6},
          {unnamed, 0, 6}, {bt_info, 0, 6}, {frame_gap_msg(), 0, 6}, {button_msg(0), 0, 7},
          {scan_stop_msg(), 4, 6}},
         {"button 1 1", "scan_start 42", "coord 1 2 3 4", "button 1 0", "scan_stop 42", done4},
         false},
        {"frame, gap and stop outside a scan are refused",
         {{frame16(1000), 7, 6}, {frame_gap_msg(), 7, 6}, {scan_stop_msg(), 7, 6}},
         {},
         false},
        {"unknown protocol versions are refused and the scan stays open",
         {{header(SCAN_START_MSG_ID, 0x00FF), 10, 0}, {header(SCAN_START_MSG_ID, 0x0104), 10, 0},
          {header(SCAN_START_MSG_ID, 0x0100), 0, 6}, {header(SCAN_STOP_MSG_ID, 0x0104), 10, 0},
          {frame16(5000), 0, -1},
          {header(FRAME_GAP_MSG_ID, 0x0102), 0, 6}},
         {"scan_start 42"},
         true},
        {"stop right after start: no frames",
         {{scan_start_msg(), 0, 6}, {scan_stop_msg(), 4, 6}},
         {"scan_start 42", "scan_stop 42", done4},
         false},
        {"repeated timestamp ends the scan with the frames taken so far",
         {{scan_start_msg(), 0, 6}, {frame16(1000), 0, -1}, {frame16(1000), 5, 22}},
         {"scan_start 42", "scan_stop 42", done0},
         false},
        {"frame without run data ends the scan",
         {{scan_start_msg(), 0, 6}, {frame_msg(1000, 16, 96, 1, {}), 5, 22}},
         {"scan_start 42", "scan_stop 42", done4},
         false},
        {"a frame of another size ends the scan",
         {{scan_start_msg(), 0, 6}, {frame16(1000), 0, -1},
          {frame_msg(2000, test_frame(24, 96, 2)), 6, -1}},
         {"scan_start 42", "scan_stop 42", done0},
         false},
        {"a second scan start ends the open scan and opens another",
         {{scan_start_msg(), 0, 6}, {frame16(1000), 0, -1}, {scan_start_msg(), 0, 6},
          {scan_stop_msg(), 4, 6}},
         {"scan_start 42", "scan_stop 42", done0, "scan_start 43", "scan_stop 43",
          "image_done 43 code 4 null 0x0"},
         false},
        {"the first frame of the next scan may repeat the last timestamp",
         {{scan_start_msg(), 0, 6}, {frame16(1000), 0, -1}, {scan_stop_msg(), 0, 6},
          {scan_start_msg(), 0, 6}, {frame16(1000), 0, -1}},
         {"scan_start 42", "scan_stop 42", done0, "scan_start 43"},
         true},
        {"buttons report each changed bit",
         {{button_msg(3), 0, 7}, {button_msg(1), 0, 7}, {button_msg(1), 0, 7}, {button_msg(2), 0, 7}},
         {"button 1 1", "button 2 2", "button 2 0", "button 1 0", "button 2 2"},
         false},
        {"truncated messages outside a scan are refused with nothing taken",
         {{cut(scan_stop_msg(), 3), 5, 0}, {cut(frame16(1000), 40), 5, 0},
          {cut(debug_text_msg("abc", 4, {1, 2, 3, 4}), 8), 5, 0}, {cut(battery_msg(1, 1), 10), 5, 0},
          {cut(coord_msg({1, 2, 3, 4, 5, 6}), 29), 5, 0}, {cut(button_msg(1), 6), 5, 0}},
         {},
         false},
        {"a truncated frame inside a scan ends it",
         {{scan_start_msg(), 0, 6}, {frame16(1000), 0, -1}, {cut(frame16(2000), 100), 5, 0}},
         {"scan_start 42", "scan_stop 42", done0},
         false},
    };
    // clang-format on
}

// Runs the table through the public interface. Status and byte count are checked per message, the
// callbacks and the scan flag once at the end of a case.
TEST_F(ImglibTest, MessageStreams)
{
    // The case is copied because its steps are edited below, where the -1 entries are replaced by
    // real sizes.
    for (StreamCase c : stream_cases()) {
        SCOPED_TRACE(c.name);
        for (Step &s : c.steps)
            if (s.consumed == -1)
                s.consumed = static_cast<int>(s.msg.size());
        // The fixture has the library initialised already, and a second init would be refused, so
        // exit has to come first. The previous case may also have left a scan open or buttons
        // remembered, which must not leak into this one.
        ASSERT_EQ(imglib_exit(), SCAN_OK);
        CallbackTrace::reset();
        MotionRecorder::reset();
        ASSERT_EQ(imglib_init(IMGLIB_VERSION, CallbackTrace::image_done, CallbackTrace::coord, CallbackTrace::button,
                              CallbackTrace::scan_start, CallbackTrace::scan_stop, CallbackTrace::barcode_text,
                              CallbackTrace::support_log),
                  SCAN_OK);
        // The checks inside the loop are EXPECT, so the remaining messages are still fed after a
        // mismatch and the trace at the end still describes the whole stream.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            const Fed r = feed(c.steps[i].msg);
            EXPECT_EQ(r.status, c.steps[i].status);
            EXPECT_EQ(r.consumed, c.steps[i].consumed);
        }
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(imglib_state().scan_open, c.open_after);
    }
}

// Two codes are in play when a message ends a scan by failing: the return value speaks of the
// message, the callback of the image that was finished from the earlier frames.
TEST_F(ImglibTest, FailingMessageReturnsItsCodeWhileImageDoneCarriesTheFinishingCode)
{
    MotionRecorder::finish_code = SCAN_TOO_LONG_LINE;
    feed_ok(scan_start_msg());
    feed_ok(frame16(1000));
    feed_ok(frame16(2000));
    // The timestamp 2000 was used by the frame before, so this one is rejected and closes the
    // scan. The caller gets the internal error, while the callback shows 2, the finishing code set
    // above.
    EXPECT_EQ(feed(frame16(2000)).status, SCAN_INTERNAL_ERROR);
    EXPECT_EQ(trace(), (std::vector<std::string>{"scan_start 42", "scan_stop 42", "image_done 42 code 2 null 0x0"}));
    // Both frames taken in were tracked at the finish, in order.
    EXPECT_EQ(MotionRecorder::kinds(), "start f1000 f2000 finish");
}

// Follows the values from the motion recorder's result through to the record handed to the host,
// reading them partly by accessor and partly by field.
TEST_F(ImglibTest, FinishedImageCarriesPixelsStatisticsAndResolution)
{
    CallbackTrace::keep_images = true;
    // The sizes agree with each other: 20 pixels need (20 + 7) / 8 = 3 bytes a row, and 3 rows
    // make 9 bytes. The pointer is null here because the pixels are supplied separately on the
    // next line.
    MotionRecorder::finish_result = ScanResult{20, 3, 3, 9, nullptr, 8, 1, 2, -31, 0, -17, 12};
    MotionRecorder::finish_pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    feed_ok(scan_start_msg());
    feed_ok(frame_msg(500, test_frame(240, 176, 1)));
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    ASSERT_EQ(CallbackTrace::images.size(), 1u);
    // Reading the record after the scan has ended works only because keep_images was set before
    // it.
    const ScanImage *image = CallbackTrace::images[0];
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(scan_image_height(image), 3);
    EXPECT_EQ(scan_image_byte_width(image), 3);
    EXPECT_EQ(image->byte_size, 9);
    EXPECT_EQ(scan_image_raw_size(image), 9);
    // The resolution is not among the values of the recorder's result. This 240 x 176 frame leads
    // to 650, while the 16 x 96 frame in SupportLogLinesAtScanStop leads to 500.
    EXPECT_EQ(scan_image_resolution(image), 650);
    EXPECT_EQ(scan_image_scan_direction(image), 1);
    EXPECT_EQ(scan_image_nr_direction_changes(image), 2);
    EXPECT_EQ(scan_image_max_speed(image), -31);
    EXPECT_EQ(image->max_acc, 0);
    EXPECT_EQ(image->average_speed, -17);
    EXPECT_EQ(image->nr_frames, 12);
    ASSERT_NE(image->p_image, nullptr);
    EXPECT_EQ(Bytes(image->p_image, image->p_image + 9), MotionRecorder::finish_pixels);
    CallbackTrace::keep_images = false;
}

TEST_F(ImglibTest, InitAndExitStates)
{
    // Already initialised: 7, and the first callbacks stay.
    EXPECT_EQ(imglib_init(IMGLIB_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SCAN_NOT_READY);
    feed_ok(button_msg(1));
    EXPECT_EQ(trace(), std::vector<std::string>{"button 1 1"});
    // The mutex handle count follows the life cycle: one while initialised, none after exit. A
    // refused second init must not open another, and an init refused for its version must not
    // leave one behind.
    EXPECT_EQ(named_mutex_open_handles("Cqv"), 1);

    ASSERT_EQ(imglib_exit(), SCAN_OK);
    EXPECT_EQ(named_mutex_open_handles("Cqv"), 0);
    EXPECT_EQ(imglib_exit(), SCAN_NOT_READY);
    EXPECT_EQ(imglib_init("0.00.004", CallbackTrace::image_done, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SCAN_VERSION_ERROR);
    // A missing version string gets the same answer as a wrong one, so it has to be checked before
    // it is compared.
    EXPECT_EQ(imglib_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), SCAN_VERSION_ERROR);
    EXPECT_EQ(named_mutex_open_handles("Cqv"), 0);
    // Not initialised: nothing is handled.
    int consumed = -1;
    const Bytes start = scan_start_msg();
    // The count starts at -1, so the 0 checked next shows that a refused call still writes it.
    EXPECT_EQ(imglib_process(start.data(), start.size(), &consumed), SCAN_NOT_READY);
    EXPECT_EQ(consumed, 0);

    // Initialising again starts clean: no remembered buttons, default settings.
    ASSERT_EQ(imglib_init(IMGLIB_VERSION, CallbackTrace::image_done, CallbackTrace::coord, CallbackTrace::button,
                          CallbackTrace::scan_start, CallbackTrace::scan_stop, CallbackTrace::barcode_text,
                          CallbackTrace::support_log),
              SCAN_OK);
    trace().clear();
    // Button 1 was already down before the exit. Had that state survived, this message would
    // change no bit and the trace would stay empty.
    feed_ok(button_msg(1));
    EXPECT_EQ(trace(), std::vector<std::string>{"button 1 1"});
    EXPECT_EQ(imglib_state().settings.peak_threshold, 30000);
}

// An exit must close the scan and hand its finishing code to the caller, since no image callback
// is there to carry it.
TEST_F(ImglibTest, ExitWithAnOpenScanFinishesItWithoutCallbacks)
{
    MotionRecorder::finish_pixels = {0xFF, 0xFF};
    MotionRecorder::finish_code = SCAN_INTERNAL_ERROR;
    feed_ok(scan_start_msg());
    feed_ok(frame16(1000));
    // Drops the scan start from the trace, so that anything found after the exit was called by the
    // exit itself.
    trace().clear();
    EXPECT_EQ(imglib_exit(), SCAN_INTERNAL_ERROR);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(MotionRecorder::kinds(), "start f1000 finish");
    // This init succeeds only if the exit ran to its end in spite of the error it returned.
    // Otherwise it would be refused as already initialised.
    ASSERT_EQ(imglib_init(IMGLIB_VERSION, CallbackTrace::image_done, CallbackTrace::coord, CallbackTrace::button,
                          CallbackTrace::scan_start, CallbackTrace::scan_stop, CallbackTrace::barcode_text,
                          CallbackTrace::support_log),
              SCAN_OK);
    EXPECT_FALSE(imglib_state().scan_open);
}

// A scan whose pen went away, at each point of its stream: what it took in
// is dropped, the host hears scan stop and an image without pixels with
// SCAN_ABORT, and the next scan starts clean with its own geometry.
TEST_F(ImglibTest, AnInterruptedScanIsDroppedAndTheNextStartsClean)
{
    struct Point {
        const char *name;
        std::vector<Bytes> stream;
    };
    // None of the streams holds a scan stop, so the scan is still open when the abort comes. They
    // differ in how many frames were taken: none, two and three.
    const std::vector<Point> points = {
        {"after the scan start, before any frame", {button_msg(1), scan_start_msg(), frame_gap_msg()}},
        {"between frames", {scan_start_msg(), frame_gap_msg(), frame16(1000), frame16(2000)}},
        {"after the last frame, before the stop",
         {scan_start_msg(), frame16(1000), frame16(2000), frame16(3000), frame_gap_msg(), button_msg(0)}},
    };
    for (const Point &p : points) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(imglib_exit(), SCAN_OK);
        CallbackTrace::reset();
        MotionRecorder::reset();
        // The recorder has pixels ready from the start. The null image after the abort therefore
        // shows that they were withheld, and the same pixels then arrive with the next scan as
        // 16x1.
        MotionRecorder::finish_pixels = {0x00, 0x0F};
        MotionRecorder::finish_result = ScanResult{16, 1, 2, 2, nullptr, 0, 1, 0, 0, 0, 0, 3};
        ASSERT_EQ(imglib_init(IMGLIB_VERSION, CallbackTrace::image_done, CallbackTrace::coord, CallbackTrace::button,
                              CallbackTrace::scan_start, CallbackTrace::scan_stop, CallbackTrace::barcode_text,
                              CallbackTrace::support_log),
                  SCAN_OK);
        for (const Bytes &m : p.stream)
            feed_ok(m);
        trace().clear();
        // The call itself succeeds. The abort code, 9 in the trace, goes only to the image
        // callback.
        EXPECT_EQ(imglib_abort_scan(), SCAN_OK);
        EXPECT_EQ(trace(), (std::vector<std::string>{"scan_stop 42", "image_done 42 code 9 null 0x0"}));
        EXPECT_FALSE(imglib_state().scan_open);
        // Nothing is left to end, and nothing of it comes with the next scan,
        // whose first frame may be of another size.
        EXPECT_EQ(imglib_abort_scan(), SCAN_NOT_READY);
        trace().clear();
        feed_ok(scan_start_msg());
        // The aborted frames were 16 wide and this one is 24. Within one scan such a change is
        // refused, so a frame size left over from the aborted scan would end this one.
        feed_ok(frame_msg(500, test_frame(24, 96, 9)));
        ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
        EXPECT_EQ(trace(),
                  (std::vector<std::string>{"scan_start 43", "scan_stop 43", "image_done 43 code 0 pixels 16x1"}));
    }
    // Without an initialised library the abort gives the same answer as with no scan open.
    ASSERT_EQ(imglib_exit(), SCAN_OK);
    EXPECT_EQ(imglib_abort_scan(), SCAN_NOT_READY);
}

// Buttons are reported by comparing with the remembered bits, so repeating the value 3 would
// normally be silent. Forgetting them makes both bits count as changes again.
TEST_F(ImglibTest, ResetButtonsReportsEverySetBitAgain)
{
    feed_ok(button_msg(3));
    imglib_reset_buttons();
    feed_ok(button_msg(3));
    EXPECT_EQ(trace(), (std::vector<std::string>{"button 1 1", "button 2 2", "button 1 1", "button 2 2"}));
}

TEST_F(ImglibTest, BadFirstFrameSizesEndTheScan)
{
    // One side is wrong at a time. The widths are zero, not a multiple of 8, and 8 above the
    // accepted 320; the heights are zero and 8 above the accepted 240.
    const std::vector<std::pair<int, int>> sizes = {{0, 96}, {12, 96}, {328, 96}, {16, 0}, {16, 248}};
    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        trace().clear();
        feed_ok(scan_start_msg());
        const Fed r = feed(frame_msg(1000, w, h, 1, Bytes(4, 0xFF)));
        EXPECT_EQ(r.status, SCAN_BAD_IMAGE_MODE);
        // The whole message is taken although the frame is refused: 6 bytes of header, 16 of frame
        // fields and 4 of run data.
        EXPECT_EQ(r.consumed, 26);
        ASSERT_EQ(trace().size(), 3u);
        // The scan number rises with each round of the loop, so only the text from "code" on is
        // compared. It is 4 because the refused frame was the only one.
        EXPECT_EQ(trace()[2].substr(trace()[2].find("code")), "code 4 null 0x0");
        EXPECT_FALSE(imglib_state().scan_open);
        // A refused size must not be remembered, or it would become the size that later frames are
        // measured against.
        EXPECT_EQ(imglib_state().frame_width, 0);
    }
    // The size is checked before motion tracking begins, so the recorder has not even seen a
    // start.
    EXPECT_EQ(MotionRecorder::events.size(), 0u);
    // The largest frames every buffer holds are taken.
    feed_ok(scan_start_msg());
    feed_ok(frame_msg(1000, test_frame(320, 240, 3)));
}

// Changing settings in the middle of a scan is refused and leaves the active ones as they were.
// The caller's own record can be edited at any time.
TEST_F(ImglibTest, SettingsAreAppliedOnlyWhileIdle)
{
    ScanSettings *s = scan_settings_create();
    s->thickness = 5;
    feed_ok(scan_start_msg());
    EXPECT_EQ(imglib_use_settings(s), SCAN_NOT_READY);
    EXPECT_EQ(imglib_state().settings.thickness, 8);
    // This setter also applies the record to the library, which is why it can be refused while a
    // scan is open.
    EXPECT_EQ(scan_settings_set_support_log(s, 1), SCAN_NOT_READY);
    EXPECT_EQ(imglib_support_log_enabled(), 0);
    EXPECT_EQ(feed(scan_stop_msg()).status, SCAN_NO_FRAMES_RECEIVED);
    EXPECT_EQ(scan_settings_set_support_log(s, 0x101), SCAN_OK); // low byte 1
    // Thickness was never applied by a call of its own after the scan. It arrives here because
    // switching the support log applies the whole record.
    EXPECT_EQ(imglib_state().settings.thickness, 5);
    EXPECT_EQ(imglib_support_log_enabled(), 1);
    EXPECT_EQ(imglib_use_settings(nullptr), SCAN_BAD_IMAGE_MODE);
    scan_settings_destroy(&s);
    EXPECT_EQ(s, nullptr);
    // Destroying clears the caller's pointer, so a second call finds null and does nothing. A null
    // address is accepted as well.
    scan_settings_destroy(&s);
    scan_settings_destroy(nullptr);

    // Only the low byte counts: 0x100 is not zero as an int, yet its low byte is, so the mode
    // stays off.
    imglib_set_barcode_mode(0x100);
    EXPECT_EQ(imglib_get_barcode_mode(), 0);
    imglib_set_barcode_mode(1);
    EXPECT_EQ(imglib_get_barcode_mode(), 1);
    imglib_set_barcode_mode(0);
}

// Runs without the fixture, as records can be created and edited with no initialised library.
TEST(ScanSettings, DefaultsAndAccessors)
{
    ScanSettings *s = scan_settings_create();
    ASSERT_NE(s, nullptr);
    // The values are in memory order and are compared through a raw copy of the first 19 ints.
    // Moving, adding or resizing a field among them breaks this test even if the defaults by name
    // stay right.
    const int32_t defaults[19] = {1, 0, 0, 400, 0, 1, 1, 1, 8, 0, 1, 1, 1, 8, 0, 0, 30000, 0, 0};
    int32_t fields[19];
    std::memcpy(fields, s, sizeof fields);
    EXPECT_TRUE(std::equal(fields, fields + 19, defaults));

    // Low byte stored sign-extended; read back as the low byte.
    scan_settings_set_line_extraction(s, 0x1FF);
    EXPECT_EQ(s->line_extraction, -1);
    EXPECT_EQ(scan_settings_get_line_extraction(s), 255);
    scan_settings_set_line_extraction(s, 0x100);
    EXPECT_EQ(s->line_extraction, 0);
    // 0x80 has the sign bit of its byte set, so it is stored as -128, and the getter must mask it
    // to return 128.
    scan_settings_set_adjust_deskew(s, 0x80);
    EXPECT_EQ(s->adjust_deskew_asian, -128);
    EXPECT_EQ(scan_settings_get_adjust_deskew(s), 128);
    scan_settings_set_raster_filter(s, 1);
    EXPECT_EQ(scan_settings_get_raster_filter(s), 1);
    // Horizontal scan is stored zero-extended.
    scan_settings_set_horizontal_scan(s, 0x1FF);
    EXPECT_EQ(s->horizontal_scan, 255);
    // Thickness and the chunk base are whole ints; thickness reads its low byte.
    scan_settings_set_thickness(s, 0x10A);
    EXPECT_EQ(s->thickness, 0x10A);
    EXPECT_EQ(scan_settings_get_thickness(s), 10);
    scan_settings_set_ul_resolution(s, -7);
    EXPECT_EQ(s->ul_resolution, -7);

    // Each row is the value set, then the two flags expected from it. Values 1 and 2 raise one
    // flag each; 3 is outside the range and clears both, so it reads back as 0.
    const int directions[][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 0, 0}};
    for (const auto &d : directions) {
        scan_settings_set_enforced_direction(s, d[0]);
        EXPECT_EQ(s->enforce_direction_1, d[1]);
        EXPECT_EQ(s->enforce_direction_2, d[2]);
        EXPECT_EQ(scan_settings_get_enforced_direction(s), d[0] == 3 ? 0 : d[0]);
    }
    // The setter does not produce both flags together in the rows above, so they are written
    // directly. The second flag wins.
    s->enforce_direction_1 = 1;
    s->enforce_direction_2 = 1;
    EXPECT_EQ(scan_settings_get_enforced_direction(s), 2);
    s->support_log = 0x201;
    EXPECT_EQ(scan_settings_get_support_log(s), 1);
    scan_settings_destroy(&s);
}

// Uses the library's allocator for the record and its pixels, because scan_image_destroy releases
// them. The rows must hold byte_width * height bytes, as nothing here checks that.
ScanImage *make_image(int width, int height, const Bytes &rows)
{
    ScanImage *image = static_cast<ScanImage *>(imglib_alloc(sizeof(ScanImage)));
    *image = ScanImage{};
    image->width = width;
    image->height = height;
    // Rounds up to whole bytes: 12 pixels take 2 bytes a row and 21 take 3.
    image->byte_width = (width + 7) / 8;
    image->byte_size = image->byte_width * height;
    image->resolution = 650;
    // Without rows the pixel pointer stays null, which gives the tests an image with no pixels.
    if (!rows.empty()) {
        image->p_image = static_cast<uint8_t *>(imglib_alloc(rows.size()));
        std::memcpy(image->p_image, rows.data(), rows.size());
    }
    return image;
}

TEST(ScanImage, RawCopyTakesExactlyTheRawSize)
{
    ScanImage *image = make_image(12, 2, {0xA5, 0x0F, 0x3C, 0xFF});
    Bytes buffer(8, 0xEE);
    // The image needs 2 bytes x 2 rows = 4, so room for 3 is refused. The filler value shows that
    // not even a part was written.
    EXPECT_FALSE(scan_image_write_raw(image, buffer.data(), 3));
    EXPECT_EQ(buffer, Bytes(8, 0xEE));
    EXPECT_TRUE(scan_image_write_raw(image, buffer.data(), 8));
    EXPECT_EQ(buffer, (Bytes{0xA5, 0x0F, 0x3C, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}));
    scan_image_destroy(&image);
    EXPECT_EQ(image, nullptr);
    scan_image_destroy(&image);

    ScanImage *empty = make_image(0, 0, {});
    // There is room enough here, so the refusal comes from the image having no pixels.
    EXPECT_FALSE(scan_image_write_raw(empty, buffer.data(), 8));
    scan_image_destroy(&empty);
}

TEST(ScanImage, BitmapIsReadBackByQtPixelForPixel)
{
    // 21 x 5 pixels: 3 bytes a row, the unused bits at the row ends set (white).
    const int width = 21, height = 5;
    Bytes rows;
    uint32_t seed = 11;
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < 3; ++b) {
            // A small generator of its own keeps the picture the same on all runs. Unsigned
            // arithmetic wraps by definition, and the byte is taken from the upper half, where the
            // values repeat less quickly.
            seed = seed * 1664525u + 1013904223u;
            rows.push_back(static_cast<uint8_t>((seed >> 16) | (b == 2 ? 0x07 : 0)));
        }
    ScanImage *image = make_image(width, height, rows);
    const int size = scan_image_bitmap_size(image);
    // The bitmap spends one byte per pixel and covers whole source bytes, so 21 pixels become 24 a
    // row. The 1078 bytes in front are 14 + 40 for the two headers and 256 * 4 for the palette.
    EXPECT_EQ(size, 24 * 5 + 1078);

    Bytes short_buffer(static_cast<size_t>(size - 1), 0xEE);
    // With one byte too few the call returns the size it was given and writes nothing. On success
    // it returns the number of rows, here 5.
    EXPECT_EQ(scan_image_write_bitmap(image, short_buffer.data(), size - 1), size - 1);
    EXPECT_EQ(short_buffer, Bytes(static_cast<size_t>(size - 1), 0xEE));

    Bytes file(static_cast<size_t>(size), 0xEE);
    EXPECT_EQ(scan_image_write_bitmap(image, file.data(), size), height);
    QImage read;
    ASSERT_TRUE(read.loadFromData(file.data(), size, "BMP"));
    ASSERT_EQ(read.width(), 24);
    ASSERT_EQ(read.height(), height);
    // 11811 dots per metre is 300 dots per inch: 300 / 0.0254, rounded.
    EXPECT_EQ(read.dotsPerMeterX(), 11811);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 24; ++x) {
            // The leftmost pixel is the highest bit of its byte, and a set bit is white. For x = 9
            // that is byte 1 of the row with mask 0x40.
            const bool white = rows[static_cast<size_t>(y) * 3 + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(read.pixel(x, y), white ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << x << "," << y;
        }
    scan_image_destroy(&image);
}

// Builds the moment from local time, so the date line reads the same in any time zone. Months
// count from 0, so 2 is March, and -1 leaves it to mktime to find out about daylight saving.
time_t fixed_clock()
{
    struct tm tm {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    tm.tm_sec = 3;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST_F(ImglibTest, SupportLogLinesAtScanStop)
{
    apply([](ScanSettings *s) { s->support_log = 1; });
    imglib_set_clock(fixed_clock);
    MotionRecorder::finish_result = ScanResult{20, 3, 3, 9, nullptr, 8, 1, 2, -31, 0, -17, 12};
    MotionRecorder::finish_pixels = Bytes(9, 0xFF);
    feed_ok(scan_start_msg());
    feed_ok(frame16(1000));
    ASSERT_EQ(feed(scan_stop_msg()).status, SCAN_OK);
    // Only the first scan's date line is compared, so the fixed clock is no longer needed for the
    // second.
    imglib_set_clock(nullptr);
    // Each line ends with the scan number and the finishing code. The pixel pointer appears as 1
    // or 0 for present or absent, not as an address, which keeps the text repeatable.
    const std::vector<std::string> expected = {
        "\nScan results: |42|0",
        "Scan time and date: Tue Mar  5 09:07:03 2024\n|42|0",
        "Image resolution: 500|42|0",
        "Image byte size: 9|42|0",
        "Image byte width: 3|42|0",
        "P_image: 1|42|0",
        "Height: 3|42|0",
        "Width: 20|42|0",
        "Scandirection: 1|42|0",
        "Nr of direction changes: 2|42|0",
        "Maxspeed: -31|42|0",
        "Maxacc: 0|42|0",
        "Average speed: -17|42|0",
        "Number of frames: 12|42|0",
        "\nEnd Scan results... |42|0",
    };
    EXPECT_EQ(CallbackTrace::support_lines, expected);
    // Support lines come between scan stop and image done.
    EXPECT_EQ(trace().back(), "image_done 42 code 0 pixels 20x3");

    CallbackTrace::support_lines.clear();
    MotionRecorder::finish_pixels.clear();
    feed_ok(scan_start_msg());
    EXPECT_EQ(feed(scan_stop_msg()).status, SCAN_NO_FRAMES_RECEIVED);
    // A scan without frames still writes the full set of lines, now marked with number 43 and code
    // 4.
    ASSERT_EQ(CallbackTrace::support_lines.size(), 15u);
    EXPECT_EQ(CallbackTrace::support_lines[5], "P_image: 0|43|4");
}

TEST_F(ImglibTest, BarcodeResultsReachTheTextCallbackOnlyWhenFinal)
{
    // The record comes from the library's allocator because the library frees it. Both counts are
    // zero, so the entries of the array are left unfilled.
    auto edges = [] {
        auto *e = static_cast<barcode_edges *>(imglib_alloc(sizeof(barcode_edges)));
        e->nbr = 0;
        e->total = 0;
        e->items =
            static_cast<barcode_edge_sequence *>(imglib_alloc(sizeof(barcode_edge_sequence) * BARCODE_MAX_SEQUENCES));
        return e;
    };
    feed_ok(scan_start_msg());
    trace().clear();
    imglib_barcode_result(nullptr, 0, 4); // the closing report of the threads
    EXPECT_TRUE(trace().empty());
    // An empty edge set decodes to nothing: no text, status 5, the record
    // freed; the context is the one the edge set came with.
    imglib_barcode_result(edges(), 7, 0);
    EXPECT_EQ(trace(), std::vector<std::string>{"barcode (null) 7 5"});
}

// A scan that reaches every allocation of its road: settings, frames with
// the filter on, queue entries, gap markers, the image record.
void run_full_scan(std::vector<int> &codes)
{
    // Collects the codes instead of checking them, since the caller also runs this scan with
    // allocations made to fail.
    auto feed_code = [&](const Bytes &msg) {
        int consumed = 0;
        codes.push_back(imglib_process(msg.data(), msg.size(), &consumed));
    };
    feed_code(scan_start_msg());
    feed_code(frame_gap_msg());
    // Timestamps rise by 8333 from frame to frame, as a repeated one would end the scan. Thirteen
    // frames reach past the start into the running phase, and the gap after frame 11 falls within
    // it.
    for (uint32_t i = 1; i <= 13; ++i) {
        uint32_t seed = i;
        feed_code(frame_msg(i * 8333, random_pixels(16, 96, seed, 40)));
        if (i == 11)
            feed_code(frame_gap_msg());
    }
    feed_code(scan_stop_msg());
}

// A first run without failures counts the allocations of a scan. The same scan is then run once
// per allocation, with that one made to fail.
TEST_F(ImglibTest, EveryFailingAllocationReportsOutOfMemory)
{
    apply([](ScanSettings *s) { s->raster_filter = 1; });
    MotionRecorder::finish_pixels = Bytes(4, 0xFF);
    const long before = imglib_alloc_count();
    std::vector<int> codes;
    run_full_scan(codes);
    const long allocations = imglib_alloc_count() - before;
    // Guards the loop below, which would pass without testing much if the scan stopped reaching
    // its allocations.
    ASSERT_GT(allocations, 40);
    EXPECT_EQ(trace().back(), "image_done 42 code 0 pixels 0x0");

    int silent = 0;
    // Sizes, seeds and messages are the same in each round, so the nth allocation is the same step
    // that was counted in the first run.
    for (long nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        trace().clear();
        MotionRecorder::reset();
        MotionRecorder::finish_pixels = Bytes(4, 0xFF);
        codes.clear();
        // Counting starts at this call, so it stands directly before the scan and after the
        // preparations.
        imglib_alloc_fail_nth(nth);
        run_full_scan(codes);
        imglib_alloc_fail_nth(0);
        // The first failing message reports 1 and ends the scan; the messages
        // of that scan that follow are refused with 7. Only a filter copy in
        // the running phase may fail silently: the frame then goes unfiltered.
        const auto first = std::find_if(codes.begin(), codes.end(), [](int c) { return c != SCAN_OK; });
        if (first == codes.end()) {
            ++silent;
            // A silent failure must cost no more than the filtering of one frame: the scan still
            // ends with code 0 and its pixels.
            EXPECT_NE(trace().back().find("code 0 pixels"), std::string::npos) << trace().back();
        } else {
            EXPECT_EQ(*first, SCAN_OUT_OF_MEMORY);
            for (auto it = first + 1; it != codes.end(); ++it)
                EXPECT_EQ(*it, SCAN_NOT_READY);
        }
        // Whichever allocation failed, the library has to be idle again. The next round starts
        // from here with no new init.
        EXPECT_FALSE(imglib_state().scan_open);
        EXPECT_FALSE(frame_intake_active());
    }
    // Frames 11 to 13 each have two filter allocations.
    EXPECT_EQ(silent, 6);
}

// The failure happens once and then clears itself: the second call returns null and the third
// works again. That lets a scan be tested with exactly one failing step.
TEST(ImglibAlloc, AllocationFailsOnceAtTheChosenCall)
{
    imglib_alloc_fail_nth(2);
    void *a = imglib_alloc(8);
    void *b = imglib_alloc(8);
    // A request for zero bytes still returns a pointer, so null can be read as out of memory
    // whatever the size.
    void *c = imglib_alloc(0);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    imglib_free(a);
    imglib_free(c);
}

} // namespace
