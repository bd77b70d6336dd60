// The ground truth of a simulated scan as JSON.
#include "internal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pensim {

namespace {

// The bytes are read as UTF-8, so a string in another encoding would come out with replacement
// characters.
QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Takes the brace lists written at the call sites, such as the boxes below. An exact match on the
// list wins over building a vector from it, so the two overloads don't clash.
QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

QJsonArray numbers(const std::vector<double> &values)
{
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

// The switch has no default, so a compiler that checks enum switches can point out a sweep added
// later without a name. The return after it catches a value outside the enumerators.
const char *sweepName(Sweep s)
{
    switch (s) {
    case Sweep::LeftToRight:
        return "left-to-right";
    case Sweep::RightToLeft:
        return "right-to-left";
    case Sweep::BackAndForth:
        return "back-and-forth";
    }
    return "?";
}

// Qt keeps an object's keys sorted, so the order of the assignments here has no effect on the text
// produced. The keys carry their units as suffixes, and a reader finds values by these exact
// names.
QJsonObject paramsJson(const Params &p)
{
    QJsonObject o;
    o["scenario"] = qs(p.scenario);
    // An empty condition leaves the key out instead of writing an empty string, so readers must
    // test for its presence.
    if (!p.condition.empty())
        o["condition"] = qs(p.condition);
    // JSON numbers made from a double hold whole values exactly only up to 2^53, that is
    // 9007199254740992; a larger seed may be rounded.
    o["seed"] = double(p.seed);
    o["style"] = styleInfo(p.style).name;
    o["frame_width"] = p.frameWidth;
    o["text"] = qs(p.text);
    o["before"] = qs(p.before);
    o["after"] = qs(p.after);
    o["text_font"] = qs(p.textFont);
    o["text_size_pt"] = p.textSizePt;
    o["pitch_cpi"] = p.pitchCpi;
    o["glyph_height_mm"] = p.glyphHeightMm;
    o["neighbour_lines"] = p.neighbourLines;
    o["neighbour_spacing_mm"] = p.neighbourSpacingMm;
    o["neighbour_size_pt"] = p.neighbourSizePt;
    o["code_font"] = qs(p.codeFont);
    o["neighbour_font"] = qs(p.neighbourFont);
    o["sweep"] = sweepName(p.sweep);
    o["reversals_at"] = numbers(p.reversalsAt);
    o["back_and_forth_from_right"] = p.backAndForthFromRight;
    o["speeds_cm_s"] = numbers(p.speedsCmS);
    o["speed_variation"] = p.speedVariation;
    o["accel_time_s"] = p.accelTimeS;
    o["rest_frames_start"] = p.restFramesStart;
    o["rest_frames_end"] = p.restFramesEnd;
    o["pause_frames_at_turn"] = p.pauseFramesAtTurn;
    o["start_margin_mm"] = p.startMarginMm;
    o["end_margin_mm"] = p.endMarginMm;
    o["rotation_deg"] = p.rotationDeg;
    o["twist_deg"] = p.twistDeg;
    o["drift_deg"] = p.driftDeg;
    o["wander_mm"] = p.wanderMm;
    o["offset_mm"] = p.offsetMm;
    o["hand_wander_mm"] = p.handWanderMm;
    o["hand_drift_deg"] = p.handDriftDeg;
    o["lift_at"] = p.liftAt;
    o["lift_frames"] = p.liftFrames;
    o["lift_land_mm"] = p.liftLandMm;
    o["lift_land_deg"] = p.liftLandDeg;
    o["blur_sigma_px"] = p.blurSigmaPx;
    o["threshold"] = p.threshold;
    o["threshold_jitter"] = p.thresholdJitter;
    o["salt_pepper"] = p.saltPepper;
    o["vignetting"] = p.vignetting;
    o["brightness_jitter"] = p.brightnessJitter;
    o["read_noise"] = p.readNoise;
    o["drop_rate"] = p.dropRate;
    o["gap_rate"] = p.gapRate;
    o["dropout_at_percent"] = p.dropoutAtPercent;
    o["dropout_frames"] = p.dropoutFrames;
    o["timestamp_jitter_us"] = p.timestampJitterUs;
    o["extras"] = p.extras;
    o["coded_rows"] = p.codedRows;
    // The module width is written only along with a barcode, since it describes nothing without
    // one.
    if (!p.barcode.empty()) {
        o["barcode"] = qs(p.barcode);
        o["barcode_module_mm"] = p.barcodeModuleMm;
    }
    if (!p.pageImage.empty())
        o["page_image"] = qs(p.pageImage);
    // The variations asked for by name, then the print and pen parameters
    // they set, where these are not neutral.
    if (!p.varied.empty()) {
        // An object holds one value per name, so if the same variation was applied twice, the
        // later value replaces the earlier one here.
        QJsonObject varied;
        for (const auto &[name, value] : p.varied)
            varied[qs(name)] = value;
        o["variations"] = varied;
    }
    // One row per parameter, with the value that leaves the simulation unchanged: 1 for the
    // paper's reflectance, 0 for the others. These are the resulting parameters, not the values
    // asked for: specks at 0.3 (%) appears as 0.3 under "variations" but as 0.003 here.
    struct Variation {
        const char *name;
        double value, neutral;
    };
    // clang-format off
    const Variation variations[] = {
        {"print_raster_dpi", p.printRasterDpi, 0}, {"ink_spread_mm", p.inkSpreadMm, 0},
        {"specks", p.specks, 0},                   {"glyph_jitter_mm", p.glyphJitterMm, 0},
        {"paper_reflectance", p.paperReflectance, 1}, {"ink_reflectance", p.inkReflectance, 0},
        {"threshold_tilt", p.thresholdTilt, 0},    {"frame_jitter_us", p.frameJitterUs, 0},
    };
    // clang-format on
    for (const Variation &v : variations)
        if (v.value != v.neutral)
            o[v.name] = v.value;
    return o;
}

} // namespace

// Combines the inputs (scan.params), the outcome (scan.truth) and the print's geometry
// (scan.page). It only reads the scan and returns the text, leaving any writing to the caller.
std::string truthJson(const Scan &scan)
{
    const Truth &t = scan.truth;
    const Page &page = scan.page;
    QJsonObject root;
    root["generator"] = "pensim";
    root["format"] = 1;
    root["scenario"] = qs(t.scenario);
    if (!scan.params.condition.empty())
        root["condition"] = qs(scan.params.condition);
    root["seed"] = double(t.seed);
    root["style"] = qs(t.style);
    root["params"] = paramsJson(scan.params);
    root["text"] = qs(t.text);

    QJsonObject frame;
    frame["width"] = t.frameWidth;
    frame["height"] = t.frameHeight;
    frame["period_us"] = t.periodUs;
    frame["protocol"] = t.protocol;
    frame["pen_version"] = t.penVersion;
    // The same flag as "mirrored_sensor" below, put into words, so the two can't disagree.
    frame["sensor"] = t.expected.mirroredSensor ? "turned" : "upright";
    root["frame"] = frame;

    QJsonObject expected;
    expected["resolution"] = t.expected.resolution;
    expected["mirrored_sensor"] = t.expected.mirroredSensor;
    expected["chunk_margin"] = t.expected.chunkMargin;
    expected["image_height_without_line_extraction"] = t.expected.imageHeightNoExtraction;
    expected["start_blank"] = t.expected.startBlank;
    expected["end_blank"] = t.expected.endBlank;
    root["expected"] = expected;

    QJsonObject sweep;
    sweep["direction"] = qs(t.sweep);
    sweep["reversals"] = t.reversals;
    sweep["travel_px"] = t.travelPx;
    // Pixels over dots per inch give inches, then millimetres: at 300 dpi, 600 px are 2 inches, or
    // 50.8 mm.
    sweep["travel_mm"] = t.travelPx / page.dpi * kMmPerInch;
    sweep["net_px"] = t.netPx;
    sweep["largest_lateral_px"] = t.lateralPx;
    root["sweep"] = sweep;

    QJsonObject seen;
    seen["readable"] = t.readable;
    seen["glyphs_unseen"] = t.glyphsUnseen;
    QJsonArray unseen;
    for (int g : t.unseenGlyphs)
        unseen.append(g);
    seen["unseen_glyphs"] = unseen;
    seen["blind_px"] = t.blindPx;
    root["seen"] = seen;

    QJsonObject counts;
    // Counts every entry of the "frames" array, whatever its fate. The cast picks one JSON number
    // type, as a size_t would convert equally well to several.
    counts["frames"] = int(t.frames.size());
    counts["sent"] = t.sent;
    counts["dropped"] = t.dropped;
    counts["gaps"] = t.gaps;
    counts["unsent"] = t.unsent;
    counts["oversize"] = t.oversize;
    counts["truncated"] = t.truncated;
    counts["over_decode_limit"] = t.overDecodeLimit;
    counts["dat_bytes"] = double(scan.dat.size());
    root["counts"] = counts;

    QJsonObject pg;
    pg["width"] = page.width;
    pg["height"] = page.height;
    pg["dpi"] = page.dpi;
    pg["pitch_px"] = page.pitch;
    pg["baseline"] = page.baseline;
    pg["centre_v"] = page.centreV;
    // Order is left, top, right, bottom, the same as u0, v0, u1, v1 in each glyph's box. Glyph
    // jitter moves both by fractions of a pixel, so the corners need not be whole numbers.
    pg["line_box"] = numbers({page.lineLeft, page.lineTop, page.lineRight, page.lineBottom});
    QJsonArray glyphs;
    for (const Glyph &g : page.glyphs) {
        QJsonObject o;
        // The length of 1 matters: the pointer leads to a single code point with no terminator
        // after it. A character beyond U+FFFF becomes a surrogate pair in the QString.
        o["char"] = QString::fromUcs4(reinterpret_cast<const char32_t *>(&g.ch), 1);
        o["box"] = numbers({g.u0, g.v0, g.u1, g.v1});
        glyphs.append(o);
    }
    pg["glyphs"] = glyphs;
    QJsonArray neighbours;
    for (const std::string &n : page.neighbours)
        neighbours.append(qs(n));
    pg["neighbours"] = neighbours;
    root["page"] = pg;

    QJsonArray frames;
    // Several keys below appear only when they apply, so a missing key carries meaning and readers
    // must not assume that all frames have the same fields.
    for (const FrameTruth &f : t.frames) {
        QJsonObject o;
        o["index"] = f.index;
        o["time_us"] = f.timeUs;
        o["timestamp"] = double(f.timestamp);
        o["fate"] = fateName(f.fate);
        if (!f.reason.empty())
            o["reason"] = qs(f.reason);
        o["centre"] = numbers({f.centreU, f.centreV});
        o["origin"] = numbers({f.originU, f.originV});
        o["angle_deg"] = f.angleDeg;
        if (f.lift > 0)
            o["lift"] = f.lift;
        o["ink"] = f.ink;
        // A flag decides, not the values, so that a measured displacement of zero stays distinct
        // from having none.
        if (f.hasDisplacement) {
            o["dx"] = f.dx;
            o["dy"] = f.dy;
        }
        // Zero is a valid offset, the very start, so only a negative one means that the frame has
        // no place to report.
        if (f.offset >= 0) {
            o["offset"] = double(f.offset);
            o["length"] = f.length;
        }
        // A sent frame without "truncated" was sent whole; the key is never written as false.
        if (f.fate == Fate::Sent) {
            o["run_bytes"] = f.runBytes;
            if (f.truncated)
                o["truncated"] = true;
        }
        frames.append(o);
    }
    root["frames"] = frames;

    QJsonArray messages;
    // Each message is a bare row instead of an object, which keeps a long list short: offset 1024,
    // id 5 and length 12 give [1024, 5, 12].
    for (const MessageTruth &m : t.messages)
        messages.append(QJsonArray{double(m.offset), m.id, m.length});
    root["messages"] = messages;
    // Names the columns of those rows in order; change both together, or readers will take one
    // value for another.
    root["messages_columns"] = QJsonArray{"offset", "id", "length"};

    QJsonArray warnings;
    for (const std::string &w : t.warnings)
        warnings.append(qs(w));
    root["warnings"] = warnings;

    // toJson yields UTF-8, so text converted by qs() returns in the encoding it came in.
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace pensim
