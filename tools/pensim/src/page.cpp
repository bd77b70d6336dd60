// Renders the printed page with FreeType: the code line in its monospaced
// font at a fixed pitch, or a line of text in a proportional font at a size in
// points, optionally other print above and below it.
#include "internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>

namespace pensim {

// Reads each lead byte for the number of continuation bytes, then adds six bits from each: C3 BC
// gives 3, then 3 * 64 + 0x3C = 0xFC. A malformed or cut-off sequence gives U+FFFD and skips only
// one byte, so C3 41 still yields the A.
std::vector<uint32_t> decodeUtf8(const std::string &text)
{
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || (extra > 0 && i + extra >= text.size())) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        uint32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            ok = ok && (d >> 6) == 2;
            cp = (cp << 6) | (d & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? extra + 1 : 1;
    }
    return out;
}

namespace {

// FT_Done_FreeType also destroys the faces of its library, so a FacePtr must go first. Callers get
// this by declaring the library before the face.
struct LibraryDeleter {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

FacePtr openFace(FT_Library lib, const std::string &path)
{
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0)
        throw Error("cannot open the font " + path);
    return FacePtr(face);
}

void setPixelSize(FT_Face face, double px)
{
    // 72 dpi makes points equal pixels; 26.6 fixed point allows fractional sizes.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(px * 64.0)), 72, 72);
}

// Height of the glyph's ink in pixels at the face's current size.
double inkHeight(FT_Face face, uint32_t ch)
{
    // Without hinting the outline is not fitted to the pixel grid, so heights grow in proportion
    // to the size, which lineFace relies on.
    if (FT_Load_Char(face, ch, FT_LOAD_NO_HINTING) != 0)
        return 0;
    // Metrics are in 1/64 pixel: 640 means 10 pixels.
    return face->glyph->metrics.height / 64.0;
}

// Inclusive pixel bounds of the ink with coverage of at least 128. If drawn is false the bounds
// mean nothing, though fainter ink may still be on the page.
struct Placed {
    bool drawn = false;
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// Draws one glyph with its origin at (penU, baseline), sub-pixel exact.
Placed drawGlyph(FT_Face face, uint32_t ch, double penU, double baseline, Page &page)
{
    Placed placed;
    // The whole pixels place the bitmap and the fraction shifts the outline before rendering.
    // FreeType's y axis points up and the page's v down, hence the minus: penU 10.25 and baseline
    // 20.5 give a delta of 16 and -32.
    const double fu = std::floor(penU), fv = std::floor(baseline);
    FT_Vector delta{static_cast<FT_Pos>(std::lround((penU - fu) * 64.0)),
                    static_cast<FT_Pos>(-std::lround((baseline - fv) * 64.0))};
    FT_Set_Transform(face, nullptr, &delta);
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
        return placed;
    const FT_Bitmap &bm = face->glyph->bitmap;
    const int left = static_cast<int>(fu) + face->glyph->bitmap_left;
    const int top = static_cast<int>(fv) - face->glyph->bitmap_top;
    int minU = page.width, minV = page.height, maxU = -1, maxV = -1;
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int v = top + static_cast<int>(r);
        if (v < 0 || v >= page.height)
            continue;
        for (unsigned c = 0; c < bm.width; ++c) {
            const int u = left + static_cast<int>(c);
            const uint8_t cov = bm.buffer[r * bm.pitch + c];
            if (u < 0 || u >= page.width || cov == 0)
                continue;
            uint8_t &dst = page.ink[std::size_t(v) * page.width + u];
            // Taking the larger coverage keeps ink already drawn where glyph boxes overlap and
            // cannot exceed 255.
            dst = std::max(dst, cov);
            if (cov >= 128) {
                minU = std::min(minU, u);
                maxU = std::max(maxU, u);
                minV = std::min(minV, v);
                maxV = std::max(maxV, v);
            }
        }
    }
    // The transform stays on the face until replaced, so it is cleared for later loads.
    FT_Set_Transform(face, nullptr, nullptr);
    if (maxU >= 0) {
        placed.drawn = true;
        placed.u0 = minU;
        placed.v0 = minV;
        placed.u1 = maxU;
        placed.v1 = maxV;
    }
    return placed;
}

// Each text ends in a space because renderPage repeats it end to end across the page.
std::vector<std::string> neighbourTexts()
{
    return {
        "Zahlungszweck / Motif: Miete März, Gebühren für Zürich, Genève & Neuchâtel — "
        "Überweisung à l'ordre de Société Coopérative Müller, Lörrach ",
        "Empfangsschein · Récépissé · Ricevuta: Bäckerei Jürg Strüby, Rue de l'Église 12, "
        "1204 Genève, Città di Lugano, Niño & Søn ",
    };
}

// Where each character of the line goes: pen positions from the line's left
// end, in pixels, with the face set to the line's size.
struct Layout {
    // Runs parallel to pen: each character has one entry in both, even one that leaves no ink.
    std::vector<uint32_t> chars;
    std::vector<double> pen; // origin of each glyph (fixed pitch: its cell's centre)
    double width = 0;
    bool fixedPitch = true;
};

// Opens the line's face at its size: the code-line font scaled so that its
// digits are glyphHeightMm high, or the text font at textSizePt.
FacePtr lineFace(FT_Library lib, const Params &params, int dpi)
{
    // A text font takes precedence over the code font. Points become pixels through dpi: 9 pt at
    // 600 dpi is 75 pixels.
    if (!params.textFont.empty()) {
        FacePtr face = openFace(lib, params.textFont);
        setPixelSize(face.get(), params.textSizePt / 72.0 * dpi);
        return face;
    }
    FacePtr face = openFace(lib, params.codeFont);
    // Measures the digit 0 at a trial size of 100 pixels and scales from there. For 2.54 mm at 200
    // dpi the digit must be 20 pixels high; if it measures 70 at the trial size, the final size is
    // 100 * 20 / 70, about 28.6.
    setPixelSize(face.get(), 100.0);
    const double h100 = inkHeight(face.get(), '0');
    if (h100 <= 0)
        throw Error("the code-line font has no digit 0");
    setPixelSize(face.get(), 100.0 * (params.glyphHeightMm / kMmPerInch * dpi) / h100);
    return face;
}

// The face must already have its final size, since advances and kerning are read at that size. At
// fixed pitch the font is not consulted: 10 characters per inch at 300 dpi give cells of 30 pixels
// with centres at 15, 45, 75.
Layout layoutLine(FT_Face face, const Params &params, int dpi)
{
    Layout layout;
    layout.chars = decodeUtf8(params.before + params.text + params.after);
    layout.fixedPitch = params.textFont.empty();
    if (layout.fixedPitch) {
        const double pitch = dpi / params.pitchCpi;
        for (std::size_t i = 0; i < layout.chars.size(); ++i)
            layout.pen.push_back((i + 0.5) * pitch);
        layout.width = layout.chars.size() * pitch;
        return layout;
    }
    // Proportional: the font's advances, with its kerning where it has any.
    double pen = 0;
    // Glyph index 0 stands for a character the font lacks, so no kerning is applied on either side
    // of one.
    FT_UInt previous = 0;
    for (uint32_t ch : layout.chars) {
        const FT_UInt index = FT_Get_Char_Index(face, ch);
        if (previous && index && FT_HAS_KERNING(face)) {
            FT_Vector kern{0, 0};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &kern) == 0)
                pen += kern.x / 64.0;
        }
        layout.pen.push_back(pen);
        // A glyph that fails to load adds no width; the next one starts at the same pen position.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) == 0)
            pen += face->glyph->advance.x / 64.0;
        previous = index;
    }
    layout.width = pen;
    return layout;
}

LibraryPtr startFreeType()
{
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0)
        throw Error("cannot start FreeType");
    return LibraryPtr(raw);
}

} // namespace

// Uses the same face and layout steps as renderPage, so the width agrees with what that draws. A
// text font without a digit 0 gives a height of 0 here, where renderPage throws.
LineMetrics measureLine(const Params &params, int dpi)
{
    LibraryPtr lib = startFreeType();
    FacePtr face = lineFace(lib.get(), params, dpi);
    const Layout layout = layoutLine(face.get(), params, dpi);
    LineMetrics m;
    m.widthPx = layout.width;
    m.digitHeightPx = layout.fixedPitch ? params.glyphHeightMm / kMmPerInch * dpi : inkHeight(face.get(), '0');
    return m;
}

// Lays out the line first, because the page size follows from its width, and drawGlyph clips to
// that size. Throws when the text is empty, the page too large or no glyph leaves visible ink.
Page renderPage(const Params &params, int dpi, double marginU, double marginV)
{
    Page page;
    page.dpi = dpi;
    page.text = params.text;
    if (decodeUtf8(params.text).empty())
        throw Error("the printed text is empty");

    LibraryPtr lib = startFreeType();
    FacePtr code = lineFace(lib.get(), params, dpi);
    const Layout layout = layoutLine(code.get(), params, dpi);
    const double glyphPx = layout.fixedPitch ? params.glyphHeightMm / kMmPerInch * dpi : inkHeight(code.get(), '0');
    if (glyphPx <= 0)
        throw Error("the font of the line has no digit 0");
    // A proportional line has no true pitch, so its mean advance per character is used. The check
    // for empty text above keeps the divisor from being zero.
    page.pitch = layout.fixedPitch ? dpi / params.pitchCpi : layout.width / layout.chars.size();
    page.width = static_cast<int>(std::ceil(layout.width + 2 * marginU));
    page.height = static_cast<int>(std::ceil(2 * marginV));
    // Checked before the ink is allocated, at one byte per pixel.
    if (page.width > 40000 || page.height > 8000)
        throw Error("the page would be too large");
    page.ink.assign(std::size_t(page.width) * page.height, 0);
    page.centreV = page.height / 2.0;
    // Puts the middle of the digits on the centre line: with a height of 200 and digits of 20
    // pixels, the baseline is at 110 and the digits reach up to 90.
    page.baseline = page.centreV + glyphPx / 2;

    // The bounds start inside out, so the first drawn glyph sets all four.
    page.lineLeft = page.width;
    page.lineTop = page.height;
    page.lineRight = page.lineBottom = -1;
    for (std::size_t i = 0; i < layout.chars.size(); ++i) {
        const uint32_t ch = layout.chars[i];
        if (ch == ' ')
            continue;
        // Loaded here only for its metrics. A glyph skipped here does not move the others, as
        // their positions come from the layout.
        if (FT_Load_Char(code.get(), ch, FT_LOAD_NO_HINTING) != 0)
            continue;
        // This refers to the face's glyph slot, which drawGlyph loads anew, so penU has to be
        // worked out before that call. With a cell centre at 45, a bearing of 2 and a width of 16,
        // the origin lands at 35 and the ink spans 37 to 53.
        const FT_Glyph_Metrics &m = code->glyph->metrics;
        // Fixed pitch centres each glyph in its cell; otherwise the pen
        // position is the glyph's origin.
        const double penU =
            marginU + layout.pen[i] - (layout.fixedPitch ? (m.horiBearingX + m.width / 2.0) / 64.0 : 0.0);
        const Placed p = drawGlyph(code.get(), ch, penU, page.baseline, page);
        if (!p.drawn)
            continue;
        // Spaces and glyphs without solid ink get no entry, so an index into glyphs is not an
        // index into the characters.
        page.glyphs.push_back({ch, p.u0, p.v0, p.u1, p.v1});
        page.lineLeft = std::min(page.lineLeft, p.u0);
        page.lineTop = std::min(page.lineTop, p.v0);
        page.lineRight = std::max(page.lineRight, p.u1);
        page.lineBottom = std::max(page.lineBottom, p.v1);
    }
    if (page.glyphs.empty())
        throw Error("the printed text has no visible glyph in the font of the line");

    // Drawn after the line, and without touching glyphs or the line's bounds, which therefore
    // describe the code or text line alone.
    if (params.neighbourLines) {
        FacePtr other = openFace(lib.get(), params.neighbourFont);
        setPixelSize(other.get(), params.neighbourSizePt / 72.0 * dpi);
        const double spacing = params.neighbourSpacingMm / kMmPerInch * dpi;
        const std::vector<std::string> texts = neighbourTexts();
        const double baselines[2] = {page.baseline - spacing, page.baseline + spacing};
        for (int line = 0; line < 2; ++line) {
            const std::vector<uint32_t> cps = decodeUtf8(texts[line]);
            // The lower line starts 1.7 pitches further right than the upper one; at a pitch of 30
            // that is 51 pixels.
            double pen = marginU * 0.25 + line * page.pitch * 1.7;
            // The index wraps round, repeating the text until the pen comes within a quarter
            // margin of the right edge.
            for (std::size_t k = 0; pen < page.width - marginU * 0.25; k = (k + 1) % cps.size()) {
                if (FT_Load_Char(other.get(), cps[k], FT_LOAD_NO_HINTING) != 0)
                    break;
                const double advance = other->glyph->advance.x / 64.0;
                drawGlyph(other.get(), cps[k], pen, baselines[line], page);
                pen += advance;
                // Without forward movement the loop would never reach its end.
                if (advance <= 0)
                    break;
            }
            // Holds the text once, however often it was repeated on the page.
            page.neighbours.push_back(texts[line]);
        }
    }
    return page;
}

// Blurs along the rows and then along the columns, which for a Gaussian equals the full
// two-dimensional blur at far less work per pixel.
InkMap blurInk(const Page &page, double sigma)
{
    InkMap map;
    map.width = page.width;
    map.height = page.height;
    map.value.resize(page.ink.size());
    for (std::size_t i = 0; i < page.ink.size(); ++i)
        map.value[i] = page.ink[i] / 255.0f;
    // So narrow a blur would change nothing visible, and a sigma of 0 would divide by zero in the
    // kernel.
    if (sigma < 0.05)
        return map;
    // Three sigma hold nearly all of the weight: sigma 1.5 gives a radius of 5 and 11 weights.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[k + radius] = static_cast<float>(std::exp(-k * k / (2 * sigma * sigma)));
    // With weights that sum to 1, an evenly inked area keeps its value.
    for (float &k : kernel)
        k /= sum;
    // The row pass needs a second buffer, since it must read values that are not yet blurred.
    std::vector<float> tmp(map.value.size());
    const int w = map.width, h = map.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                // Past the border the edge pixel is repeated, so ink there does not fade towards
                // an imagined white surround.
                const int xx = std::clamp(x + k, 0, w - 1);
                acc += kernel[k + radius] * map.value[std::size_t(y) * w + xx];
            }
            tmp[std::size_t(y) * w + x] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int yy = std::clamp(y + k, 0, h - 1);
                acc += kernel[k + radius] * tmp[std::size_t(yy) * w + x];
            }
            map.value[std::size_t(y) * w + x] = acc;
        }
    return map;
}

} // namespace pensim
