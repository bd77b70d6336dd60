// The sweep: poses of the pen, frames sampled from the page, their fate on the
// way to the host, and the recorded scan with its ground truth.
#include "internal.h"
#include "pensim/messages.h"
#include "random.h"

#include <algorithm>
#include <cmath>

namespace pensim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kCameraUnsentFrames = 15;    // records the camera driver never sends
constexpr std::size_t kDecodeLimit = 5000; // run bytes the image library decodes
constexpr int kInkPixels = 8;              // black pixels that make a frame show ink
// 83 frames a second, about 12048 microseconds a frame.
constexpr double kUsbPeriodUs = 1e6 / 83.0;
// Consecutive seeing frames that lie further apart than this share of the
// frame height overlap too little to show how far the pen went.
constexpr double kLeastOverlap = 7.0 / 8.0;

// The first entry is also what styleInfo falls back to. Each width must be a multiple of 8 up to
// 320, or checkParams refuses the style's own default.
const std::vector<StyleInfo> kStyles = {
    {Style::Camera, "camera", 240, 176, 650, kCameraFramePeriodUs, true, false, 88, kCameraProtocol, kCameraPenVersion},
    {Style::CameraSmall, "camera-small", 152, 96, 500, kCameraFramePeriodUs, true, false, 54, kCameraProtocol,
     kCameraPenVersion},
    {Style::Usb500, "usb500", 152, 96, 500, kUsbPeriodUs, false, false, 54, 0x0102, 0x0150},
    {Style::Usb650, "usb650", 112, 176, 650, kUsbPeriodUs, false, false, 88, 0x0102, 0x0150},
    {Style::Usb800, "usb800", 96, 240, 800, kUsbPeriodUs, false, false, 108, 0x0102, 0x0150},
    {Style::Usb400, "usb400", 128, 100, 400, kUsbPeriodUs, false, true, 54, 0x0102, 0x0150},
};

// Both steps are unit vectors at right angles to each other, so a dot product with them turns a
// page distance back into frame pixels. account and findUnseen rely on this.
struct Axes {
    double exU, exV, eyU, eyV; // page steps of one pixel in x and in y
};

// At 0 degrees with the upright sensor, x steps down the page (0, 1) and y steps along the line
// (1, 0): the frame's width lies across the print and its height along the sweep. A turned sensor
// negates both steps, which is a half turn.
Axes axesFor(double angleDeg, bool turned)
{
    const double a = angleDeg * kPi / 180, c = std::cos(a), s = std::sin(a);
    const double sign = turned ? -1.0 : 1.0;
    return {sign * -s, sign * c, sign * c, sign * s};
}

// Throws at the first value out of range. Most ranges are written as !(low <= x && x <= high) so
// that a NaN, for which every comparison is false, is refused too. It expects the defaults already
// filled in by prepared.
void checkParams(const Params &p, int width)
{
    auto fail = [](const char *what) { throw Error(what); };
    if (width < 8 || width > 320 || width % 8 != 0)
        fail("the frame width must be a multiple of 8 from 8 to 320");
    if (!(p.pitchCpi >= 2 && p.pitchCpi <= 40))
        fail("the pitch must lie between 2 and 40 characters per inch");
    if (!(p.glyphHeightMm >= 0.5 && p.glyphHeightMm <= 20))
        fail("the glyph height must lie between 0.5 and 20 mm");
    if (!p.textFont.empty() && !(p.textSizePt >= 3 && p.textSizePt <= 40))
        fail("the text size must lie between 3 and 40 points");
    if (!(p.threshold > 0 && p.threshold < 1))
        fail("the threshold must lie between 0 and 1");
    for (double r : {p.saltPepper, p.dropRate, p.gapRate, p.speedVariation})
        if (!(r >= 0 && r <= 1))
            fail("rates must lie between 0 and 1");
    if (!(p.thresholdJitter >= 0 && p.thresholdJitter <= 0.5))
        fail("the threshold jitter must lie between 0 and 0.5");
    if (!(p.timestampJitterUs >= 0 && p.timestampJitterUs <= 2000))
        fail("the timestamp jitter must lie between 0 and 2000 microseconds");
    if (p.neighbourLines &&
        !(p.neighbourSpacingMm >= 1 && p.neighbourSpacingMm <= 20 && p.neighbourSizePt >= 3 && p.neighbourSizePt <= 30))
        fail("neighbouring lines need a spacing of 1 to 20 mm and a size of 3 to 30 points");
    if (!(p.blurSigmaPx >= 0 && p.blurSigmaPx <= 10))
        fail("the blur must lie between 0 and 10 pixels");
    for (double a : {p.rotationDeg, p.twistDeg, p.driftDeg})
        if (!(std::abs(a) <= 60))
            fail("angles must lie between -60 and 60 degrees");
    // The offset may point to either side, so its size is checked; the other three must not be
    // negative.
    for (double m : {p.startMarginMm, p.endMarginMm, p.wanderMm, std::abs(p.offsetMm)})
        if (!(m >= 0 && m <= 100))
            fail("margins and offsets must lie between 0 and 100 mm");
    // The rest frames at both ends share one limit of 5000, while the pause at a turn has no upper
    // limit here.
    if (p.restFramesStart < 0 || p.restFramesEnd < 0 || p.pauseFramesAtTurn < 0 ||
        p.restFramesStart + p.restFramesEnd > 5000 || p.dropoutFrames < 0 || p.dropoutFrames > 5000)
        fail("frame counts must lie between 0 and 5000");
    if (p.codedRows < 0)
        fail("the coded rows cannot be negative");
    // Only the upper end is checked, because a negative version means the style's own.
    if (p.protocolVersion > 0xFFFF || p.penVersion > 0xFFFF)
        fail("versions are 16-bit values");
    if (!(p.handWanderMm >= 0 && p.handWanderMm <= 20) || !(p.handDriftDeg >= 0 && p.handDriftDeg <= 30))
        fail("the hand's wander must lie between 0 and 20 mm, its drift between 0 and 30 degrees");
    // A negative liftAt passes; only values above 1 and NaN are refused.
    if (!(p.liftAt <= 1) || p.liftFrames < 0 || p.liftFrames > 500 || !(std::abs(p.liftLandMm) <= 10) ||
        !(std::abs(p.liftLandDeg) <= 30))
        fail("a lift needs a place up to 1, up to 500 frames, and a landing within 10 mm and 30 degrees");
    if (!(p.vignetting >= 0 && p.vignetting <= 0.9) || !(p.brightnessJitter >= 0 && p.brightnessJitter <= 0.5) ||
        !(p.readNoise >= 0 && p.readNoise <= 0.5))
        fail("vignetting must lie between 0 and 0.9, brightness jitter and sensor noise between 0 and 0.5");
    checkVariations(p);
}

} // namespace

const std::vector<StyleInfo> &allStyles()
{
    return kStyles;
}

// A style that is not in the table gets the first entry, the camera, rather than an error.
const StyleInfo &styleInfo(Style style)
{
    for (const StyleInfo &s : kStyles)
        if (s.style == style)
            return s;
    return kStyles.front();
}

// The name must match exactly, upper and lower case included; otherwise the result is empty and
// the caller decides.
std::optional<Style> parseStyle(std::string_view name)
{
    for (const StyleInfo &s : kStyles)
        if (name == s.name)
            return s.style;
    return std::nullopt;
}

const char *fateName(Fate fate)
{
    switch (fate) {
    case Fate::Sent:
        return "sent";
    case Fate::Dropped:
        return "dropped";
    case Fate::Gap:
        return "gap";
    case Fate::Unsent:
        return "unsent";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

namespace {

// One run of the simulation: the page, the pen's poses, and the stream as it grows.
class Simulation {
public:
    // Does all the preparation: checks, page, ink, motion plan and the fixed part of the truth.
    // Bad parameters throw here, before any frame is made.
    explicit Simulation(const Params &input);
    // Good for one call: it moves the scan out of the object, and with it the parameters that p_
    // refers to.
    Scan run();

private:
    void writeHead();
    void writeTail();
    FrameTruth poseFrame(std::size_t k);
    Frame sampleFrame(FrameTruth &ft);
    double frameLight(std::size_t k);
    void findUnseen();
    void decideFate(std::size_t k, FrameTruth &ft);
    void sendFrame(FrameTruth &ft, const Frame &frame);
    void account(FrameTruth &ft);
    void writeExtrasInScan(std::size_t k, const FrameTruth &ft);
    void addWarnings();

    // Notes where a message starts, its id and its length, taken from the writer's size before and
    // after. The callback must therefore write exactly one message, or the truth's list no longer
    // matches the stream.
    template <typename F> void put(uint16_t id, F &&write)
    {
        const std::size_t from = w_.size();
        write();
        t().messages.push_back({static_cast<long>(from), id, static_cast<int>(w_.size() - from)});
    }
    Truth &t() { return scan_.truth; }

    // Must stay declared before p_ and style_: members are initialised in this order, and p_ is
    // bound to the parameters stored in here.
    Scan scan_;
    const Params &p_;
    const StyleInfo &style_;
    int W_ = 0, H_ = 0, codedRows_ = 0;
    double pxPerMm_ = 0, glyphPx_ = 0;
    InkMap ink_;
    MotionPlan plan_;
    int dropoutStart_ = -1;
    // One generator per effect, so that turning on noise, say, leaves the thresholds and drops of
    // the same seed as they were.
    Rng thresholdRng_, noiseRng_, dropRng_, stampRng_, infoRng_, lightRng_, sensorRng_, liftRng_, jitterRng_;
    std::vector<float> tilt_; // the threshold's offset at each frame pixel (empty: none)
    double lightPhase_ = 0;
    uint32_t usbStart_ = 0;
    MessageWriter w_;
    // received_ counts the camera frames that reached the driver, previousSent_ is an index into
    // the truth's frames (-1 before the first), and blackClean_ holds the current frame's black
    // pixels before salt and pepper.
    int received_ = 0, previousSent_ = -1, blackClean_ = 0;
    bool frameSent_ = false, gapBeforeFirst_ = false, gapAfterLast_ = false;
    double previousS_ = 0, maxStep_ = 0;
};

// Fills in what the caller left open. The width and the rest frames come before the check, which
// would refuse their placeholders; the text comes after it. A page image without a given text
// leaves the text empty, as there is nothing to derive it from.
Params prepared(const Params &input)
{
    Params p = input;
    const StyleInfo &style = styleInfo(p.style);
    if (p.frameWidth <= 0)
        p.frameWidth = style.width;
    if (p.restFramesStart < 0)
        p.restFramesStart = style.camera ? 20 : 8;
    checkParams(p, p.frameWidth);
    if (p.text.empty())
        p.text = hasPageSource(p) ? pageSourceText(p) : makeCodeline(p.seed);
    return p;
}

// The prepared parameters are stored in the scan first, and every later initialiser reads them
// through p_. A protocol or pen version below 0 selects the style's value.
Simulation::Simulation(const Params &input)
    : p_((scan_.params = prepared(input))), style_(styleInfo(p_.style)), thresholdRng_(p_.seed, StreamThreshold),
      noiseRng_(p_.seed, StreamNoise), dropRng_(p_.seed, StreamDrops), stampRng_(p_.seed, StreamTimestamps),
      infoRng_(p_.seed, StreamInfo), lightRng_(p_.seed, StreamLight), sensorRng_(p_.seed, StreamSensor),
      liftRng_(p_.seed, StreamLift), jitterRng_(p_.seed, StreamJitter),
      w_(p_.protocolVersion >= 0 ? uint16_t(p_.protocolVersion) : style_.protocol,
         p_.penVersion >= 0 ? uint16_t(p_.penVersion) : style_.penVersion)
{
    W_ = p_.frameWidth;
    H_ = style_.height;
    // 0 stands for all rows, and a larger number than the frame has is cut to its height.
    codedRows_ = p_.codedRows > 0 ? std::min(p_.codedRows, H_) : H_;

    // Page with room for the whole sweep.
    const int dpi = style_.dpi;
    pxPerMm_ = dpi / kMmPerInch;
    // The farthest any frame pixel gets from the centre, whatever the rotation: about 149 pixels
    // for 240 x 176.
    const double halfDiagonal = 0.5 * std::hypot(W_, H_);
    const LineMetrics line = measureLine(p_, dpi);
    const double lineWidth = line.widthPx;
    glyphPx_ = line.digitHeightPx;
    const double marginU = std::max(p_.startMarginMm, p_.endMarginMm) * pxPerMm_ + halfDiagonal + 16;
    // The farthest the planned path strays sideways: the drift at the line's ends plus wander and
    // offset. A line of 2000 pixels at 1.5 degrees drifts 1000 * tan(1.5), about 26 pixels.
    const double lateralBound = 0.5 * lineWidth * std::abs(std::tan(p_.driftDeg * kPi / 180)) +
                                (p_.wanderMm + std::abs(p_.offsetMm)) * pxPerMm_;
    double marginV = lateralBound + halfDiagonal + 16;
    // Neighbouring lines can need more height than the path does.
    if (p_.neighbourLines)
        marginV = std::max(marginV, p_.neighbourSpacingMm * pxPerMm_ + glyphPx_ + 16);
    scan_.page =
        hasPageSource(p_) ? renderPageSource(p_, dpi, marginU, marginV) : renderPage(p_, dpi, marginU, marginV);
    // The order matters: changes to the print must be on the page before blurInk reads it, while
    // varyReflectance works on the blurred ink.
    varyPrint(p_, scan_.page);
    const Page &page = scan_.page;
    ink_ = blurInk(page, p_.blurSigmaPx);
    varyReflectance(p_, page, ink_);
    tilt_ = thresholdTilt(p_, W_, H_);

    // Both ends are given in page order, left then right, whatever the direction of the sweep;
    // planMotion gets that with the parameters.
    const double sFirst = page.lineLeft - p_.startMarginMm * pxPerMm_;
    const double sLast = page.lineRight + p_.endMarginMm * pxPerMm_;
    const double sMid = 0.5 * (page.lineLeft + page.lineRight);
    // dpi / 2.54 is pixels per centimetre, the scale for speeds given in cm/s.
    plan_ = planMotion(p_, sFirst, sLast, sMid, dpi / 2.54, style_.periodUs);

    // Where the long dropout falls: counted in frames of motion.
    if (p_.dropoutAtPercent >= 0 && p_.dropoutFrames > 0) {
        // Rest frames are left out, so the percentage refers to the sweep itself. With 200 moving
        // frames, 45 percent picks moving[90]; 100 percent would be one past the end and is held
        // at the last.
        std::vector<int> moving;
        for (std::size_t k = 0; k < plan_.poses.size(); ++k)
            if (plan_.poses[k].moving)
                moving.push_back(static_cast<int>(k));
        if (!moving.empty())
            dropoutStart_ = moving[std::min<std::size_t>(
                moving.size() - 1, moving.size() * std::clamp(p_.dropoutAtPercent, 0, 100) / 100)];
    }
    // Starts at 100000 or more, so the jitter of at most 2000 microseconds cannot take the first
    // timestamp below zero.
    usbStart_ = 100000 + static_cast<uint32_t>(stampRng_.next() % 900000);
    lightPhase_ = lightRng_.range(0, 2 * kPi);
    // Starting at the first pose makes the first step 0 instead of a jump from the page's edge.
    previousS_ = plan_.poses.empty() ? 0 : plan_.poses[0].s;

    Truth &t = scan_.truth;
    t.scenario = p_.scenario;
    t.style = style_.name;
    t.seed = p_.seed;
    t.frameWidth = W_;
    t.frameHeight = H_;
    t.periodUs = style_.periodUs;
    t.protocol = p_.protocolVersion >= 0 ? uint16_t(p_.protocolVersion) : style_.protocol;
    t.penVersion = p_.penVersion >= 0 ? uint16_t(p_.penVersion) : style_.penVersion;
    t.text = p_.text;
    t.reversals = plan_.reversals;
    t.sweep = p_.sweep == Sweep::BackAndForth  ? "back-and-forth"
              : p_.sweep == Sweep::RightToLeft ? "right-to-left"
                                               : "left-to-right";
    t.expected.resolution = dpi;
    t.expected.mirroredSensor = style_.sensorTurned ? 1 : 0;
    t.expected.chunkMargin = style_.chunkMargin;
    t.expected.imageHeightNoExtraction = W_ + 10;
}

// Every planned frame is posed and sampled, even one that is then lost, so scan_.frames and the
// truth's frames match index by index. Sampling comes before the fate because a camera frame
// without ink goes as a gap.
Scan Simulation::run()
{
    writeHead();
    t().frames.reserve(plan_.poses.size());
    scan_.frames.reserve(plan_.poses.size());
    for (std::size_t k = 0; k < plan_.poses.size(); ++k) {
        FrameTruth ft = poseFrame(k);
        Frame frame = sampleFrame(ft);
        decideFate(k, ft);
        if (ft.fate == Fate::Sent)
            sendFrame(ft, frame);
        // Not an else: sendFrame can turn a sent frame into a gap when it is too large for a USB
        // message, and that gap must still be written.
        if (ft.fate == Fate::Gap) {
            ft.offset = static_cast<long>(w_.size());
            put(FrameGapId, [&] { w_.frameGap(); });
            ft.length = 6;
        }
        // Must run before the push_back below, as it takes the current size of the list as this
        // frame's index.
        account(ft);
        t().frames.push_back(ft);
        scan_.frames.push_back(std::move(frame));
        writeExtrasInScan(k, ft);
    }
    writeTail();
    findUnseen();
    scan_.dat = w_.take();
    // A gap message before the first sent frame or after the last one means that the stream does
    // not begin or end with an ordinary blank stretch.
    t().expected.startBlank = !gapBeforeFirst_;
    t().expected.endBlank = !gapAfterLast_;
    // Signed, from first to last pose, while travelPx adds up every step; a sweep there and back
    // has a small net and a long travel.
    if (!plan_.poses.empty())
        t().netPx = plan_.poses.back().s - plan_.poses.front().s;
    // Comes last because it reads the counts and distances gathered by the frames and by
    // findUnseen.
    addWarnings();
    return std::move(scan_);
}

void Simulation::writeHead()
{
    if (style_.camera) {
        // The driver's stream head: scan button down, scan start, frame gap.
        put(ButtonId, [&] { w_.button(1); });
        put(ScanStartId, [&] { w_.scanStart(); });
        put(FrameGapId, [&] { w_.frameGap(); });
        // The head's own gap counts as one before the first frame, so a camera scan never expects
        // a blank start.
        gapBeforeFirst_ = true;
        return;
    }
    if (p_.extras) {
        put(DebugTextId, [&] { w_.debugText("pen ready", 4, t().penVersion); });
        put(BatteryId, [&] { w_.battery(87, false); });
    }
    put(ButtonId, [&] { w_.button(1); });
    put(ScanStartId, [&] { w_.scanStart(); });
    if (p_.extras) {
        put(DebugTextId, [&] { w_.debugText("exposure", 2, 0x0140); });
        put(TimeTraceId, [&] { w_.timeTrace({0, 0, 0x5A5A0000u}); });
    }
}

void Simulation::writeTail()
{
    if (style_.camera) {
        // The driver's stream tail: frame gap, scan button up, scan stop.
        put(FrameGapId, [&] { w_.frameGap(); });
        put(ButtonId, [&] { w_.button(0); });
        put(ScanStopId, [&] { w_.scanStop(); });
        // Likewise a camera scan never expects a blank end, even if its last frame was sent.
        gapAfterLast_ = true;
        return;
    }
    put(ButtonId, [&] { w_.button(0); });
    put(ScanStopId, [&] { w_.scanStop(); });
    // A press and release of another button after the scan has stopped, so a reader meets messages
    // outside a scan.
    if (p_.extras) {
        put(ButtonId, [&] { w_.button(2); });
        put(ButtonId, [&] { w_.button(0); });
        put(DebugTextId, [&] { w_.debugText("idle", 0, 1); });
    }
}

// Places frame k on the page and updates the running travel, largest step and largest sideways
// distance. It must be called once per frame in order, since each step is measured from the
// previous pose.
FrameTruth Simulation::poseFrame(std::size_t k)
{
    double offsetUs = 0;
    const Pose pose = capturedPose(p_, plan_, k, style_.periodUs, jitterRng_, offsetUs);
    FrameTruth ft;
    ft.index = static_cast<int>(k);
    ft.timeUs = k * style_.periodUs + offsetUs;
    // Camera stamps are exact multiples of the period, starting at one period. USB stamps add
    // jitter to a random start; a negative sum at k = 0 wraps as unsigned and comes out right once
    // usbStart_ is added.
    ft.timestamp = style_.camera
                       ? static_cast<uint32_t>((k + 1) * kCameraFramePeriodUs)
                       : usbStart_ + static_cast<uint32_t>(std::lround(k * style_.periodUs +
                                                                       stampRng_.range(-1, 1) * p_.timestampJitterUs));
    ft.centreU = pose.s;
    ft.centreV = scan_.page.centreV + pose.lateral;
    ft.angleDeg = pose.angleDeg;
    ft.lift = pose.lift;
    t().travelPx += std::abs(pose.s - previousS_);
    maxStep_ = std::max(maxStep_, std::abs(pose.s - previousS_));
    previousS_ = pose.s;
    t().lateralPx = std::max(t().lateralPx, std::abs(pose.lateral));
    const Axes ax = axesFor(pose.angleDeg, style_.sensorTurned);
    const double cx = (W_ - 1) / 2.0, cy = (H_ - 1) / 2.0;
    // The page position of pixel (0, 0), from which all sampling starts. Upright at 0 degrees, a
    // 240 x 176 frame has its origin 87.5 pixels before the centre along the line and 119.5 above
    // it.
    ft.originU = ft.centreU - cx * ax.exU - cy * ax.eyU;
    ft.originV = ft.centreV - cx * ax.exV - cy * ax.eyV;
    return ft;
}

// The page through the sensor: bilinear samples of the blurred ink, the
// frame's threshold, noise, and rows beyond the coded ones left white. With
// uneven or changing light, sensor noise or the pen lifted, each pixel's
// darkness is 1 - reflected light: the paper reflects what reaches it, the
// ink nothing, and the corners get less light; a lifted pen sees the ink out
// of focus and faint.
Frame Simulation::sampleFrame(FrameTruth &ft)
{
    Frame frame;
    frame.width = W_;
    frame.height = H_;
    frame.pixels.assign(std::size_t(W_) * H_, 0);
    const Axes ax = axesFor(ft.angleDeg, style_.sensorTurned);
    // One draw per frame moves the threshold for all its pixels; the clamp keeps it off 0 and 1,
    // where every pixel or none would turn black.
    const double thr = std::clamp(p_.threshold + thresholdRng_.range(-1, 1) * p_.thresholdJitter, 0.02, 0.98);
    blackClean_ = 0;
    const float *tilt = tilt_.empty() ? nullptr : tilt_.data();
    auto threshold = [&](int x, int y) { return tilt ? thr + tilt[std::size_t(y) * W_ + x] : thr; };
    // The plain path draws no light, contrast or sensor noise. With those effects at zero, the
    // formula in the other branch reduces to the cover itself.
    const bool plain = p_.vignetting == 0 && p_.brightnessJitter == 0 && p_.readNoise == 0 && ft.lift == 0;
    if (plain) {
        // y innermost: with the upright sensor it walks along a page row.
        for (int x = 0; x < W_; ++x)
            for (int y = 0; y < H_; ++y) {
                const double u = ft.originU + x * ax.exU + y * ax.eyU;
                const double v = ft.originV + x * ax.exV + y * ax.eyV;
                const bool black = ink_.sample(u, v) > threshold(x, y);
                blackClean_ += black;
                frame.pixels[std::size_t(y) * W_ + x] = black;
            }
    } else {
        const double light = frameLight(std::size_t(ft.index));
        // Lifted: the ink out of focus (a ring of samples) and faint; the
        // light spreads and falls off more towards the corners.
        const double contrast = ft.lift >= 1 ? liftRng_.range(0.1, 0.4) : ft.lift > 0 ? liftRng_.range(0.55, 0.8) : 1.0;
        const double ring = ft.lift >= 1 ? 4.0 : ft.lift > 0 ? 1.5 : 0.0;
        const double vignetting = std::min(0.9, p_.vignetting + 0.25 * ft.lift);
        // The sensor's corners: the camera's window sits in the middle of its
        // 320 x 240 picture, a USB pen's frame is its whole sensor.
        const double cx = (W_ - 1) / 2.0, cy = (H_ - 1) / 2.0;
        // Scales the distance so that 1 is the sensor's corner. The corner of a 240 x 176 camera
        // window only reaches about 0.55, so it darkens less than a USB frame's corner.
        const double corner = style_.camera ? 160.0 * 160.0 + 120.0 * 120.0 : cx * cx + cy * cy;
        for (int x = 0; x < W_; ++x)
            for (int y = 0; y < H_; ++y) {
                const double u = ft.originU + x * ax.exU + y * ax.eyU;
                const double v = ft.originV + x * ax.exV + y * ax.eyV;
                double cover = ink_.sample(u, v);
                if (ring > 0)
                    cover = (cover + ink_.sample(u + ring, v) + ink_.sample(u - ring, v) + ink_.sample(u, v + ring) +
                             ink_.sample(u, v - ring)) /
                            5;
                const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner;
                // Full ink stays at 1 in any light, while dim light darkens the paper: at light
                // 0.8, blank paper gives 0.2 in the middle, but 1 - 0.8 * 0.5 = 0.6 at a corner
                // with vignetting 0.5, which a threshold of 0.5 turns black.
                double dark = 1 - (1 - contrast * cover) * light * (1 - vignetting * d2);
                if (p_.readNoise > 0)
                    dark += p_.readNoise * sensorRng_.normal();
                const bool black = dark > threshold(x, y);
                blackClean_ += black;
                frame.pixels[std::size_t(y) * W_ + x] = black;
            }
    }
    // Decided before the salt and pepper, so that stray noise does not make a blank frame count as
    // one with ink.
    ft.ink = blackClean_ >= kInkPixels;
    if (p_.saltPepper > 0)
        for (uint8_t &px : frame.pixels)
            if (noiseRng_.chance(p_.saltPepper))
                px ^= 1;
    // After the noise, or specks would show up in rows that are never coded.
    std::fill(frame.pixels.begin() + std::ptrdiff_t(codedRows_) * W_, frame.pixels.end(), uint8_t(0));
    return frame;
}

// The light of frame k relative to the nominal: a slow swing of the lamp and
// the exposure plus a change from frame to frame.
double Simulation::frameLight(std::size_t k)
{
    // Returns without a draw, so lightRng_ is left alone when the light is steady.
    if (p_.brightnessJitter == 0)
        return 1.0;
    // One swing takes 0.9 seconds; the random phase keeps scans of different seeds from starting
    // at the same brightness.
    const double swing = std::sin(2 * kPi * k * style_.periodUs * 1e-6 / 0.9 + lightPhase_);
    // The shares 0.6 and 0.4 add up to 1, so the light stays within the given jitter: 0.2 gives
    // 0.8 to 1.2.
    return 1 + p_.brightnessJitter * (0.6 * swing + 0.4 * lightRng_.range(-1, 1));
}

// What happens to the frame on its way to the host.
void Simulation::decideFate(std::size_t k, FrameTruth &ft)
{
    const bool inDropout = dropoutStart_ >= 0 && int(k) >= dropoutStart_ && int(k) < dropoutStart_ + p_.dropoutFrames;
    // Drawn before the dropout is looked at, so moving the dropout does not change which other
    // frames are lost. The first frame is never lost and takes no draw.
    const bool lost = k > 0 && dropRng_.chance(p_.dropRate);
    const bool missing = !style_.camera && dropRng_.chance(p_.gapRate);
    auto fate = [&](Fate f, const char *reason) {
        ft.fate = f;
        ft.reason = reason;
    };
    if (style_.camera) {
        // Camera frames lost before the driver leave no trace; of those it
        // receives, the first 15 are never sent; one without ink goes as a gap.
        if (k > 0 && (inDropout || lost))
            fate(Fate::Dropped, inDropout ? "dropout" : "lost");
        else if (received_++ < kCameraUnsentFrames)
            fate(Fate::Unsent, "warm-up");
        else if (!ft.ink)
            fate(Fate::Gap, "blank");
    } else if (inDropout) {
        // A USB pen reports each frame of the dropout with a gap message, where the camera branch
        // leaves nothing in the stream.
        fate(Fate::Gap, "dropout");
    } else if (lost) {
        fate(Fate::Dropped, "lost");
    } else if (missing) {
        fate(Fate::Gap, "missing");
    }
}

void Simulation::sendFrame(FrameTruth &ft, const Frame &frame)
{
    // The first run of a USB frame has the colour of pixel 0, and bit 0 of the flags tells the
    // reader which. Camera frames pass false whatever the first pixel is.
    const bool firstWhite = style_.camera ? false : frame.pixels[0] == 0;
    const std::size_t maxRunBytes = style_.camera ? kCameraRunBuffer : kMaxUsbMessage - kFrameHeadBytes;
    const RunData runs = encodeRuns(frame.pixels.data(), W_, codedRows_, firstWhite, maxRunBytes);
    // Returns before anything is written or counted as sent; run then writes the gap. A truncated
    // camera frame goes on and is sent cut short, with the truth marking it.
    if (!style_.camera && runs.truncated) {
        // A USB pen cannot send a frame beyond one message: it reports it missing.
        ft.fate = Fate::Gap;
        ft.reason = "oversize";
        ++t().oversize;
        return;
    }
    ft.runBytes = static_cast<int>(runs.bytes.size());
    ft.truncated = runs.truncated;
    t().truncated += runs.truncated;
    t().overDecodeLimit += runs.bytes.size() > kDecodeLimit;
    uint8_t info[4] = {0, 0, 0, 0};
    if (!style_.camera) {
        info[0] = uint8_t(0x38 + infoRng_.next() % 16);
        info[1] = uint8_t(0x10 + infoRng_.next() % 4);
        // The share of black scaled to 0 to 255, from the count before noise: 1459 of 14592 pixels
        // give 25.
        info[2] = uint8_t(blackClean_ * 255 / (W_ * H_));
        info[3] = uint8_t(0x80 + infoRng_.next() % 32);
    }
    const uint16_t flags = style_.camera ? kCameraFrameFlags : uint16_t(firstWhite ? 1 : 0);
    ft.offset = static_cast<long>(w_.size());
    put(FrameId, [&] { w_.frame(ft.timestamp, info, uint16_t(W_), uint16_t(H_), flags, runs.bytes); });
    ft.length = static_cast<int>(w_.size() - ft.offset);
}

// Counts the fates and keeps the two gap flags. Dropped and unsent frames leave the flags alone,
// as they put nothing in the stream.
void Simulation::account(FrameTruth &ft)
{
    Truth &t = scan_.truth;
    switch (ft.fate) {
    case Fate::Sent:
        ++t.sent;
        if (previousSent_ >= 0) {
            // In the previous sent frame's pixels: new(x, y) = previous(x + dx, y + dy).
            const FrameTruth &prev = t.frames[std::size_t(previousSent_)];
            const Axes pa = axesFor(prev.angleDeg, style_.sensorTurned);
            // The page distance between the origins, projected below on the previous frame's axes.
            // Upright at 0 degrees, 20 pixels to the right give dx = 0 and dy = 20; a turned
            // sensor gives dy = -20. Frames lost in between add to the distance.
            const double du = ft.originU - prev.originU, dv = ft.originV - prev.originV;
            ft.hasDisplacement = true;
            ft.dx = du * pa.exU + dv * pa.exV;
            ft.dy = du * pa.eyU + dv * pa.eyV;
        }
        previousSent_ = static_cast<int>(t.frames.size());
        frameSent_ = true;
        // Cleared by each sent frame and set by each gap, so at the end it tells which of the two
        // came last.
        gapAfterLast_ = false;
        break;
    case Fate::Gap:
        ++t.gaps;
        // Once set it stays set; only gaps before any sent frame can set it.
        gapBeforeFirst_ = gapBeforeFirst_ || !frameSent_;
        gapAfterLast_ = true;
        break;
    case Fate::Dropped:
        ++t.dropped;
        break;
    case Fate::Unsent:
        ++t.unsent;
        break;
    }
}

void Simulation::writeExtrasInScan(std::size_t k, const FrameTruth &ft)
{
    // Every 40th frame from the 40th on, whether or not that frame was sent itself.
    if (style_.camera || !p_.extras || k == 0 || k % 40 != 0)
        return;
    put(TimeTraceId, [&] { w_.timeTrace({uint32_t(k), uint32_t(k * 12048), 0x5A5A0000u | uint32_t(k & 0xFFFF)}); });
    put(CoordId, [&] {
        const uint32_t c[6] = {
            uint32_t(std::lround(ft.centreU)), uint32_t(std::lround(ft.centreV)), uint32_t(k), ft.timestamp, 0, 0};
        w_.coord(c);
    });
    // Once per scan, one below the 87 that the head reported.
    if (k == 80)
        put(BatteryId, [&] { w_.battery(86, false); });
}

// Which printed glyphs no seeing frame (sent, the pen not lifted off) held
// whole, and the largest distance between two consecutive seeing frames over
// the line.
void Simulation::findUnseen()
{
    Truth &t = scan_.truth;
    const Page &page = scan_.page;
    std::vector<bool> seen(page.glyphs.size(), false);
    const FrameTruth *previous = nullptr;
    // Rows beyond the coded ones are blanked, so a glyph there does not count as seen.
    const double lastRow = codedRows_ - 1;
    for (const FrameTruth &f : t.frames) {
        if (f.fate != Fate::Sent || f.lift >= 1)
            continue;
        const Axes ax = axesFor(f.angleDeg, style_.sensorTurned);
        auto inside = [&](double u, double v) {
            const double du = u - f.originU, dv = v - f.originV;
            // The reverse of the sampling in sampleFrame: the dot products give the frame pixel
            // that a page point falls on.
            const double x = du * ax.exU + dv * ax.exV, y = du * ax.eyU + dv * ax.eyV;
            return x >= 0 && x <= W_ - 1 && y >= 0 && y <= lastRow;
        };
        for (std::size_t g = 0; g < page.glyphs.size(); ++g) {
            const Glyph &glyph = page.glyphs[g];
            // One pixel of paper is asked around the glyph. The four corners are enough, because a
            // rectangle that has them inside another holds the rest too.
            const double u0 = glyph.u0 - 1, v0 = glyph.v0 - 1, u1 = glyph.u1 + 1, v1 = glyph.v1 + 1;
            if (!seen[g] && inside(u0, v0) && inside(u1, v0) && inside(u0, v1) && inside(u1, v1))
                seen[g] = true;
        }
        if (previous) {
            const double from = std::min(previous->centreU, f.centreU), to = std::max(previous->centreU, f.centreU);
            // Steps wholly before or after the line are left out; a pair counts if its span
            // touches the line at all.
            if (to >= page.lineLeft && from <= page.lineRight) {
                const Axes pa = axesFor(previous->angleDeg, style_.sensorTurned);
                const double du = f.originU - previous->originU, dv = f.originV - previous->originV;
                // Only the part along the frame's height matters, as that is the direction in
                // which frames must overlap.
                t.blindPx = std::max(t.blindPx, std::abs(du * pa.eyU + dv * pa.eyV));
            }
        }
        // Points into t.frames, which must not grow during this loop.
        previous = &f;
    }
    for (std::size_t g = 0; g < seen.size(); ++g)
        if (!seen[g])
            t.unseenGlyphs.push_back(static_cast<int>(g));
    t.glyphsUnseen = static_cast<int>(t.unseenGlyphs.size());
    // For a height of 176 the limit is 154 pixels, which leaves 22 rows of overlap. Barcode pages
    // and page images list no glyphs of their own, so for them the step usually decides.
    t.readable = t.glyphsUnseen == 0 && t.blindPx <= kLeastOverlap * H_;
}

// Warnings for what may make a scan unreadable downstream.
void Simulation::addWarnings()
{
    Truth &t = scan_.truth;
    auto warn = [&](std::string text) { t.warnings.push_back(std::move(text)); };
    if (t.truncated)
        warn(std::to_string(t.truncated) + " frame(s) cut at the coding buffer");
    if (t.overDecodeLimit)
        warn(std::to_string(t.overDecodeLimit) + " frame(s) with more than 5000 bytes of run data");
    if (t.oversize)
        warn(std::to_string(t.oversize) + " frame(s) too large for a USB message, sent as frame gaps");
    // The largest step between planned frames, lost ones included, unlike blindPx, which spans
    // from one seeing frame to the next.
    if (maxStep_ > 48)
        warn("the pen moves up to " + std::to_string(int(maxStep_)) + " pixels a frame");
    // Half a glyph beside the path's farthest point must fit in half the frame: with 60 pixel
    // glyphs in a frame of 96, more than 18 pixels sideways is too much.
    if (t.lateralPx + glyphPx_ / 2 > W_ / 2.0)
        warn("the printed line leaves the frame sideways");
    if (t.glyphsUnseen)
        warn(std::to_string(t.glyphsUnseen) + " printed glyph(s) never seen whole with the pen on the paper");
    if (t.blindPx > kLeastOverlap * H_)
        warn("the pen moves " + std::to_string(int(t.blindPx)) +
             " pixels between two frames over the line: they overlap too little to show how far");
    if (t.sent == 0)
        warn("no frame was sent");
}

} // namespace

// Each call builds its own Simulation, so equal parameters start from equal random streams.
Scan simulate(const Params &params)
{
    return Simulation(params).run();
}

} // namespace pensim
