// Black-and-white conversion of camera frames.
//
// A window of the decoded 320 x 240 frame is gathered into a 16 x 12 grid
// of cell maxima and minima and a histogram of grey levels (a pixel's grey
// is the sum of its three bytes, 0 to 765). A frame whose five most
// contrasted cells stay below the minimum contrast has no contrast. The
// histogram decides whether the print is light on dark paper (with a delay
// before the kept decision switches); a quadratic surface fitted to the
// cells' paper level (maxima, or minima on dark paper) is the local
// background, and a pixel is ink when it lies further than the threshold
// from that surface. Everything is computed in single precision.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nesto {

inline constexpr int kSourceWidth = 320;
inline constexpr int kSourceHeight = 240;
inline constexpr int kGridColumns = 16;
inline constexpr int kGridRows = 12;
inline constexpr int kGridCells = kGridColumns * kGridRows;
inline constexpr int kGreyLevels = 766;

// A decoded frame: 3 bytes a pixel, rows from the top.
struct ColourImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// 1 bit a pixel, most significant bit first, 1 white, 0 black; rows of
// rowBytes bytes, top row first.
using Bits = std::vector<uint8_t>;

struct BWSettings {
    int sourceWidth = kSourceWidth, sourceHeight = kSourceHeight;
    int sourceRowBytes = kSourceWidth * 3, sourceBytes = kSourceWidth * kSourceHeight * 3;
    int windowX = 0, windowY = 0, w = 0, h = 0, windowPixels = 0, windowOffset = 0;
    int outputHeight = 0, outputWidth = 0, outputRowBytes = 0, outputBytes = 0;
    std::vector<int> columnMap, rowMap; // grid column of window column j, grid row of window row i
    int minimumContrast = 150;
    int topCells = 5;
    bool backgroundCompensation = false;
    int analysisFrames = 20;
    int frameCount = 0;
    int switchDelay = 4;
    int disagreements = 0;
    bool darkBackground = false; // the kept decision, or the fixed one under compensation
    int thresholdCap = 250;
    float thresholdFactor = 0.6f;
    float darkFactor = 0.5f;
    int refinements = 3;
    std::array<std::array<int, 6>, kGridCells> cellDesign{}; // {1, c, r, c*c, r*r, c*r}, index r*16+c
    std::vector<std::array<float, 6>> pixelDesign;           // {1, x, y, x*x, y*y, x*y}, index i*w+j
    bool scaled = false;
    float rowScale = 1, columnScale = 1;
    int histogramFloor = 0;
};

struct BWWork {
    std::array<int, kGreyLevels> histogram{};
    std::vector<int> grey; // h rows of w
    int meanGrey = 0;
    std::array<int, kGridCells> cellMax{}, cellMin{}, sorted{};
    int meanContrast = 0;
    bool dark = false; // the dark-background decision this frame used
    int threshold = 0;
    std::array<float, 6> coefficients{};
    bool haveCoefficients = false;
};

// Null when the window does not lie in the source or an output dimension is
// not a positive multiple of 8.
std::unique_ptr<BWSettings> CreateBWSettings(int windowWidth, int windowHeight, int x, int y, int outputWidth,
                                             int outputHeight);
std::unique_ptr<BWWork> CreateBWWorkBuffers(const BWSettings &settings);
// The window types 0 (240 x 176 at 40, 32 shrunk to 152 x 96), 1 (240 x 176
// at 40, 32) and 2 (152 x 96 at 84, 72); null for any other type.
std::unique_ptr<BWSettings> CreateBWSettingsForType(int type);
// Background modes 0 (automatic), 1 (fixed dark paper), 2 (fixed light paper).
void SetBackgroundMode(BWSettings &settings, int mode);
// The end of a scan: the analysis starts again, the kept decision stays.
void ResetScanAnalysis(BWSettings &settings);

// Reads the camera's frame counter from the start-of-frame header at byte
// 590 and puts the true size (320 x 240) back; -1, with the sample left
// alone, when the marker is not there or the sample is too short.
int ReadAndPatchFrameCounter(uint8_t *sample, size_t size);

// The conversion of motion-JPEG frames: 0 with the bits in *out (nullopt
// when the frame has no contrast), or -99 when the image is missing or not
// 320 x 240. Without work buffers temporary ones are used.
int ConvertJpegFrameToBW(const ColourImage *image, BWSettings *settings, BWWork *work, std::optional<Bits> *out);

// What the conversion of uncompressed frames stores with a frame.
struct RawConversionResult {
    int meanContrast = 0;
    int threshold = 0;
    bool dark = false;
    std::array<float, 6> coefficients{};
    std::optional<Bits> bits; // 240 x 176, rows of 30 bytes
    bool empty = false;       // no contrast
    double gatherMicros = 0;  // duration of the gathering
};

// The twin for uncompressed frames: a fixed 240 x 176 window at (40, 32),
// the analysis made anew while at most 15 frames of the scan were analysed,
// a fixed histogram floor of 33 pixels, all cells in the fit, no background
// compensation. Its per-scan count restarts at frame index 0.
class RawConversion {
public:
    RawConversion();
    // 0, or -1 when the image is missing or smaller than 320 x 240 x 3 bytes.
    int convert(const uint8_t *rgb, size_t size, int frameIndex, RawConversionResult *result);
    static constexpr int kWidth = 240, kHeight = 176, kRowBytes = 30;

private:
    std::unique_ptr<BWSettings> settings_;
    std::unique_ptr<BWWork> work_;
};

// Solves the 6 x 6 system A x = b in single precision by Gaussian
// elimination with partial pivoting, then refines the solution; false (x
// untouched) when a pivot is at most 1e-20 in magnitude.
bool SolveSurface(const float a[6][6], const float b[6], int refinements, float x[6]);

} // namespace nesto
