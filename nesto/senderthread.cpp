// The renderer's sender thread: the stream of a scan handed to the host one
// piece at a time (the header at the first frame, one piece per frame record
// from the 16th on, the trailer at the end), or whole at the scan's end when
// frames are not streamed.
#include "renderer.h"

#include "runlength.h"
#include "settings.h"

#include <algorithm>

namespace nesto {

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
    markWorkerThread();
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
                    record->timing[kSendDuration] = microsSince(start);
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

} // namespace nesto
