// Pen-stream simulator: renders a printed line, sweeps a simulated pen over it
// and produces what the pen sends (a recorded scan: pen messages back to back),
// the frames it sampled and the ground truth of the sweep.
//
//   pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 7));
//   feed(scan.dat.data(), scan.dat.size());
//   compare(result, scan.truth.expected.resolution, scan.truth.text);
//
// Page coordinates are pixels of the page at the nominal resolution, u to the
// right along the printed line, v downwards; a page pixel's centre lies at
// integer (u, v). Frame pixel (x, y) (x within a row, y the row) of a frame
// with origin o and angle a lies on the page at
//   o + x * (-sin a, cos a) + y * (cos a, sin a)        (upright sensor)
//   o - x * (-sin a, cos a) - y * (cos a, sin a)        (sensor turned, 400 dpi)
// so that with the upright sensor x runs down across the line and y along it
// in reading order (see README.md for why).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pensim {

enum class Style {
    Camera,      // camera pen, 240 x 176 frames, 650 dpi
    CameraSmall, // camera pen, 152 x 96 frames, 500 dpi
    Usb500,      // USB pen, 96 rows
    Usb650,      // USB pen, 176 rows
    Usb800,      // USB pen, 240 rows
    Usb400,      // USB pen with another frame height: 400 dpi, sensor turned
};

struct StyleInfo {
    Style style;
    const char *name;
    int width, height, dpi;
    double periodUs;   // frame period
    bool camera;       // camera stream (19-byte head and tail) or USB messages
    bool sensorTurned; // the sensor sits turned by 180 degrees (other heights)
    int chunkMargin;   // what the first frame's height implies downstream
    uint16_t protocol, penVersion;
};

const StyleInfo &styleInfo(Style style);
std::optional<Style> parseStyle(std::string_view name);
const std::vector<StyleInfo> &allStyles();

enum class Sweep { LeftToRight, RightToLeft, BackAndForth };

struct Params {
    std::string scenario = "custom";
    std::string condition; // the condition the sweep was drawn for (empty: none)
    uint32_t seed = 1;
    Style style = Style::Camera;
    int frameWidth = 0; // 0: the style's width (a multiple of 8, at most 320)

    // Page.
    std::string text;          // UTF-8; empty: a valid code line made from the seed
    std::string before, after; // other print on the same line, before and after the text
    double pitchCpi = 10.0;
    double glyphHeightMm = 2.5; // height of the digits
    // The line set in a proportional font, by its advances and kerning, at a
    // size in points; empty: in codeFont at pitchCpi with digits glyphHeightMm high.
    std::string textFont;
    double textSizePt = 10.0;
    bool neighbourLines = false; // print above and below, another font, with accents
    double neighbourSpacingMm = 4.2;
    double neighbourSizePt = 9.0;
    std::string codeFont = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
    std::string neighbourFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Another page instead of the printed line: a 1-D barcode "FORMAT:DATA"
    // (barcodeFormats()) drawn with modules of barcodeModuleMm, or a page
    // image (PNG, pixel for pixel at the style's resolution, dark is ink)
    // swept along its middle row. text is then only the truth.
    std::string barcode;
    double barcodeModuleMm = 0.33;
    std::string pageImage;

    // Motion.
    Sweep sweep = Sweep::LeftToRight;
    std::vector<double> reversalsAt = {0.65, 0.35}; // back-and-forth turning points, 0..1 of the line
    bool backAndForthFromRight = false;             // back and forth, but from the line's right end to its left
    std::vector<double> speedsCmS = {10.0};         // cruise speeds, spread evenly over the travel
    double speedVariation = 0.05;                   // slow relative variation of the speed
    double accelTimeS = 0.12;                       // from rest to cruise speed
    int restFramesStart = -1; // pen at rest after the scan button went down (-1: 20 camera, 8 USB)
    int restFramesEnd = 6;
    int pauseFramesAtTurn = 2;
    double startMarginMm = 2.0; // frame centre before the first glyph at the start
    double endMarginMm = 2.0;   // frame centre past the last glyph at the end
    double rotationDeg = 0.0;   // pen turned against the line (constant)
    double twistDeg = 0.0;      // slow change of the rotation over the line
    double driftDeg = 0.0;      // motion direction against the printed line
    double wanderMm = 0.0;      // slow sideways wobble of the path
    double offsetMm = 0.0;      // path centre below (+) or above (-) the line's centre
    // The hand's own sideways path: smooth and random, laid along the distance
    // travelled (so that a backward leg does not retrace the forward one),
    // scaled to this largest distance from the path's centre and to at most
    // this local angle against the line. Unlike the wobble above, it is not
    // kept inside the frame: the line may leave the frame.
    double handWanderMm = 0.0;
    double handDriftDeg = 0.0;
    // The pen lifted off the paper inside the line: from this share of the
    // travel on (0 to 1, < 0: never) for liftFrames frames the hand moves on
    // while the sensor sees the paper out of focus (blank or near-blank
    // frames, one faded frame on either side); the pen lands shifted sideways
    // and turned by these amounts.
    double liftAt = -1;
    int liftFrames = 0;
    double liftLandMm = 0.0;
    double liftLandDeg = 0.0;

    // Sensor.
    double blurSigmaPx = 0.6;
    double threshold = 0.5;        // ink coverage that reads black
    double thresholdJitter = 0.0;  // per-frame uniform jitter of the threshold
    double saltPepper = 0.0;       // probability that a pixel flips
    double vignetting = 0.0;       // light lost in the sensor's corners (0: even light; quadratic)
    double brightnessJitter = 0.0; // relative change of the light from frame to frame
    double readNoise = 0.0;        // sigma of the sensor's noise, in units of the paper's brightness

    // Stream.
    double dropRate = 0.0;     // frames lost without a trace (a jump in the timestamps)
    double gapRate = 0.0;      // USB: frames the pen reports missing (frame gap)
    int dropoutAtPercent = -1; // one long dropout starting at this share of the motion
    int dropoutFrames = 0;
    double timestampJitterUs = 40.0; // USB timestamps
    bool extras = false;             // USB: debug text, time trace, coordinates, battery, function button
    int codedRows = 0;               // runs stop after this many rows, the rest reads white (0: all)
    int protocolVersion = -1;        // -1: the style's
    int penVersion = -1;

    // Print and pen variations (see variations()); all neutral by default.
    double printRasterDpi = 0;   // the printer's raster of dots (0: continuous ink)
    double inkSpreadMm = 0;      // every stroke edge moved out (+) or in (-) by this much
    double specks = 0;           // share of the paper under dark specks of dirt
    double glyphJitterMm = 0;    // each glyph off its cell by up to this much, across and along
    double paperReflectance = 1; // the paper under the pen's light (tinted or grey paper: less)
    double inkReflectance = 0;   // the ink under the pen's light (faded or grey print: more)
    double thresholdTilt = 0;    // the threshold's change from one side of the frame to the other
    double frameJitterUs = 0;    // capture times off the frame clock (sigma)
    // The variations set by vary(), by name, in the order given.
    std::vector<std::pair<std::string, double>> varied;
};

struct ScenarioInfo {
    const char *name;
    const char *description;
};

const std::vector<ScenarioInfo> &scenarios();
// The parameters of a named scenario; throws std::invalid_argument for an unknown name.
Params scenario(std::string_view name, Style style = Style::Camera, uint32_t seed = 1, const std::string &text = {});

// The same with the scenario's settings applied over base, which gives the
// style, seed, text, font and anything the scenario leaves alone.
Params scenario(std::string_view name, Params base);

// Prints the line in fontFile at sizePt, and the print above and below it (when
// the scenario asks for it) in the same font and size, one line spacing away.
void setFont(Params &params, const std::string &fontFile, double sizePt);

// Conditions: kinds of sweep as real hands make them. Each draws its sweep
// anew from the seed (speed, direction, rotation, path, the place and length
// of a lift, the turning points, the light, ...) on top of a natural hand
// that is never quite steady, so that many seeds give many different sweeps.
struct ConditionInfo {
    const char *name;
    const char *description;
};

const std::vector<ConditionInfo> &conditions();
// The parameters of a named condition for this style and seed; throws
// std::invalid_argument for an unknown name.
Params condition(std::string_view name, Style style = Style::Camera, uint32_t seed = 1, const std::string &text = {});
// The same drawn over base, which gives the style, seed, text, font and
// anything the condition leaves alone.
Params condition(std::string_view name, Params base);

// Variations: how real print and real pens depart from the nominal ones
// (glyph height, pitch, the pen's magnification, the font's drawing, the
// printer's raster, toner spread, threshold, blur, tinted paper, faded ink,
// dirt, glyphs off their cells, skewed print, a threshold drifting across the
// frame, capture times off the clock). Each has a unit, a nominal value, the
// range it may take and the levels that a sensitivity run measures.
struct VariationInfo {
    const char *name;
    const char *unit;
    const char *description;
    double nominal, low, high;
    std::vector<double> levels;
    // Acts on the code line's fixed-pitch font only, not on a line set in
    // another font (setFont).
    bool codeLineFont = false;
};

const std::vector<VariationInfo> &variations();
// Sets a variation on top of params (a scenario's or a condition's); throws
// std::invalid_argument for an unknown name, a value outside its range, or a
// variation of the code line's font on a line set in another font.
void vary(Params &params, std::string_view name, double value);

// A valid code line (orange slip with reference number) made from the seed.
std::string makeCodeline(uint32_t seed);

// A valid IBAN of the country made from the seed, without blanks. Its account
// number follows the country's format: letters where the format asks for
// them, digits elsewhere except for accountLetters letters where the format
// allows either. Throws std::invalid_argument for a country without IBANs.
std::string makeIban(const std::string &country, uint32_t seed, int accountLetters = 0);
// The IBAN of the country with this account number (capitals and digits),
// its check digits computed.
std::string ibanWithCheckDigits(const std::string &country, const std::string &account);
// The IBAN in groups of four, as payment slips print it.
std::string groupedIban(const std::string &iban);
// The countries makeIban knows.
std::vector<std::string> ibanCountries();
// The barcode formats a page can show: Codabar, Code39, Code93, Code128,
// EAN-8, EAN-13, ITF, DataBar, UPC-A, UPC-E.
std::vector<std::string> barcodeFormats();

struct Glyph {
    uint32_t ch;           // Unicode code point
    double u0, v0, u1, v1; // ink box on the page
};

struct Page {
    int width = 0, height = 0, dpi = 0;
    std::vector<uint8_t> ink; // coverage 0 (paper) to 255 (ink), row-major, before blur
    double lineLeft = 0, lineTop = 0, lineRight = 0, lineBottom = 0; // the printed line's ink box
    double baseline = 0, centreV = 0, pitch = 0;
    std::vector<Glyph> glyphs; // of the printed line, the print before and after the text included
    std::string text;
    std::vector<std::string> neighbours; // text above, text below (when printed)
    uint8_t at(int u, int v) const
    {
        return (u < 0 || v < 0 || u >= width || v >= height) ? 0 : ink[size_t(v) * width + u];
    }
};

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // row-major, 1 = black (ink), 0 = white
    bool black(int x, int y) const { return pixels[size_t(y) * width + x] != 0; }
};

enum class Fate { Sent, Dropped, Gap, Unsent };
const char *fateName(Fate fate);

struct FrameTruth {
    int index = 0;          // frame number since the scan button went down
    double timeUs = 0;      // capture time since then
    uint32_t timestamp = 0; // what the frame message carries (also for frames not sent)
    Fate fate = Fate::Sent;
    std::string reason;              // "", "warm-up", "lost", "dropout", "blank", "missing", "oversize"
    double centreU = 0, centreV = 0; // page position of the frame's centre
    double originU = 0, originV = 0; // page position of pixel (0, 0)
    double angleDeg = 0;
    double lift = 0;              // 0: on the paper, 1: lifted (blank or near-blank), between: fading
    bool hasDisplacement = false; // dx, dy: from the previous sent frame, in its pixels,
    double dx = 0, dy = 0;        // with new(x, y) = previous(x + dx, y + dy)
    bool ink = false;             // the frame shows ink
    long offset = -1;             // of its message in the recorded scan (-1: none)
    int length = 0;               // of its message
    int runBytes = 0;
    bool truncated = false; // runs cut at the coding buffer
};

struct MessageTruth {
    long offset;
    uint16_t id;
    int length;
};

struct Expected {
    int resolution = 0;
    int mirroredSensor = 0;
    int chunkMargin = 0;
    int imageHeightNoExtraction = 0; // frame width + 10
    bool startBlank = true;          // no frame gap before the first frame message
    bool endBlank = true;            // no frame gap after the last frame message
};

struct Truth {
    std::string scenario, style;
    uint32_t seed = 0;
    int frameWidth = 0, frameHeight = 0;
    double periodUs = 0;
    uint16_t protocol = 0, penVersion = 0;
    std::string text;
    std::string sweep; // "left-to-right", "right-to-left", "back-and-forth"
    int reversals = 0;
    double travelPx = 0, netPx = 0; // along the line, summed and net (+ = to the right)
    double lateralPx = 0;           // largest sideways distance of the path from the line's centre
    // What the pen saw of the printed line. A seeing frame is a sent frame
    // with the pen on the paper or just leaving or landing (faded, not
    // lifted off). glyphsUnseen: printed glyphs that no seeing frame holds
    // whole (the line left the frame, or the pen was lifted over them);
    // blindPx: the largest distance along the line between two consecutive
    // seeing frames while over the line. readable: every glyph was seen whole
    // and consecutive seeing frames overlap by an eighth of the frame height
    // or more, so that the frames show where the pen went; a sweep that is
    // not readable must be refused or read, never misread.
    int glyphsUnseen = 0;
    std::vector<int> unseenGlyphs; // indices into page.glyphs
    double blindPx = 0;
    bool readable = true;
    Expected expected;
    int sent = 0, dropped = 0, gaps = 0, unsent = 0, oversize = 0, truncated = 0, overDecodeLimit = 0;
    std::vector<FrameTruth> frames;
    std::vector<MessageTruth> messages;
    std::vector<std::string> warnings;
};

struct Scan {
    Params params;
    std::vector<uint8_t> dat;  // the recorded scan
    std::vector<Frame> frames; // every sampled frame, same order as truth.frames
    Truth truth;
    Page page;
};

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the simulation; the same parameters give the same bytes. Throws Error
// for parameters it cannot honour (missing font, frame width not a multiple of 8, ...).
Scan simulate(const Params &params);

// The ground truth as JSON (parameters and seed included).
std::string truthJson(const Scan &scan);

} // namespace pensim
