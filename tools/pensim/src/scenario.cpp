// Default printed line and the named scenarios, from easy to hard.
#include "internal.h"
#include "random.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace pensim {

namespace {

// Check digit by modulo 10, recursive.
char mod10(const std::string &digits)
{
    // Each step looks up the carry plus the next digit, modulo 10, so the result depends on the
    // order of the digits. For "12", 0 + 1 gives table[1] = 9, then 9 + 2 = 11 gives table[1] = 9
    // again, and the check digit is 10 - 9 = 1. The input must hold digits only, since c - '0'
    // goes into the index.
    static const int table[10] = {0, 9, 4, 6, 8, 2, 7, 1, 3, 5};
    int carry = 0;
    for (char c : digits)
        carry = table[(carry + (c - '0')) % 10];
    // The outer modulo maps a final carry of 0 to '0'; without it the sum would be the character
    // after '9'.
    return static_cast<char>('0' + (10 - carry) % 10);
}

// Takes one draw per digit, so a different n shifts everything the caller draws later from the
// same stream.
std::string digits(Rng &rng, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>('0' + rng.next() % 10);
    return out;
}

// apply overwrites only the fields its scenario is about; the rest keep what the caller's base
// holds.
struct Entry {
    ScenarioInfo info;
    std::function<void(Params &)> apply;
};

const std::vector<Entry> &table()
{
    // Built on the first call and kept, so references into it stay valid. The order here is the
    // order scenarios() lists.
    static const std::vector<Entry> entries = {
        {{"easy", "steady 10 cm/s left to right, pen upright, sharp and clean"}, [](Params &) {}},
        {{"slow", "steady 5 cm/s"}, [](Params &p) { p.speedsCmS = {5}; }},
        {{"fast", "steady 15 cm/s"}, [](Params &p) { p.speedsCmS = {15}; }},
        {{"speed-changes", "from rest, 6 then 14 then 8 cm/s, wavering, to a stop"},
         [](Params &p) {
             p.speedsCmS = {6, 14, 8};
             p.speedVariation = 0.2;
             p.accelTimeS = 0.2;
         }},
        {{"backward", "right to left at 10 cm/s"}, [](Params &p) { p.sweep = Sweep::RightToLeft; }},
        {{"rotated", "pen turned 12 degrees against the line"}, [](Params &p) { p.rotationDeg = 12; }},
        {{"rotated-back", "pen turned -12 degrees, right to left"},
         [](Params &p) {
             p.rotationDeg = -12;
             p.sweep = Sweep::RightToLeft;
         }},
        {{"drift", "motion 1.5 degrees off the line with a sideways wobble and a slow twist"},
         [](Params &p) {
             // Drift and wander are upper wishes: limitDrift lowers them afterwards where the
             // style's frame is too narrow.
             p.driftDeg = 1.5;
             p.wanderMm = 0.4;
             p.twistDeg = 2;
         }},
        {{"noisy", "soft focus, threshold jitter and 1% salt-and-pepper noise"},
         [](Params &p) {
             p.blurSigmaPx = 1.0;
             p.thresholdJitter = 0.08;
             p.saltPepper = 0.01;
         }},
        {{"blank-ends", "starts and ends over blank paper: frames without ink"},
         [](Params &p) {
             p.startMarginMm = 12;
             p.endMarginMm = 12;
         }},
        {{"dropped", "3% of the frames lost, 2% reported missing (USB)"},
         [](Params &p) {
             p.dropRate = 0.03;
             p.gapRate = 0.02;
         }},
        {{"dropout", "one long dropout of 14 frames in the middle of the line"},
         [](Params &p) {
             p.dropoutAtPercent = 45;
             p.dropoutFrames = 14;
         }},
        {{"slip", "print above and below the code line, another font with accents"},
         [](Params &p) { p.neighbourLines = true; }},
        {{"back-and-forth", "forward, back and forward again: two reversals"},
         [](Params &p) {
             p.sweep = Sweep::BackAndForth;
             p.reversalsAt = {0.65, 0.35};
             p.pauseFramesAtTurn = 2;
         }},
        {{"extras", "USB pen also sending debug text, time traces, coordinates, battery, function button"},
         [](Params &p) { p.extras = true; }},
        {{"hard", "all at once: turned 8 degrees, drift, twist, noise, speed changes, drops, print around"},
         [](Params &p) {
             p.rotationDeg = 8;
             p.driftDeg = 1;
             p.wanderMm = 0.3;
             p.twistDeg = 2;
             p.speedsCmS = {7, 13, 9};
             p.speedVariation = 0.2;
             p.blurSigmaPx = 0.9;
             p.thresholdJitter = 0.06;
             p.saltPepper = 0.005;
             p.dropRate = 0.02;
             p.gapRate = 0.01;
             p.neighbourLines = true;
         }},
    };
    return entries;
}

// Keeps a drifting or wobbling path on the printed line: the sideways travel
// over half the line stays within most of the room that the frame width
// leaves beside the glyphs (narrow frames allow less).
void limitDrift(Params &p)
{
    if (p.driftDeg == 0 && p.wanderMm == 0)
        return;
    const StyleInfo &s = styleInfo(p.style);
    const double pxPerMm = s.dpi / kMmPerInch;
    // Without a text the line is a code line of 53 characters.
    Params line = p;
    if (line.text.empty())
        line.text = std::string(53, '0');
    const LineMetrics metrics = measureLine(line, s.dpi);
    // The free strip on each side of centred glyphs: a frame 96 pixels wide over digits 60 pixels
    // high leaves 18. Glyphs taller than the frame is wide give 0, which takes both wander and
    // drift down to 0.
    const double room = std::max(0.0, 0.5 * (s.width - metrics.digitHeightPx));
    // Wander is cut first and may use 40% of the room, so at least 60% is left for the drift.
    p.wanderMm = std::min(p.wanderMm, 0.4 * room / pxPerMm);
    const double halfLine = 0.5 * metrics.widthPx;
    const double left = room - p.wanderMm * pxPerMm;
    // The angle that would use up the remaining room at the line's end, reduced to 70%. With 30
    // pixels left and half a line of 1500, atan(0.02) is 1.15 degrees and the limit 0.8.
    const double limit = 0.7 * std::atan(left / halfLine) * 180 / 3.14159265358979323846;
    // Only the size is limited; copysign keeps the direction of the drift.
    p.driftDeg = std::copysign(std::min(std::abs(p.driftDeg), limit), p.driftDeg);
}

} // namespace

// Builds 53 characters from the seed: 12 digits, check digit and '>', then 26 digits, check digit,
// "+ ", then 8 digits, check digit and '>'. limitDrift counts on that length. The draws share one
// stream, so reordering them changes the line every seed gives.
std::string makeCodeline(uint32_t seed)
{
    Rng rng(seed, StreamText);
    // Amount in francs and rappen, with the leading zeros of the fixed field.
    const int francs = static_cast<int>(rng.next() % 5000);
    std::string amount = std::to_string(francs);
    // Francs stay below 5000, so the padding to eight digits cannot go negative; 42 francs become
    // "00000042" before the two digits of rappen.
    amount = std::string(8 - amount.size(), '0') + amount + digits(rng, 2);
    const std::string head = "01" + amount;
    // References usually begin with a long run of zeros.
    const int zeros = 8 + static_cast<int>(rng.next() % 9);
    const std::string ref = std::string(zeros, '0') + digits(rng, 26 - zeros);
    const std::string participant = "01" + digits(rng, 6);
    return head + mod10(head) + '>' + ref + mod10(ref) + "+ " + participant + mod10(participant) + '>';
}

const std::vector<ScenarioInfo> &scenarios()
{
    // Copied once from the table, so callers can keep the reference and never see the apply
    // functions.
    static const std::vector<ScenarioInfo> infos = [] {
        std::vector<ScenarioInfo> out;
        for (const Entry &e : table())
            out.push_back(e.info);
        return out;
    }();
    return infos;
}

Params scenario(std::string_view name, Style style, uint32_t seed, const std::string &text)
{
    Params base;
    base.style = style;
    base.seed = seed;
    base.text = text;
    return scenario(name, std::move(base));
}

// The scenario's own settings win over those in base. limitDrift runs last because it needs the
// final style, text and angles, and it also limits a drift that came from base. An unknown name
// throws std::invalid_argument.
Params scenario(std::string_view name, Params base)
{
    for (const Entry &e : table()) {
        if (name != e.info.name)
            continue;
        // base is moved from only after the name has matched, and the loop returns in the same
        // pass.
        Params p = std::move(base);
        p.scenario = e.info.name;
        e.apply(p);
        limitDrift(p);
        return p;
    }
    throw std::invalid_argument("unknown scenario: " + std::string(name));
}

// Gives the line and its neighbours the same font and size. At 10 points the neighbours' spacing
// becomes 1.15 * 10 / 72 inch, about 4.06 mm.
void setFont(Params &params, const std::string &fontFile, double sizePt)
{
    params.textFont = fontFile;
    params.textSizePt = sizePt;
    params.neighbourFont = fontFile;
    params.neighbourSizePt = sizePt;
    // Lines set solid with a little leading: 1.15 times the size.
    params.neighbourSpacingMm = 1.15 * sizePt / 72.0 * kMmPerInch;
}

} // namespace pensim
