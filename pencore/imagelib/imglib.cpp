// Life cycle, message dispatch and the scan start, frame, gap, stop, button
// and coordinate handlers of the scan image library.
#include <cstdio>
#include <cstring>

#include "barcode.h"
#include "imagelib.h"
#include "imglib_alloc.h"
#include "imglib_state.h"
#include "intake.h"
#include "named_mutex.h"
#include "penmessage.h"

namespace {

constexpr const char *LIBRARY_MUTEX_NAME = "Cqv";
// Largest first frame accepted; handle_frame also wants the width to be a multiple of 8.
constexpr int MAX_FRAME_WIDTH = 320;
constexpr int MAX_FRAME_HEIGHT = 240;
// Longer lines are cut by snprintf to 399 characters and the terminator.
constexpr size_t SUPPORT_LINE_LEN = 400;

// The one module state, which other modules reach through imglib_state. The barcode callback in it
// is read from the decoder's thread, hence its load and store calls.
ImglibState state;
time_t (*support_clock)(void) = nullptr;

// The runtime's ctime text: "Www Mmm dd hh:mm:ss yyyy\n", in local time.
void format_ctime(time_t when, char *out, size_t size)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    // A time that cannot be converted still yields the line end that callers expect from this
    // text.
    if (!localtime_r(&when, &tm)) {
        std::snprintf(out, size, "\n");
        return;
    }
    // The day is padded to three places, which also supplies the space after the month: the 5th
    // gives "Jan  5", the 15th "Jan 15".
    std::snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
}

// format must hold exactly one %lld conversion. The caller has already checked that the log
// callback is set.
void support_line(int context, int code, const char *format, long long value)
{
    char line[SUPPORT_LINE_LEN];
    std::snprintf(line, sizeof line, format, value);
    state.support_log(line, context, code);
}

void write_support_log(const ScanImage *image, int context, int code)
{
    if (!state.support_log)
        return;
    char when[64];
    format_ctime(support_clock ? support_clock() : std::time(nullptr), when, sizeof when);
    char line[SUPPORT_LINE_LEN];
    state.support_log("\nScan results: ", context, code);
    // The time text brings its own newline, so this line ends in one, unlike the value lines after
    // it.
    std::snprintf(line, sizeof line, "Scan time and date: %s", when);
    state.support_log(line, context, code);
    support_line(context, code, "Image resolution: %lld", image->resolution);
    support_line(context, code, "Image byte size: %lld", image->byte_size);
    support_line(context, code, "Image byte width: %lld", image->byte_width);
    // Whether there is an image, not where it lies in memory.
    support_line(context, code, "P_image: %lld", image->p_image ? 1 : 0);
    support_line(context, code, "Height: %lld", image->height);
    support_line(context, code, "Width: %lld", image->width);
    support_line(context, code, "Scandirection: %lld", image->scan_direction);
    support_line(context, code, "Nr of direction changes: %lld", image->nr_direction_changes);
    support_line(context, code, "Maxspeed: %lld", image->max_speed);
    support_line(context, code, "Maxacc: %lld", image->max_acc);
    support_line(context, code, "Average speed: %lld", image->average_speed);
    support_line(context, code, "Number of frames: %lld", image->nr_frames);
    state.support_log("\nEnd Scan results... ", context, code);
}

// Finishes the open scan and delivers its image: scan-stop callback first,
// image-done last. Returns the finishing code. An interrupted scan is
// discarded instead: its image has no pixels and the code is SCAN_ABORT.
int stop_scan(bool interrupted = false)
{
    if (!state.scan_open)
        return SCAN_NOT_READY;
    // Loaded once, so that scan-stop, the log and image-done all get the same context.
    const int context = state.scan_context.load();
    if (state.scan_stop)
        state.scan_stop(context);

    // Zeroed, so that pixels is null and may be freed or passed on even when intake never ran.
    ScanResult result{};
    int code = SCAN_NO_FRAMES_RECEIVED;
    // No frame fixed the geometry, so intake never started: no frames taken in.
    if (frame_intake_active())
        code = frame_intake_finish(&result);
    // Intake is finished even for an interrupted scan, because that is what closes it; only then
    // are the pixels and statistics thrown away.
    if (interrupted) {
        imglib_free(result.pixels);
        result = ScanResult{};
        code = SCAN_ABORT;
    }
    // The scan-stop callback above still finds the scan open, while image-done finds it closed and
    // may therefore call imglib_use_settings.
    state.scan_open = false;

    ScanImage *image = static_cast<ScanImage *>(imglib_alloc(sizeof(ScanImage)));
    if (!image) {
        // The scan is lost: say so rather than pass on the finishing code.
        imglib_free(result.pixels);
        return SCAN_OUT_OF_MEMORY;
    }
    *image = ScanImage{};
    // The pixel buffer passes from result to image without a copy, so result.pixels must not be
    // freed after this.
    image->width = result.width;
    image->height = result.height;
    image->resolution = state.resolution;
    image->byte_width = result.byte_width;
    image->byte_size = result.byte_size;
    image->nr_direction_changes = result.nr_direction_changes;
    image->max_speed = result.max_speed;
    image->max_acc = result.max_acc;
    image->average_speed = result.average_speed;
    image->nr_frames = result.nr_frames;
    image->p_image = result.pixels;
    image->scan_direction = result.scan_direction;

    // Logged before delivery, since the image belongs to the receiver once image-done is called.
    if (state.settings.support_log != 0)
        write_support_log(image, context, code);
    if (state.image_done)
        state.image_done(image, context, code);
    else
        scan_image_destroy(&image);
    return code;
}

// Zero width and height mean that no frame has fixed the geometry yet, so the next frame sets it
// and starts intake. A pending early gap is forgotten too.
void clear_geometry()
{
    state.frame_width = 0;
    state.frame_height = 0;
    state.deferred_gap = false;
}

int handle_scan_start()
{
    // A start without a stop closes the earlier scan and delivers its image. The geometry is kept
    // in this case, so intake for the new scan can start below without waiting for a frame.
    if (state.scan_open)
        stop_scan();
    state.scan_open = true;
    // Timestamps are compared within one scan only, so the first frame may repeat the last one of
    // the scan before.
    state.have_last_timestamp = false;
    state.scan_context.store(state.scan_start ? state.scan_start() : 0);
    if (state.frame_width != 0 && state.frame_height != 0) {
        state.settings.frame_width = state.frame_width;
        state.settings.frame_height = state.frame_height;
        return frame_intake_start(&state.settings);
    }
    return SCAN_OK;
}

// *used grows with what has been accepted: the header alone when no scan is open, the frame head
// when the timestamp repeats or there are no runs, and otherwise the head and its runs.
// imglib_process reports it as the bytes consumed.
int handle_frame(const uint8_t *msg, size_t *used)
{
    *used = PEN_HEADER_LEN;
    if (!state.scan_open)
        return SCAN_NOT_READY;
    const uint8_t *cursor = msg + PEN_HEADER_LEN;
    const uint32_t timestamp = read_u32_le(&cursor);
    cursor += 4; // frame information, not used here
    const int width = read_u16_le(&cursor);
    const int height = read_u16_le(&cursor);
    const uint16_t flags = read_u16_le(&cursor);
    const size_t run_length = read_u16_le(&cursor);
    *used = PEN_FRAME_HEAD_LEN;
    if ((state.have_last_timestamp && timestamp == state.last_timestamp) || run_length == 0)
        return SCAN_INTERNAL_ERROR;
    state.have_last_timestamp = true;
    state.last_timestamp = timestamp;
    *used = PEN_FRAME_HEAD_LEN + run_length;

    if (state.frame_width == 0 && state.frame_height == 0) {
        // The first frame sizes every buffer of the scan: refuse what they cannot hold.
        if (width == 0 || width % 8 != 0 || width > MAX_FRAME_WIDTH || height == 0 || height > MAX_FRAME_HEIGHT)
            return SCAN_BAD_IMAGE_MODE;
        state.frame_width = width;
        state.frame_height = height;
        const FrameGeometry geometry = frame_geometry_for_height(height);
        state.resolution = geometry.resolution;
        state.chunk_margin = geometry.chunk_margin;
        // Written into the settings before intake starts, as frame_intake_start gets a pointer to
        // them.
        state.settings.frame_width = width;
        state.settings.frame_height = height;
        state.settings.mirrored_sensor = geometry.mirrored_sensor;
        if (const int started = frame_intake_start(&state.settings))
            return started;
        // A gap that came before the first frame could not be queued without intake; it is passed
        // on now, ahead of that frame.
        if (state.deferred_gap) {
            state.deferred_gap = false;
            if (const int queued = frame_intake_gap())
                return queued;
        }
    }

    // Rounded up to whole words: 10 bytes of runs take 3 words, or 12 bytes. run_length is not 0
    // here, so there is at least one word.
    const size_t words = (run_length + 3) / 4;
    uint32_t *runs = static_cast<uint32_t *>(imglib_alloc(words * 4));
    if (!runs)
        return SCAN_OUT_OF_MEMORY;
    // Clears the last word before the copy, so that the bytes beyond run_length are zero; in the
    // example above these are the last two.
    runs[words - 1] = 0;
    std::memcpy(runs, msg + PEN_FRAME_HEAD_LEN, run_length);
    // runs is not freed here after the call: it goes to frame_intake along with bit 0 of the
    // flags.
    if (width == state.frame_width && height == state.frame_height)
        return frame_intake(runs, run_length, flags & 1, timestamp);
    // A change of size within a scan ends it: on this code imglib_process stops the scan and
    // clears the geometry, including the size stored here.
    imglib_free(runs);
    state.frame_width = width;
    state.frame_height = height;
    return SCAN_BAD_IMAGE_MODE;
}

int handle_frame_gap()
{
    if (!state.scan_open)
        return SCAN_NOT_READY;
    // A known geometry means intake was started, so the gap can be queued directly. Otherwise it
    // is remembered until the first frame.
    if (state.frame_width != 0 || state.frame_height != 0)
        return frame_intake_gap();
    state.deferred_gap = true;
    return SCAN_OK;
}

// Reads six values in message order and passes on the first four. The reads have no bounds check
// of their own and rely on the length check in imglib_process.
int handle_coordinates(const uint8_t *msg)
{
    const uint8_t *cursor = msg + PEN_HEADER_LEN;
    int values[6];
    for (int &v : values)
        v = static_cast<int>(read_u32_le(&cursor));
    if (state.coord)
        state.coord(values[0], values[1], values[2], values[3]);
    return SCAN_OK;
}

int handle_button(const uint8_t *msg)
{
    const uint8_t flags = msg[PEN_HEADER_LEN];
    // Only buttons whose bit differs from the last message are reported, so repeated messages
    // cause no repeated callbacks. The state handed over is the masked bit: zero for released,
    // nonzero for pressed.
    const uint8_t changed = flags ^ state.button_flags;
    if (state.button) {
        if (changed & PEN_BUTTON_SCAN)
            state.button(1, flags & PEN_BUTTON_SCAN);
        if (changed & PEN_BUTTON_FUNCTION)
            state.button(2, flags & PEN_BUTTON_FUNCTION);
    }
    // Stored even without a callback, so that the next comparison is against the latest message.
    state.button_flags = flags;
    return SCAN_OK;
}

// The barcode decoder's results, on its receiver thread. The context is the
// one the scan was fed with, not the library's current one, which may
// already belong to a later scan.
void barcode_result_bridge(barcode_edges *edges, intptr_t scan_context, int status)
{
    if (status != 0)
        return;
    char *text = nullptr;
    int length = 0;
    int symbology = 0;
    const int decoded = barcode_decode_edges(edges, -1, &text, &length, &symbology);
    // Decoder result 0 is success and 1 is lack of memory; other values become an internal error.
    // The callback is made in all three cases, with a null text when nothing was decoded.
    const int code = decoded == 0 ? SCAN_OK : decoded == 1 ? SCAN_OUT_OF_MEMORY : SCAN_INTERNAL_ERROR;
    char *terminated = nullptr;
    if (text && length > 0) {
        // The decoder gives a length, the callback takes a C string, so the text is copied with
        // room for a terminator.
        terminated = static_cast<char *>(imglib_alloc(static_cast<size_t>(length) + 1));
        if (terminated) {
            std::memcpy(terminated, text, static_cast<size_t>(length));
            terminated[length] = '\0';
        }
    }
    // Loaded into a local, so that the pointer tested is the pointer called.
    if (imglib_barcode_text_cb cb = state.barcode_text.load())
        cb(terminated, static_cast<int>(scan_context), code);
    // The text lives only for the duration of the callback; a receiver that needs it later must
    // copy it.
    imglib_free(terminated);
    imglib_free(text);
    barcode_edges_free(edges);
}

} // namespace

ImglibState &imglib_state()
{
    return state;
}

// Replaces the time source of the support log; null returns to std::time.
void imglib_set_clock(time_t (*clock)(void))
{
    support_clock = clock;
}

void imglib_barcode_result(barcode_edges *edges, intptr_t scan_context, int status)
{
    barcode_result_bridge(edges, scan_context, status);
}

int imglib_init(const char *version, imglib_image_done_cb image_done, imglib_coord_cb coord, imglib_button_cb button,
                imglib_scan_start_cb scan_start, imglib_scan_stop_cb scan_stop, imglib_barcode_text_cb barcode_text,
                imglib_support_log_cb support_log)
{
    // Opened before the checks, so each refusal below has to close it again.
    NamedMutex *mutex = named_mutex_open(LIBRARY_MUTEX_NAME);
    if (!version || std::strcmp(version, IMGLIB_VERSION) != 0) {
        named_mutex_close(mutex);
        return SCAN_VERSION_ERROR;
    }
    if (state.initialised) {
        named_mutex_close(mutex);
        return SCAN_NOT_READY;
    }
    // The last step that can refuse comes before the state is touched, so a failed call leaves the
    // state as it was.
    ScanSettings *defaults = scan_settings_create();
    if (!defaults) {
        named_mutex_close(mutex);
        return SCAN_OUT_OF_MEMORY;
    }
    state.mutex = mutex;
    state.image_done = image_done;
    state.coord = coord;
    state.button = button;
    state.scan_start = scan_start;
    state.scan_stop = scan_stop;
    state.barcode_text.store(barcode_text);
    state.support_log = support_log;
    // Replaces whatever imglib_use_settings stored earlier, so settings must be given after
    // initialisation to take effect.
    state.settings = *defaults;
    scan_settings_destroy(&defaults);
    clear_geometry();
    state.resolution = 0;
    state.chunk_margin = 0;
    state.initialised = true;
    state.scan_open = false;
    barcode_start_threads(barcode_result_bridge);
    return SCAN_OK;
}

// An open scan is finished only to release what it holds: its pixels are freed, and neither
// scan-stop nor image-done is called. The finishing code is still returned.
int imglib_exit(void)
{
    if (!state.initialised)
        return SCAN_NOT_READY;
    named_mutex_close(state.mutex);
    state.mutex = nullptr;
    barcode_stop_threads();
    int code = SCAN_OK;
    if (state.scan_open) {
        ScanResult result{};
        if (frame_intake_active())
            code = frame_intake_finish(&result);
        imglib_free(result.pixels);
        state.scan_open = false;
    }
    state.initialised = false;
    state.button_flags = 0;
    return code;
}

// Checks the header and length, then hands the message to its handler. A call before
// initialisation, a short header or an unsupported protocol returns early and leaves an open scan
// untouched; later failures end it.
int imglib_process(const uint8_t *message, size_t available, int *consumed)
{
    *consumed = 0;
    if (!state.initialised)
        return SCAN_NOT_READY;
    if (!message || available < PEN_HEADER_LEN)
        return SCAN_INTERNAL_ERROR;
    const uint8_t *cursor = message;
    const uint16_t protocol = read_u16_le(&cursor);
    read_u16_le(&cursor); // pen version, not used here
    if (protocol < PEN_PROTOCOL_MIN || protocol > PEN_PROTOCOL_MAX)
        return SCAN_VERSION_ERROR;
    const uint16_t id = read_u16_le(&cursor);

    size_t length = 0;
    int status = SCAN_OK;
    size_t used = 0;
    if (!pen_message_length(message, available, &length)) {
        // Truncated: nothing of it is taken.
        status = SCAN_INTERNAL_ERROR;
    } else {
        // The default is the whole message; only handle_frame may lower it.
        used = length;
        switch (id) {
        case COORD_MSG_ID:
            status = handle_coordinates(message);
            break;
        case FRAME_MSG_ID:
            status = handle_frame(message, &used);
            break;
        case SCAN_START_MSG_ID:
            status = handle_scan_start();
            break;
        case SCAN_STOP_MSG_ID:
            status = stop_scan();
            // Cleared after a regular stop, so the next scan takes its size from its own first
            // frame.
            clear_geometry();
            break;
        case FRAME_GAP_MSG_ID:
            status = handle_frame_gap();
            break;
        case BUTTON_MSG_ID:
            status = handle_button(message);
            break;
        default:
            break; // debug text and time trace are skipped, other ids only counted
        }
    }
    *consumed = static_cast<int>(used);

    // A failure within an open scan, a truncated message included, ends it and delivers what was
    // taken in. The caller gets the failure, while image-done gets the code of the finishing.
    // After a stop message the scan is already closed, so it is not stopped twice.
    if (status != SCAN_OK && state.scan_open) {
        stop_scan();
        clear_geometry();
    }
    return status;
}

// The scan's own outcome goes to image-done as SCAN_ABORT; the return value only tells whether
// there was a scan to end.
int imglib_abort_scan(void)
{
    if (!state.initialised || !state.scan_open)
        return SCAN_NOT_READY;
    stop_scan(true);
    clear_geometry();
    return SCAN_OK;
}

int imglib_use_settings(const ScanSettings *settings)
{
    // Refused during a scan because intake was given a pointer to these settings and the frame
    // size has been written into them.
    if (state.scan_open)
        return SCAN_NOT_READY;
    if (!settings)
        return SCAN_BAD_IMAGE_MODE;
    state.settings = *settings;
    return SCAN_OK;
}

void imglib_set_barcode_mode(int on)
{
    // Only the low byte is kept, so 256 reads back as 0.
    state.barcode_mode = static_cast<uint8_t>(on);
}

int imglib_get_barcode_mode(void)
{
    return state.barcode_mode;
}

int imglib_scan_open(void)
{
    return state.scan_open ? 1 : 0;
}

int imglib_support_log_enabled(void)
{
    return static_cast<uint8_t>(state.settings.support_log);
}

// Forgets the last button state. A button still held is then reported as pressed again by the next
// button message, and one released in the meantime is not reported.
void imglib_reset_buttons(void)
{
    state.button_flags = 0;
}
