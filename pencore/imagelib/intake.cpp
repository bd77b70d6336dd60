#include "intake.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imglib_alloc.h"
#include "imglib_state.h"
#include "motion.h"
#include "penmessage.h"

static_assert(std::endian::native == std::endian::little, "frames are stored as little-endian 32-bit words");

namespace {

constexpr int WARM_UP_FRAMES = 10;
constexpr int FILTER_COUNTER_MAX = 10;

// A frame entry owns both of its buffers. A gap marker has neither, so freeing the entry alone is
// enough for it.
struct IntakeEntry {
    IntakeEntry *next;
    uint32_t timestamp;
    int first_colour;
    bool gap_marker;
    // Stays 0 for gap markers, with the filter off and when the filter ran out of memory.
    int changed;
    uint32_t *frame;
    uint32_t *filtered;
};

struct IntakeState {
    bool active = false;
    int phase = 1;            // 1 warm-up, 2 running
    int counter = 0;          // filter hysteresis, 0..10
    uint32_t changes_sum = 0; // changed pixels of the frames held
    uint16_t held = 0;        // frames held, gap markers not counted
    uint16_t rows_sum = 0;    // decoded rows during the warm-up
    // head and tail are null together; append takes a null tail as the sign of an empty queue.
    IntakeEntry *head = nullptr;
    IntakeEntry *tail = nullptr;
    // Borrowed from the caller of frame_intake_start and also written to: the warm-up average
    // replaces frame_height.
    ScanSettings *settings = nullptr;
};

IntakeState intake;

const MotionSink motion_estimation = {motion_start, motion_track, motion_gap, motion_finish};
const MotionSink *sink = &motion_estimation;

void append(IntakeEntry *entry)
{
    entry->next = nullptr;
    if (intake.tail)
        intake.tail->next = entry;
    else
        intake.head = entry;
    intake.tail = entry;
}

IntakeEntry *pop_head()
{
    IntakeEntry *entry = intake.head;
    if (entry) {
        intake.head = entry->next;
        if (!intake.head)
            intake.tail = nullptr;
    }
    return entry;
}

void free_entry(IntakeEntry *entry)
{
    imglib_free(entry->frame);
    imglib_free(entry->filtered);
    imglib_free(entry);
}

void clear_queue()
{
    while (IntakeEntry *entry = pop_head())
        free_entry(entry);
    intake.held = 0;
    intake.changes_sum = 0;
}

// Takes the oldest frame out of the queue; gap markers in front of it are
// dropped, each marking a gap for motion estimation.
IntakeEntry *take_oldest_frame()
{
    while (IntakeEntry *entry = pop_head()) {
        if (!entry->gap_marker) {
            --intake.held;
            intake.changes_sum -= static_cast<uint32_t>(entry->changed);
            return entry;
        }
        imglib_free(entry);
        sink->gap();
    }
    return nullptr;
}

// The filtered frame while the counter is up and there is one, else the
// unfiltered frame; the other is freed with the entry.
uint32_t *choose_frame(IntakeEntry *entry)
{
    // A filtered copy can be missing while the counter is up, when its allocation failed. The
    // chosen pointer is cleared so that free_entry leaves that buffer to the caller, who owns it
    // from here.
    uint32_t *frame;
    if (intake.counter != 0 && entry->filtered) {
        frame = entry->filtered;
        entry->filtered = nullptr;
    } else {
        frame = entry->frame;
        entry->frame = nullptr;
    }
    free_entry(entry);
    return frame;
}

// True when more than 5 percent of the pixels in the decoded rows were changed. With width 96 and
// 500 rows that is 5 percent of 48000: 2400 changes are still quiet, 2401 are noisy.
bool warm_up_was_noisy()
{
    const int64_t width = intake.settings->frame_width;
    return static_cast<int64_t>(intake.changes_sum) * 100 > int64_t{intake.rows_sum} * width * 5;
}

void unpack_row(const uint32_t *frame, int words_per_row, int y, uint8_t *row)
{
    const uint32_t *words = frame + static_cast<size_t>(y) * words_per_row;
    for (int w = 0; w < words_per_row; ++w) {
        uint32_t v = words[w];
        for (int k = 0; k < 8; ++k, v >>= 4)
            row[w * 8 + k] = static_cast<uint8_t>(v & 1u);
    }
}

} // namespace

FrameGeometry frame_geometry_for_height(int height)
{
    switch (height) {
    case 96:
        return {500, 54, 0};
    case 240:
        return {800, 108, 0};
    case 176:
        return {650, 88, 0};
    default:
        return {400, 54, 1};
    }
}

void frame_intake_set_motion_sink(const MotionSink *new_sink)
{
    sink = new_sink ? new_sink : &motion_estimation;
}

bool frame_intake_active(void)
{
    return intake.active;
}

uint32_t *decode_frame_runs(const uint32_t *runs, size_t length, int first_colour, int width, int height,
                            bool barcode_mode, int *rows)
{
    *rows = 0;
    if (width <= 0 || width % 8 != 0 || height < 0)
        return nullptr;
    const int words_per_row = width / 8;
    const size_t total_words = static_cast<size_t>(words_per_row) * static_cast<size_t>(height);
    uint32_t *out = static_cast<uint32_t *>(imglib_alloc(total_words * 4));
    if (!out)
        return nullptr;

    const uint64_t total_pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const size_t limit = std::min(length, MAX_DECODED_RUN_DATA);
    uint64_t placed = 0;
    size_t stored = 0;
    uint32_t group = 0;  // the group of eight pixels in progress
    unsigned filled = 0; // pixels in it
    bool black = first_colour == 0;
    for (size_t read = 0; read < limit && placed < total_pixels; read += 4) {
        uint32_t word = runs[read / 4];
        for (int k = 0; k < 8 && placed < total_pixels; ++k, word >>= 4) {
            const unsigned run = word & 0xFu;
            unsigned left = run;
            while (left) {
                const unsigned n = std::min(left, 8 - filled);
                if (black)
                    group |= (0x11111111u >> (4 * (8 - n))) << (4 * filled);
                filled += n;
                left -= n;
                placed += n;
                if (filled == 8) {
                    if (stored < total_words)
                        out[stored++] = group;
                    group = 0;
                    filled = 0;
                }
            }
            if (run != 15)
                black = !black;
        }
    }
    // Pixels the runs did not reach are white, the group in progress too.
    if (stored < total_words)
        std::memset(out + stored, 0, (total_words - stored) * 4);

    const uint64_t reached = (placed + static_cast<uint64_t>(width) - 1) / static_cast<uint64_t>(width);
    *rows = static_cast<int>(std::min<uint64_t>(reached, static_cast<uint64_t>(height)));

    if (barcode_mode) {
        // Each decoded row becomes a bar: black from byte 10 on when at least
        // two of its three centre pixels are black, else all white.
        const int bytes_per_row = width / 2;
        for (int y = 0; y < *rows; ++y) {
            uint8_t *row = reinterpret_cast<uint8_t *>(out + static_cast<size_t>(y) * words_per_row);
            const int mid = bytes_per_row / 2;
            const int centre = (row[mid - 1] & 0x0F) + (row[mid] & 0x0F) + (row[mid] >> 4);
            const int white_bytes = centre >= 2 ? std::min(10, bytes_per_row) : bytes_per_row;
            std::memset(row, 0x00, static_cast<size_t>(white_bytes));
            std::memset(row + white_bytes, 0x11, static_cast<size_t>(bytes_per_row - white_bytes));
        }
    }
    return out;
}

int majority_filter_5x5(const uint32_t *frame, int width, int height, uint32_t **filtered)
{
    *filtered = nullptr;
    const int words_per_row = width / 8;
    const size_t words = static_cast<size_t>(words_per_row) * static_cast<size_t>(height);
    uint32_t *out = static_cast<uint32_t *>(imglib_alloc(words * 4));
    if (!out)
        return -1;
    std::memcpy(out, frame, words * 4);
    if (width < 5 || height < 5) {
        *filtered = out;
        return 0;
    }
    // Five unpacked rows as a ring, and the black count of each column over them.
    uint8_t *work = static_cast<uint8_t *>(imglib_alloc(static_cast<size_t>(width) * 6));
    if (!work) {
        imglib_free(out);
        return -1;
    }
    uint8_t *ring[5];
    for (int i = 0; i < 5; ++i)
        ring[i] = work + static_cast<size_t>(i) * width;
    uint8_t *column = work + static_cast<size_t>(5) * width;
    std::memset(column, 0, static_cast<size_t>(width));
    for (int y = 0; y < 5; ++y) {
        unpack_row(frame, words_per_row, y, ring[y]);
        for (int x = 0; x < width; ++x)
            column[x] = static_cast<uint8_t>(column[x] + ring[y][x]);
    }

    int changed = 0;
    for (int y = 2; y <= height - 3; ++y) {
        const uint8_t *row = ring[y % 5];
        uint32_t *out_row = out + static_cast<size_t>(y) * words_per_row;
        int window = column[0] + column[1] + column[2] + column[3] + column[4];
        for (int x = 2; x <= width - 3; ++x) {
            if (x > 2)
                window += column[x + 2] - column[x - 3];
            const uint32_t bit = 1u << (4 * (x % 8));
            if (row[x] && window < 15) {
                out_row[x / 8] &= ~bit;
                ++changed;
            } else if (!row[x] && window > 20) {
                out_row[x / 8] |= bit;
                ++changed;
            }
        }
        if (y + 3 < height) {
            uint8_t *slot = ring[(y + 3) % 5]; // the slot of row y - 2
            for (int x = 0; x < width; ++x)
                column[x] = static_cast<uint8_t>(column[x] - slot[x]);
            unpack_row(frame, words_per_row, y + 3, slot);
            for (int x = 0; x < width; ++x)
                column[x] = static_cast<uint8_t>(column[x] + slot[x]);
        }
    }
    imglib_free(work);
    *filtered = out;
    return changed;
}

// The queue is not reset here: frame_intake_finish, the one way back to inactive, leaves it empty.
int frame_intake_start(ScanSettings *settings)
{
    if (intake.active)
        return SCAN_NOT_READY;
    intake.active = true;
    intake.phase = 1;
    intake.counter = 0;
    intake.changes_sum = 0;
    intake.held = 0;
    intake.rows_sum = 0;
    intake.settings = settings;
    return SCAN_OK;
}

int frame_intake(uint32_t *run_buffer, size_t length, int first_colour, uint32_t timestamp)
{
    if (!intake.active) {
        imglib_free(run_buffer);
        return SCAN_NOT_READY;
    }
    ScanSettings *s = intake.settings;
    IntakeEntry *entry = static_cast<IntakeEntry *>(imglib_alloc(sizeof(IntakeEntry)));
    if (!entry) {
        imglib_free(run_buffer);
        return SCAN_OUT_OF_MEMORY;
    }
    *entry = IntakeEntry{nullptr, timestamp, first_colour, false, 0, nullptr, nullptr};
    int rows = 0;
    entry->frame = decode_frame_runs(run_buffer, length, first_colour, s->frame_width, s->frame_height,
                                     imglib_state().barcode_mode != 0, &rows);
    imglib_free(run_buffer);
    if (!entry->frame) {
        imglib_free(entry);
        return SCAN_OUT_OF_MEMORY;
    }

    int result = SCAN_OK;
    if (s->raster_filter == 1) {
        const int changed = majority_filter_5x5(entry->frame, s->frame_width, s->frame_height, &entry->filtered);
        if (changed < 0) {
            if (intake.phase == 1)
                result = SCAN_OUT_OF_MEMORY;
        } else {
            entry->changed = changed;
        }
    }
    intake.changes_sum += static_cast<uint32_t>(entry->changed);
    append(entry);
    ++intake.held;

    if (intake.phase == 2) {
        const int64_t pixels_held = int64_t{s->frame_width} * s->frame_height * 4 * intake.held;
        const bool noisy = static_cast<int64_t>(intake.changes_sum) * 100 > pixels_held;
        if (intake.counter == 0)
            intake.counter = noisy ? 1 : 0;
        else if (noisy)
            intake.counter = std::min(intake.counter + 1, FILTER_COUNTER_MAX);
        else
            --intake.counter;
        IntakeEntry *oldest = take_oldest_frame();
        const uint32_t oldest_timestamp = oldest->timestamp;
        return sink->track(choose_frame(oldest), oldest_timestamp);
    }

    intake.rows_sum = static_cast<uint16_t>(intake.rows_sum + rows);
    if (intake.held == WARM_UP_FRAMES) {
        intake.counter = warm_up_was_noisy() ? 1 : 0;
        s->frame_height = intake.rows_sum / WARM_UP_FRAMES;
        const int started = sink->start(s);
        if (intake.counter == 1)
            sink->gap();
        intake.phase = 2;
        if (started != SCAN_OK)
            return started;
    }
    return result;
}

int frame_intake_gap(void)
{
    if (!intake.active)
        return SCAN_NOT_READY;
    IntakeEntry *marker = static_cast<IntakeEntry *>(imglib_alloc(sizeof(IntakeEntry)));
    if (!marker)
        return SCAN_OUT_OF_MEMORY;
    *marker = IntakeEntry{nullptr, 0, 0, true, 0, nullptr, nullptr};
    append(marker);
    return SCAN_OK;
}

int frame_intake_finish(ScanResult *result)
{
    if (!intake.active)
        return SCAN_NOT_READY;
    ScanSettings *s = intake.settings;
    int started = SCAN_OK;
    if (intake.phase == 1) {
        // Without a frame the sink was never started, so it gets no finish call, and the average
        // below would divide by zero.
        if (intake.held == 0) {
            clear_queue();
            intake.active = false;
            return SCAN_NO_FRAMES_RECEIVED;
        }
        s->frame_height = intake.rows_sum / intake.held;
        started = sink->start(s);
        if (s->raster_filter != 0 && warm_up_was_noisy()) {
            sink->gap();
            intake.counter = 1;
        }
        intake.phase = 2;
    }

    // Flush the queue in order; after the first failure frames are only freed.
    bool tracking = started == SCAN_OK;
    while (IntakeEntry *entry = pop_head()) {
        if (entry->gap_marker) {
            imglib_free(entry);
            sink->gap();
            continue;
        }
        const uint32_t timestamp = entry->timestamp;
        if (tracking) {
            if (sink->track(choose_frame(entry), timestamp) != SCAN_OK)
                tracking = false;
        } else {
            free_entry(entry);
        }
    }
    intake.held = 0;
    intake.changes_sum = 0;
    if (intake.counter != 0)
        sink->gap();

    // The sink is finished even when start or track failed, and its own failure code takes
    // precedence over that of the start.
    const int finished = sink->finish(result);
    intake.active = false;
    return finished != SCAN_OK ? finished : started;
}
