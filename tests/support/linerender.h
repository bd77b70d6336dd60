// Renders a printed line as the pen library delivers it: drawn with a Qt font
// at a pen resolution, optionally degraded like a real scan (blur, noise,
// skew, a wavy baseline, thickened or thinned and broken strokes), then
// binarised and packed to 1 bit per pixel (most significant bit = leftmost
// pixel, bit 1 = white, rows padded to whole bytes).
// Needs a QGuiApplication for the font database.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace linerender {

struct Degradation {
    double blurMm = 0;      // radius of the blur, in millimetres
    double noise = 0;       // standard deviation of added grey noise (0..255 scale)
    double skewDegrees = 0; // rotation of the line
    double waveMm = 0;      // amplitude of a slow vertical wave of the baseline
    int threshold = 128;    // binarisation level: higher thickens strokes, lower thins them
    double holes = 0;       // fraction of the area hit by white specks: broken strokes
    double dirt = 0;        // fraction of the area hit by black specks
    uint32_t seed = 1;
};

struct PenImage {
    QByteArray bits; // height rows of byteWidth bytes
    int width = 0;
    int height = 0;
    int byteWidth = 0;
    int dpi = 0;
};

class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 0x9e3779b9u) {}
    double uniform() // [0, 1)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) / double(1u << 24);
    }
    double gaussian()
    {
        const double u1 = uniform() + 1e-12, u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    uint32_t state_;
};

inline QImage degrade(const QImage &img, int dpi, const Degradation &d);

inline QFont sized(const QFont &fontIn, double pointSize, int dpi)
{
    QFont font = fontIn;
    font.setPixelSize(std::max(1, int(std::lround(pointSize * dpi / 72.0))));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The width of a character cell of a fixed-pitch font, which is also the
// margin left of the text.
inline double pitch(const QFont &font, double pointSize, int dpi)
{
    return QFontMetricsF(sized(font, pointSize, dpi)).horizontalAdvance(QLatin1Char('0'));
}

// Draws text in black on white. The line image is twice the capital height
// high with the text in its middle and one character width left and right,
// about what the pen's line extraction leaves.
inline QImage renderGrey(const QString &text, const QFont &fontIn, double pointSize, int dpi, const Degradation &d)
{
    const QFont font = sized(fontIn, pointSize, dpi);
    const QFontMetricsF fm(font);
    const double margin = fm.horizontalAdvance(QLatin1Char('0'));
    const int width = int(std::ceil(fm.horizontalAdvance(text) + 2 * margin));
    const int height = int(std::ceil(2 * fm.capHeight()));
    const double baseline = (height + fm.capHeight()) / 2;

    QImage img(width, height, QImage::Format_Grayscale8);
    img.fill(255);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::black);
        p.translate(width / 2.0, height / 2.0);
        p.rotate(d.skewDegrees);
        p.translate(-width / 2.0, -height / 2.0);
        p.drawText(QPointF(margin, baseline), text);
    }

    return degrade(img, dpi, d);
}

// Degrades a drawing in black on white like a scan, and binarises it.
inline QImage degrade(const QImage &img, int dpi, const Degradation &d)
{
    const int width = img.width(), height = img.height();
    const double pxPerMm = dpi / 25.4;
    // The wave shifts each column up or down.
    std::vector<int> shift(size_t(width), 0);
    if (d.waveMm > 0) {
        const double amp = d.waveMm * pxPerMm;
        const double period = 40.0 * pxPerMm;
        for (int x = 0; x < width; ++x)
            shift[size_t(x)] = int(std::lround(amp * std::sin(6.283185307179586 * x / period)));
    }
    std::vector<double> grey(size_t(width) * height, 255.0);
    for (int y = 0; y < height; ++y) {
        double *row = &grey[size_t(y) * width];
        for (int x = 0; x < width; ++x) {
            const int sy = y - shift[size_t(x)];
            if (sy >= 0 && sy < height)
                row[x] = img.constScanLine(sy)[x];
        }
    }

    const int r = int(std::lround(d.blurMm * pxPerMm));
    if (r > 0) { // two passes of a separable box blur approximate a Gaussian
        std::vector<double> tmp(grey.size());
        // One box of radius r along a run of n values step apart, with
        // the edge value repeated beyond the ends.
        std::vector<double> padded;
        auto box = [r, &padded](const double *in, double *out, int n, size_t step) {
            padded.resize(size_t(n) + 2 * r + 1);
            for (int i = 0; i < r; ++i) {
                padded[size_t(i)] = in[0];
                padded[size_t(n + r + i)] = in[size_t(n - 1) * step];
            }
            padded[size_t(n + 2 * r)] = in[size_t(n - 1) * step];
            for (int i = 0; i < n; ++i)
                padded[size_t(i + r)] = in[size_t(i) * step];
            const double *p = padded.data();
            double sum = 0;
            for (int k = 0; k <= 2 * r; ++k)
                sum += p[k];
            const double scale = 1.0 / (2 * r + 1);
            for (int i = 0; i < n; ++i) {
                out[size_t(i) * step] = sum * scale;
                sum += p[i + 2 * r + 1] - p[i];
            }
        };
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < height; ++y)
                box(&grey[size_t(y) * width], &tmp[size_t(y) * width], width, 1);
            for (int x = 0; x < width; ++x)
                box(&tmp[x], &grey[x], height, size_t(width));
        }
    }

    Noise rnd(d.seed);
    if (d.noise > 0)
        for (double &g : grey)
            g += d.noise * rnd.gaussian();

    QImage out(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar *line = out.scanLine(y);
        const double *row = &grey[size_t(y) * width];
        for (int x = 0; x < width; ++x)
            line[x] = row[x] < d.threshold ? 0 : 255;
    }

    // Specks of about a tenth of a stroke: holes that break strokes, dirt.
    const int s = std::max(1, int(std::lround(0.06 * pxPerMm)));
    for (const auto &[fraction, value] : {std::pair{d.holes, uchar(255)}, std::pair{d.dirt, uchar(0)}}) {
        const long count = long(fraction * width * height / (s * s));
        for (long i = 0; i < count; ++i) {
            const int x0 = int(rnd.uniform() * width), y0 = int(rnd.uniform() * height);
            for (int y = y0; y < std::min(height, y0 + s); ++y)
                for (int x = x0; x < std::min(width, x0 + s); ++x)
                    out.scanLine(y)[x] = value;
        }
    }
    return out;
}

// Packs a black-and-white grey image into the pen library's 1-bit rows.
inline PenImage pack(const QImage &bw, int dpi)
{
    PenImage p;
    p.width = bw.width();
    p.height = bw.height();
    p.byteWidth = (p.width + 7) / 8;
    p.dpi = dpi;
    p.bits = QByteArray(p.byteWidth * p.height, '\0');
    for (int y = 0; y < p.height; ++y) {
        const uchar *line = bw.constScanLine(y);
        auto *row = reinterpret_cast<uint8_t *>(p.bits.data()) + size_t(y) * p.byteWidth;
        for (int x = 0; x < p.width; ++x)
            if (line[x] >= 128) // white
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return p;
}

inline PenImage render(const QString &text, const QFont &font, double pointSize, int dpi, const Degradation &d = {})
{
    return pack(renderGrey(text, font, pointSize, dpi, d), dpi);
}

// OCR-B at the size of a payment slip's code line: ten characters per inch
// (the font's advance is 0.723 em) and capitals 2.46 mm high.
inline QFont ocrB()
{
    QFont f(QStringLiteral("OCR B"));
    f.setStyleName(QStringLiteral("Regular"));
    return f;
}
constexpr double kCodelinePoints = 10.0;

} // namespace linerender
