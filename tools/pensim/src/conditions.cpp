// Conditions: sweeps as real hands make them, drawn from the seed. Every
// condition starts from a natural hand (a speed of its own, never quite
// steady, the pen a little turned and off the line's centre, the path
// wavering) and adds what it is about. Sizes that a frame must hold (the
// pen's offset and the natural wavering) are drawn as shares of the room the
// frame leaves beside the line, so that a natural hand keeps the line in
// every frame; what a condition adds (wander, lifts, rotation) is drawn in
// millimetres and degrees, whatever the frame, and may take the line out of
// it: the truth then says the sweep is not readable.
#include "internal.h"
#include "random.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace pensim {

namespace {

struct Hand {
    Params &p;
    Rng rng;
    double roomMm = 0; // beside the printed line, on either side, with the pen centred

    double range(double a, double b) { return rng.range(a, b); }
    double either(double a, double b) { return (rng.chance(0.5) ? -1 : 1) * rng.range(a, b); }
    int count(int from, int to) { return from + static_cast<int>(rng.next() % uint64_t(to - from + 1)); }

    void natural()
    {
        p.speedsCmS = {range(8, 12)};
        p.speedVariation = range(0.03, 0.08);
        p.accelTimeS = range(0.08, 0.2);
        p.rotationDeg = range(-1.5, 1.5);
        p.twistDeg = range(-1, 1);
        p.offsetMm = range(-0.3, 0.3) * roomMm;
        p.handWanderMm = range(0.05, 0.25) * roomMm;
        p.handDriftDeg = range(0.2, 1.0);
        p.blurSigmaPx = range(0.5, 0.8);
        p.thresholdJitter = range(0, 0.04);
        p.startMarginMm = range(1.5, 4);
        p.endMarginMm = range(1.5, 4);
        p.restFramesEnd = count(3, 10);
    }
    // Either way along the line: right-handed and left-handed users, and
    // people who start where their eye is.
    void eitherWay() { p.sweep = rng.chance(0.5) ? Sweep::RightToLeft : Sweep::LeftToRight; }
    void turned(double from, double to) { p.rotationDeg = either(from, to); }
    void wandering()
    {
        p.handWanderMm = range(0.3, 1.5);
        p.handDriftDeg = range(2, 6);
    }
    void printAround()
    {
        p.neighbourLines = true;
        p.neighbourSpacingMm = range(3.8, 4.6);
        p.neighbourSizePt = range(8, 10);
    }
    // 2% salt and pepper on a camera with uneven light that changes from
    // frame to frame, sensor noise and a softer focus.
    void noisy()
    {
        p.saltPepper = 0.02;
        p.vignetting = range(0.3, 0.6);
        p.brightnessJitter = range(0.06, 0.12);
        p.readNoise = range(0.01, 0.03);
        p.blurSigmaPx = range(0.7, 1.1);
        p.thresholdJitter = range(0.02, 0.06);
    }
    // The pen leaves the paper for 3 to 8 frames somewhere inside the line
    // and lands a little off.
    void lifted()
    {
        p.liftAt = range(0.2, 0.8);
        p.liftFrames = count(3, 8);
        p.liftLandMm = either(0, std::min(0.2, 0.25 * roomMm));
        p.liftLandDeg = either(0, 1);
    }
    // Forward, back over a part of the line and on again, once or twice; a
    // hand turns round by braking to a stop, and may rest there a moment.
    void backAndForth()
    {
        p.sweep = Sweep::BackAndForth;
        p.backAndForthFromRight = rng.chance(0.5);
        const int rereads = count(1, 2);
        std::vector<double> progress;
        double at = range(0.25, 0.5);
        for (int i = 0; i < rereads; ++i) {
            const double back = range(0.05, 0.35);
            progress.push_back(at);
            progress.push_back(std::max(0.02, at - back));
            at = std::min(0.95, at + range(0.2, 0.4));
        }
        p.reversalsAt.clear();
        for (double q : progress)
            p.reversalsAt.push_back(p.backAndForthFromRight ? 1 - q : q);
        p.pauseFramesAtTurn = count(0, 3);
        p.accelTimeS = range(0.06, 0.15);
    }
    void varyingSpeed()
    {
        p.speedsCmS = {range(7, 12)};
        p.speedVariation = 0.3;
    }
};

struct Entry {
    ConditionInfo info;
    std::function<void(Hand &)> draw;
};

const std::vector<Entry> &table()
{
    static const std::vector<Entry> entries = {
        {{"steady", "a natural hand left to right at 8 to 12 cm/s"}, [](Hand &) {}},
        {{"slow", "3 to 6 cm/s, either way"},
         [](Hand &h) {
             h.p.speedsCmS = {h.range(3, 6)};
             h.eitherWay();
         }},
        {{"fast", "12 to 16 cm/s, either way"},
         [](Hand &h) {
             h.p.speedsCmS = {h.range(12, 16)};
             h.eitherWay();
         }},
        {{"accelerating", "from 3-6 cm/s up to 12-16 cm/s over the line, either way"},
         [](Hand &h) {
             const double from = h.range(3, 6), to = h.range(12, 16);
             h.p.speedsCmS.clear();
             for (int i = 0; i < 6; ++i)
                 h.p.speedsCmS.push_back(from + (to - from) * i / 5.0);
             h.eitherWay();
         }},
        {{"backward", "a natural hand right to left"}, [](Hand &h) { h.p.sweep = Sweep::RightToLeft; }},
        {{"rotated", "the pen turned 4 to 12 degrees either side, either way"},
         [](Hand &h) {
             h.turned(4, 12);
             h.eitherWay();
         }},
        {{"print-around", "print 3.8 to 4.6 mm above and below the code line, either way"},
         [](Hand &h) {
             h.printAround();
             h.eitherWay();
         }},
        {{"print-rotated", "print above and below, the pen turned 4 to 12 degrees"},
         [](Hand &h) {
             h.printAround();
             h.turned(4, 12);
             h.eitherWay();
         }},
        {{"print-wander", "print above and below, the hand wandering up to 1.5 mm"},
         [](Hand &h) {
             h.printAround();
             h.wandering();
             h.eitherWay();
         }},
        {{"wander", "the hand wandering 0.3 to 1.5 mm off the line at up to 2-6 degrees; the line may leave the frame"},
         [](Hand &h) {
             h.wandering();
             h.turned(0, 3);
             h.eitherWay();
         }},
        {{"noise", "2% salt and pepper, vignetting, flickering light, sensor noise, soft focus"},
         [](Hand &h) {
             h.noisy();
             h.eitherWay();
         }},
        {{"lift", "the pen lifted for 3 to 8 frames inside the line, landing a little off"},
         [](Hand &h) {
             h.lifted();
             h.eitherWay();
         }},
        {{"back-and-forth", "one or two stretches read twice: forward, back, forward"},
         [](Hand &h) { h.backAndForth(); }},
        {{"speed-varying", "7 to 12 cm/s, the speed swinging by 30%, either way"},
         [](Hand &h) {
             h.varyingSpeed();
             h.eitherWay();
         }},
        {{"combo-print", "print around, turned 4 to 12 degrees, wandering, speed swinging by 30%"},
         [](Hand &h) {
             h.printAround();
             h.turned(4, 12);
             h.wandering();
             h.varyingSpeed();
             h.eitherWay();
         }},
        {{"combo-motion", "back and forth with a lift, wandering, speed swinging by 30%"},
         [](Hand &h) {
             h.varyingSpeed();
             h.wandering();
             h.lifted();
             h.backAndForth();
         }},
        {{"combo-all",
          "all at once: print around, turned up to 12 degrees, wander, noise, lift, back and forth, speed"},
         [](Hand &h) {
             h.printAround();
             h.turned(0, 12);
             h.wandering();
             h.noisy();
             h.varyingSpeed();
             h.lifted();
             h.backAndForth();
         }},
    };
    return entries;
}

} // namespace

const std::vector<ConditionInfo> &conditions()
{
    static const std::vector<ConditionInfo> infos = [] {
        std::vector<ConditionInfo> out;
        for (const Entry &e : table())
            out.push_back(e.info);
        return out;
    }();
    return infos;
}

Params condition(std::string_view name, Style style, uint32_t seed, const std::string &text)
{
    Params base;
    base.style = style;
    base.seed = seed;
    base.text = text;
    return condition(name, std::move(base));
}

Params condition(std::string_view name, Params base)
{
    for (const Entry &e : table()) {
        if (name != e.info.name)
            continue;
        Params p = std::move(base);
        p.scenario = "condition";
        p.condition = e.info.name;
        const StyleInfo &s = styleInfo(p.style);
        const double pxPerMm = s.dpi / kMmPerInch;
        // The height of the line's digits: the code line's, or the font's at its size.
        double glyphPx = p.glyphHeightMm * pxPerMm;
        if (!p.textFont.empty()) {
            Params line = p;
            if (line.text.empty())
                line.text = "0";
            glyphPx = measureLine(line, s.dpi).digitHeightPx;
        }
        Hand hand{p, Rng(p.seed, StreamCondition), 0};
        hand.roomMm = std::max(0.0, 0.5 * (s.width - glyphPx)) / pxPerMm;
        hand.natural();
        e.draw(hand);
        return p;
    }
    throw std::invalid_argument("unknown condition: " + std::string(name));
}

} // namespace pensim
