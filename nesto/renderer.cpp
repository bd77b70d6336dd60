/*
 * Takes samples from the capture graph and routes each by the current mode: converted at once for
 * the image callback, written out as a single image, queued as a scan record, or dropped.
 * ScanBegin and ScanEnd open and close the capture, while the worker threads started by the
 * constructor take the queued records. The flags, counts and record array are shared under mutex_,
 * and semaphores wake the workers. busy_ keeps scans, one-shot captures and setting changes apart,
 * and Teardown stops the workers before the scan's data is freed.
 */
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
// One copy per thread, set by a worker on itself; Teardown reads it so that a worker never waits
// for its own end.
thread_local bool t_workerThread = false;
// Shared by all renderers in the process: the exchange in DoRenderSample returns false only once,
// so just the thread that delivers the very first sample is raised.
std::atomic<bool> g_priorityRaised{false};
} // namespace

double VideoRenderer::microsSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}

void VideoRenderer::markWorkerThread()
{
    t_workerThread = true;
}

VideoRenderer::VideoRenderer(TestDatFileCreatedCallbackFunc dumpFile, FileFrameCallback fileFrame,
                             TestImageCallbackFunc image)
    : dumpFileCallback_(dumpFile), fileFrameCallback_(fileFrame), imageCallback_(image),
      frames_(kInitialFrames, nullptr), bwSettings_(CreateBWSettingsForType(1)),
      bwWork_(CreateBWWorkBuffers(*bwSettings_)), scanStart_(std::chrono::steady_clock::now())
{
    // Set before the workers start, because the sender thread leaves its loop when it wakes and
    // finds run_ false.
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

// Takes mutex_, which is not recursive, so code that already holds it calls
// microsSince(scanStart_) instead, as DoRenderSample and ScanEnd do.
double VideoRenderer::clock() const
{
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(mutex_);
        start = scanStart_;
    }
    return microsSince(start);
}

int VideoRenderer::CheckMediaType(const MediaType *type)
{
    if (!type || type->format != FormatType::VideoInfo)
        return 1;
    if (jpegMode())
        return type->subtype == Subtype::Mjpg ? 0 : 1;
    return type->subtype == Subtype::Rgb24 || type->subtype == Subtype::Rgb32 || type->subtype == Subtype::Argb32 ? 0
                                                                                                                  : 1;
}

int VideoRenderer::SetMediaType(const MediaType *type)
{
    if (!type)
        return 1;
    // Another format is answered with 0 as well but not stored, so the last video type stays in
    // force for labelling uncompressed records.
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
        // Cleared before the lock is dropped, so one arming takes one sample. The lock must go
        // because writeOneShotFile calls jpegMode(), which takes mutex_ itself; busy_ stays set
        // meanwhile, so ScanBegin still answers -1.
        oneShotFile_ = false;
        lock.unlock();
        writeOneShotFile(sample->data, sample->size);
        lock.lock();
        captureOn_ = false;
        busy_ = false;
        idleCv_.notify_all();
        return 0;
    }
    // Declared outside the try so that the handler can free it. Storing the pointer is the last
    // step that can throw, so a record deleted there is never left in frames_.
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
        record->timing[kReceived] = microsSince(scanStart_);
        // The first 1500 records fill the slots made by the constructor; the record at position
        // 1500 finds no slot and makes the array grow.
        if (size_t(received_) < frames_.size())
            frames_[size_t(received_)] = record;
        else
            frames_.push_back(record);
    } catch (const std::bad_alloc &) {
        delete record;
        return 1;
    }
    // One permit per stored record, given after the count has gone up, so a woken thread that
    // takes mutex_ finds the record already counted.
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
        // The first frame after the mode is switched on gets index 0, the following ones 1, 2 and
        // so on; switching it on again restarts the count.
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
    // The counter patching needs writable bytes, and the host is handed this copy too, not the
    // graph's sample.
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
    // Evaluation stops at the first failure, so only an image of exactly the source size is
    // converted. After any failure the host still gets the frame's bytes, with a null bitmap of
    // size 0.
    ok = ok && image.width == kSourceWidth && image.height == kSourceHeight &&
         callbackConversion_.convert(image.pixels.data(), image.pixels.size(), index, &result) == 0 && !result.empty &&
         result.bits;
    if (!ok) {
        callback(copy.data(), int(copy.size()), nullptr, 0);
        return;
    }
    const std::vector<uint8_t> bitmap =
        MakeBitmap1(result.bits->data(), RawConversion::kWidth, RawConversion::kHeight, RawConversion::kRowBytes);
    callback(copy.data(), int(copy.size()), bitmap.data(), int(bitmap.size()));
}

void VideoRenderer::writeOneShotFile(const uint8_t *data, size_t size)
{
    const auto callback = fileFrameCallback_.load();
    if (!callback)
        return;
    // Shared with renderCallbackFrame, since both use streamingDecoder_, whose handle a failed
    // decode destroys.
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
    // A failed decode leaves the width at 0, so no file is written for it, yet the host's callback
    // is still called.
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
    // Records of the new scan fill the array from position 0 again.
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
        timing_.stop = microsSince(scanStart_);
        // A permit without a record behind it, so that a waiter wakes even if no further frame
        // arrives. busy_ and scanRunning_ stay set here, and a second call finds captureOn_ false
        // and does nothing.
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
    // False means the timeout passed with busy_ still set; the condition is tested before waiting,
    // so an idle renderer returns true at once.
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
    // Both objects are built before either member is replaced, so a failure at either step leaves
    // the old settings together with the work buffers made for them.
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
    // Needed besides oneShotFile_, because DoRenderSample drops samples while capture is off
    // before it looks at that flag. scanRunning_ stays false, which keeps ScanEnd from ending this
    // capture.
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

// Gives null for a position outside the array as well as for an empty slot. The lock covers only
// the lookup, not the use of the record; the sender thread holds recordsMutex_ for that.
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

void VideoRenderer::Teardown()
{
    std::call_once(teardownOnce_, [this] {
        {
            std::lock_guard lock(mutex_);
            // The flags change before the permits are given: a sender woken earlier would see run_
            // still true and could go back to waiting.
            run_ = false;
            torn_ = true;
        }
        frameSemaphore_.release();
        rleSemaphore_.release();
        if (onWorkerThread())
            return; // the threads end by themselves; the destructor joins them
        // Cleanup comes last, after both joins, when neither worker can still be using a record.
        frameThreadEnd_.wait();
        rleThreadEnd_.wait();
        frameWorker_.join();
        senderWorker_.join();
        cleanupScan();
    });
}

} // namespace nesto
