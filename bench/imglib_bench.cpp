// The scan image library at the speed of the pen: frames per second of frame
// intake plus motion estimation over a recorded camera-style scan, the line
// builder alone over the frames motion estimation placed, and the correlation
// kernel against a plain per-pixel correlation. Then what the user waits for
// after lifting the pen: from the scan-stop message to the finished image, and
// line extraction alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <pensim/pensim.h>

#include "front.h"
#include "imagelib.h"
#include "imglib_alloc.h"
#include "imglib_state.h"
#include "intake.h"
#include "lineextract.h"
#include "motion.h"
#include "motion_kernel.h"
#include "penmessage.h"
#include "scanresult.h"

namespace {

int on_image_done(ScanImage *image, int, int)
{
    scan_image_destroy(&image);
    return 0;
}
void on_coord(int, int, int, int) {}
void on_button(int, int) {}
int on_scan_start()
{
    return 1;
}
void on_scan_stop(int) {}
void on_text(const char *, int, int) {}

const pensim::Scan &scan_of(pensim::Style style)
{
    static const pensim::Scan camera = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3));
    static const pensim::Scan small = pensim::simulate(pensim::scenario("easy", pensim::Style::CameraSmall, 3));
    return style == pensim::Style::Camera ? camera : small;
}

// Hands the recorded scan to the library message by message.
void feed_scan(const pensim::Scan &scan)
{
    for (size_t offset = 0; offset < scan.dat.size();) {
        int consumed = 0;
        imglib_process(scan.dat.data() + offset, scan.dat.size() - offset, &consumed);
        if (consumed <= 0)
            break;
        offset += size_t(consumed);
    }
}

// A whole recorded scan through the library, message by message.
void BM_IntakeAndTrack(benchmark::State &state)
{
    const pensim::Scan &scan = scan_of(static_cast<pensim::Style>(state.range(0)));
    imglib_init(IMGLIB_VERSION, on_image_done, on_coord, on_button, on_scan_start, on_scan_stop, on_text, on_text);
    for (auto _ : state)
        feed_scan(scan);
    imglib_exit();
    state.counters["frames_per_second"] =
        benchmark::Counter(double(scan.truth.sent), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IntakeAndTrack)
    ->Arg(int(pensim::Style::Camera))
    ->Arg(int(pensim::Style::CameraSmall))
    ->ArgName("style") // 0: 240 x 176 at 650 dpi, 1: 152 x 96 at 500 dpi
    ->Unit(benchmark::kMillisecond);

// What motion estimation hands the line builder over a scan: the reference
// frames with their places, and the gaps, in order.
struct Placements {
    ScanSettings settings{};
    std::vector<std::vector<uint32_t>> frames; // empty: a gap
    std::vector<std::pair<int, int>> at;
};
Placements recorded;

int record_start(ScanSettings *s)
{
    recorded.settings = *s;
    return SCAN_OK;
}
int record_place(uint32_t *frame, int x, int y)
{
    const size_t words = size_t(recorded.settings.frame_width / 8) * size_t(recorded.settings.frame_height);
    recorded.frames.emplace_back(frame, frame + words);
    recorded.at.emplace_back(x, y);
    imglib_free(frame);
    return SCAN_OK;
}
void record_gap()
{
    recorded.frames.emplace_back();
    recorded.at.emplace_back(0, 0);
}
int record_finish(ScanResult *)
{
    return SCAN_NO_FRAMES_RECEIVED;
}
void record_discard() {}

const Placements &placements_of(pensim::Style style)
{
    static Placements kept[2];
    Placements &p = kept[style == pensim::Style::Camera ? 0 : 1];
    if (!p.at.empty())
        return p;
    const FrontSink recorder{record_start, record_place, record_gap, record_finish, record_discard};
    motion_set_front_sink(&recorder);
    recorded = Placements{};
    const pensim::Scan &scan = scan_of(style);
    imglib_init(IMGLIB_VERSION, on_image_done, on_coord, on_button, on_scan_start, on_scan_stop, on_text, on_text);
    feed_scan(scan);
    imglib_exit();
    motion_set_front_sink(nullptr);
    p = recorded;
    return p;
}

// The line builder alone over those placements: the front's delay, painting
// into the line store, skew estimation (by chunks, or by line following when
// the second argument is 1) and rasterising.
void BM_BuildLine(benchmark::State &state)
{
    const pensim::Style style = static_cast<pensim::Style>(state.range(0));
    const Placements &p = placements_of(style);
    ScanSettings settings = p.settings;
    settings.adjust_deskew_asian = int(state.range(1));
    imglib_state().chunk_margin = frame_geometry_for_height(scan_of(style).truth.frameHeight).chunk_margin;
    int width = 0;
    for (auto _ : state) {
        front_start(&settings);
        for (size_t i = 0; i < p.frames.size(); ++i) {
            if (p.frames[i].empty()) {
                front_gap();
                continue;
            }
            auto *frame = static_cast<uint32_t *>(imglib_alloc(p.frames[i].size() * sizeof(uint32_t)));
            for (size_t k = 0; k < p.frames[i].size(); ++k)
                frame[k] = p.frames[i][k];
            front_place(frame, p.at[i].first, p.at[i].second);
        }
        ScanResult result{};
        if (front_finish(&result) != SCAN_OK || !result.pixels) {
            state.SkipWithError("the placements gave no image");
            break;
        }
        width = result.width;
        imglib_free(result.pixels);
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(double(p.frames.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["image_width"] = width;
}
BENCHMARK(BM_BuildLine)
    ->ArgsProduct({{int(pensim::Style::Camera), int(pensim::Style::CameraSmall)}, {0, 1}})
    ->ArgNames({"style", "follow"})
    ->Unit(benchmark::kMillisecond);

struct FramePair {
    int width, height;
    std::vector<uint32_t> reference, frame; // packed, the reference reversed
    std::vector<uint8_t> reference_px, frame_px;
};

// Frames that the correlation benchmarks compare.
enum Pair { CameraPair, SmallPair, DensePair };

// Two successive frames of the middle of a scan, or two 240 x 176 frames of
// random ink, half black, where no word is white.
const FramePair &pair_of(int which)
{
    static FramePair pairs[3];
    FramePair &p = pairs[which];
    if (p.width)
        return p;
    pensim::Frame dense[2];
    std::vector<const pensim::Frame *> sent;
    if (which == DensePair) {
        uint32_t seed = 1;
        for (pensim::Frame &f : dense) {
            f.width = 240;
            f.height = 176;
            for (int i = 0; i < 240 * 176; ++i) {
                seed = seed * 1664525u + 1013904223u;
                f.pixels.push_back((seed >> 16) & 1);
            }
            sent.push_back(&f);
        }
    } else {
        const pensim::Scan &scan = scan_of(which == CameraPair ? pensim::Style::Camera : pensim::Style::CameraSmall);
        for (size_t i = 0; i < scan.frames.size(); ++i)
            if (scan.truth.frames[i].fate == pensim::Fate::Sent)
                sent.push_back(&scan.frames[i]);
    }
    const pensim::Frame &a = *sent[sent.size() / 2 - 1], &b = *sent[sent.size() / 2];
    p.width = a.width;
    p.height = a.height;
    const auto pack = [&](const pensim::Frame &f, bool reverse) {
        std::vector<uint32_t> out(size_t(f.width / 8) * f.height);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                if (f.black(x, y))
                    out[size_t(y) * (f.width / 8) + x / 8] |= 1u << (4 * (reverse ? 7 - x % 8 : x % 8));
        return out;
    };
    p.reference = pack(a, true);
    p.frame = pack(b, false);
    p.reference_px = a.pixels;
    p.frame_px = b.pixels;
    return p;
}

// The refinement window at cruising speed: 13 displacements across by 41 along.
constexpr int DX0 = -6, DX1 = 6, DY0 = 0, DY1 = 40;

void BM_CorrelateKernel(benchmark::State &state)
{
    const FramePair &p = pair_of(int(state.range(0)));
    correlate_set_geometry(p.width, p.width / 8, p.height);
    std::vector<int32_t> scores(size_t(DX1 - DX0 + 1) * (DY1 - DY0 + 1));
    for (auto _ : state) {
        correlate_frames(p.reference.data(), p.frame.data(), DX0, DX1, DY0, DY1, scores.data());
        benchmark::DoNotOptimize(scores.data());
    }
    state.counters["windows_per_second"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// The same window pixel by pixel, on one byte a pixel.
void BM_CorrelatePlain(benchmark::State &state)
{
    const FramePair &p = pair_of(int(state.range(0)));
    const int w = p.width, h = p.height;
    std::vector<int32_t> scores(size_t(DX1 - DX0 + 1) * (DY1 - DY0 + 1));
    for (auto _ : state) {
        size_t cell = 0;
        for (int dy = DY0; dy <= DY1; ++dy) {
            for (int dx = DX0; dx <= DX1; ++dx) {
                int m = 0, nr = 0, nf = 0;
                for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y) {
                    const uint8_t *r = p.reference_px.data() + size_t(y + dy) * w + dx;
                    const uint8_t *f = p.frame_px.data() + size_t(y) * w;
                    for (int x = std::max(0, -dx); x < std::min(w, w - dx); ++x) {
                        m += r[x] & f[x];
                        nr += r[x];
                        nf += f[x];
                    }
                }
                scores[cell++] = correlation_score(m, nr, nf);
            }
        }
        benchmark::DoNotOptimize(scores.data());
    }
    state.counters["windows_per_second"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CorrelateKernel)->Arg(CameraPair)->Arg(SmallPair)->Arg(DensePair)->ArgName("pair");
BENCHMARK(BM_CorrelatePlain)->Arg(CameraPair)->Arg(SmallPair)->Arg(DensePair)->ArgName("pair");

// Feeds part of a recorded scan, messages back to back.
void feed_bytes(const uint8_t *data, size_t size)
{
    size_t offset = 0;
    while (offset < size) {
        int consumed = 0;
        imglib_process(data + offset, size - offset, &consumed);
        if (consumed <= 0)
            break;
        offset += size_t(consumed);
    }
}

std::chrono::steady_clock::time_point image_done_at;
bool image_seen = false;
std::vector<uint8_t> kept_image;
int kept_width = 0, kept_height = 0;

int on_image_timed(ScanImage *image, int, int code)
{
    image_done_at = std::chrono::steady_clock::now();
    image_seen = code == SCAN_OK && image->p_image;
    if (image_seen) {
        kept_image.assign(image->p_image, image->p_image + image->byte_size);
        kept_width = image->width;
        kept_height = image->height;
    }
    scan_image_destroy(&image);
    return 0;
}

void start_library(int line_extraction)
{
    imglib_init(IMGLIB_VERSION, on_image_timed, on_coord, on_button, on_scan_start, on_scan_stop, on_text, on_text);
    ScanSettings *settings = scan_settings_create();
    settings->line_extraction = line_extraction;
    imglib_use_settings(settings);
    scan_settings_destroy(&settings);
}

// From the scan-stop message to the image-done callback, for a 53-character
// code line at 650 dpi with the default settings (line extraction on; off for
// comparison); and the most heap a whole scan takes.
void BM_ScanEndToImage(benchmark::State &state)
{
    static const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 5));
    size_t stop = 0;
    for (const pensim::MessageTruth &m : scan.truth.messages)
        if (m.id == SCAN_STOP_MSG_ID)
            stop = size_t(m.offset);
    start_library(int(state.range(0)));
    size_t peak = 0;
    for (auto _ : state) {
        imglib_alloc_reset_peak();
        const size_t before = imglib_alloc_bytes_in_use();
        feed_bytes(scan.dat.data(), stop);
        image_seen = false;
        const auto start = std::chrono::steady_clock::now();
        feed_bytes(scan.dat.data() + stop, scan.dat.size() - stop);
        if (!image_seen) {
            state.SkipWithError("the scan gave no image");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(image_done_at - start).count());
        peak = std::max(peak, imglib_alloc_peak_bytes() - before);
    }
    imglib_exit();
    state.counters["peak_heap_kb"] = double(peak) / 1024;
}
BENCHMARK(BM_ScanEndToImage)->Arg(1)->Arg(0)->ArgName("extraction")->UseManualTime()->Unit(benchmark::kMillisecond);

// Line extraction alone, on the finished image of a slip (print above and
// below the code line) taken with extraction off.
void BM_LineExtraction(benchmark::State &state)
{
    static const pensim::Scan scan = pensim::simulate(pensim::scenario("slip", pensim::Style::Camera, 5));
    start_library(0);
    image_seen = false;
    feed_scan(scan);
    imglib_exit();
    if (!image_seen) {
        state.SkipWithError("the scan gave no image");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ScanResult r{};
        r.width = kept_width;
        r.height = kept_height;
        r.byte_width = (kept_width + 7) / 8;
        r.byte_size = int(kept_image.size());
        r.pixel_mode = 8;
        r.pixels = static_cast<uint8_t *>(imglib_alloc(kept_image.size()));
        std::copy(kept_image.begin(), kept_image.end(), r.pixels);
        state.ResumeTiming();
        benchmark::DoNotOptimize(extract_text_line(&r));
        state.PauseTiming();
        imglib_free(r.pixels);
        state.ResumeTiming();
    }
    state.counters["image_kpixels"] = double(kept_width) * kept_height / 1000;
}
BENCHMARK(BM_LineExtraction)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
