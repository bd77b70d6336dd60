// Test support for the camera pen driver: a fixture that gives each test a
// private data folder, short timings and a clean driver; recorders for the
// driver's callbacks and its stream; an independent reader of pen messages
// and run data; scenes for the simulated camera.
#pragma once

#include "KorviNesto.h"
#include "bwconvert.h"
#include "diagnostics.h"
#include "driver.h"
#include "log.h"
#include "runlength.h"
#include "settings.h"
#include "timing.h"

#include "filetext.h"

#include "camera/capture.h"
#include "pal/devices.h"
#include "pal/messages.h"
#include "pal/system.h"
#include "sim/mjpeg.h"
#include "sim/scene.h"
#include "sim/simcamerapen.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nestotest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using pal::camera::SimCameraPen;

// ---- callbacks ----------------------------------------------------------------

struct Event {
    std::string what;
    int state;
    uint32_t thread;
    friend bool operator==(const Event &a, const Event &b) { return a.what == b.what && a.state == b.state; }
};

// What the driver's callbacks heard, in the order they ran.
class Events {
public:
    static Events &instance();
    void add(const std::string &what, int state);
    std::vector<Event> all() const;
    void clear();
    // Waits until an event (what, state) has come, counting from the index'th.
    // The time-outs only bound a hang: a loaded machine may take seconds.
    bool waitFor(const std::string &what, int state, std::chrono::milliseconds timeout = 20000ms,
                 size_t from = 0) const;
    // Waits while pumping the calling thread's messages (for removal and arrival).
    bool pumpFor(const std::string &what, int state, std::chrono::milliseconds timeout = 20000ms,
                 size_t from = 0) const;
    size_t count(const std::string &what, int state) const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

int OnPenConnect(int state);
int OnScanButton(int state);
int OnFunctionButton(int state);
int OnScanInfo(int state);
void OnDumpFile();

// ---- the stream ---------------------------------------------------------------

class Stream {
public:
    static Stream &instance();
    void add(const uint8_t *data, int length);
    std::vector<Bytes> pieces() const;
    Bytes joined() const;
    void clear();
    // Waits for a piece equal to the trailer.
    bool waitTrailer(std::chrono::milliseconds timeout = 20000ms) const;
    size_t size() const;
    uint32_t lastThread() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Bytes> pieces_;
    uint32_t thread_ = 0;
};

void OnStreamPiece(const uint8_t *data, int length);

// ---- pen messages, read from the rules of the framing --------------------------

struct Message {
    uint16_t protocol = 0, penVersion = 0, id = 0;
    size_t offset = 0, length = 0;
    // Frame messages.
    uint32_t timestamp = 0;
    int width = 0, height = 0, flags = 0, runLength = 0;
    Bytes runs;
    uint8_t buttonFlags = 0;
};

// Splits whole messages back to back; false when the bytes do not end on a message.
bool SplitMessages(const Bytes &bytes, std::vector<Message> *out);
// Pixels of run data: width x height, 1 = black. Nibbles low first, a run
// of 15 continues its colour, pixels not reached are white.
Bytes DecodeRuns(const Bytes &runs, int width, int height, bool firstWhite);
// Pixels (1 = black) of 1-bit rows (1 = white), msb first.
Bytes UnpackBits(const uint8_t *bits, int width, int height, int rowBytes);

// ---- scenes ---------------------------------------------------------------------

// The page of a printed code line, rendered by the pen simulator (650 dpi).
struct CodeLineScene {
    pal::camera::InkPage page;
    double left = 0, right = 0, centreV = 0; // the line's ink box across and its centre
    std::string text;
};
const CodeLineScene &CodeLine();
// The frame's pose with window row 0 `along` page pixels right of the line's
// left end, the line across the middle of the window.
pal::camera::Pose CodeLinePose(double along, double angleDeg = 0);
// A page of dark strokes of different widths and lengths on paper, like print.
pal::camera::InkPage StrokePage(int width, int height, uint32_t seed);
// The frame's pose when the pen has moved `along` page pixels from the page's start.
pal::camera::Pose PoseAt(double along, double across = 40, double angleDeg = 0);
// The frame with two stray bytes in front of its start-of-scan marker, which
// libjpeg-turbo decodes whole with a warning.
Bytes StrayBytesBeforeScan(const Bytes &jpeg);
// A camera frame of the page at the pose, as the pen sends it.
Bytes CameraFrame(const pal::camera::InkPage &page, const pal::camera::Pose &pose, int counter,
                  const pal::camera::Optics &optics = {}, int frame = 0,
                  pal::camera::JpegForm form = pal::camera::JpegForm::Camera);
// Share of window pixels where the black-and-white pixels (1 = black) agree
// with the coverage: among all pixels (ink at 128 and up) and among those
// that are clearly paper (below 64) or clearly ink (192 and up).
struct Agreement {
    double all = 0;
    double clear = 0;
};
Agreement Agree(const Bytes &black, const std::vector<uint8_t> &coverage);

// ---- files -------------------------------------------------------------------------

Bytes ReadFile(const std::filesystem::path &path);

// ---- the fixture ---------------------------------------------------------------------

// Timings that keep tests short; the EEPROM wait keeps its real 10 ms.
nesto::Timing TestTiming();

class NestoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dataFolder() const; // the driver's data folder (…/Brantel/Nesto)
    nesto::App &app() { return nesto::App::instance(); }

    // A camera pen on the bus (kept and unplugged at the end of the test).
    std::shared_ptr<SimCameraPen> plugPen(pal::camera::SimCameraConfig config = {});
    // Initialises the driver with the usual callbacks and waits for the connection.
    void initialiseConnected();
    // Initialises the driver with the usual callbacks.
    void initialise();
    // Waits until the driver's connection is as asked.
    bool waitConnected(bool on, std::chrono::milliseconds timeout = 3000ms);
    // Waits until the button poll runs (its first poll is due).
    void waitPolling();
    // Presses the scan button and waits until the scan has begun.
    void beginScan(SimCameraPen &pen);
    // Releases it and waits for the renderer to be idle again.
    void endScan(SimCameraPen &pen, bool expectTrailer = true);

    QTemporaryDir home_;
    std::vector<std::shared_ptr<SimCameraPen>> pens_;
};

} // namespace nestotest
