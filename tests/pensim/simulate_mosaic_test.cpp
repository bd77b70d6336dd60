// The inverse of the sampling: frames decoded from the recorded scan, put back
// on the page at their true poses, must show the printed line, well enough
// that Tesseract reads the code line from the mosaic.
#include "penstream.h"
#include "scans.h"

#include <tesseract/baseapi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using pensim::Style;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Overlapping frames add votes here rather than overwrite each other: a pixel with 2 black and 1
// white votes is black. A tie is not black, and neither is a pixel at 0 to 0, so isBlack() cannot
// tell bare page from white paper; covered() has to be asked first where that matters. The
// accessors do no bounds check, so callers keep u and v inside the page.
struct Mosaic {
    int width = 0, height = 0;
    std::vector<int> black, white; // votes per page pixel
    bool covered(int u, int v) const { return black[idx(u, v)] + white[idx(u, v)] > 0; }
    bool isBlack(int u, int v) const { return black[idx(u, v)] > white[idx(u, v)]; }
    // Row by row; the cast comes before the product so that it is computed in size_t, not int.
    std::size_t idx(int u, int v) const { return std::size_t(v) * width + u; }
};

// Every page pixel inside a sent frame takes the vote of the frame pixel
// nearest to it, found through the frame's true origin and angle.
Mosaic buildMosaic(const pensim::Scan &scan)
{
    const pensim::Truth &t = scan.truth;
    Mosaic m;
    m.width = scan.page.width;
    m.height = scan.page.height;
    m.black.assign(std::size_t(m.width) * m.height, 0);
    m.white = m.black;
    const penstream::Walk walk = penstream::walk(scan.dat);
    // EXPECT rather than ASSERT, as GoogleTest's fatal assertions work only in functions that
    // return void.
    EXPECT_TRUE(walk.ok);
    // A sign of -1 reverses both frame axes below, which amounts to a half turn about the frame's
    // origin.
    const double sign = t.expected.mirroredSensor ? -1.0 : 1.0;
    const int W = t.frameWidth, H = t.frameHeight;
    for (const pensim::FrameTruth &f : t.frames) {
        if (f.fate != pensim::Fate::Sent)
            continue;
        // Stays empty when no message starts at the frame's offset; the size check then records
        // the failure and the frame is skipped before its pixels are indexed.
        std::vector<uint8_t> pixels;
        for (const penstream::Message &msg : walk.messages)
            if (long(msg.offset) == f.offset)
                pixels = penstream::decodeFrame(penstream::frame(msg));
        EXPECT_EQ(pixels.size(), std::size_t(W) * H);
        if (pixels.empty())
            continue;
        // Unit vectors of the frame's x and y axes in page coordinates. At angle 0 and sign 1 they
        // are (0, 1) and (1, 0): a frame row runs across the printed line, and successive rows
        // advance along it.
        const double a = f.angleDeg * kPi / 180;
        const double exU = -sign * std::sin(a), exV = sign * std::cos(a);
        const double eyU = sign * std::cos(a), eyV = sign * std::sin(a);
        // The page box around the frame's four corners.
        double minU = 1e9, maxU = -1e9, minV = 1e9, maxV = -1e9;
        // A turned rectangle reaches its extremes at its corners, so four points are enough.
        for (int cx : {0, W - 1})
            for (int cy : {0, H - 1}) {
                const double cu = f.originU + cx * exU + cy * eyU, cv = f.originV + cx * exV + cy * eyV;
                minU = std::min(minU, cu);
                maxU = std::max(maxU, cu);
                minV = std::min(minV, cv);
                maxV = std::max(maxV, cv);
            }
        // Rounded outwards, then cut to the page. A frame wholly off the page leaves an empty
        // range, such as 0 to -5, and casts no vote.
        const int u0 = std::max(0, int(std::floor(minU))), u1 = std::min(m.width - 1, int(std::ceil(maxU)));
        const int v0 = std::max(0, int(std::floor(minV))), v1 = std::min(m.height - 1, int(std::ceil(maxV)));
        for (int v = v0; v <= v1; ++v)
            for (int u = u0; u <= u1; ++u) {
                // The axes are perpendicular and of length one, so two dot products undo the
                // placement. With the origin at (100, 50), angle 0 and sign 1, page pixel (103,
                // 52) gives x = 2, y = 3. Going from page to frame leaves no holes between the
                // pixels of a turned frame.
                const double du = u - f.originU, dv = v - f.originV;
                const long x = std::lround(du * exU + dv * exV), y = std::lround(du * eyU + dv * eyV);
                // The box of a tilted frame is larger than the frame, so some of its pixels fall
                // outside.
                if (x < 0 || y < 0 || x >= W || y >= H)
                    continue;
                (pixels[std::size_t(y) * W + x] ? m.black : m.white)[m.idx(u, v)]++;
            }
    }
    return m;
}

std::string withoutSpaces(const std::string &s)
{
    // Applied to both the reading and the expected text, so line ends and spacing cannot decide
    // the comparison.
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// Reads one line of code-line characters; the image is first brought down to
// about 300 dpi by averaging, where Tesseract's models read best.
std::string readLine(std::vector<uint8_t> grey, int width, int height, int dpi)
{
    // dpi / 300 rounded to the nearest whole number, at least 1: 400 gives 1, 450 and 600 give 2.
    // An image of low resolution is never enlarged.
    const int k = std::max(1, (dpi + 150) / 300);
    if (k > 1) {
        // Whole blocks only: up to k - 1 columns and rows at the right and bottom are dropped,
        // which keeps the sums below inside the image.
        const int w = width / k, h = height / k;
        std::vector<uint8_t> small(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        sum += grey[std::size_t(y * k + j) * width + x * k + i];
                small[std::size_t(y) * w + x] = uint8_t(sum / (k * k));
            }
        grey = std::move(small);
        width = w;
        height = h;
        // Must follow the shrinking, since Tesseract is told this resolution below.
        dpi /= k;
    }
    tesseract::TessBaseAPI api;
    // Init returns 0 on success. The text returned on failure takes the place of a reading, so it
    // shows up in the caller's failed comparison.
    if (api.Init(nullptr, "eng") != 0)
        return "(no Tesseract eng data)";
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    // Set after Init, as Tesseract requires for its variables.
    api.SetVariable("tessedit_char_whitelist", "0123456789+>");
    api.SetImage(grey.data(), width, height, 1, width);
    api.SetSourceResolution(dpi);
    // GetUTF8Text hands over an array made with new[], which the caller must delete.
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.End();
    return text ? std::string(text.get()) : std::string();
}

using Case = ScanCase;

class MosaicOfTruePoses : public testing::TestWithParam<Case> {};

TEST_P(MosaicOfTruePoses, ReproducesThePrintedLine)
{
    const pensim::Scan &scan = scanOf(GetParam().scenario, GetParam().style);
    const pensim::Page &page = scan.page;
    const Mosaic m = buildMosaic(scan);

    // Inside the printed line's box the mosaic agrees with the page as printed.
    const int pad = 4;
    // This box is not cut to the page, so the line must be printed at least the pad away from the
    // edges.
    const int u0 = int(page.lineLeft) - pad, u1 = int(page.lineRight) + pad;
    const int v0 = int(page.lineTop) - pad, v1 = int(page.lineBottom) + pad;
    long agree = 0, total = 0, uncovered = 0;
    for (int v = v0; v <= v1; ++v)
        for (int u = u0; u <= u1; ++u) {
            // Counted apart, so that a gap in the mosaic cannot pass for agreement with white
            // paper.
            if (!m.covered(u, v)) {
                ++uncovered;
                continue;
            }
            ++total;
            agree += m.isBlack(u, v) == (page.at(u, v) >= 128);
        }
    EXPECT_EQ(uncovered, 0);
    // Fatal, because the share below divides by total.
    ASSERT_GT(total, 0);
    EXPECT_GT(double(agree) / total, 0.97) << agree << " of " << total;

    // 0.08 inch of surroundings for the reader, 48 pixels at 600 dpi.
    const int margin = int(page.dpi * 0.08);
    const int cu0 = std::max(0, u0 - margin), cu1 = std::min(page.width - 1, u1 + margin);
    const int cv0 = std::max(0, v0 - margin), cv1 = std::min(page.height - 1, v1 + margin);
    const int w = cu1 - cu0 + 1, h = cv1 - cv0 + 1;
    // Starts white and only black majorities are drawn, so ties and uncovered pixels in the margin
    // read as paper.
    std::vector<uint8_t> grey(std::size_t(w) * h, 255);
    for (int v = cv0; v <= cv1; ++v)
        for (int u = cu0; u <= cu1; ++u)
            if (m.isBlack(u, v))
                grey[std::size_t(v - cv0) * w + (u - cu0)] = 0;
    EXPECT_EQ(withoutSpaces(readLine(grey, w, h, page.dpi)), withoutSpaces(scan.truth.text));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Scenarios, MosaicOfTruePoses,
    testing::Values(Case{"easy", Style::Camera}, Case{"easy", Style::CameraSmall},
                    Case{"easy", Style::Usb500}, Case{"easy", Style::Usb650},
                    Case{"easy", Style::Usb800}, Case{"easy", Style::Usb400},
                    Case{"backward", Style::Camera}, Case{"slow", Style::Usb650},
                    Case{"rotated", Style::Camera}, Case{"rotated-back", Style::Usb500},
                    Case{"speed-changes", Style::CameraSmall}, Case{"slip", Style::Camera},
                    Case{"back-and-forth", Style::Camera}, Case{"drift", Style::Camera},
                    Case{"noisy", Style::Camera}, Case{"hard", Style::Camera}),
    caseName);
// clang-format on

} // namespace
