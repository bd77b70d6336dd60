/*
 * Process-wide recorders stand between the driver's callbacks and the tests: the plain callback
 * functions append to Events or Stream from whatever thread calls them, and tests wait on those
 * records or take copies. The joined stream can then be split into messages and its run data
 * turned into pixels, with code separate from the driver's own. Scene helpers render pages and
 * encode them as the camera samples a test delivers. The fixture ties this together: it resets the
 * shared driver object, timings and recorders before each test, and shuts the driver down before
 * it removes the pens.
 */
#include "nesto_support.h"

#include "pal/sync.h"
#include "sim/busbackend.h"

#include <pensim/pensim.h>

#include <algorithm>
#include <cmath>

namespace nestotest {

// ---- callbacks ----------------------------------------------------------------

Events &Events::instance()
{
    // Built once on first use and shared by every test in the process, which is why SetUp has to
    // clear it.
    static Events e;
    return e;
}

// Runs on the thread that made the callback and records that thread's id. The lock is released
// before the notify, so a woken waiter does not run straight into a held mutex.
void Events::add(const std::string &what, int state)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back({what, state, pal::CurrentThreadId()});
    }
    cv_.notify_all();
}

std::vector<Event> Events::all() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

void Events::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

namespace {
bool hasEvent(const std::vector<Event> &events, const std::string &what, int state, size_t from)
{
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].what == what && events[i].state == state)
            return true;
    return false;
}
} // namespace

// Sleeps without pumping messages, so it suits events raised on other threads. Take `from` from
// size() before the action that triggers the event; an older event with the same name and state is
// then skipped. A clear() in between makes that index meaningless.
bool Events::waitFor(const std::string &what, int state, std::chrono::milliseconds timeout, size_t from) const
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return hasEvent(events_, what, state, from); });
}

// The calling thread must keep dispatching messages, so it cannot sleep on the condition variable.
// The mutex is held only inside the predicate; a callback dispatched on this same thread can
// therefore call add() without deadlock.
bool Events::pumpFor(const std::string &what, int state, std::chrono::milliseconds timeout, size_t from) const
{
    return pal::PumpUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return hasEvent(events_, what, state, from);
        },
        timeout);
}

size_t Events::count(const std::string &what, int state) const
{
    std::lock_guard lock(mutex_);
    // Event equality compares only name and state, so the thread value 0 is a filler that never
    // affects the count.
    return size_t(std::count(events_.begin(), events_.end(), Event{what, state, 0}));
}

size_t Events::size() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

int OnPenConnect(int state)
{
    Events::instance().add("connect", state);
    return 0;
}

int OnScanButton(int state)
{
    Events::instance().add("scan", state);
    return 0;
}

int OnFunctionButton(int state)
{
    Events::instance().add("function", state);
    return 0;
}

int OnScanInfo(int state)
{
    Events::instance().add("info", state);
    return 0;
}

void OnDumpFile()
{
    Events::instance().add("dump", 0);
}

// ---- the stream ---------------------------------------------------------------

Stream &Stream::instance()
{
    static Stream s;
    return s;
}

// Copies the bytes, so a piece stays valid after the callback returns. One call makes one piece,
// and these boundaries matter because waitTrailer compares a whole piece.
void Stream::add(const uint8_t *data, int length)
{
    {
        std::lock_guard lock(mutex_);
        pieces_.emplace_back(data, data + length);
        thread_ = pal::CurrentThreadId();
    }
    cv_.notify_all();
}

std::vector<Bytes> Stream::pieces() const
{
    std::lock_guard lock(mutex_);
    return pieces_;
}

Bytes Stream::joined() const
{
    std::lock_guard lock(mutex_);
    Bytes out;
    for (const Bytes &p : pieces_)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only the pieces are dropped; lastThread() still reports the thread of the last piece added.
void Stream::clear()
{
    std::lock_guard lock(mutex_);
    pieces_.clear();
}

// Only the last piece is compared, and it must equal the trailer exactly. A trailer from an
// earlier scan satisfies the wait until another piece arrives or clear() is called.
bool Stream::waitTrailer(std::chrono::milliseconds timeout) const
{
    const Bytes trailer(nesto::kStreamTrailer.begin(), nesto::kStreamTrailer.end());
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return !pieces_.empty() && pieces_.back() == trailer; });
}

size_t Stream::size() const
{
    std::lock_guard lock(mutex_);
    return pieces_.size();
}

uint32_t Stream::lastThread() const
{
    std::lock_guard lock(mutex_);
    return thread_;
}

void OnStreamPiece(const uint8_t *data, int length)
{
    Stream::instance().add(data, length);
}

// ---- pen messages -------------------------------------------------------------

namespace {
// Little-endian: the bytes 01 20 give 0x2001. There is no bounds check, so callers first make sure
// that at + 1 is inside the buffer.
uint16_t u16(const Bytes &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}
} // namespace

// Empty input is valid and gives no messages. On false, `out` still holds the messages read before
// the bad spot. Each accepted message is at least 6 bytes long, so the loop always advances.
bool SplitMessages(const Bytes &bytes, std::vector<Message> *out)
{
    out->clear();
    size_t at = 0;
    while (at < bytes.size()) {
        // Three 16-bit fields start every message, and the id among them decides how many bytes
        // follow.
        if (bytes.size() - at < 6)
            return false;
        Message m;
        m.offset = at;
        m.protocol = u16(bytes, at);
        m.penVersion = u16(bytes, at + 2);
        m.id = u16(bytes, at + 4);
        switch (m.id) {
        case 0x2001:
        case 0x2002:
        case 0x2006:
            m.length = 6;
            break;
        case 0x3000:
            if (bytes.size() - at < 7)
                return false;
            m.length = 7;
            m.buttonFlags = bytes[at + 6];
            break;
        case 0x2000: {
            // The fixed part is 22 bytes and has to be present before the run length at offset 20
            // can be read.
            if (bytes.size() - at < 22)
                return false;
            // The top byte is widened to unsigned before the shift, since a value of 0x80 or more
            // shifted by 24 would not fit a signed int.
            m.timestamp =
                uint32_t(bytes[at + 6] | bytes[at + 7] << 8 | bytes[at + 8] << 16 | uint32_t(bytes[at + 9]) << 24);
            m.width = u16(bytes, at + 14);
            m.height = u16(bytes, at + 16);
            m.flags = u16(bytes, at + 18);
            m.runLength = u16(bytes, at + 20);
            // The run data adds to the fixed part: a run length of 100 makes a message of 122
            // bytes. The check that follows keeps the copy inside the buffer.
            m.length = 22 + size_t(m.runLength);
            if (bytes.size() - at < m.length)
                return false;
            m.runs.assign(bytes.begin() + long(at + 22), bytes.begin() + long(at + m.length));
            break;
        }
        // An unknown id has no known length, so the start of the next message cannot be found and
        // splitting stops.
        default:
            return false;
        }
        out->push_back(m);
        at += m.length;
    }
    return true;
}

// Position runs through the image as one line, so a run may cross row ends, and runs beyond the
// last pixel are ignored. With firstWhite, the byte 0x3F gives 15 white pixels, keeps the colour,
// then gives 3 more white and switches to black. A zero nibble only switches: 0x50 gives no white
// and then 5 black.
Bytes DecodeRuns(const Bytes &runs, int width, int height, bool firstWhite)
{
    const size_t total = size_t(width) * size_t(height);
    Bytes pixels(total, 0);
    size_t position = 0;
    bool white = firstWhite;
    for (uint8_t byte : runs)
        for (int half = 0; half < 2; ++half) {
            const int v = half == 0 ? (byte & 0x0F) : (byte >> 4);
            for (int k = 0; k < v && position < total; ++k, ++position)
                pixels[position] = white ? 0 : 1;
            if (position >= total && v > 0)
                position = total;
            if (v < 15)
                white = !white;
        }
    return pixels;
}

// Rows start rowBytes apart, which may be more than width / 8 when rows are padded. Pixel x = 10
// is in byte 1 of its row, shifted right by 5. The bit is inverted because 1 means white in the
// input and black in the result.
Bytes UnpackBits(const uint8_t *bits, int width, int height, int rowBytes)
{
    Bytes pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] =
                (bits[size_t(y) * size_t(rowBytes) + size_t(x / 8)] >> (7 - x % 8)) & 1 ? 0 : 1;
    return pixels;
}

// ---- scenes -------------------------------------------------------------------

const CodeLineScene &CodeLine()
{
    // The simulation runs once, on the first call; later callers share the same constant scene.
    static const CodeLineScene scene = [] {
        const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 11));
        CodeLineScene s;
        s.page.width = scan.page.width;
        s.page.height = scan.page.height;
        s.page.coverage = scan.page.ink;
        s.left = scan.page.lineLeft;
        s.right = scan.page.lineRight;
        s.centreV = scan.page.centreV;
        s.text = scan.page.text;
        return s;
    }();
    return scene;
}

pal::camera::Pose CodeLinePose(double along, double angleDeg)
{
    const CodeLineScene &s = CodeLine();
    // The pose places the window's edge, not its middle, so half the window width is taken off the
    // line's centre.
    return {s.left + along, s.centreV - pal::camera::kWindowWidth / 2.0, angleDeg};
}

// All variation comes from the seed through one generator, so adding or removing a draw changes
// every later stroke. A page 70 pixels wide or less stays blank, because the first group starts at
// 20 and needs 50 pixels.
pal::camera::InkPage StrokePage(int width, int height, uint32_t seed)
{
    pal::camera::InkPage page;
    page.width = width;
    page.height = height;
    page.coverage.assign(size_t(width) * size_t(height), 0);
    uint32_t state = seed * 2654435761u + 1;
    // Uses the upper 24 bits of the state, so the result is at least lo and stays below hi.
    auto next = [&state](double lo, double hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * double(state >> 8) / double(1u << 24);
    };
    // Anti-aliased rectangles: a pixel's coverage is the share of its area inside.
    auto rect = [&](double u0, double v0, double u1, double v1) {
        // The loop bounds are clamped to the page, so a stroke reaching over an edge is cut off
        // rather than written outside the buffer.
        for (int v = std::max(0, int(v0)); v < std::min(height, int(std::ceil(v1))); ++v)
            for (int u = std::max(0, int(u0)); u < std::min(width, int(std::ceil(u1))); ++u) {
                // Overlap of the stroke with this pixel: a stroke from 2.25 to 4.5 covers 0.75 of
                // pixel 2, all of pixel 3 and 0.5 of pixel 4.
                const double du = std::min(u1, u + 1.0) - std::max(u0, double(u));
                const double dv = std::min(v1, v + 1.0) - std::max(v0, double(v));
                if (du <= 0 || dv <= 0)
                    continue;
                uint8_t &c = page.coverage[size_t(v) * size_t(width) + size_t(u)];
                // Strokes may cross, so coverage adds up and is capped at 255 to keep it from
                // wrapping in the byte.
                c = uint8_t(std::min(255.0, c + 255.0 * du * dv));
            }
    };
    // Glyph-like groups of strokes every 65 pixels in a line across v 128..192.
    for (double u = 20; u + 50 < width; u += 65) {
        // Gives 2 to 4 strokes, as the draw stays below 3 and is truncated.
        const int strokes = 2 + int(next(0, 3));
        for (int k = 0; k < strokes; ++k) {
            const double thick = next(5, 9);
            if (next(0, 1) < 0.5) {
                const double x = u + next(0, 40);
                rect(x, 128 + next(0, 10), x + thick, 192 - next(0, 10));
            } else {
                const double y = 128 + next(0, 56);
                rect(u + next(0, 10), y, u + 45 - next(0, 10), y + thick);
            }
        }
    }
    return page;
}

pal::camera::Pose PoseAt(double along, double across, double angleDeg)
{
    return {along, across, angleDeg};
}

Bytes StrayBytesBeforeScan(const Bytes &jpeg)
{
    const uint8_t scan[] = {0xFF, 0xDA};
    Bytes out = jpeg;
    // Finds the first FF DA pair; a buffer without one is returned unchanged.
    const auto at = std::search(out.begin(), out.end(), std::begin(scan), std::end(scan));
    if (at != out.end())
        out.insert(at, {0x12, 0x34});
    return out;
}

// The counter goes to the encoder and the frame number to the renderer. They are separate so that
// a test can let the counter jump while the pictures go on evenly.
Bytes CameraFrame(const pal::camera::InkPage &page, const pal::camera::Pose &pose, int counter,
                  const pal::camera::Optics &optics, int frame, pal::camera::JpegForm form)
{
    return pal::camera::EncodeCameraFrame(pal::camera::RenderCameraFrame(page, pose, optics, frame), counter, form);
}

// Coverage from 64 to 191 counts towards `all` but not towards `clear`. An empty picture gives all
// = 0, and with no clear pixels `clear` is 1. `all` is divided by the size of `black`, so a
// shorter coverage array lowers it.
Agreement Agree(const Bytes &black, const std::vector<uint8_t> &coverage)
{
    size_t same = 0, clear = 0, clearSame = 0;
    for (size_t i = 0; i < black.size() && i < coverage.size(); ++i) {
        const bool ink = coverage[i] >= 128;
        same += (black[i] != 0) == ink;
        if (coverage[i] < 64 || coverage[i] >= 192) {
            ++clear;
            clearSame += (black[i] != 0) == ink;
        }
    }
    Agreement a;
    a.all = black.empty() ? 0 : double(same) / double(black.size());
    a.clear = clear == 0 ? 1 : double(clearSame) / double(clear);
    return a;
}

// ---- files --------------------------------------------------------------------

Bytes ReadFile(const std::filesystem::path &path)
{
    const std::string bytes = filetext::readFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

// ---- the fixture ----------------------------------------------------------------

nesto::Timing TestTiming()
{
    nesto::Timing t;
    // waitPolling sleeps for this value plus a margin, so the two stay in step when it changes.
    t.firstPoll = 40ms;
    t.poll = 4ms;
    t.discoverySettle = 5ms;
    t.discoveryRetry = 5ms;
    t.bindSettle = 1ms;
    t.bindRetry = 2ms;
    t.eepromSettle = 10ms;
    t.eepromPoll = 1ms;
    t.coreSpeedWindow = 5ms;
    t.callbackDrain = 2000ms;
    return t;
}

void NestoTest::SetUp()
{
    ASSERT_TRUE(home_.isValid());
    pal::test::SetRoamingDataFolder(std::filesystem::path(home_.path().toStdString()));
    nesto::test::SetTiming(TestTiming());
    nesto::log::test::Reset();
    nesto::test::ResetSettings();
    // The driver object is a singleton that outlives each test, so callbacks and mode flags are
    // put back by hand. A new callback or flag on it needs a line here, or it leaks into the next
    // test.
    nesto::App &a = app();
    a.penConnectCallback = nullptr;
    a.functionButtonCallback = nullptr;
    a.scanButtonCallback = nullptr;
    a.scanInfoCallback = nullptr;
    a.scanCompleteCallback = nullptr;
    a.testCallback = nullptr;
    a.dumpFileCallback = nullptr;
    a.streamCallback = nullptr;
    a.fileFrameCallback = nullptr;
    a.imageCallback = nullptr;
    a.appScanStarter = false;
    a.jpegMode = true;
    nesto::test::ResetButtonStates(a);
    pal::camera::test::ClearGraphFaults();
    // The simulated camera pens of the device bus.
    pal::camera::UseBackend(pal::camera::DeviceBusBackend());
    Events::instance().clear();
    Stream::instance().clear();
}

// The order matters. The driver shuts down while its pens are still plugged in, each pen's frame
// clock stops before the unplugging, and pending messages are then dispatched. Timings, settings
// and the data folder are restored last, after callback threads have had up to 2 seconds to
// finish.
void NestoTest::TearDown()
{
    UnInitializeKorviNesto();
    for (const auto &pen : pens_) {
        pen->stopFrameClock();
        pal::DeviceBus::instance().unplug(pen);
    }
    pens_.clear();
    pal::DispatchPending();
    app().WaitCallbackThreads(2000ms);
    pal::camera::test::ClearGraphFaults();
    nesto::test::ResetTiming();
    nesto::test::ResetSettings();
    nesto::log::test::Reset();
    pal::test::ResetRoamingDataFolder();
}

std::filesystem::path NestoTest::dataFolder() const
{
    return std::filesystem::path(home_.path().toStdString()) / "Brantel" / "Nesto";
}

std::shared_ptr<SimCameraPen> NestoTest::plugPen(pal::camera::SimCameraConfig config)
{
    auto pen = SimCameraPen::create(std::move(config));
    // The fixture keeps its own reference, so TearDown can unplug the pen even if the test has
    // dropped the returned pointer.
    pens_.push_back(pen);
    pen->plug();
    return pen;
}

// Pumps messages while it waits, so call it on the thread whose messages carry the pen's arrival
// and removal.
bool NestoTest::waitConnected(bool on, std::chrono::milliseconds timeout)
{
    return pal::PumpUntil([&] { return app().connected() == on; }, timeout);
}

void NestoTest::initialiseConnected()
{
    initialise();
    // A failed assertion inside initialise() returns only from that function, so this wait still
    // runs after one.
    ASSERT_TRUE(waitConnected(true));
    // The attempt ends after the connection is made (button poll, sensor set-up).
    ASSERT_TRUE(pal::PumpUntil([&] { return !app().connectAttemptRunning(); }, 3000ms));
}

void NestoTest::initialise()
{
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    ASSERT_EQ(KorviNestoSetPenConnectCallbackFunc(OnPenConnect), 0);
    ASSERT_EQ(SetScanButtonCallbackFunc(OnScanButton), 0);
    ASSERT_EQ(SetFunctionButtonCallbackFunc(OnFunctionButton), 0);
    ASSERT_EQ(SetScanInfoCallbackFunc(OnScanInfo), 0);
    ASSERT_EQ(SetTestRLECreatedCallbackFunc(OnStreamPiece), 0);
    ASSERT_EQ(SetTestDatFileCreatedCallbackFunc(OnDumpFile), 0);
}

void NestoTest::waitPolling()
{
    // The first poll comes firstPoll after the connection.
    pal::Sleep(TestTiming().firstPoll + 20ms);
}

void NestoTest::beginScan(SimCameraPen &pen)
{
    // Taken before the button changes, so a fast event is not missed and the start of an earlier
    // scan does not count.
    const size_t from = Events::instance().size();
    pen.setButtons(0x43);
    ASSERT_TRUE(Events::instance().waitFor("info", 0, 20000ms, from));
}

void NestoTest::endScan(SimCameraPen &pen, bool expectTrailer)
{
    const size_t from = Events::instance().size();
    // Differs from the pressed value 0x43 only in bit 0.
    pen.setButtons(0x42);
    ASSERT_TRUE(Events::instance().waitFor("info", 1, 20000ms, from));
    if (expectTrailer) {
        ASSERT_TRUE(Stream::instance().waitTrailer());
    }
    // The waits follow the end of a scan: the info event, the trailer, then an idle renderer.
    // Having no renderer counts as idle.
    auto renderer = app().renderer();
    ASSERT_TRUE(!renderer || renderer->waitIdle(20000ms));
}

} // namespace nestotest
