// The pen library in this process with the simulated USB pen on the device
// bus: a private log folder at the most verbose level, a guard block of the
// test process's own, a short exit wait, and a recorder of every host
// callback with the thread it ran on. The test's own thread initialises the
// library and pumps its messages.
#pragma once

#include "KorviCore.h"
#include "corestate.h"
#include "filetext.h"
#include "imagelib.h"
#include "imagelibadapter.h"
#include "pendata.h"

#include "pal/devices.h"
#include "pal/messages.h"
#include "pal/sharedmemory.h"
#include "pal/system.h"
#include "sim/penmessages.h"
#include "sim/usbpen.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using pal::sim::UsbPen;

// One recorded pen-data callback, copied out of the PenData.
struct Recording {
    PenData data;
    // The -1 here and in gaps marks a value that the library has not filled in, which a real size
    // or count of 0 could not show.
    int bufferSize = -1;
    Bytes written;
    int gaps = -1;
};

// A gate that a callback waits at until the test opens it.
class Latch {
public:
    void close()
    {
        std::lock_guard l(m_);
        open_ = false;
    }
    void open()
    {
        {
            std::lock_guard l(m_);
            open_ = true;
        }
        // Notified after the lock is released, so a woken thread does not run straight into a held
        // mutex.
        cv_.notify_all();
    }
    void wait()
    {
        // With an open gate the predicate holds at once and the mutex is never released in
        // between, so waitForWaiter cannot see such a passing caller. A test must therefore close
        // the gate before the callback comes.
        std::unique_lock l(m_);
        waiting_ = true;
        // One condition variable serves both directions, the waiter's arrival and the opening,
        // hence notify_all in both places.
        cv_.notify_all();
        cv_.wait(l, [this] { return open_; });
        waiting_ = false;
    }
    bool waitForWaiter(pal::Millis timeout)
    {
        // Returns false when nobody has arrived by the timeout; the gate itself is left as it was.
        std::unique_lock l(m_);
        return cv_.wait_for(l, timeout, [this] { return waiting_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Open from the start, so callbacks pass unless a test closes the gate.
    bool open_ = true;
    bool waiting_ = false;
};

// What the host's callbacks saw, in order.
struct Host {
    struct Event {
        std::string text;
        uint32_t thread;
    };
    // The callbacks are plain functions without a context argument, so what they record has to be
    // static. This mutex guards the vectors; the counters are atomic and the latches have their
    // own mutex.
    static inline std::mutex lock;
    static inline std::vector<Event> events;
    static inline std::vector<int> coords; // first value of each coordinate callback
    static inline std::vector<Recording> recordings;
    static inline std::vector<Bytes> images; // raw rows of each scan image
    static inline std::vector<int> statuses;
    static inline std::atomic<int> imagesSeen{0};
    static inline std::atomic<bool> libraryUp{false}; // false: a callback now is a fault
    static inline std::atomic<int> lateCallbacks{0};
    static inline Latch coordLatch; // the coordinate callback of value -1 waits here
    static inline Latch imageLatch; // every scan-image callback waits here

    static void reset()
    {
        // libraryUp is left alone, as init() and uninit() keep it. A callback released by the
        // opened latches has to wait for this lock before it can record, so it cannot write into
        // vectors that are being cleared.
        std::lock_guard l(lock);
        events.clear();
        coords.clear();
        recordings.clear();
        images.clear();
        statuses.clear();
        imagesSeen = 0;
        lateCallbacks = 0;
        coordLatch.open();
        imageLatch.open();
    }
    static void add(const std::string &text)
    {
        // A late callback is counted and still recorded, so a failing test can show which one it
        // was.
        if (!libraryUp)
            ++lateCallbacks;
        std::lock_guard l(lock);
        events.push_back({text, pal::CurrentThreadId()});
    }
    // The event texts that start with prefix, in order.
    static std::vector<std::string> seen(const std::string &prefix = {})
    {
        std::lock_guard l(lock);
        std::vector<std::string> out;
        // The prefix has to match at position 0: "connect" finds both "connect 0" and "connect 1",
        // and the empty default finds all events.
        for (const auto &e : events)
            if (e.text.rfind(prefix, 0) == 0)
                out.push_back(e.text);
        return out;
    }
    static uint32_t threadOf(const std::string &text)
    {
        // Gives the thread of the first event with exactly this text, or 0 if there is none.
        std::lock_guard l(lock);
        for (const auto &e : events)
            if (e.text == text)
                return e.thread;
        return 0;
    }
    // Takes the lock through seen(). The mutex is not recursive, so this must not be called while
    // the lock is held.
    static size_t count(const std::string &prefix) { return seen(prefix).size(); }
    static size_t coordCount()
    {
        std::lock_guard l(lock);
        return coords.size();
    }

    static void penConnect(int event) { add("connect " + std::to_string(event)); }
    static void mediaChange(int event) { add("media " + std::to_string(event)); }
    static void battery(uint32_t level, bool charging)
    {
        add("battery " + std::to_string(level) + " " + (charging ? "true" : "false"));
    }
    static void penData(PenDataHandle handle)
    {
        Recording r;
        // Copies the object itself, as the handle is destroyed further down.
        r.data = **handle;
        PenDataBufferSize(handle, &r.bufferSize);
        // A negative size, such as the initial -1, would become a huge size_t, so it is raised to
        // 0 first.
        r.written.resize(size_t(std::max(r.bufferSize, 0)));
        if (r.bufferSize > 0)
            WritePenDataToBuffer(handle, r.written.data(), r.bufferSize);
        r.gaps = NumFrameGapsInScan(handle);
        DestroyPenData(&handle);
        {
            std::lock_guard l(lock);
            recordings.push_back(std::move(r));
        }
        // Added after the recording is stored and outside the block above, because add() takes the
        // same lock. A test that waits for "pendata" thus finds the recording in place.
        add("pendata");
    }
    static int scanImage(ScanImage *image, int context, int status)
    {
        // Waits before taking the lock, so a test can still read the records while this callback
        // is held here.
        imageLatch.wait();
        int raw = 0;
        GetScanImageRawSize(image, &raw);
        Bytes pixels(size_t(std::max(raw, 0)));
        if (raw > 0)
            WriteRawScanImage(image, pixels.data(), raw);
        {
            std::lock_guard l(lock);
            images.push_back(std::move(pixels));
            statuses.push_back(status);
        }
        add("image " + std::to_string(context) + " " + std::to_string(status));
        // The host owns the image and has to free it. If the library answers that it is not
        // initialised, the image is destroyed directly instead.
        if (DestroyScanImage(image) == KORVI_NOT_INITIALIZED)
            scan_image_destroy(&image);
        // Counted last: whoever waits for this number finds the pixels, the status and the event
        // already stored.
        ++imagesSeen;
        return 0;
    }
    static int scanStart()
    {
        add("start");
        return 7;
    }
    static void scanStop(int) { add("stop"); }
    static void button(uint8_t b, uint8_t s) { add("button " + std::to_string(b) + " " + std::to_string(s)); }
    static void coord(int a, int, int, int)
    {
        if (a == -1)
            coordLatch.wait();
        // Checked after the latch, so a callback that was held until after the shut-down counts as
        // late. Coordinates go to their own vector and do not appear among the events.
        if (!libraryUp)
            ++lateCallbacks;
        std::lock_guard l(lock);
        coords.push_back(a);
    }

    // A failed ASSERT leaves this function only, so the caller carries on with the remaining
    // callbacks unregistered.
    static void registerAll()
    {
        ASSERT_EQ(SetPenConnectCallbackFunc(penConnect), 0);
        ASSERT_EQ(SetMediaChangeCallbackFunc(mediaChange), 0);
        ASSERT_EQ(SetBatteryStatusCallbackFunc(battery), 0);
        ASSERT_EQ(SetPenDataCallbackFunc(penData), 0);
        ASSERT_EQ(SetScanImageCallbackFunc(scanImage), 0);
        ASSERT_EQ(SetScanStartCallbackFunc(scanStart), 0);
        ASSERT_EQ(SetScanStopCallbackFunc(scanStop), 0);
        ASSERT_EQ(SetButtonCallbackFunc(button), 0);
        ASSERT_EQ(SetScanImageCoordCallbackFunc(coord), 0);
    }
};

using filetext::countOf;
using filetext::readFile;

inline Bytes message(uint16_t id, const Bytes &body = {})
{
    return pal::sim::MakePenMessage(id, body, 0x0261);
}

// A frame message with the given timestamp, information bytes and run data.
inline Bytes frameMessage(uint32_t timestamp, size_t runBytes, std::array<uint8_t, 4> info = {})
{
    // The run data follows 16 bytes of fields: 4 of timestamp, 4 of information and four 16-bit
    // values. With 12 run bytes the body is 28 bytes long. runBytes must not exceed 65535, as its
    // length field is cut to 16 bits.
    Bytes body;
    pal::sim::AppendU32(body, timestamp);
    body.insert(body.end(), info.begin(), info.end());
    pal::sim::AppendU16(body, 8);  // width
    pal::sim::AppendU16(body, 96); // height
    pal::sim::AppendU16(body, 0);
    pal::sim::AppendU16(body, uint16_t(runBytes));
    body.insert(body.end(), runBytes, 0x11);
    return message(pal::sim::kMsgFrame, body);
}

inline Bytes coordMessage(int32_t value)
{
    Bytes body;
    // Six 32-bit values, of which the first carries the test's number. A negative one travels as
    // its bit pattern: -1 is sent as 0xFFFFFFFF and reaches the callback as -1 again.
    for (int i = 0; i < 6; ++i)
        pal::sim::AppendU32(body, i == 0 ? uint32_t(value) : 0);
    return message(pal::sim::kMsgCoord, body);
}

// SetUp prepares folders and names but leaves the library down, so that a test chooses whether a
// pen is plugged before or after init(). The test's thread must keep pumping, or the library's
// messages are not handled.
class PenLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        // The process number keeps test processes that run side by side from sharing one guard
        // block.
        guardName = "korvi-devicemanager-test-" + std::to_string(::getpid());
        korvi::test::UseGuardName(guardName);
        korvi::test::SetExitWait(pal::Millis(0));
        pal::test::SetRoamingDataFolder(std::filesystem::path(folder) / "roaming");
        ASSERT_EQ(SetKorviCoreAPILogPath(folder.c_str()), 0);
        SetKorviCoreAPILogLevel(0);
        // The time-trace file goes to the current directory.
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        Host::reset();
    }
    void TearDown() override
    {
        // The gates come first: a worker held in a callback would keep the shut-down below waiting
        // without end.
        Host::coordLatch.open();
        Host::imageLatch.open();
        uninit();
        pal::DeviceBus::instance().unplugAll();
        pal::DeviceBus::instance().waitIdle();
        pal::PumpFor(pal::Millis(0));
        pal::SharedMemory::Remove(guardName);
        korvi::test::UseGuardName({});
        pal::test::ResetRoamingDataFolder();
        pal::test::SetWindows2000(false);
        // The temporary folder is removed when dir is destroyed, after TearDown, so the process
        // must have left it by then.
        std::filesystem::current_path(previousDirectory);
    }

    // Initialises on this thread and registers every host callback.
    void init()
    {
        ASSERT_EQ(InitializeKorviCore("1.2.6.0", "devicemanager test", nullptr), 0);
        // Set before the callbacks are registered, since one may fire as soon as it is known to
        // the library.
        Host::libraryUp = true;
        Host::registerAll();
    }
    void uninit()
    {
        // The flag falls after the library has returned, so a callback finished during the
        // shut-down is not counted as late. TearDown calls this again even when the test has
        // already shut the library down.
        UnInitializeKorviCore();
        Host::libraryUp = false;
    }
    std::shared_ptr<UsbPen> plug(pal::sim::UsbPenConfig config = {})
    {
        auto pen = UsbPen::create(std::move(config));
        pal::DeviceBus::instance().plug(pen);
        return pen;
    }
    static bool pumpUntil(const std::function<bool()> &done, pal::Millis timeout = pal::Millis(10000))
    {
        // done runs repeatedly on the calling thread, between messages, so it should be cheap and
        // may take Host::lock for itself.
        return pal::PumpUntil(done, timeout);
    }
    // Reads the whole file anew on each call, so a polling caller sees lines as they are added.
    std::string log() const { return readFile(folder + "/KorviCore.log"); }

    QTemporaryDir dir;
    std::string folder;
    std::string guardName;
    std::filesystem::path previousDirectory;
};
