/*
 * Turns the frame records, times and counts of one scan into a text report and bitmap files.
 * WriteTimersDetails creates "timers.txt" anew and WriteTimersSummary appends to it, so the
 * details have to be written first or they wipe out the summary. Frame data passes through a
 * bitmap maker, which puts the bytes of bitmapHeader in front of the pixels, and then to
 * WriteFileBytes. The report writers and RemoveFrameBitmaps do nothing without a data folder, and
 * its string must end in a separator because file names are simply appended to it.
 */
#include "diagnostics.h"

#include "log.h"
#include "renderer.h"
#include "timing.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/sysinfo.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace nesto {

namespace {

void put16(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    v[at] = uint8_t(value);
    v[at + 1] = uint8_t(value >> 8);
}

// The low byte goes first whatever the host's own order: 62 is stored as 62, 0, 0, 0. The vector
// must already reach to at + 3.
void put32(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        v[at + size_t(k)] = uint8_t(value >> (8 * k));
}

std::vector<uint8_t> bitmapHeader(int width, int height, int bitsPerPixel, uint32_t pixelBytes)
{
    // 14 bytes of file header and 40 of info header make 54, and two palette entries of 4 bytes
    // make 62. Fields not set below stay zero from the fill.
    const uint32_t offset = bitsPerPixel == 1 ? 62 : 54;
    std::vector<uint8_t> h(offset, 0);
    h[0] = 'B';
    h[1] = 'M';
    put32(h, 2, offset + pixelBytes);
    put32(h, 10, offset);
    put32(h, 14, 40);
    put32(h, 18, uint32_t(width));
    put32(h, 22, uint32_t(height));
    put16(h, 26, 1);
    put16(h, 28, uint32_t(bitsPerPixel));
    if (bitsPerPixel == 1) {
        // Black (0, 0, 0, 0), then white (255, 255, 255, 0).
        h[58] = h[59] = h[60] = 255;
    }
    return h;
}

// Closes the file on every way out of a scope. f is null when opening failed, so users test it
// before writing.
struct File {
    explicit File(const std::string &path, const char *mode) : f(std::fopen(path.c_str(), mode)) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    std::FILE *f;
};

} // namespace

std::vector<uint8_t> MakeBitmap1(const uint8_t *bits, int width, int height, int rowBytes)
{
    // A width of 330 uses 42 bytes a row, stored as 44. rowBytes is the distance between rows in
    // the source and must not be less than the bytes used.
    const int used = (width + 7) / 8;
    const int stride = (used + 3) / 4 * 4;
    std::vector<uint8_t> out = bitmapHeader(width, height, 1, uint32_t(stride * height));
    const size_t head = out.size();
    out.resize(head + size_t(stride) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        std::copy(bits + size_t(y) * size_t(rowBytes), bits + size_t(y) * size_t(rowBytes) + used,
                  out.begin() + long(head + size_t(y) * size_t(stride)));
    return out;
}

std::vector<uint8_t> MakeBitmap24(const ColourImage &image)
{
    // Rows are joined without padding, which fits the format when width * 3 is a multiple of 4, as
    // with 640 * 3 = 1920.
    const size_t bytes = size_t(image.width) * size_t(image.height) * 3;
    std::vector<uint8_t> out = bitmapHeader(image.width, image.height, 24, uint32_t(bytes));
    out.insert(out.end(), image.pixels.begin(), image.pixels.begin() + long(std::min(bytes, image.pixels.size())));
    return out;
}

// The failures differ: -1 for no bytes, with no file touched, -2 when the file cannot be opened,
// and -3 when fewer bytes were written, which leaves the partial file in place.
int WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (bytes.empty())
        return -1;
    File file(path, "wb");
    if (!file.f)
        return -2;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.f) != bytes.size())
        return -3;
    return 0;
}

void WriteTimersDetails(const std::string &dataFolder, const ScanReport &report)
{
    if (dataFolder.empty())
        return;
    File file(dataFolder + "timers.txt", "w");
    if (!file.f)
        return;
    std::FILE *f = file.f;
    double critical = 0, actual = 0, rle = 0, bw = 0, decode = 0, sending = 0;
    const int count = std::min(report.received, int(report.records.size()));
    int bitmaps = 0;
    // Tells whether one more bitmap may be written. At 500 it logs once and steps the count to
    // 501, so later calls return false without logging again.
    const auto room = [&] {
        if (bitmaps == kMaxScanBitmaps) {
            char text[80];
            std::snprintf(text, sizeof text, "Diagnostics: no frame bitmaps after the first %d of the scan",
                          kMaxScanBitmaps);
            log::write(log::kError, text);
            ++bitmaps;
        }
        return bitmaps < kMaxScanBitmaps;
    };
    for (int b = 0; b < count; ++b) {
        // An entry may be null. It is skipped and adds nothing to the totals, while b still counts
        // it, so blocks and file names keep their positions in the scan.
        const FrameRecord *r = report.records[size_t(b)];
        if (!r)
            continue;
        const FrameRecord *previous = b > 0 ? report.records[size_t(b - 1)] : nullptr;
        char name[96];
        // room comes last, so that its message is logged only when a bitmap is really being held
        // back.
        if (report.keepColour && r->colour && r->colour->width == kSourceWidth && r->colour->height == kSourceHeight &&
            room()) {
            std::snprintf(name, sizeof name, "scanimages/scan_%d_rgb.bmp", b);
            WriteFileBytes(dataFolder + name, MakeBitmap24(*r->colour));
            ++bitmaps;
        }
        if (report.keepBlackAndWhite && r->bits && room()) {
            std::snprintf(name, sizeof name, "scanimages/Scan_%d_bw.bmp", b);
            WriteFileBytes(dataFolder + name, MakeBitmap1(r->bits->data(), r->bwWidth, r->bwHeight, r->bwRowBytes));
            ++bitmaps;
        }
        const auto &t = r->timing;
        // Each reported frame adds 8333, empty ones too, so three frames give 24999. If their
        // processing took 10000 in all, the fraction printed at the end is 2.4999. A value under 1
        // means that more time was used than this allowance.
        critical += 8333;
        actual += t[kTotalProcess];
        rle += t[kCreateRle];
        bw += t[kCreateBW];
        decode += t[kConvert];
        std::fprintf(f, "\n--------------------------- imgage: %d -----------------------", b);
        std::fputs(r->empty ? " Empty frame!\n" : "-----------\n", f);
        std::fprintf(f, "process number: \t%d\n", r->processingIndex);
        std::fprintf(f, "recived stamp: \t\t%f\n", t[kReceived]);
        std::fprintf(f, "process stamp: \t\t%f \tdiff recived: %f\n", t[kProcessStart],
                     t[kProcessStart] - t[kReceived]);
        if (previous)
            std::fprintf(f, "time from previous: \t%f\n", t[kReceived] - previous->timing[kReceived]);
        std::fprintf(f, "convert elapsed: \t%f\n", t[kConvert]);
        std::fprintf(f, "create BW elapsed: \t%f\n", t[kCreateBW]);
        std::fputs("\t~~~~~~~~~~~~~~~~BW PARTS~~~~~~~~~~~~~~~~~\n", f);
        std::fprintf(f, "\t GatherBMPInfo elapsed: \t%f\n", t[kGatherInfo]);
        std::fprintf(f, "\t ThresholdBWBMP elapsed: \t%f\n", t[kThresholdBW]);
        std::fprintf(f, "create RLE elapsed: \t%f\n", t[kCreateRle]);
        std::fprintf(f, "total proc elapsed: \t%f\n", t[kTotalProcess]);
        if (report.streamFrames) {
            std::fputs("\n____________________ RLE HANDLER ______________________\n", f);
            std::fprintf(f, "RLE Created time: \t%f\n", t[kRleCreated]);
            std::fprintf(f, "RLE handle start: \t%f \tdiff recived: %f\n", t[kSendStart],
                         t[kSendStart] - t[kRleCreated]);
            std::fprintf(f, "RLE handled elapse: \t%f\n", t[kSendDuration]);
            sending += t[kSendDuration];
        }
    }
    // Fractions of a scan that took no measurable time print as "inf" or "nan", as the division gives them.
    std::fputs("\n\n\n~~~~~~~~~~~~~~~~~~ DERIVE ~~~~~~~~~~~~~~~~~~~~~~~\n", f);
    std::fprintf(f, "critical total time: \t%f\n", critical);
    std::fprintf(f, "actual time used: \t%f\n", actual);
    std::fprintf(f, "crit diff: %f \t\t crit fraction: %f\n", critical - actual, critical / actual);
    std::fprintf(f, "Total time -> BMP: %f \t tot frac: %f\n", decode, decode / actual);
    std::fprintf(f, "Total time -> BW: %f \t tot frac: %f\n", bw, bw / actual);
    std::fprintf(f, "Total time -> RLE: %f \t tot frac: %f\n", rle, rle / actual);
    if (report.streamFrames) {
        std::fputs("\n___________________ DERIVE RLE ______________________\n", f);
        std::fprintf(f, "Total time RLE handle: %f \t timefrac of proc time: %f\n", sending, sending / actual);
    }
    std::fflush(f);
}

void RemoveFrameBitmaps(const std::string &dataFolder)
{
    if (dataFolder.empty())
        return;
    std::error_code error;
    std::filesystem::directory_iterator it(dataFolder + "scanimages", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        int position = 0, used = 0;
        // sscanf returns 1 once the number is read, even if the rest of the name differs, but %n
        // is stored only when the whole pattern matched. So "scan_3_rgb.bm" leaves used at 0,
        // "scan_3_rgb.bmp.bak" gives 14 against 18 characters, and both files are kept.
        const bool ours = (std::sscanf(name.c_str(), "scan_%d_rgb.bmp%n", &position, &used) == 1 ||
                           std::sscanf(name.c_str(), "Scan_%d_bw.bmp%n", &position, &used) == 1) &&
                          size_t(used) == name.size();
        std::error_code ignored;
        if (ours && it->is_regular_file(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
}

void WriteTimersSummary(const std::string &dataFolder, const ScanReport &report)
{
    if (dataFolder.empty())
        return;
    File file(dataFolder + "timers.txt", "a");
    if (!file.f)
        return;
    std::FILE *f = file.f;
    // Both pointers are used without a test, so the caller has to set timing and stats, which are
    // null by default.
    const ScanTiming &t = *report.timing;
    const ScanStatistics &s = *report.stats;
    // Held as a double so that the counts divide as fractions: 3 missing frames of 120 print
    // 0.025. The tests for zero below avoid 0 / 0 when no frame came in.
    const double received = report.received;
    const double start = t.start, stop = t.stop, now = report.now;
    std::fputs("\n\n\n=================== RECIVE =====================\n", f);
    std::fprintf(f, "BW width = %d, hight = %d\n", report.bwWidth, report.bwHeight);
    std::fprintf(f, "Missing frames = %d \tpart = %f\n", s.missingFrames,
                 s.missingFrames != 0 ? s.missingFrames / received : 0.0);
    std::fprintf(f, "Continuity fails = %d \tpart = %f\n", s.continuityFailures,
                 s.continuityFailures != 0 ? s.continuityFailures / received : 0.0);
    if (s.largestGap > 0)
        std::fprintf(f, "Largest gap = %d \tstart index = %d\n", s.largestGap, s.largestGapStart);
    std::fprintf(f, "Total recived frames = %d\n", report.received);
    // Scan times are in microseconds: 240 frames with stop at 2000000 give 120 a second.
    std::fprintf(f, "Total recived fps = %f\n", received / (stop / 1000000.0));
    std::fprintf(f, "Start to Stop elapsed: \t%f\n", stop - start);
    std::fputs("\n================== PROCESS ======================\n", f);
    if (report.streamFrames)
        std::fprintf(f, "Wait RLE handler elapsed: \t%f\n", t.trailerSent - t.waitStart);
    std::fprintf(f, "\"send end\" diff \"trigger stop\": %f\n", t.trailerSent - stop);
    std::fprintf(f, "Send end RLE block elapsed: \t%f\n", t.streamDone - t.trailerSent);
    std::fprintf(f, "All done elapsed: \t%f\n", now - start);
    std::fprintf(f, "Elapsed after stop: \t%f \t tot frac: %f\n", now - stop, (now - stop) / (stop - start));
    std::fputs("\n=================== POST ========================\n", f);
    std::fprintf(f, "Post logg elapsed: \t%f\n", t.postDuration);
    std::fprintf(f, "CleanNReset elapsed: \t%f \t tot frac: %f\n\n", t.cleanupDuration,
                 t.cleanupDuration / (now - start));
    struct sysinfo info {};
    // Both stay 0 if sysinfo fails. Its figures count units of mem_unit, and they are widened
    // before the multiplication so that the product cannot wrap at 32 bits.
    unsigned long long total = 0, available = 0;
    if (::sysinfo(&info) == 0) {
        total = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
        available = static_cast<unsigned long long>(info.freeram + info.bufferram) * info.mem_unit;
    }
    std::fputs("\n=================== COMP ========================\n", f);
    std::fprintf(f, "Total memmory: \t\t%llu\n", total);
    std::fprintf(f, "Avaiable memmory: \t%llu\n", available);
    std::fprintf(f, "Page size: \t%lu\n", static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)));
    std::fprintf(f, "Core speed: \t%f \tCores: %lu\n", MeasureCoreSpeed(timing().coreSpeedWindow),
                 static_cast<unsigned long>(::sysconf(_SC_NPROCESSORS_ONLN)));
    std::fputs("\n\n\n", f);
    std::fflush(f);
}

// Keeps the calling thread busy for the whole window, which WriteTimersSummary spends with its
// file open. On other processors it returns 0 at once.
float MeasureCoreSpeed(std::chrono::milliseconds window)
{
#if defined(__x86_64__) || defined(__i386__)
    const auto begin = std::chrono::steady_clock::now();
    const unsigned long long first = __rdtsc();
    while (std::chrono::steady_clock::now() - begin < window) {}
    const unsigned long long ticks = __rdtsc() - first;
    // The time is read again because the loop can overshoot the window. 300000000 ticks in 0.1
    // seconds give 3000.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return seconds > 0 ? float(double(ticks) / seconds / 1000000.0) : 0.0f;
#else
    (void)window;
    return 0.0f;
#endif
}

} // namespace nesto
