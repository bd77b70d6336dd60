// The barcode decoder end to end: pen frames swept over a printed symbol are
// fed to its threads, which track the bars, merge the tracks into edge
// sequences and hand them back; through the library, callback 6 receives the
// text.
#include "barcode_support.h"
#include "cbarcode.h"
#include "decode.h"
#include "imagelib.h"

#include "pal/error.h"
#include "pal/messages.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>

using namespace bctest;

namespace {

// What the result callback received.
struct Result {
    bool arrived = false;
    int status = -1;
    intptr_t context = 0;
    std::vector<Sequence> sequences;
    int total = 0;
};

class Results {
public:
    static Results &instance()
    {
        static Results r;
        return r;
    }
    static void callback(barcode_edges *edges, intptr_t context, int status)
    {
        Results &r = instance();
        Result got;
        got.arrived = true;
        got.status = status;
        got.context = context;
        if (edges) {
            got.total = edges->total;
            for (int i = 0; i < edges->nbr; ++i) {
                const barcode_edge_sequence &s = edges->items[i];
                got.sequences.push_back({s.first_kind, std::vector<int>(s.positions, s.positions + s.count)});
            }
            barcode_edges_free(edges);
        }
        std::lock_guard lock(r.mutex_);
        r.results_.push_back(std::move(got));
        r.cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        results_.clear();
    }
    // The next result, waiting up to a few seconds.
    Result next()
    {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !results_.empty(); }))
            return {};
        Result r = std::move(results_.front());
        results_.erase(results_.begin());
        return r;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Result> results_;
};

// Threads of this process right now.
int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The thread count once it is down to expected, or after a second: a thread
// that has been joined may still be listed for a moment while it leaves.
int settledThreadCount(int expected)
{
    int n = threadCount();
    for (int wait = 0; wait < 1000 && n > expected; ++wait) {
        pal::Sleep(pal::Millis(1));
        n = threadCount();
    }
    return n;
}

bool threadAlive(uint32_t id)
{
    // A null message is dropped by a live decoder thread.
    return id != 0 && pal::PostThreadMessage(id, pal::kMsgNull, 0, 0);
}

class BarcodeScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        Results::instance().clear();
        barcode_start_threads(&Results::callback);
    }
    void TearDown() override
    {
        barcode_stop_threads();
        Results::instance().clear();
        imglib_alloc_fail_nth(0);
    }

    // Feeds a scan and returns what came back.
    Result scan(const std::vector<FrameRecord> &frames, int width, int height, intptr_t context = 77)
    {
        EXPECT_EQ(barcode_feed_start(context, width, height), 0);
        for (const FrameRecord &f : frames)
            EXPECT_EQ(barcode_feed_frame(reinterpret_cast<const barcode_frame *>(f.data()), f.size()), 0);
        EXPECT_EQ(barcode_feed_finish(), 0);
        return Results::instance().next();
    }
};

Decoded decodeResult(const Result &r)
{
    return decode(r.sequences);
}

struct Symbol {
    const char *name;
    int zint;
    std::string data;
    int option2;
    std::string text;
};

TEST_F(BarcodeScan, SweptSymbolsDecode)
{
    const std::vector<Symbol> symbols = {
        {"EAN-13", BARCODE_EANX, "400638133393", 0, "4006381333931"},
        {"UPC-A", BARCODE_UPCA, "03600029145", 0, "0036000291452"},
        {"EAN-8", BARCODE_EANX, "9638507", 0, "96385074"},
        {"UPC-E", BARCODE_UPCE, "0123456", 0, "0012345000065"},
        {"Code 128", BARCODE_CODE128, "AB1234567890", 0, "AB1234567890"},
        {"Code 39", BARCODE_CODE39, "PEN-42", 1, "PEN-42"},
        {"ITF", BARCODE_C25INTER, "00123456", 0, "00123456"},
    };
    struct Geometry {
        int width, height;
        double px;
    };
    uint32_t seed = 0;
    for (const Symbol &s : symbols) {
        const Modules strip = quiet(12) + zintModules(s.zint, s.data, s.option2) + quiet(12);
        for (const Geometry g : {Geometry{240, 176, 3.0}, Geometry{240, 96, 2.0}}) {
            Sweep sw;
            sw.width = g.width;
            sw.height = g.height;
            sw.px = g.px;
            sw.seed = ++seed;
            sw.step = 8 + seed % 12;
            sw.tilt = (seed % 6);
            sw.backwards = seed % 3 == 0;
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                         " step " + std::to_string(sw.step) + " tilt " + std::to_string(sw.tilt) +
                         (sw.backwards ? " backwards" : ""));
            const Result r = scan(sweepFrames(strip, sw), g.width, g.height, 1000 + seed);
            ASSERT_TRUE(r.arrived);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.context, intptr_t(1000 + seed));
            const Decoded d = decodeResult(r);
            EXPECT_EQ(d.text, s.text) << r.sequences.size() << " sequences";
        }
    }
}

FrameRecord blankFrame(int width, int height, uint32_t timestamp)
{
    return runsRecord(Pixels{width, height, std::vector<uint8_t>(size_t(width) * height, 0)}, timestamp);
}

// Restamps frames with the timestamps that follow start.
std::vector<FrameRecord> restamped(std::vector<FrameRecord> frames, uint32_t start)
{
    for (FrameRecord &f : frames) {
        start += 8333;
        std::memcpy(f.data() + offsetof(barcode_frame, timestamp), &start, sizeof start);
    }
    return frames;
}

TEST_F(BarcodeScan, APauseBetweenSymbolAndAddOnGivesTwoSequencesThatDecodeTogether)
{
    // The pen leaves the paper between the symbol and its add-on: the frames
    // in between show nothing, the track breaks, and each part becomes a
    // sequence of its own.
    const Modules full = zintModules(BARCODE_EANX, "400638133393+52495");
    const Modules strip = quiet(12) + Modules(full.begin(), full.begin() + 95) + quiet(90) +
                          Modules(full.begin() + 102, full.end()) + quiet(12);
    Sweep sw;
    sw.seed = 3;
    sw.step = 14;
    sw.tilt = 2;
    const Result r = scan(sweepFrames(strip, sw), sw.width, sw.height);
    ASSERT_EQ(r.sequences.size(), 2u);
    EXPECT_EQ(r.sequences[0].positions.size(), 60u);
    EXPECT_EQ(r.sequences[1].positions.size(), 32u);
    const Decoded d = decodeResult(r);
    EXPECT_EQ(d.text, "4006381333931"
                      "52495");
    EXPECT_EQ(d.symbology, SYMBOLOGY_EAN13_ADDON5);
}

TEST_F(BarcodeScan, ATrackOfFiveFramesOrFewerGivesNoSequence)
{
    const Modules strip = quiet(12) + zintModules(BARCODE_EANX, "400638133393") + quiet(12);
    Sweep sw;
    sw.jitter = 0;
    std::vector<FrameRecord> frames = sweepFrames(strip, sw);
    // Five frames inside the symbol, each with bars that match the last.
    const std::vector<FrameRecord> five(frames.begin() + 10, frames.begin() + 15);
    Result r = scan(five, sw.width, sw.height, 5);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.context, 5);
    EXPECT_TRUE(r.sequences.empty());
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(decodeResult(r).result, 3);
    // Six frames make a track.
    const std::vector<FrameRecord> six(frames.begin() + 10, frames.begin() + 16);
    r = scan(restamped(six, 1000000), sw.width, sw.height);
    EXPECT_EQ(r.sequences.size(), 1u);
    // Five tracked frames and a blank one that breaks the track also do.
    std::vector<FrameRecord> broken = restamped(five, 2000000);
    broken.push_back(blankFrame(sw.width, sw.height, 3000000));
    r = scan(broken, sw.width, sw.height);
    EXPECT_EQ(r.sequences.size(), 1u);
}

TEST_F(BarcodeScan, FramesAfterTheTenThousandthAreDropped)
{
    constexpr int W = 32, H = 32;
    const Modules strip = quiet(8) + randomBars(40, 11) + quiet(8);
    Sweep sw;
    sw.width = W;
    sw.height = H;
    sw.step = 4;
    sw.jitter = 0;
    const std::vector<FrameRecord> sweep = sweepFrames(strip, sw);
    ASSERT_GT(sweep.size(), 50u);
    const std::vector<FrameRecord> bars(sweep.begin() + 30, sweep.begin() + 42);
    const std::vector<FrameRecord> firstSix(bars.begin(), bars.begin() + 6);

    // 9994 blank frames, then twelve with bars: only the first six of them
    // still count, and they give the same sequence as those six alone.
    std::vector<FrameRecord> frames;
    uint32_t ts = 0;
    for (int i = 0; i < 9994; ++i)
        frames.push_back(blankFrame(W, H, ts += 8333));
    const std::vector<FrameRecord> late = restamped(bars, ts);
    frames.insert(frames.end(), late.begin(), late.end());
    const Result capped = scan(frames, W, H);
    ASSERT_EQ(capped.sequences.size(), 1u);

    // Two blank frames: the second breaks the track, after which the next
    // frame's angle is searched in full again.
    std::vector<FrameRecord> alone = {blankFrame(W, H, ts - 8333), blankFrame(W, H, ts)};
    const std::vector<FrameRecord> six = restamped(firstSix, ts);
    alone.insert(alone.end(), six.begin(), six.end());
    const Result reference = scan(alone, W, H);
    ASSERT_EQ(reference.sequences.size(), 1u);
    EXPECT_EQ(capped.sequences[0].positions, reference.sequences[0].positions);
    EXPECT_EQ(capped.sequences[0].kind, reference.sequences[0].kind);

    // All twelve make a longer one.
    std::vector<FrameRecord> all = {blankFrame(W, H, ts - 8333), blankFrame(W, H, ts)};
    all.insert(all.end(), late.begin(), late.end());
    const Result longer = scan(all, W, H);
    ASSERT_EQ(longer.sequences.size(), 1u);
    EXPECT_GT(longer.sequences[0].positions.size(), reference.sequences[0].positions.size());
}

TEST_F(BarcodeScan, TheTwentyFirstSequenceIsDropped)
{
    constexpr int W = 64, H = 64;
    const Modules strip = quiet(10) + randomBars(30, 5) + quiet(10);
    Sweep sw;
    sw.width = W;
    sw.height = H;
    sw.step = 6;
    sw.jitter = 0;
    const std::vector<FrameRecord> one = sweepFrames(strip, sw);
    const Result single = scan(one, W, H);
    ASSERT_EQ(single.sequences.size(), 1u);

    std::vector<FrameRecord> frames;
    uint32_t ts = 5000000;
    for (int k = 0; k < 21; ++k) {
        const std::vector<FrameRecord> again = restamped(one, ts);
        frames.insert(frames.end(), again.begin(), again.end());
        ts += 8333 * uint32_t(one.size() + 1);
    }
    const Result r = scan(frames, W, H);
    ASSERT_EQ(r.sequences.size(), size_t(BARCODE_MAX_SEQUENCES));
    int total = 0;
    for (const Sequence &s : r.sequences) {
        EXPECT_EQ(s.positions, single.sequences[0].positions);
        total += int(s.positions.size()) + 2;
    }
    EXPECT_EQ(r.total, total);
}

TEST_F(BarcodeScan, FeedAnswersByState)
{
    const FrameRecord blank = blankFrame(16, 16, 1);
    const auto *frame = reinterpret_cast<const barcode_frame *>(blank.data());
    EXPECT_EQ(barcode_feed_frame(frame, blank.size()), 3);
    EXPECT_EQ(barcode_feed_finish(), 3);
    EXPECT_EQ(barcode_feed_start(1, 0, 16), 3);
    EXPECT_EQ(barcode_feed_start(1, 16, 70000), 3);

    uint32_t receiver = 0, process = 0;
    barcode_thread_ids(&receiver, &process);
    barcode_start_threads(&Results::callback); // already started: nothing happens
    uint32_t receiver2 = 0, process2 = 0;
    barcode_thread_ids(&receiver2, &process2);
    EXPECT_EQ(receiver2, receiver);
    EXPECT_EQ(process2, process);

    EXPECT_EQ(barcode_feed_start(9, 16, 16), 0);
    EXPECT_EQ(barcode_feed_start(9, 16, 16), 3);
    // A record whose length runs past its size, or too short for its head.
    EXPECT_EQ(barcode_feed_frame(frame, blank.size() - 1), 3);
    EXPECT_EQ(barcode_feed_frame(frame, sizeof(barcode_frame) - 1), 3);
    EXPECT_EQ(barcode_feed_frame(nullptr, 0), 3);
    EXPECT_EQ(barcode_feed_frame(frame, blank.size()), 0);
    EXPECT_EQ(barcode_feed_finish(), 0);
    EXPECT_EQ(barcode_feed_finish(), 3);
    const Result r = Results::instance().next();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.context, 9);
}

TEST_F(BarcodeScan, RunningOutOfMemoryEndsBothThreads)
{
    uint32_t receiver = 0, process = 0;
    barcode_thread_ids(&receiver, &process);
    ASSERT_TRUE(threadAlive(receiver));
    ASSERT_TRUE(threadAlive(process));
    // The start record is the first allocation; the process thread's edge
    // table for the scan the second.
    imglib_alloc_fail_nth(2);
    EXPECT_EQ(barcode_feed_start(3, 64, 64), 0);
    const Result r = Results::instance().next();
    EXPECT_TRUE(r.arrived);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.context, 0);
    EXPECT_TRUE(r.sequences.empty());
    for (int i = 0; i < 200 && (threadAlive(receiver) || threadAlive(process)); ++i)
        pal::Sleep(pal::Millis(5));
    EXPECT_FALSE(threadAlive(receiver));
    EXPECT_FALSE(threadAlive(process));
    // The module still counts them as started; stopping finds them gone.
    EXPECT_EQ(barcode_stop_threads(), 0);
    EXPECT_EQ(barcode_stop_threads(), 3);
}

TEST_F(BarcodeScan, AProcessThreadWithoutWorkingMemoryEndsAtOnce)
{
    // Stopping ends with the closing report.
    ASSERT_EQ(barcode_stop_threads(), 0);
    const Result closing = Results::instance().next();
    EXPECT_EQ(closing.status, 4);
    EXPECT_TRUE(closing.sequences.empty());
    // The three records that ending the threads needs come first, then the
    // process thread's working memory.
    imglib_alloc_fail_nth(4);
    barcode_start_threads(&Results::callback);
    const Result r = Results::instance().next();
    EXPECT_EQ(r.status, 1);
    // The receiver was told by the process thread: stopping sends nothing
    // to either thread and so does not wait for failed posts.
    DebugCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(barcode_stop_threads(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(capture.count("msg_send"), 0);
}

// Runs the round again and again, the nth allocation of the nth run failing
// (on whichever thread it falls), until a run makes fewer allocations: after
// each, the threads and the heap are as before.
void sweepAllocationFailures(const std::function<void(long nth)> &round)
{
    const int threads = threadCount();
    const size_t bytes = imglib_alloc_bytes_in_use();
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        const long before = imglib_alloc_count();
        imglib_alloc_fail_nth(nth);
        round(nth);
        const long made = imglib_alloc_count() - before;
        imglib_alloc_fail_nth(0);
        Results::instance().clear();
        ASSERT_EQ(settledThreadCount(threads), threads);
        ASSERT_EQ(imglib_alloc_bytes_in_use(), bytes);
        if (made < nth)
            break;
    }
}

TEST(BarcodeThreads, StartingAndStoppingLeaveNoThreadAndNoBlockWhicheverAllocationFails)
{
    Sweep sw;
    sw.jitter = 0;
    // Ten frames inside the symbol: one track, merged into a sequence.
    const std::vector<FrameRecord> sweep =
        sweepFrames(quiet(12) + zintModules(BARCODE_EANX, "400638133393") + quiet(12), sw);
    const std::vector<FrameRecord> frames(sweep.begin() + 10, sweep.begin() + 20);
    sweepAllocationFailures([&](long nth) {
        barcode_start_threads(&Results::callback);
        barcode_feed_start(nth, sw.width, sw.height);
        for (const FrameRecord &f : frames)
            barcode_feed_frame(reinterpret_cast<const barcode_frame *>(f.data()), f.size());
        barcode_feed_finish();
        barcode_stop_threads();
        EXPECT_EQ(barcode_stop_threads(), 3);
    });
}

TEST(BarcodeThreads, TheLibrarysExitEndsThemWhicheverAllocationFails)
{
    sweepAllocationFailures([](long) {
        if (imglib_init(IMGLIB_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == SCAN_OK) {
            EXPECT_EQ(imglib_exit(), SCAN_OK);
        }
    });
}

TEST_F(BarcodeScan, AllocationFailuresWhileFeedingAnswerOne)
{
    const FrameRecord blank = blankFrame(16, 16, 1);
    const auto *frame = reinterpret_cast<const barcode_frame *>(blank.data());
    imglib_alloc_fail_nth(1);
    EXPECT_EQ(barcode_feed_start(1, 16, 16), 1);
    EXPECT_EQ(barcode_feed_frame(frame, blank.size()), 3); // not feeding
    ASSERT_EQ(barcode_feed_start(1, 16, 16), 0);
    imglib_alloc_fail_nth(1);
    EXPECT_EQ(barcode_feed_frame(frame, blank.size()), 1);
    imglib_alloc_fail_nth(2);
    EXPECT_EQ(barcode_feed_frame(frame, blank.size()), 1);
    imglib_alloc_fail_nth(1);
    EXPECT_EQ(barcode_feed_finish(), 1);
    // The failed finish still ends the feed; the next scan starts afresh
    // and the unfinished one is dropped.
    EXPECT_EQ(barcode_feed_finish(), 3);
    const Result r = scan({blank}, 16, 16, 12);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.context, 12);
}

TEST_F(BarcodeScan, StrayRecordsArePrintedAndIgnored)
{
    DebugCapture capture;
    uint32_t receiver = 0, process = 0;
    barcode_thread_ids(&receiver, &process);
    for (uint32_t to : {receiver, process}) {
        auto *record = static_cast<proc_msg *>(msg_alloc(sizeof(proc_msg), 2));
        record->type = 0x4711;
        msg_send(to, record);
    }
    // A frame while no scan is fed is dropped.
    auto *image = static_cast<msg_image *>(msg_alloc(sizeof(msg_image), 2));
    image->type = MSG_IMAGE;
    image->frame = static_cast<barcode_frame *>(imglib_alloc(sizeof(barcode_frame)));
    *image->frame = {BARCODE_FEED_RUNS, 1, 0};
    msg_send(process, image);
    // Both threads still work.
    const Result r = scan({}, 16, 16, 4);
    EXPECT_EQ(r.context, 4);
    EXPECT_EQ(capture.count("received 0x4711 in receiving thread"), 1);
    EXPECT_EQ(capture.count("Received illegal message in CBarcode_ReceiveImages 0x4711"), 1);
}

// The library runs the decoder's threads from init to exit; its result
// bridge decodes the edge sets and calls the barcode-text callback.
class BarcodeThroughTheLibrary : public ::testing::Test {
protected:
    struct Text {
        bool arrived = false;
        std::string text;
        bool null = false;
        int context = 0;
        int status = -1;
    };
    static std::mutex mutex;
    static std::condition_variable cv;
    static std::vector<Text> texts;
    static void barcodeText(const char *text, int context, int status)
    {
        std::lock_guard lock(mutex);
        texts.push_back({true, text ? text : "", text == nullptr, context, status});
        cv.notify_all();
    }
    static Text next()
    {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [] { return !texts.empty(); }))
            return {};
        Text t = texts.front();
        texts.erase(texts.begin());
        return t;
    }
    void SetUp() override
    {
        texts.clear();
        ASSERT_EQ(imglib_init(IMGLIB_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, &barcodeText, nullptr), 0);
    }
};
std::mutex BarcodeThroughTheLibrary::mutex;
std::condition_variable BarcodeThroughTheLibrary::cv;
std::vector<BarcodeThroughTheLibrary::Text> BarcodeThroughTheLibrary::texts;

TEST_F(BarcodeThroughTheLibrary, TheBarcodeTextCallbackGetsTheTextAndTheThreadsEndWithTheLibrary)
{
    uint32_t receiver = 0, process = 0;
    barcode_thread_ids(&receiver, &process);
    EXPECT_TRUE(threadAlive(receiver));
    EXPECT_TRUE(threadAlive(process));

    const Modules strip = quiet(12) + zintModules(BARCODE_EANX, "400638133393+52495") + quiet(12);
    Sweep sw;
    sw.step = 12;
    sw.tilt = 3;
    const std::vector<FrameRecord> frames = sweepFrames(strip, sw);
    ASSERT_EQ(barcode_feed_start(31, sw.width, sw.height), 0);
    for (const FrameRecord &f : frames)
        ASSERT_EQ(barcode_feed_frame(reinterpret_cast<const barcode_frame *>(f.data()), f.size()), 0);
    ASSERT_EQ(barcode_feed_finish(), 0);
    Text t = next();
    EXPECT_TRUE(t.arrived);
    EXPECT_EQ(t.text, "4006381333931"
                      "52495");
    EXPECT_EQ(t.context, 31);
    EXPECT_EQ(t.status, 0);

    // A scan without a symbol: no text, status 5.
    ASSERT_EQ(barcode_feed_start(32, 16, 16), 0);
    ASSERT_EQ(barcode_feed_finish(), 0);
    t = next();
    EXPECT_TRUE(t.null);
    EXPECT_EQ(t.context, 32);
    EXPECT_EQ(t.status, 5);

    EXPECT_EQ(imglib_exit(), 0);
    EXPECT_FALSE(threadAlive(receiver));
    EXPECT_FALSE(threadAlive(process));
    EXPECT_EQ(barcode_stop_threads(), 3);
    EXPECT_EQ(barcode_feed_start(33, 16, 16), 3);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(texts.empty());
}

} // namespace
