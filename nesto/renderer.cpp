#include "renderer.h"

#include "diagnostics.h"
#include "log.h"
#include "runlength.h"
#include "settings.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace nesto {

using pal::camera::FormatType;
using pal::camera::MediaSample;
using pal::camera::MediaType;
using pal::camera::Subtype;

namespace {
thread_local bool t_workerThread = false;
std::atomic<bool> g_priorityRaised{false};

double elapsedMicros(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}
} // namespace

VideoRenderer::VideoRenderer(TestDatFileCreatedCallbackFunc dumpFile, FileFrameCallback fileFrame,
                             TestImageCallbackFunc image)
    : dumpFileCallback_(dumpFile), fileFrameCallback_(fileFrame), imageCallback_(image),
      frames_(kInitialFrames, nullptr), bwSettings_(CreateBWSettingsForType(1)),
      bwWork_(CreateBWWorkBuffers(*bwSettings_)), scanStart_(std::chrono::steady_clock::now())
{
    run_ = true;
    frameWorker_.start([this](const pal::StopToken &token) { frameThread(token); });
    senderWorker_.start([this](const pal::StopToken &token) { senderThread(token); });
}

VideoRenderer::~VideoRenderer()
{
    Teardown();
}

bool VideoRenderer::onWorkerThread()
{
    return t_workerThread;
}

double VideoRenderer::clock() const
{
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(mutex_);
        start = scanStart_;
    }
    return elapsedMicros(start);
}

int VideoRenderer::CheckMediaType(const MediaType *type)
{
    if (!type || type->format != FormatType::VideoInfo)
        return 1;
    if (jpegMode())
        return type->subtype == Subtype::Mjpg ? 0 : 1;
    return type->subtype == Subtype::Rgb24 || type->subtype == Subtype::Rgb32 || type->subtype == Subtype::Argb32
               ? 0
               : 1;
}

int VideoRenderer::SetMediaType(const MediaType *type)
{
    if (!type)
        return 1;
    if (type->format == FormatType::VideoInfo) {
        std::lock_guard lock(mutex_);
        mediaType_ = *type;
    }
    return 0;
}

MediaType VideoRenderer::mediaType() const
{
    std::lock_guard lock(mutex_);
    return mediaType_;
}

int VideoRenderer::DoRenderSample(const MediaSample *sample)
{
    if (!g_priorityRaised.exchange(true))
        pal::RaiseThreadPriority();
    if (!sample || (!sample->data && sample->size > 0))
        return 1;
    bool callbackMode;
    {
        std::lock_guard lock(mutex_);
        callbackMode = frameCallbackMode_ && imageCallback_.load();
    }
    if (callbackMode) {
        renderCallbackFrame(sample->data, sample->size);
        return 0;
    }
    std::unique_lock lock(mutex_);
    if (!captureOn_ || torn_)
        return 0;
    if (oneShotFile_) {
        oneShotFile_ = false;
        lock.unlock();
        writeOneShotFile(sample->data, sample->size);
        lock.lock();
        captureOn_ = false;
        busy_ = false;
        idleCv_.notify_all();
        return 0;
    }
    FrameRecord *record = nullptr;
    try {
        record = new FrameRecord;
        if (jpegMode_) {
            record->compressedSize = int(sample->size);
            record->sample.emplace(sample->data, sample->data + sample->size);
        } else {
            record->rawSize = int(sample->size);
            record->colour.emplace();
            record->colour->width = mediaType_.width;
            record->colour->height = mediaType_.height;
            record->colour->pixels.assign(sample->data, sample->data + sample->size);
        }
        record->timing[kReceived] = elapsedMicros(scanStart_);
        if (size_t(received_) < frames_.size())
            frames_[size_t(received_)] = record;
        else
            frames_.push_back(record);
    } catch (const std::bad_alloc &) {
        delete record;
        return 1;
    }
    ++received_;
    frameSemaphore_.release();
    return 0;
}

void VideoRenderer::renderCallbackFrame(const uint8_t *data, size_t size)
{
    std::lock_guard guard(callbackFrameMutex_);
    int index;
    bool jpeg;
    {
        std::lock_guard lock(mutex_);
        if (firstCallbackFrame_) {
            firstCallbackFrame_ = false;
            callbackFrames_ = 0;
        } else {
            ++callbackFrames_;
        }
        index = callbackFrames_;
        jpeg = jpegMode_;
    }
    const auto callback = imageCallback_.load();
    if (!callback)
        return;
    std::vector<uint8_t> copy(data, data + size);
    ColourImage image;
    bool ok;
    if (jpeg) {
        ReadAndPatchFrameCounter(copy.data(), copy.size());
        ok = streamingDecoder_.decode(copy.data(), copy.size(), &image);
    } else {
        image.width = kSourceWidth;
        image.height = kSourceHeight;
        image.pixels = copy;
        ok = true;
    }
    RawConversionResult result;
    ok = ok && image.width == kSourceWidth && image.height == kSourceHeight &&
         callbackConversion_.convert(image.pixels.data(), image.pixels.size(), index, &result) == 0 &&
         !result.empty && result.bits;
    if (!ok) {
        callback(copy.data(), int(copy.size()), nullptr, 0);
        return;
    }
    const std::vector<uint8_t> bitmap = MakeBitmap1(result.bits->data(), RawConversion::kWidth,
                                                    RawConversion::kHeight, RawConversion::kRowBytes);
    callback(copy.data(), int(copy.size()), bitmap.data(), int(bitmap.size()));
}

void VideoRenderer::writeOneShotFile(const uint8_t *data, size_t size)
{
    const auto callback = fileFrameCallback_.load();
    if (!callback)
        return;
    std::lock_guard guard(callbackFrameMutex_);
    std::vector<uint8_t> copy(data, data + size);
    ColourImage image;
    if (jpegMode()) {
        ReadAndPatchFrameCounter(copy.data(), copy.size());
        streamingDecoder_.decode(copy.data(), copy.size(), &image);
    } else {
        image.width = kSourceWidth;
        image.height = kSourceHeight;
        image.pixels = std::move(copy);
    }
    const std::string folder = DataFolder();
    if (!folder.empty() && image.width > 0)
        WriteFileBytes(folder + "IMAGE", MakeBitmap24(image));
    callback();
}

int VideoRenderer::ScanBegin()
{
    std::lock_guard lock(mutex_);
    if (busy_ || torn_)
        return -1;
    scanStart_ = std::chrono::steady_clock::now();
    busy_ = true;
    captureOn_ = true;
    scanRunning_ = true;
    received_ = 0;
    timing_.start = 0;
    return 0;
}

int VideoRenderer::ScanEnd()
{
    std::lock_guard lock(mutex_);
    // Only a scan's capture ends here; a one-shot capture or frame-callback
    // mode keeps running.
    if (busy_ && scanRunning_ && captureOn_) {
        captureOn_ = false;
        timing_.stop = elapsedMicros(scanStart_);
        frameSemaphore_.release();
    }
    return 0;
}

bool VideoRenderer::busy() const
{
    std::lock_guard lock(mutex_);
    return busy_;
}

bool VideoRenderer::scanRunning() const
{
    std::lock_guard lock(mutex_);
    return scanRunning_;
}

bool VideoRenderer::waitIdle(pal::Millis timeout) const
{
    std::unique_lock lock(mutex_);
    return idleCv_.wait_for(lock, timeout, [this] { return !busy_; });
}

void VideoRenderer::setJpegMode(bool on)
{
    std::lock_guard lock(mutex_);
    jpegMode_ = on;
}

bool VideoRenderer::jpegMode() const
{
    std::lock_guard lock(mutex_);
    return jpegMode_;
}

bool VideoRenderer::setWindowType(int type)
{
    std::lock_guard lock(mutex_);
    if (busy_)
        return false;
    std::shared_ptr<BWSettings> settings = CreateBWSettingsForType(type);
    if (!settings)
        return false;
    std::shared_ptr<BWWork> work = CreateBWWorkBuffers(*settings);
    if (!work)
        return false;
    bwSettings_ = std::move(settings);
    bwWork_ = std::move(work);
    return true;
}

bool VideoRenderer::setBackground(int mode)
{
    std::lock_guard lock(mutex_);
    if (busy_)
        return false;
    SetBackgroundMode(*bwSettings_, mode);
    return true;
}

void VideoRenderer::setFrameCallbackMode(bool on)
{
    std::lock_guard lock(mutex_);
    frameCallbackMode_ = on;
    firstCallbackFrame_ = on;
    // A scan that is still being finished keeps the renderer busy.
    busy_ = on || scanRunning_;
    if (!busy_)
        idleCv_.notify_all();
}

int VideoRenderer::armOneShotFile()
{
    std::lock_guard lock(mutex_);
    if (busy_ || !fileFrameCallback_.load())
        return 1;
    busy_ = true;
    oneShotFile_ = true;
    captureOn_ = true;
    return 0;
}

int VideoRenderer::outputWidth() const
{
    std::lock_guard lock(mutex_);
    return bwSettings_->outputWidth;
}

int VideoRenderer::outputHeight() const
{
    std::lock_guard lock(mutex_);
    return bwSettings_->outputHeight;
}

ScanStatistics VideoRenderer::statistics() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

FrameRecord *VideoRenderer::recordAt(int position) const
{
    std::lock_guard lock(mutex_);
    return position >= 0 && size_t(position) < frames_.size() ? frames_[size_t(position)] : nullptr;
}

int VideoRenderer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

bool VideoRenderer::captureOn() const
{
    std::lock_guard lock(mutex_);
    return captureOn_;
}

// ---- the frame thread ---------------------------------------------------

void VideoRenderer::frameThread(const pal::StopToken &)
{
    t_workerThread = true;
    int base = 0, lastIndex = -1, lastCounter = -1;
    for (;;) {
        frameSemaphore_.wait();
        int i, n;
        bool capture, scanRunning;
        {
            std::lock_guard lock(mutex_);
            if (!run_)
                break;
            i = processed_;
            n = received_;
            capture = captureOn_;
            scanRunning = scanRunning_;
        }
        if (i < n) {
            if (FrameRecord *record = recordAt(i))
                processRecord(*record, i, base, lastIndex, lastCounter);
            if (settings().streamFrames)
                rleSemaphore_.release();
            std::lock_guard lock(mutex_);
            ++processed_;
        } else if (!capture && scanRunning) {
            if (i > 0) {
                {
                    std::lock_guard lock(mutex_);
                    stats_.missingFrames += n - lastIndex - 1;
                }
                finishScan();
                std::shared_ptr<BWSettings> bw;
                {
                    std::lock_guard lock(mutex_);
                    bw = bwSettings_;
                }
                ResetScanAnalysis(*bw);
            }
            // A scan without frames sends nothing, but the renderer must become idle.
            cleanupScan();
            base = 0;
            lastIndex = -1;
            lastCounter = -1;
        }
    }
    frameThreadEnd_.release();
}

void VideoRenderer::processRecord(FrameRecord &record, int position, int &base, int &lastIndex, int &lastCounter)
{
    const Settings &s = settings();
    const bool keepColour = s.diagnostics && s.keepColour;
    const bool keepBits = s.diagnostics && s.keepBlackAndWhite;
    const auto started = std::chrono::steady_clock::now();
    record.timing[kProcessStart] = clock();
    record.processingIndex = position;
    // The first frame of a scan, of either kind, lets the sender send the header.
    if (position == 0 && s.streamFrames)
        rleSemaphore_.release();
    // A new scan: the frame bitmaps of the last one go.
    if (position == 0)
        RemoveFrameBitmaps(DataFolder());

    if (!record.sample) {
        // An uncompressed frame: its index is its position.
        record.frameIndex = position;
        if (record.colour) {
            RawConversionResult result;
            const auto t0 = std::chrono::steady_clock::now();
            const int code = rawConversion_.convert(record.colour->pixels.data(), record.colour->pixels.size(),
                                                    position, &result);
            record.timing[kCreateBW] = elapsedMicros(t0);
            record.timing[kGatherInfo] = result.gatherMicros - record.timing[kConvert];
            record.timing[kThresholdBW] = clock() - record.timing[kGatherInfo];
            if (code == 0) {
                record.meanContrast = result.meanContrast;
                record.threshold = result.threshold;
                record.dark = result.dark;
                record.coefficients = result.coefficients;
                record.empty = result.empty;
                record.bits = std::move(result.bits);
            }
            if (!keepColour)
                record.colour.reset();
            if (record.bits) {
                const auto t1 = std::chrono::steady_clock::now();
                // The coder reads the frame size of the settings, within the bits there are.
                const int width = std::min(s.bwWidth.load(), RawConversion::kWidth);
                const int height = std::min(s.bwHeight.load(), RawConversion::kHeight);
                record.bwWidth = RawConversion::kWidth;
                record.bwHeight = RawConversion::kHeight;
                record.bwRowBytes = RawConversion::kRowBytes;
                record.bwLength = int(record.bits->size());
                bool truncated = false;
                record.piece = EncodeFrameRle(record.bits, width, height, RawConversion::kRowBytes, position, &truncated);
                record.runLength = int(record.piece->size());
                record.timing[kCreateRle] = elapsedMicros(t1);
                record.timing[kRleCreated] = clock();
                std::lock_guard lock(mutex_);
                stats_.totalRunBytes += record.runLength;
                stats_.truncatedFrames += truncated;
                if (!keepBits)
                    record.bits.reset();
            }
        }
        record.timing[kTotalProcess] = elapsedMicros(started);
        return;
    }

    const int counter = ReadAndPatchFrameCounter(record.sample->data(), record.sample->size());
    int index;
    if (position == 0) {
        base = counter;
        index = 0;
        {
            std::lock_guard lock(mutex_);
            stats_.continuityFailures = 0;
            stats_.missingFrames = 0;
            stats_.totalRunBytes = 0;
            stats_.truncatedFrames = 0;
        }
    } else {
        if (counter >= 0 && lastCounter >= 0) {
            // The counter is 16 bits wide and wraps: a step forward of up to
            // half its range counts, anything else is out of order.
            const int step = (counter - lastCounter) & 0xFFFF;
            index = step >= 1 && step < 0x8000 ? lastIndex + step : lastIndex;
        } else {
            index = counter > 0 ? counter - base : 0;
        }
        if (index <= lastIndex) {
            std::lock_guard lock(mutex_);
            ++stats_.continuityFailures;
            record.sample.reset();
            record.timing[kTotalProcess] = elapsedMicros(started);
            return;
        }
        const int gap = index - lastIndex - 1;
        std::lock_guard lock(mutex_);
        stats_.missingFrames += gap;
        if (gap > stats_.largestGap) {
            stats_.largestGap = gap;
            stats_.largestGapStart = lastIndex + 1;
        }
    }
    lastIndex = index;
    lastCounter = counter;
    record.frameIndex = index;

    const auto t0 = std::chrono::steady_clock::now();
    ColourImage image;
    if (decoder_.decode(record.sample->data(), record.sample->size(), &image)) {
        record.decodedWidth = image.width;
        record.decodedHeight = image.height;
        record.colour = std::move(image);
    }
    record.sample.reset();
    record.timing[kConvert] = elapsedMicros(t0);

    std::shared_ptr<BWSettings> bw;
    std::shared_ptr<BWWork> work;
    {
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
    record.timing[kCreateBW] = elapsedMicros(t1);

    if (code == 0) {
        const auto t2 = std::chrono::steady_clock::now();
        // The piece has the size of the bits the conversion made.
        const int width = bw->outputWidth, height = bw->outputHeight;
        if (bits) {
            record.bwWidth = width;
            record.bwHeight = height;
            record.bwRowBytes = bw->outputRowBytes;
            record.bwLength = int(bits->size());
        }
        if (width != s.bwWidth || height != s.bwHeight) {
            char text[128];
            std::snprintf(text, sizeof text, "Frame size %dx%d differs from the black-and-white size %dx%d",
                          width, height, s.bwWidth.load(), s.bwHeight.load());
            if (position == 0)
                log::write(log::kError, text);
        }
        bool truncated = false;
        record.piece = EncodeFrameRle(bits, width, height, bw->outputRowBytes, index, &truncated);
        record.runLength = int(record.piece->size());
        record.timing[kCreateRle] = elapsedMicros(t2);
        record.timing[kRleCreated] = clock();
        if (keepBits)
            record.bits = std::move(bits);
        std::lock_guard lock(mutex_);
        stats_.totalRunBytes += record.runLength;
        stats_.truncatedFrames += truncated;
    }
    record.timing[kTotalProcess] = elapsedMicros(started);
}

void VideoRenderer::finishScan()
{
    const Settings &s = settings();
    if (s.streamFrames) {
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
    if (s.alwaysDump && s.streamFrames)
        writeDatFile();
    if (s.diagnostics) {
        std::lock_guard records(recordsMutex_);
        ScanReport report;
        {
            std::lock_guard lock(mutex_);
            report.received = received_;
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
    std::lock_guard lock(mutex_);
    received_ = 0;
    processed_ = 0;
    stats_.largestGap = 0;
    stats_.largestGapStart = 0;
    timing_ = ScanTiming{};
    captureOn_ = false;
    scanRunning_ = false;
    busy_ = frameCallbackMode_;
    idleCv_.notify_all();
}

int VideoRenderer::writeDatFile()
{
    const std::string folder = DataFolder();
    if (folder.empty())
        return -1;
    std::FILE *f = std::fopen((folder + "scan.dat").c_str(), "wb");
    if (!f)
        return -1;
    std::lock_guard records(recordsMutex_);
    std::fwrite(kStreamHeader.data(), 1, kStreamHeader.size(), f);
    const int count = std::min<int>(received(), int(frames_.size()));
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

// ---- the sender thread --------------------------------------------------

void VideoRenderer::sendPiece(const uint8_t *data, size_t size)
{
    if (auto callback = streamCallback_.load())
        callback(data, int(size));
}

void VideoRenderer::sendWholeStream()
{
    const auto callback = streamCallback_.load();
    if (!callback)
        return;
    long total;
    {
        std::lock_guard lock(mutex_);
        total = stats_.totalRunBytes;
    }
    std::vector<uint8_t> buffer;
    buffer.reserve(size_t(std::max(0L, total)) + kStreamHeader.size() + kStreamTrailer.size());
    buffer.insert(buffer.end(), kStreamHeader.begin(), kStreamHeader.end());
    const size_t limit = kStreamHeader.size() + size_t(std::max(0L, total));
    const int count = std::min<int>(received(), int(frames_.size()));
    for (int p = 0; p < count; ++p) {
        const FrameRecord *record = recordAt(p);
        if (!record || !record->piece)
            continue;
        if (buffer.size() + record->piece->size() > limit)
            break;
        buffer.insert(buffer.end(), record->piece->begin(), record->piece->end());
    }
    buffer.insert(buffer.end(), kStreamTrailer.begin(), kStreamTrailer.end());
    callback(buffer.data(), int(buffer.size()));
}

void VideoRenderer::senderThread(const pal::StopToken &)
{
    t_workerThread = true;
    int p = -1;
    for (;;) {
        rleSemaphore_.wait();
        {
            std::lock_guard lock(mutex_);
            if (!run_)
                break;
        }
        std::lock_guard records(recordsMutex_);
        const Settings &s = settings();
        if (!s.streamFrames) {
            sendWholeStream();
            // Only an end of a scan that waits may be released, or a later one would not wait.
            if (waitingForTrailer_.exchange(false))
                rleFinished_.release();
            continue;
        }
        int n;
        bool capture;
        {
            std::lock_guard lock(mutex_);
            n = received_;
            capture = captureOn_;
        }
        // Without a stream callback the steps are taken all the same, so that
        // the end of the scan is reached.
        if (p < n) {
            if (p == -1) {
                sendPiece(kStreamHeader.data(), kStreamHeader.size());
                p = 0;
            } else if (p < kFirstSentPosition) {
                ++p;
            } else {
                FrameRecord *record = recordAt(p);
                if (record) {
                    const auto start = std::chrono::steady_clock::now();
                    record->timing[kSendStart] = clock();
                    if (record->empty) {
                        sendPiece(kFrameGap.data(), kFrameGap.size());
                    } else if (record->piece) {
                        sendPiece(record->piece->data(), record->piece->size());
                        if (!s.alwaysDump && streamCallback_.load())
                            record->piece.reset();
                    }
                    record->timing[kSendDuration] = elapsedMicros(start);
                }
                ++p;
            }
        } else if (p == n && !capture && p > 0) {
            timing_.trailerSent = clock();
            sendPiece(kStreamTrailer.data(), kStreamTrailer.size());
            rleFinished_.release();
            p = -1;
        }
    }
    // A scan that the teardown cut off (the pen was pulled out) still ends
    // its stream: the host gets the trailer, and with it the scan stop.
    if (p >= 0)
        sendPiece(kStreamTrailer.data(), kStreamTrailer.size());
    // The end of a scan that waits for the trailer must not wait for ever.
    rleFinished_.release();
    rleThreadEnd_.release();
}

void VideoRenderer::Teardown()
{
    std::call_once(teardownOnce_, [this] {
        {
            std::lock_guard lock(mutex_);
            run_ = false;
            torn_ = true;
        }
        frameSemaphore_.release();
        rleSemaphore_.release();
        if (onWorkerThread())
            return; // the threads end by themselves; the destructor joins them
        frameThreadEnd_.wait();
        rleThreadEnd_.wait();
        frameWorker_.join();
        senderWorker_.join();
        cleanupScan();
    });
}

} // namespace nesto
