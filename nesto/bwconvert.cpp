/*
 * Turns a window of a colour frame into one-bit pixels by comparing each grey value with a
 * background surface fitted to the frame itself. ConvertJpegFrameToBW and RawConversion::convert
 * both lead to one internal routine and steer it with a Rules value. BWSettings holds tables
 * computed once, but also state that lasts between frames: the kept dark decision and its
 * counters. BWWork holds the buffers and the last good surface, which stands in when a later fit
 * fails. Frames of a scan must therefore arrive in order, and nothing here locks, so a settings
 * and work pair must not be shared by concurrent calls.
 */
#include "bwconvert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace nesto {

namespace {

// Where the two conversions differ.
struct Rules {
    // Fewest pixels a grey level needs to count as occupied, so that stray pixels do not stretch
    // the range.
    int histogramFloor;
    // Compared with the count before it is raised: a limit of 15 lets counts 0 to 15 through,
    // which is 16 analysed frames.
    int analysisLimit;
    bool compensation; // background compensation may fix the decision
    bool allCells;     // every cell takes part in the fit
    bool presetBlack;  // bits start black and white pixels are set
};

bool solveOnce(const float a[6][6], const float b[6], float x[6])
{
    // Elimination works on copies because SolveSurface needs the original matrix again for its
    // residuals.
    float m[6][6];
    float y[6];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j)
            m[i][j] = a[i][j];
        y[i] = b[i];
    }
    for (int k = 0; k < 6; ++k) {
        int pivot = k;
        for (int i = k + 1; i < 6; ++i)
            if (std::fabs(m[i][k]) > std::fabs(m[pivot][k]))
                pivot = i;
        // No usable pivot means the equations do not fix all six unknowns, for instance when too
        // few cells took part. x has not been written at this point.
        if (std::fabs(m[pivot][k]) <= 1e-20f)
            return false;
        if (pivot != k) {
            for (int j = 0; j < 6; ++j)
                std::swap(m[k][j], m[pivot][j]);
            std::swap(y[k], y[pivot]);
        }
        for (int i = k + 1; i < 6; ++i) {
            const float f = m[i][k] / m[k][k];
            for (int j = k; j < 6; ++j)
                m[i][j] -= f * m[k][j];
            y[i] -= f * y[k];
        }
    }
    // Back substitution runs from the last row up, as each row needs the unknowns after it.
    for (int i = 5; i >= 0; --i) {
        float s = y[i];
        for (int j = i + 1; j < 6; ++j)
            s -= m[i][j] * x[j];
        x[i] = s / m[i][i];
    }
    return true;
}

// The decision of the frame's own histogram: dark when the darker half of
// the occupied range holds more pixels than the lighter half.
bool ownDarkDecision(const BWWork &work, int floor)
{
    int lo = -1, hi = -1;
    for (int g = 0; g < kGreyLevels; ++g)
        if (work.histogram[size_t(g)] >= floor) {
            lo = g;
            break;
        }
    if (lo < 0)
        return false;
    // Stops at lo at the latest, which is known to reach the floor, so hi is always set.
    for (int g = kGreyLevels - 1; g >= lo; --g)
        if (work.histogram[size_t(g)] >= floor) {
            hi = g;
            break;
        }
    // With lo 100 and hi 501, half is 200: levels 100 to 299 are the lower part and 300 to 501 the
    // upper. A tie counts as light.
    const int half = (hi - lo) / 2;
    long lower = 0, upper = 0;
    for (int g = lo; g < lo + half; ++g)
        lower += work.histogram[size_t(g)];
    for (int g = lo + half; g <= hi; ++g)
        upper += work.histogram[size_t(g)];
    return lower > upper;
}

// The steps common to both conversions. src is the whole 320 x 240 image.
// Answers false when the frame has no contrast; *bits is then untouched.
bool convert(const uint8_t *src, BWSettings &s, BWWork &work, const Rules &rules, Bits *bits)
{
    // Gather.
    work.histogram.fill(0);
    work.cellMax.fill(0);
    // Maxima start at the lowest grey and minima at the highest, so the first pixel of a cell sets
    // both.
    work.cellMin.fill(kGreyLevels - 1);
    double sum = 0;
    for (int i = 0; i < s.h; ++i) {
        const uint8_t *row = src + s.windowOffset + size_t(i) * size_t(s.sourceRowBytes);
        int *greyRow = work.grey.data() + size_t(i) * size_t(s.w);
        const int cellRow = s.rowMap[size_t(i)] * kGridColumns;
        for (int j = 0; j < s.w; ++j) {
            const uint8_t *px = row + size_t(j) * 3;
            const int g = px[0] + px[1] + px[2];
            greyRow[j] = g;
            ++work.histogram[size_t(g)];
            sum += g;
            const size_t cell = size_t(cellRow + s.columnMap[size_t(j)]);
            work.cellMax[cell] = std::max(work.cellMax[cell], g);
            work.cellMin[cell] = std::min(work.cellMin[cell], g);
        }
    }
    work.meanGrey = int(sum / double(s.w * s.h));

    // Contrast.
    for (int k = 0; k < kGridCells; ++k)
        work.sorted[size_t(k)] = work.cellMax[size_t(k)] - work.cellMin[size_t(k)];
    std::sort(work.sorted.begin(), work.sorted.end(), std::greater<int>());
    int top = 0;
    for (int k = 0; k < s.topCells; ++k)
        top += work.sorted[size_t(k)];
    top /= s.topCells;
    // Leaves before the dark decision, so frames without contrast neither use up the analysis
    // count nor alter the kept decision.
    if (top < s.minimumContrast)
        return false;
    // Averages only the cells above 60 percent of the top mean: with a top mean of 300, contrasts
    // of 181 and more count, which keeps blank cells from pulling the value down.
    const int limit = int(float(top) * 0.6f);
    long contrastSum = 0;
    int contrastCount = 0;
    for (int k = 0; k < kGridCells && work.sorted[size_t(k)] > limit; ++k) {
        contrastSum += work.sorted[size_t(k)];
        ++contrastCount;
    }
    work.meanContrast = contrastCount > 0 ? int(contrastSum / contrastCount) : 0;

    // Dark background.
    if ((rules.compensation && s.backgroundCompensation) || s.frameCount > rules.analysisLimit) {
        // Either the fixed choice of SetBackgroundMode or, past the limit, the last decision
        // reached by analysis.
        work.dark = s.darkBackground;
    } else {
        const bool own = ownDarkDecision(work, rules.histogramFloor);
        // A switch needs consecutive disagreement: with a delay of 4, four differing frames are
        // only counted and the fifth switches. One agreeing frame sets the count back to 0.
        if (own == s.darkBackground || s.disagreements >= s.switchDelay) {
            s.darkBackground = own;
            s.disagreements = 0;
        } else {
            ++s.disagreements;
        }
        ++s.frameCount;
        work.dark = s.darkBackground;
    }

    // Threshold.
    int threshold = int(float(work.meanContrast) * s.thresholdFactor);
    if (work.dark)
        threshold = int(s.darkFactor * float(threshold));
    // A mean contrast of 300 gives 180 on light paper and 90 on dark with the default factors; 450
    // gives 270 on light paper, which is capped to 250.
    work.threshold = std::min(threshold, s.thresholdCap);

    // Surface fit over the cells that show paper.
    float a[6][6] = {};
    float b[6] = {};
    // Accumulates the normal equations of a least-squares fit, with each accepted cell as one
    // sample at its grid column and row.
    for (int k = 0; k < kGridCells; ++k) {
        const int contrast = work.cellMax[size_t(k)] - work.cellMin[size_t(k)];
        const int v = work.dark ? work.cellMin[size_t(k)] : work.cellMax[size_t(k)];
        // A cell of low contrast may be all paper or all ink, so it takes part only if its level
        // suits paper. On light paper with a mean grey of 500, a flat cell at 400 is used and one
        // at 399 is not.
        const bool takes =
            rules.allCells || contrast >= 50 || (work.dark ? v <= work.meanGrey + 100 : v >= work.meanGrey - 100);
        if (!takes)
            continue;
        const auto &d = s.cellDesign[size_t(k)];
        for (int p = 0; p < 6; ++p) {
            b[p] += float(d[size_t(p)] * v);
            for (int q = 0; q < 6; ++q)
                a[p][q] += float(d[size_t(p)] * d[size_t(q)]);
        }
    }
    float x[6];
    // When the fit fails, the coefficients of an earlier frame stay in use if there are any.
    if (SolveSurface(a, b, s.refinements, x)) {
        std::copy(x, x + 6, work.coefficients.begin());
        work.haveCoefficients = true;
    } else if (!work.haveCoefficients) {
        // No earlier surface: a flat one at the mean paper level of the cells.
        float level = 0;
        for (int k = 0; k < kGridCells; ++k)
            level += float(work.dark ? work.cellMin[size_t(k)] : work.cellMax[size_t(k)]);
        work.coefficients = {level / float(kGridCells), 0, 0, 0, 0, 0};
        work.haveCoefficients = true;
    }

    // Packing.
    bits->assign(size_t(s.outputBytes), rules.presetBlack ? 0x00 : 0xFF);
    const auto &c = work.coefficients;
    for (int i = 0; i < s.h; ++i) {
        const int *greyRow = work.grey.data() + size_t(i) * size_t(s.w);
        // When shrinking, several window pixels share one output bit: 176 rows to 96 send rows 0
        // and 1 to output row 0 and row 2 to row 1.
        const int outRow = s.scaled ? int(float(i) * s.rowScale) : i;
        for (int j = 0; j < s.w; ++j) {
            const auto &p = s.pixelDesign[size_t(i) * size_t(s.w) + size_t(j)];
            // The pixel terms are in grid units, like the cells of the fit, so the coefficients
            // apply unchanged.
            float t = c[0] * p[0];
            t += c[1] * p[1];
            t += c[2] * p[2];
            t += c[3] * p[3];
            t += c[4] * p[4];
            t += c[5] * p[5];
            const float g = float(greyRow[j]);
            // With a surface of 600 and a threshold of 180 on light paper, grey 419 is ink and 420
            // is paper. On dark paper the limit itself already counts as ink.
            const bool black = work.dark ? (t + float(work.threshold) <= g) : (t - float(work.threshold) > g);
            const int outColumn = s.scaled ? int(float(j) * s.columnScale) : j;
            uint8_t &byte = (*bits)[size_t(outRow) * size_t(s.outputRowBytes) + size_t(outColumn / 8)];
            const uint8_t mask = uint8_t(0x80 >> (outColumn % 8));
            // Bits only ever move away from their preset. With a white preset, one ink pixel is
            // enough to blacken a shared output bit.
            if (rules.presetBlack) {
                if (!black)
                    byte |= mask;
            } else if (black) {
                byte &= uint8_t(~mask);
            }
        }
    }
    return true;
}

} // namespace

bool SolveSurface(const float a[6][6], const float b[6], int refinements, float x[6])
{
    float solution[6];
    if (!solveOnce(a, b, solution))
        return false;
    // Each step solves for the error that the residual reveals and adds it, which wins back
    // precision lost to single-precision rounding.
    for (int step = 0; step < refinements; ++step) {
        float residual[6];
        for (int i = 0; i < 6; ++i) {
            float r = b[i];
            for (int j = 0; j < 6; ++j)
                r -= a[i][j] * solution[j];
            residual[i] = r;
        }
        float e[6];
        if (!solveOnce(a, residual, e))
            break;
        for (int i = 0; i < 6; ++i)
            solution[i] += e[i];
    }
    std::copy(solution, solution + 6, x);
    return true;
}

std::unique_ptr<BWSettings> CreateBWSettings(int windowWidth, int windowHeight, int x, int y, int outputWidth,
                                             int outputHeight)
{
    // Output rows must fill whole bytes. The output may not exceed the window, because packing
    // writes one bit per window pixel and enlarging would leave gaps at the preset value.
    if (windowWidth <= 0 || windowHeight <= 0 || x < 0 || y < 0 || x + windowWidth > kSourceWidth ||
        y + windowHeight > kSourceHeight || outputWidth <= 0 || outputHeight <= 0 || outputWidth % 8 != 0 ||
        outputWidth > windowWidth || outputHeight > windowHeight)
        return nullptr;
    auto s = std::make_unique<BWSettings>();
    s->windowX = x;
    s->windowY = y;
    s->w = windowWidth;
    s->h = windowHeight;
    s->windowPixels = windowWidth * windowHeight;
    // Byte offset of the window's first pixel: 32 * 960 + 40 * 3 = 30840 for a window at (40, 32).
    s->windowOffset = y * s->sourceRowBytes + x * 3;
    s->outputHeight = outputHeight;
    s->outputWidth = outputWidth;
    s->outputRowBytes = outputWidth / 8;
    s->outputBytes = outputHeight * s->outputRowBytes;
    // Grid cells per window pixel. For a width of 240, column 239 maps to 15.93 and so to grid
    // column 15, the last one.
    const float fx = 16.0f / float(windowWidth);
    const float fy = 12.0f / float(windowHeight);
    s->columnMap.resize(size_t(windowWidth));
    for (int j = 0; j < windowWidth; ++j)
        s->columnMap[size_t(j)] = int(float(j) * fx);
    s->rowMap.resize(size_t(windowHeight));
    for (int i = 0; i < windowHeight; ++i)
        s->rowMap[size_t(i)] = int(float(i) * fy);
    for (int r = 0; r < kGridRows; ++r)
        for (int c = 0; c < kGridColumns; ++c)
            s->cellDesign[size_t(r * kGridColumns + c)] = {1, c, r, c * c, r * r, c * r};
    s->pixelDesign.resize(size_t(s->windowPixels));
    for (int i = 0; i < windowHeight; ++i) {
        const float py = float(i) * fy;
        for (int j = 0; j < windowWidth; ++j) {
            const float px = float(j) * fx;
            s->pixelDesign[size_t(i) * size_t(windowWidth) + size_t(j)] = {1.0f, px, py, px * px, py * py, px * py};
        }
    }
    s->scaled = outputWidth != windowWidth || outputHeight != windowHeight;
    s->rowScale = float(outputHeight) / float(windowHeight);
    s->columnScale = float(outputWidth) / float(windowWidth);
    // Scales with the window area: 18 pixels for 240 x 176 and 6 for 152 x 96.
    s->histogramFloor = windowWidth * windowHeight / 2298;
    return s;
}

// Only the grey buffer depends on the window, so work buffers must be used with settings of the
// same window size; the conversion does not check this.
std::unique_ptr<BWWork> CreateBWWorkBuffers(const BWSettings &settings)
{
    auto work = std::make_unique<BWWork>();
    work->grey.resize(size_t(settings.w) * size_t(settings.h));
    return work;
}

// All three windows are centred on (160, 120), the middle of the source frame.
std::unique_ptr<BWSettings> CreateBWSettingsForType(int type)
{
    switch (type) {
    case 0:
        return CreateBWSettings(240, 176, 40, 32, 152, 96);
    case 1:
        return CreateBWSettings(240, 176, 40, 32, 240, 176);
    case 2:
        return CreateBWSettings(152, 96, 84, 72, 152, 96);
    default:
        return nullptr;
    }
}

void SetBackgroundMode(BWSettings &settings, int mode)
{
    // Mode 0 leaves darkBackground alone, so automatic analysis starts from the last value, even
    // one that had been fixed.
    settings.backgroundCompensation = mode != 0;
    if (mode == 1)
        settings.darkBackground = true;
    else if (mode == 2)
        settings.darkBackground = false;
}

void ResetScanAnalysis(BWSettings &settings)
{
    settings.frameCount = 0;
    settings.disagreements = 0;
    settings.switchDelay = 4;
}

int ReadAndPatchFrameCounter(uint8_t *sample, size_t size)
{
    // 599 bytes are needed because the last byte patched is at index 598.
    if (!sample || size < 599 || sample[590] != 0xFF || sample[591] != 0xC0)
        return -1;
    // The counter stands in the height field of the header, high byte first: 0x01 0x02 reads as
    // 258. The patch overwrites it with 240, so a second call on the same sample would return 240.
    const int counter = sample[595] * 256 + sample[596];
    sample[595] = 0x00;
    sample[596] = 0xF0;
    sample[597] = 0x01;
    sample[598] = 0x40;
    return counter;
}

int ConvertJpegFrameToBW(const ColourImage *image, BWSettings *settings, BWWork *work, std::optional<Bits> *out)
{
    if (!image || !settings || !out)
        return -99;
    // The window and its tables assume the camera's frame size.
    if (image->width != kSourceWidth || image->height != kSourceHeight ||
        image->pixels.size() < size_t(settings->sourceBytes))
        return -99;
    // Temporary buffers hold no earlier surface, so a failed fit then falls back to the flat one.
    // The settings still advance.
    std::unique_ptr<BWWork> temporary;
    if (!work) {
        temporary = CreateBWWorkBuffers(*settings);
        work = temporary.get();
    }
    const Rules rules{settings->histogramFloor, settings->analysisFrames, true, false, false};
    Bits bits;
    if (convert(image->pixels.data(), *settings, *work, rules, &bits))
        *out = std::move(bits);
    else
        out->reset();
    return 0;
}

// The work buffers are sized from settings_, which must stay declared before work_ because members
// are initialised in declaration order.
RawConversion::RawConversion() : settings_(CreateBWSettingsForType(1)), work_(CreateBWWorkBuffers(*settings_))
{
    settings_->analysisFrames = 15;
}

int RawConversion::convert(const uint8_t *rgb, size_t size, int frameIndex, RawConversionResult *result)
{
    if (!rgb || !result || size < size_t(settings_->sourceBytes))
        return -1;
    // Only the count restarts; the kept decision and its disagreements carry over into the new
    // scan.
    if (frameIndex == 0)
        settings_->frameCount = 0;
    const Rules rules{33, 15, false, true, true};
    const auto start = std::chrono::steady_clock::now();
    Bits bits;
    // Qualified because the member function of the same name would otherwise hide the shared
    // routine.
    const bool contrast = nesto::convert(rgb, *settings_, *work_, rules, &bits);
    // The time covers the whole call, fit and packing included.
    result->gatherMicros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    result->empty = !contrast;
    // The remaining fields keep what the caller had in them, so empty must be checked before they
    // are read.
    if (!contrast) {
        result->bits.reset();
        return 0;
    }
    result->meanContrast = work_->meanContrast;
    result->threshold = work_->threshold;
    result->dark = work_->dark;
    result->coefficients = work_->coefficients;
    result->bits = std::move(bits);
    return 0;
}

} // namespace nesto
