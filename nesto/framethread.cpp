// The renderer's frame thread: each frame of a scan decoded, converted to
// black and white and run-length coded in the order it came, and the end of
// the scan (the trailer or the dump file, the diagnostics, the cleanup).
#include "renderer.h"

#include "diagnostics.h"
#include "log.h"
#include "runlength.h"
#include "settings.h"

#include <algorithm>
#include <cstdio>

namespace nesto {

// Each wake-up handles at most one frame or the end of a scan. The frame order is local to this
// thread and needs no lock.
void VideoRenderer::frameThread(const pal::StopToken &)
{
    markWorkerThread();
    FrameOrder order;
    for (;;) {
        frameSemaphore_.wait();
        int i, n;
        bool capture, scanRunning;
        {
            // The state is copied under the lock and the slow work done without it, so other
            // threads can go on adding frames meanwhile.
            std::lock_guard lock(mutex_);
            if (!run_)
                break;
            i = processed_;
            n = received_;
            capture = captureOn_;
            scanRunning = scanRunning_;
        }
        // Waiting frames come before the end of the scan, so finishScan runs only when every
        // received frame has been processed.
        if (i < n) {
            if (FrameRecord *record = recordAt(i))
                processRecord(*record, i, order);
            // One release for each frame. With streaming on, the first frame gives two: the one in
            // processRecord for the header and this one for itself.
            if (settings().streamFrames)
                rleSemaphore_.release();
            std::lock_guard lock(mutex_);
            // Raised only after the record is complete, and also for a frame that was refused, so
            // the thread cannot get stuck on it.
            ++processed_;
        } else if (!capture && scanRunning) {
            if (i > 0) {
                {
                    std::lock_guard lock(mutex_);
                    stats_.missingFrames += n - order.lastIndex - 1;
                }
                finishScan();
                // The copied pointer keeps the settings alive while they are reset outside the
                // lock.
                std::shared_ptr<BWSettings> bw;
                {
                    std::lock_guard lock(mutex_);
                    bw = bwSettings_;
                }
                ResetScanAnalysis(*bw);
            }
            // A scan without frames sends nothing, but the renderer must become idle.
            cleanupScan();
            // The next scan must not be measured against the last counter of this one. cleanupScan
            // has cleared scanRunning_, so further wake-ups do nothing until a new scan runs.
            order = FrameOrder{};
        }
    }
    frameThreadEnd_.release();
}

// The sample decides the path: without one the record already holds uncompressed colour pixels,
// with one it is a JPEG that must first find its place in the scan. A frame that placeFrame
// refuses gets no piece.
void VideoRenderer::processRecord(FrameRecord &record, int position, FrameOrder &order)
{
    const Settings &s = settings();
    const auto started = std::chrono::steady_clock::now();
    record.timing[kProcessStart] = clock();
    record.processingIndex = position;
    // The first frame of a scan, of either kind, lets the sender send the header.
    if (position == 0 && s.streamFrames)
        rleSemaphore_.release();
    // A new scan: the frame bitmaps of the last one go.
    if (position == 0)
        RemoveFrameBitmaps(DataFolder());

    if (!record.sample)
        codeRawFrame(record, position);
    else if (placeFrame(record, position, order))
        codeJpegFrame(record, position);
    record.timing[kTotalProcess] = microsSince(started);
}

void VideoRenderer::codeRawFrame(FrameRecord &record, int position)
{
    const Settings &s = settings();
    const bool keepColour = s.diagnostics && s.keepColour;
    const bool keepBits = s.diagnostics && s.keepBlackAndWhite;
    // An uncompressed frame: its index is its position.
    record.frameIndex = position;
    if (!record.colour)
        return;
    RawConversionResult result;
    const auto t0 = std::chrono::steady_clock::now();
    const int code =
        rawConversion_.convert(record.colour->pixels.data(), record.colour->pixels.size(), position, &result);
    record.timing[kCreateBW] = microsSince(t0);
    record.timing[kGatherInfo] = result.gatherMicros - record.timing[kConvert];
    record.timing[kThresholdBW] = clock() - record.timing[kGatherInfo];
    // On a failed conversion the bits stay empty, and the function returns below without making a
    // piece.
    if (code == 0) {
        record.meanContrast = result.meanContrast;
        record.threshold = result.threshold;
        record.dark = result.dark;
        record.coefficients = result.coefficients;
        record.empty = result.empty;
        record.bits = std::move(result.bits);
    }
    // The pixels are no longer needed after the conversion; they are freed now unless the
    // diagnostics want them, as records live until the scan is cleaned up.
    if (!keepColour)
        record.colour.reset();
    if (!record.bits)
        return;
    const auto t1 = std::chrono::steady_clock::now();
    // The coder reads the frame size of the settings, within the bits there are.
    const int width = std::min(s.bwWidth.load(), RawConversion::kWidth);
    const int height = std::min(s.bwHeight.load(), RawConversion::kHeight);
    record.bwWidth = RawConversion::kWidth;
    record.bwHeight = RawConversion::kHeight;
    record.bwRowBytes = RawConversion::kRowBytes;
    record.bwLength = int(record.bits->size());
    bool truncated = false;
    // The row length stays that of the converted image even when the coded width is smaller, since
    // the coder has to step over whole rows.
    record.piece = EncodeFrameRle(record.bits, width, height, RawConversion::kRowBytes, position, &truncated);
    record.runLength = int(record.piece->size());
    record.timing[kCreateRle] = microsSince(t1);
    record.timing[kRleCreated] = clock();
    std::lock_guard lock(mutex_);
    stats_.totalRunBytes += record.runLength;
    stats_.truncatedFrames += truncated;
    if (!keepBits)
        record.bits.reset();
}

// Turns the camera's counter into an index within the scan that leaves room for lost frames. The
// first frame has index 0 whatever its counter says. False means that the frame is out of order
// and must not be coded.
bool VideoRenderer::placeFrame(FrameRecord &record, int position, FrameOrder &order)
{
    const int counter = ReadAndPatchFrameCounter(record.sample->data(), record.sample->size());
    int index;
    if (position == 0) {
        order.base = counter;
        index = 0;
        {
            // These counts are reset here and not in cleanupScan, so those of the last scan last
            // until the next one delivers a frame.
            std::lock_guard lock(mutex_);
            stats_.continuityFailures = 0;
            stats_.missingFrames = 0;
            stats_.totalRunBytes = 0;
            stats_.truncatedFrames = 0;
        }
    } else {
        if (counter >= 0 && order.lastCounter >= 0) {
            // The counter is 16 bits wide and wraps: a step forward of up to
            // half its range counts, anything else is out of order.
            const int step = (counter - order.lastCounter) & 0xFFFF;
            // With a last counter of 65534 and a last index of 10, counter 1 gives step 3 and
            // index 13. A repeated counter gives step 0 and one that goes back by one gives
            // 0xFFFF; both keep the last index and are refused below.
            index = step >= 1 && step < 0x8000 ? order.lastIndex + step : order.lastIndex;
        } else {
            index = counter > 0 ? counter - order.base : 0;
        }
        // A refused frame leaves the order untouched, so the next one is compared with the last
        // accepted frame.
        if (index <= order.lastIndex) {
            std::lock_guard lock(mutex_);
            ++stats_.continuityFailures;
            record.sample.reset();
            return false;
        }
        // Index 13 after index 10 is a gap of 2, starting at index 11. Of equally large gaps the
        // first is kept.
        const int gap = index - order.lastIndex - 1;
        std::lock_guard lock(mutex_);
        stats_.missingFrames += gap;
        if (gap > stats_.largestGap) {
            stats_.largestGap = gap;
            stats_.largestGapStart = order.lastIndex + 1;
        }
    }
    order.lastIndex = index;
    order.lastCounter = counter;
    record.frameIndex = index;
    return true;
}

void VideoRenderer::codeJpegFrame(FrameRecord &record, int position)
{
    const Settings &s = settings();
    const bool keepColour = s.diagnostics && s.keepColour;
    const bool keepBits = s.diagnostics && s.keepBlackAndWhite;
    const auto t0 = std::chrono::steady_clock::now();
    ColourImage image;
    // If decoding fails, the colour image stays empty, the code below keeps its -99 and the frame
    // ends without a piece.
    if (decoder_.decode(record.sample->data(), record.sample->size(), &image)) {
        record.decodedWidth = image.width;
        record.decodedHeight = image.height;
        record.colour = std::move(image);
    }
    // The compressed data has served its purpose, whether or not it could be decoded.
    record.sample.reset();
    record.timing[kConvert] = microsSince(t0);

    std::shared_ptr<BWSettings> bw;
    std::shared_ptr<BWWork> work;
    {
        // Both pointers are copied together under the lock; the conversion then runs without it,
        // on objects that stay alive even if the members are replaced.
        std::lock_guard lock(mutex_);
        bw = bwSettings_;
        work = bwWork_;
    }
    const auto t1 = std::chrono::steady_clock::now();
    int code = -99;
    std::optional<Bits> bits;
    if (record.colour)
        code = ConvertJpegFrameToBW(&*record.colour, bw.get(), work.get(), &bits);
    if (!keepColour)
        record.colour.reset();
    record.timing[kCreateBW] = microsSince(t1);
    if (code != 0)
        return;

    const auto t2 = std::chrono::steady_clock::now();
    // The piece has the size of the bits the conversion made.
    const int width = bw->outputWidth, height = bw->outputHeight;
    // A successful conversion may still give no bits. The record then keeps its size fields as
    // they were, but a piece is coded all the same.
    if (bits) {
        record.bwWidth = width;
        record.bwHeight = height;
        record.bwRowBytes = bw->outputRowBytes;
        record.bwLength = int(bits->size());
    }
    if (width != s.bwWidth || height != s.bwHeight) {
        char text[128];
        std::snprintf(text, sizeof text, "Frame size %dx%d differs from the black-and-white size %dx%d", width, height,
                      s.bwWidth.load(), s.bwHeight.load());
        // Only the first frame reports the difference, so the log gets at most one such line a
        // scan.
        if (position == 0)
            log::write(log::kError, text);
    }
    bool truncated = false;
    // Codes with the frame index, not the position, so the numbering shows the lost frames: the
    // frame at position 11 may have index 13.
    record.piece = EncodeFrameRle(bits, width, height, bw->outputRowBytes, record.frameIndex, &truncated);
    record.runLength = int(record.piece->size());
    record.timing[kCreateRle] = microsSince(t2);
    record.timing[kRleCreated] = clock();
    // Moved only now, because the coder above still needed the bits.
    if (keepBits)
        record.bits = std::move(bits);
    std::lock_guard lock(mutex_);
    stats_.totalRunBytes += record.runLength;
    stats_.truncatedFrames += truncated;
}

void VideoRenderer::finishScan()
{
    const Settings &s = settings();
    if (s.streamFrames) {
        // Set before the release, so the sender finds the flag when it wakes up.
        waitingForTrailer_ = true;
        rleSemaphore_.release();
        timing_.waitStart = clock();
        // The sender releases the wait with the trailer, or as it ends.
        rleFinished_.wait();
        waitingForTrailer_ = false;
        timing_.streamDone = clock();
    } else {
        timing_.trailerSent = clock();
        writeDatFile();
        if (auto callback = dumpFileCallback_.load())
            callback();
        timing_.streamDone = clock();
    }
    const double t = clock();
    // Only a streamed scan needs this: without streaming the file was already written above. The
    // dump file callback is not called for this extra copy.
    if (s.alwaysDump && s.streamFrames)
        writeDatFile();
    if (s.diagnostics) {
        // recordsMutex_ is taken before mutex_, as in cleanupScan; the opposite order could
        // deadlock. It is held until the report is written, because the report has plain pointers
        // to records that cleanupScan deletes under the same mutex.
        std::lock_guard records(recordsMutex_);
        ScanReport report;
        {
            std::lock_guard lock(mutex_);
            report.received = received_;
            // received_ may exceed the number of slots, so the copy is limited to the slots there
            // are.
            report.records.assign(frames_.begin(), frames_.begin() + std::min<long>(received_, long(frames_.size())));
        }
        report.timing = &timing_;
        report.stats = &stats_;
        report.streamFrames = s.streamFrames;
        report.keepBlackAndWhite = s.keepBlackAndWhite;
        report.keepColour = s.keepColour;
        WriteTimersDetails(DataFolder(), report);
    }
    timing_.postDuration = clock() - t;
}

// Frees the records, writes the summary and makes the renderer idle. It also runs for a scan
// without frames.
void VideoRenderer::cleanupScan()
{
    const double t = clock();
    std::lock_guard records(recordsMutex_);
    std::vector<FrameRecord *> freed;
    int count;
    bool hadScan;
    {
        std::lock_guard lock(mutex_);
        hadScan = scanRunning_ || received_ > 0;
        count = std::min<int>(received_, int(frames_.size()));
        for (int k = 0; k < count; ++k) {
            // The slots are emptied under mutex_, but the records are deleted after it is
            // released, so the lock is held only briefly.
            freed.push_back(frames_[size_t(k)]);
            frames_[size_t(k)] = nullptr;
        }
    }
    for (FrameRecord *record : freed)
        delete record;
    timing_.cleanupDuration = clock() - t;
    const Settings &s = settings();
    if (s.diagnostics && hadScan) {
        ScanStatistics stats;
        {
            std::lock_guard lock(mutex_);
            // A copy, so that the summary file is written without holding mutex_.
            stats = stats_;
        }
        ScanReport report;
        report.received = count;
        report.timing = &timing_;
        report.stats = &stats;
        report.streamFrames = s.streamFrames;
        report.bwWidth = s.bwWidth;
        report.bwHeight = s.bwHeight;
        report.now = clock();
        WriteTimersSummary(DataFolder(), report);
    }
    // The reset comes after the summary, which still needs the timing that is cleared here.
    std::lock_guard lock(mutex_);
    received_ = 0;
    processed_ = 0;
    stats_.largestGap = 0;
    stats_.largestGapStart = 0;
    timing_ = ScanTiming{};
    captureOn_ = false;
    scanRunning_ = false;
    // In frame-callback mode the renderer stays busy after a scan, so a thread woken here has to
    // check the flag again.
    busy_ = frameCallbackMode_;
    idleCv_.notify_all();
}

// Writes header, coded pieces and trailer in the order of the frames. Answers -1 when there is no
// data folder or the file cannot be opened.
int VideoRenderer::writeDatFile()
{
    const std::string folder = DataFolder();
    if (folder.empty())
        return -1;
    std::FILE *f = std::fopen((folder + "scan.dat").c_str(), "wb");
    if (!f)
        return -1;
    // Keeps cleanupScan from deleting the records while their pieces are written.
    std::lock_guard records(recordsMutex_);
    std::fwrite(kStreamHeader.data(), 1, kStreamHeader.size(), f);
    const int count = std::min<int>(received(), int(frames_.size()));
    // Frames before kFirstSentPosition are left out. Records without a piece, such as refused or
    // undecodable frames, are passed over and leave no mark in the file.
    for (int p = kFirstSentPosition; p < count; ++p) {
        const FrameRecord *record = recordAt(p);
        if (record && record->piece)
            std::fwrite(record->piece->data(), 1, record->piece->size(), f);
    }
    std::fwrite(kStreamTrailer.data(), 1, kStreamTrailer.size(), f);
    std::fflush(f);
    std::fclose(f);
    return 0;
}

} // namespace nesto
