// The driver's renderer at the end of the capture graph (renderer.cpp), and
// the two worker threads that turn a scan's frames into the stream
// (framethread.cpp, senderthread.cpp).
//
// Frames arrive on the graph's streaming thread. Outside a scan they are
// dropped; during a scan each is copied into a frame record and queued for
// the frame thread, which decodes, converts and run-length codes the frames
// in order; the sender thread hands the pieces to the host's stream callback
// one at a time: the header at the first frame, nothing for the first 15
// records, one piece per record from then on, the trailer once the scan has
// ended and every record was processed. Instead of streaming, a scan can be
// collected into the dump file "scan.dat". In frame-callback mode every
// frame is converted at once and handed to the host's image callback; a
// one-shot capture writes the next frame to the file "IMAGE".
#pragma once

#include "KorviNesto.h"
#include "bwconvert.h"
#include "jpegdecoder.h"

#include "camera/capture.h"
#include "pal/sync.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nesto {

// Stage stamps of a frame, microseconds on the scan clock or durations.
enum TimingEntry : int {
    kReceived = 0,
    kProcessStart,
    kTotalProcess,
    kCreateRle,
    kCreateBW,
    kConvert,
    kGatherInfo,
    kThresholdBW,
    kRleCreated,
    kSendStart,
    kSendDuration,
    kTimingEntries
};

struct FrameRecord {
    int frameIndex = 0;
    int processingIndex = 0;
    int runLength = 0;
    int compressedSize = 0;
    int rawSize = 0;
    int bwLength = 0;
    int decodedWidth = 0, decodedHeight = 0;
    int bwWidth = 0, bwHeight = 0, bwRowBytes = 0; // geometry of the bits
    int meanContrast = 0, threshold = 0;           // written by the uncompressed conversion
    bool dark = false;
    std::array<float, 6> coefficients{};
    std::optional<std::vector<uint8_t>> piece;  // the frame's piece of the stream
    std::optional<std::vector<uint8_t>> sample; // the copied motion-JPEG sample
    std::optional<ColourImage> colour;          // decoded image, or the uncompressed sample
    std::optional<Bits> bits;
    bool empty = false;
    std::array<double, kTimingEntries> timing{};
};

struct ScanTiming {
    double start = 0, stop = 0;
    double waitStart = 0;    // a streamed scan's end began to wait for the sender
    double trailerSent = 0;  // the trailer went out (collected: the dump file was begun)
    double streamDone = 0;   // the stream or the collected dump file was done
    double postDuration = 0; // extra dump file and timing details
    double cleanupDuration = 0;
};

struct ScanStatistics {
    int continuityFailures = 0;
    int missingFrames = 0;
    int largestGap = 0;
    int largestGapStart = 0;
    long totalRunBytes = 0;
    int truncatedFrames = 0;
};

class VideoRenderer : public pal::camera::VideoRendererBase {
public:
    static constexpr int kFirstSentPosition = 15;
    static constexpr size_t kInitialFrames = 1500;

    VideoRenderer(TestDatFileCreatedCallbackFunc dumpFile, FileFrameCallback fileFrame, TestImageCallbackFunc image);
    ~VideoRenderer() override;

    int CheckMediaType(const pal::camera::MediaType *type) override;
    int SetMediaType(const pal::camera::MediaType *type) override;
    int DoRenderSample(const pal::camera::MediaSample *sample) override;

    // 0, or -1 while busy (a scan, a one-shot capture or frame-callback mode).
    int ScanBegin();
    // Ends a running scan; always 0.
    int ScanEnd();
    bool busy() const;
    bool scanRunning() const;
    // Waits until the renderer is idle again (the frame thread finished the scan).
    bool waitIdle(pal::Millis timeout) const;

    void setJpegMode(bool on);
    bool jpegMode() const;
    void setDumpFileCallback(TestDatFileCreatedCallbackFunc callback) { dumpFileCallback_ = callback; }
    void setStreamCallback(TestRLECreatedCallbackFunc callback) { streamCallback_ = callback; }
    void setFileFrameCallback(FileFrameCallback callback) { fileFrameCallback_ = callback; }
    void setImageCallback(TestImageCallbackFunc callback) { imageCallback_ = callback; }
    // Refused (false) while busy; a type the settings cannot be made for keeps the old ones.
    bool setWindowType(int type);
    bool setBackground(int mode);
    // Frame-callback mode on or off (the graph is run or stopped by the caller).
    void setFrameCallbackMode(bool on);
    // 1 when busy or no file-frame callback is registered; 0 armed.
    int armOneShotFile();

    // Stops the threads and frees what a scan holds; a second call finds
    // nothing left. A streamed scan that it cuts off still gets its trailer.
    void Teardown();
    // True on the renderer's frame or sender thread.
    static bool onWorkerThread();

    // Microseconds since the scan began.
    double clock() const;
    pal::camera::MediaType mediaType() const;
    ScanStatistics statistics() const;
    // Output size of the current window.
    int outputWidth() const;
    int outputHeight() const;

private:
    // Where the frame thread stands in a scan's frame counters.
    struct FrameOrder {
        int base = 0;       // the counter of the scan's first frame
        int lastIndex = -1; // the index of the last frame taken
        int lastCounter = -1;
    };

    // The frame thread (framethread.cpp).
    void frameThread(const pal::StopToken &);
    void processRecord(FrameRecord &record, int position, FrameOrder &order);
    // An uncompressed frame converted and coded.
    void codeRawFrame(FrameRecord &record, int position);
    // A motion-JPEG frame's index from its counter; false (the frame dropped)
    // when it comes out of order.
    bool placeFrame(FrameRecord &record, int position, FrameOrder &order);
    // A placed motion-JPEG frame decoded, converted and coded.
    void codeJpegFrame(FrameRecord &record, int position);
    void finishScan();
    void cleanupScan();
    void sendWholeStream();
    int writeDatFile();
    // The sender thread (senderthread.cpp).
    void senderThread(const pal::StopToken &);
    void sendPiece(const uint8_t *data, size_t size);
    // The streaming thread's frames outside a scan.
    void renderCallbackFrame(const uint8_t *data, size_t size);
    void writeOneShotFile(const uint8_t *data, size_t size);
    FrameRecord *recordAt(int position) const;
    int received() const;
    bool captureOn() const;
    // Marks the calling thread as one of the renderer's own.
    static void markWorkerThread();
    static double microsSince(std::chrono::steady_clock::time_point since);

    std::atomic<TestDatFileCreatedCallbackFunc> dumpFileCallback_;
    std::atomic<FileFrameCallback> fileFrameCallback_;
    std::atomic<TestImageCallbackFunc> imageCallback_;
    std::atomic<TestRLECreatedCallbackFunc> streamCallback_{nullptr};

    mutable std::mutex mutex_; // flags, the frames array and the counts
    mutable std::condition_variable idleCv_;
    bool run_ = false;
    bool busy_ = false;
    bool jpegMode_ = true;
    bool captureOn_ = false;
    bool scanRunning_ = false; // a scan began and is not cleaned up yet
    bool frameCallbackMode_ = false;
    bool firstCallbackFrame_ = false;
    int callbackFrames_ = 0;
    bool oneShotFile_ = false;
    int received_ = 0;
    int processed_ = 0;
    std::vector<FrameRecord *> frames_;
    std::shared_ptr<BWSettings> bwSettings_;
    std::shared_ptr<BWWork> bwWork_;
    pal::camera::MediaType mediaType_;
    ScanStatistics stats_;
    ScanTiming timing_;
    std::chrono::steady_clock::time_point scanStart_;

    std::mutex recordsMutex_; // sender steps against cleanup and the dump file
    std::mutex callbackFrameMutex_;
    RawConversion callbackConversion_; // frame-callback mode, on the streaming thread
    RawConversion rawConversion_;      // uncompressed scans, on the frame thread
    JpegDecoder decoder_;              // frame thread
    JpegDecoder streamingDecoder_;     // streaming thread (frame-callback mode, one-shot file)

    pal::Semaphore frameSemaphore_{0, 0x7FFFFF};
    pal::Semaphore rleSemaphore_{0, 0x7FFFFF};
    pal::Semaphore rleFinished_{0, 0x7FFFFF};
    std::atomic<bool> waitingForTrailer_{false};
    pal::Semaphore frameThreadEnd_{0, 0x7FFFFF};
    pal::Semaphore rleThreadEnd_{0, 0x7FFFFF};
    std::once_flag teardownOnce_;
    bool torn_ = false;
    pal::Thread frameWorker_;
    pal::Thread senderWorker_;
};

} // namespace nesto
