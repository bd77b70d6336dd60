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
constexpr int kCameraUnsentFrames = 15;     // records the camera driver never sends
constexpr std::size_t kDecodeLimit = 5000;  // run bytes the image library decodes
constexpr int kInkPixels = 8;               // black pixels that make a frame show ink
constexpr double kUsbPeriodUs = 1e6 / 83.0;

const std::vector<StyleInfo> kStyles = {
    {Style::Camera, "camera", 240, 176, 650, kCameraFramePeriodUs, true, false, 88, kCameraProtocol, kCameraPenVersion},
    {Style::CameraSmall, "camera-small", 152, 96, 500, kCameraFramePeriodUs, true, false, 54, kCameraProtocol, kCameraPenVersion},
    {Style::Usb500, "usb500", 152, 96, 500, kUsbPeriodUs, false, false, 54, 0x0102, 0x0150},
    {Style::Usb650, "usb650", 112, 176, 650, kUsbPeriodUs, false, false, 88, 0x0102, 0x0150},
    {Style::Usb800, "usb800", 96, 240, 800, kUsbPeriodUs, false, false, 108, 0x0102, 0x0150},
    {Style::Usb400, "usb400", 128, 100, 400, kUsbPeriodUs, false, true, 54, 0x0102, 0x0150},
};

struct Axes {
    double exU, exV, eyU, eyV;  // page steps of one pixel in x and in y
};

Axes axesFor(double angleDeg, bool turned)
{
    const double a = angleDeg * kPi / 180, c = std::cos(a), s = std::sin(a);
    const double sign = turned ? -1.0 : 1.0;
    return {sign * -s, sign * c, sign * c, sign * s};
}

void checkParams(const Params &p, int width)
{
    auto fail = [](const char *what) { throw Error(what); };
    if (width < 8 || width > 320 || width % 8 != 0)
        fail("the frame width must be a multiple of 8 from 8 to 320");
    if (!(p.pitchCpi >= 2 && p.pitchCpi <= 40))
        fail("the pitch must lie between 2 and 40 characters per inch");
    if (!(p.glyphHeightMm >= 0.5 && p.glyphHeightMm <= 20))
        fail("the glyph height must lie between 0.5 and 20 mm");
    if (!(p.threshold > 0 && p.threshold < 1))
        fail("the threshold must lie between 0 and 1");
    for (double r : {p.saltPepper, p.dropRate, p.gapRate, p.speedVariation})
        if (!(r >= 0 && r <= 1))
            fail("rates must lie between 0 and 1");
    if (!(p.blurSigmaPx >= 0 && p.blurSigmaPx <= 10))
        fail("the blur must lie between 0 and 10 pixels");
    for (double a : {p.rotationDeg, p.twistDeg, p.driftDeg})
        if (!(std::abs(a) <= 60))
            fail("angles must lie between -60 and 60 degrees");
    for (double m : {p.startMarginMm, p.endMarginMm, p.wanderMm, std::abs(p.offsetMm)})
        if (!(m >= 0 && m <= 100))
            fail("margins and offsets must lie between 0 and 100 mm");
    if (p.restFramesStart < 0 || p.restFramesEnd < 0 || p.pauseFramesAtTurn < 0 ||
        p.restFramesStart + p.restFramesEnd > 5000 || p.dropoutFrames < 0 || p.dropoutFrames > 5000)
        fail("frame counts must lie between 0 and 5000");
    if (p.protocolVersion > 0xFFFF || p.penVersion > 0xFFFF)
        fail("versions are 16-bit values");
}

} // namespace

const std::vector<StyleInfo> &allStyles() { return kStyles; }

const StyleInfo &styleInfo(Style style)
{
    for (const StyleInfo &s : kStyles)
        if (s.style == style)
            return s;
    return kStyles.front();
}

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
    case Fate::Sent: return "sent";
    case Fate::Dropped: return "dropped";
    case Fate::Gap: return "gap";
    case Fate::Unsent: return "unsent";
    }
    return "?";
}

Scan simulate(const Params &input)
{
    Scan scan;
    scan.params = input;
    Params &p = scan.params;
    const StyleInfo &style = styleInfo(p.style);
    const int W = p.frameWidth > 0 ? p.frameWidth : style.width;
    const int H = style.height;
    p.frameWidth = W;
    if (p.restFramesStart < 0)
        p.restFramesStart = style.camera ? 20 : 8;
    checkParams(p, W);
    if (p.text.empty())
        p.text = makeCodeline(p.seed);
    const uint16_t protocol = p.protocolVersion >= 0 ? uint16_t(p.protocolVersion) : style.protocol;
    const uint16_t penVersion = p.penVersion >= 0 ? uint16_t(p.penVersion) : style.penVersion;

    // Page with room for the whole sweep.
    const int dpi = style.dpi;
    const double pxPerMm = dpi / kMmPerInch;
    const double halfDiagonal = 0.5 * std::hypot(W, H);
    const double lineWidth = decodeUtf8(p.text).size() * dpi / p.pitchCpi;
    const double marginU = std::max(p.startMarginMm, p.endMarginMm) * pxPerMm + halfDiagonal + 16;
    const double lateralBound = 0.5 * lineWidth * std::abs(std::tan(p.driftDeg * kPi / 180)) +
                                (p.wanderMm + std::abs(p.offsetMm)) * pxPerMm;
    double marginV = lateralBound + halfDiagonal + 16;
    if (p.neighbourLines)
        marginV = std::max(marginV, (p.neighbourSpacingMm + p.glyphHeightMm) * pxPerMm + 16);
    scan.page = renderPage(p, dpi, marginU, marginV);
    const Page &page = scan.page;
    const InkMap ink = blurInk(page, p.blurSigmaPx);

    const double sFirst = page.lineLeft - p.startMarginMm * pxPerMm;
    const double sLast = page.lineRight + p.endMarginMm * pxPerMm;
    const double sMid = 0.5 * (page.lineLeft + page.lineRight);
    const MotionPlan plan = planMotion(p, sFirst, sLast, sMid, dpi / 2.54, style.periodUs);

    Truth &t = scan.truth;
    t.scenario = p.scenario;
    t.style = style.name;
    t.seed = p.seed;
    t.frameWidth = W;
    t.frameHeight = H;
    t.periodUs = style.periodUs;
    t.protocol = protocol;
    t.penVersion = penVersion;
    t.text = p.text;
    t.reversals = plan.reversals;
    t.sweep = p.sweep == Sweep::BackAndForth ? "back-and-forth"
              : p.sweep == Sweep::RightToLeft ? "right-to-left" : "left-to-right";
    t.expected.resolution = dpi;
    t.expected.mirroredSensor = style.sensorTurned ? 1 : 0;
    t.expected.chunkMargin = style.chunkMargin;
    t.expected.imageHeightNoExtraction = W + 10;

    // Where the long dropout falls: counted in frames of motion.
    int dropoutStart = -1;
    if (p.dropoutAtPercent >= 0 && p.dropoutFrames > 0) {
        std::vector<int> moving;
        for (std::size_t k = 0; k < plan.poses.size(); ++k)
            if (plan.poses[k].moving)
                moving.push_back(static_cast<int>(k));
        if (!moving.empty())
            dropoutStart = moving[std::min<std::size_t>(moving.size() - 1,
                                                        moving.size() * std::clamp(p.dropoutAtPercent, 0, 100) / 100)];
    }

    Rng thresholdRng(p.seed, StreamThreshold), noiseRng(p.seed, StreamNoise),
        dropRng(p.seed, StreamDrops), stampRng(p.seed, StreamTimestamps), infoRng(p.seed, StreamInfo);
    const uint32_t usbStart = 100000 + static_cast<uint32_t>(stampRng.next() % 900000);
    const std::size_t maxRunBytes = style.camera ? kCameraRunBuffer : kMaxUsbMessage - kFrameHeadBytes;

    MessageWriter w(protocol, penVersion);
    auto record = [&](uint16_t id, std::size_t from) {
        t.messages.push_back({static_cast<long>(from), id, static_cast<int>(w.size() - from)});
    };
    auto put = [&](uint16_t id, auto &&write) {
        const std::size_t from = w.size();
        write();
        record(id, from);
    };
    auto extrasTrace = [&](int k) {
        put(TimeTraceId, [&] { w.timeTrace({uint32_t(k), uint32_t(k * 12048), 0x5A5A0000u | uint32_t(k & 0xFFFF)}); });
    };

    if (style.camera) {
        // The driver's stream head: scan button down, scan start, frame gap.
        put(ButtonId, [&] { w.button(1); });
        put(ScanStartId, [&] { w.scanStart(); });
        put(FrameGapId, [&] { w.frameGap(); });
    } else {
        if (p.extras) {
            put(DebugTextId, [&] { w.debugText("pen ready", 4, penVersion); });
            put(BatteryId, [&] { w.battery(87, false); });
        }
        put(ButtonId, [&] { w.button(1); });
        put(ScanStartId, [&] { w.scanStart(); });
        if (p.extras) {
            put(DebugTextId, [&] { w.debugText("exposure", 2, 0x0140); });
            extrasTrace(0);
        }
    }

    int received = 0;
    bool frameSent = false, gapBeforeFirst = false, gapAfterLast = false;
    int previousSent = -1;
    double previousS = plan.poses.empty() ? 0 : plan.poses[0].s;
    double maxStep = 0;  // along the line between consecutive frames
    t.frames.reserve(plan.poses.size());
    scan.frames.reserve(plan.poses.size());
    for (std::size_t k = 0; k < plan.poses.size(); ++k) {
        const Pose &pose = plan.poses[k];
        FrameTruth ft;
        ft.index = static_cast<int>(k);
        ft.timeUs = k * style.periodUs;
        ft.timestamp = style.camera
            ? static_cast<uint32_t>((k + 1) * kCameraFramePeriodUs)
            : usbStart + static_cast<uint32_t>(std::lround(k * style.periodUs +
                                                           stampRng.range(-1, 1) * p.timestampJitterUs));
        ft.centreU = pose.s;
        ft.centreV = page.centreV + pose.lateral;
        ft.angleDeg = pose.angleDeg;
        t.travelPx += std::abs(pose.s - previousS);
        maxStep = std::max(maxStep, std::abs(pose.s - previousS));
        previousS = pose.s;
        t.lateralPx = std::max(t.lateralPx, std::abs(pose.lateral));
        const Axes ax = axesFor(pose.angleDeg, style.sensorTurned);
        const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
        ft.originU = ft.centreU - cx * ax.exU - cy * ax.eyU;
        ft.originV = ft.centreV - cx * ax.exV - cy * ax.eyV;

        // Sample the page through the sensor.
        Frame frame;
        frame.width = W;
        frame.height = H;
        frame.pixels.assign(std::size_t(W) * H, 0);
        const double thr = std::clamp(p.threshold + thresholdRng.range(-1, 1) * p.thresholdJitter, 0.02, 0.98);
        int blackClean = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double u = ft.originU + x * ax.exU + y * ax.eyU;
                const double v = ft.originV + x * ax.exV + y * ax.eyV;
                const bool black = ink.sample(u, v) > thr;
                blackClean += black;
                frame.pixels[std::size_t(y) * W + x] = black;
            }
        ft.ink = blackClean >= kInkPixels;
        if (p.saltPepper > 0)
            for (uint8_t &px : frame.pixels)
                if (noiseRng.chance(p.saltPepper))
                    px ^= 1;

        // Fate on the way to the host.
        const bool inDropout = dropoutStart >= 0 && int(k) >= dropoutStart && int(k) < dropoutStart + p.dropoutFrames;
        const bool lost = k > 0 && dropRng.chance(p.dropRate);
        const bool missing = !style.camera && dropRng.chance(p.gapRate);
        RunData runs;
        if (style.camera) {
            if (k > 0 && (inDropout || lost)) {
                ft.fate = Fate::Dropped;
                ft.reason = inDropout ? "dropout" : "lost";
            } else if (received++ < kCameraUnsentFrames) {
                ft.fate = Fate::Unsent;
                ft.reason = "warm-up";
            } else if (!ft.ink) {
                ft.fate = Fate::Gap;
                ft.reason = "blank";
            }
        } else if (inDropout) {
            ft.fate = Fate::Gap;
            ft.reason = "dropout";
        } else if (lost) {
            ft.fate = Fate::Dropped;
            ft.reason = "lost";
        } else if (missing) {
            ft.fate = Fate::Gap;
            ft.reason = "missing";
        }
        if (ft.fate == Fate::Sent) {
            const bool firstWhite = style.camera ? false : frame.pixels[0] == 0;
            runs = encodeRuns(frame.pixels.data(), W, H, firstWhite, maxRunBytes);
            if (!style.camera && runs.truncated) {
                ft.fate = Fate::Gap;
                ft.reason = "oversize";
                ++t.oversize;
            } else {
                ft.runBytes = static_cast<int>(runs.bytes.size());
                ft.truncated = runs.truncated;
                t.truncated += runs.truncated;
                t.overDecodeLimit += runs.bytes.size() > kDecodeLimit;
                uint8_t info[4] = {0, 0, 0, 0};
                if (!style.camera) {
                    info[0] = uint8_t(0x38 + infoRng.next() % 16);
                    info[1] = uint8_t(0x10 + infoRng.next() % 4);
                    info[2] = uint8_t(blackClean * 255 / (W * H));
                    info[3] = uint8_t(0x80 + infoRng.next() % 32);
                }
                const uint16_t flags = style.camera ? kCameraFrameFlags : uint16_t(firstWhite ? 1 : 0);
                ft.offset = static_cast<long>(w.size());
                w.frame(ft.timestamp, info, uint16_t(W), uint16_t(H), flags, runs.bytes);
                ft.length = static_cast<int>(w.size() - ft.offset);
                record(FrameId, std::size_t(ft.offset));
            }
        }
        if (ft.fate == Fate::Gap) {
            ft.offset = static_cast<long>(w.size());
            w.frameGap();
            ft.length = 6;
            record(FrameGapId, std::size_t(ft.offset));
        }

        switch (ft.fate) {
        case Fate::Sent:
            ++t.sent;
            if (previousSent >= 0) {
                const FrameTruth &prev = t.frames[std::size_t(previousSent)];
                const Axes pa = axesFor(prev.angleDeg, style.sensorTurned);
                const double du = ft.originU - prev.originU, dv = ft.originV - prev.originV;
                ft.hasDisplacement = true;
                ft.dx = du * pa.exU + dv * pa.exV;
                ft.dy = du * pa.eyU + dv * pa.eyV;
            }
            frameSent = true;
            gapAfterLast = false;
            break;
        case Fate::Gap:
            ++t.gaps;
            gapBeforeFirst = gapBeforeFirst || !frameSent;
            gapAfterLast = true;
            break;
        case Fate::Dropped: ++t.dropped; break;
        case Fate::Unsent: ++t.unsent; break;
        }
        if (ft.fate == Fate::Sent)
            previousSent = static_cast<int>(t.frames.size());
        t.frames.push_back(ft);
        scan.frames.push_back(std::move(frame));

        if (!style.camera && p.extras && k > 0 && k % 40 == 0) {
            extrasTrace(int(k));
            put(CoordId, [&] {
                const uint32_t c[6] = {uint32_t(std::lround(ft.centreU)), uint32_t(std::lround(ft.centreV)),
                                       uint32_t(k), ft.timestamp, 0, 0};
                w.coord(c);
            });
            if (k == 80)
                put(BatteryId, [&] { w.battery(86, false); });
        }
    }

    if (style.camera) {
        // The driver's stream tail: frame gap, scan button up, scan stop.
        put(FrameGapId, [&] { w.frameGap(); });
        put(ButtonId, [&] { w.button(0); });
        put(ScanStopId, [&] { w.scanStop(); });
        gapBeforeFirst = true;  // the head's frame gap
        gapAfterLast = true;    // the tail's frame gap
    } else {
        put(ButtonId, [&] { w.button(0); });
        put(ScanStopId, [&] { w.scanStop(); });
        if (p.extras) {
            put(ButtonId, [&] { w.button(2); });
            put(ButtonId, [&] { w.button(0); });
            put(DebugTextId, [&] { w.debugText("idle", 0, 1); });
        }
    }
    scan.dat = w.take();

    t.expected.startBlank = !gapBeforeFirst;
    t.expected.endBlank = !gapAfterLast;
    if (!plan.poses.empty())
        t.netPx = plan.poses.back().s - plan.poses.front().s;

    // Warnings for what may make a scan unreadable downstream.
    auto warn = [&](std::string text) { t.warnings.push_back(std::move(text)); };
    if (t.truncated)
        warn(std::to_string(t.truncated) + " frame(s) cut at the coding buffer");
    if (t.overDecodeLimit)
        warn(std::to_string(t.overDecodeLimit) + " frame(s) with more than 5000 bytes of run data");
    if (t.oversize)
        warn(std::to_string(t.oversize) + " frame(s) too large for a USB message, sent as frame gaps");
    if (maxStep > 48)
        warn("the pen moves up to " + std::to_string(int(maxStep)) + " pixels a frame");
    const double glyphPx = p.glyphHeightMm * pxPerMm;
    if (t.lateralPx + glyphPx / 2 > W / 2.0)
        warn("the printed line leaves the frame sideways");
    if (t.sent == 0)
        warn("no frame was sent");
    return scan;
}

} // namespace pensim
