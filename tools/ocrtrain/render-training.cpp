// Renders the training pages for the trained data "codeline": code lines of
// every layout in OCR-B at the pen's resolutions, clean and degraded the way
// pen scans are (blur, noise, slight skew, wavy baseline, thinned and
// thickened strokes, holes and dirt), each page as a PNG with its box file
// for Tesseract's box training. Deterministic: fixed seeds throughout.
//   ocrtrain-render OUTDIR
#include "linerender.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>

#include <cstdio>

namespace {

using linerender::Degradation;
using linerender::Noise;

QString digits(Noise &r, int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(u'0' + int(r.uniform() * 10));
    return s;
}

// A line of one of the code-line layouts, random digits.
QString codeline(Noise &r, int layout)
{
    switch (layout % 8) {
    case 0:
        return digits(r, 13) + '>' + digits(r, 27) + "+ " + digits(r, 9) + '>';
    case 1:
        return digits(r, 13) + '>' + digits(r, 16) + "+ " + digits(r, 9) + '>';
    case 2:
        return digits(r, 3) + '>' + digits(r, 27) + "+ " + digits(r, 9) + '>';
    case 3:
        return digits(r, 3) + '>' + digits(r, 16) + "+ " + digits(r, 9) + '>';
    case 4:
        return '<' + digits(r, 15) + "> " + digits(r, 15) + "+ " + digits(r, 5) + '>';
    case 5:
        return digits(r, 15) + "+ " + digits(r, 5) + '>';
    case 6:
        return digits(r, 27) + "+ " + digits(r, 9) + '>';
    default:
        return digits(r, 9) + '>';
    }
}

// Wider than what a pen delivers on a good day, so that the classifier has
// seen worse.
Degradation degradation(Noise &r, uint32_t seed)
{
    Degradation d;
    d.seed = seed;
    d.blurMm = 0.02 + 0.06 * r.uniform();
    d.noise = 5 + 35 * r.uniform();
    d.skewDegrees = -0.3 + 0.6 * r.uniform();
    d.waveMm = 0.1 * r.uniform();
    d.threshold = 70 + int(120 * r.uniform());
    d.holes = 0.02 * r.uniform();
    return d;
}

struct Box {
    QChar ch;
    QRect rect; // in page coordinates, top-left origin
};

// The ink of each character lies in its own cell of the fixed pitch.
void addBoxes(const QString &text, const QImage &reference, QPoint at, double margin, double pitch, QVector<Box> &boxes)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char(' '))
            continue;
        const int x0 = std::max(0, int(std::floor(margin + i * pitch)));
        const int x1 = std::min(reference.width(), int(std::ceil(margin + (i + 1) * pitch)));
        QRect ink;
        for (int y = 0; y < reference.height(); ++y) {
            const uchar *line = reference.constScanLine(y);
            for (int x = x0; x < x1; ++x)
                if (line[x] < 128)
                    ink |= QRect(x, y, 1, 1);
        }
        if (!ink.isEmpty())
            boxes.append({text[i], ink.translated(at)});
    }
}

bool writePage(const QString &base, int dpi, const QVector<QString> &lines, bool degraded, Noise &r, uint32_t &seed)
{
    const QFont font = linerender::ocrB();
    QVector<QImage> images, references;
    int width = 0, height = 0;
    for (const QString &text : lines) {
        Degradation d = degraded ? degradation(r, ++seed) : Degradation{};
        images.append(linerender::renderGrey(text, font, linerender::kCodelinePoints, dpi, d));
        d.noise = 0;
        d.holes = 0;
        references.append(linerender::renderGrey(text, font, linerender::kCodelinePoints, dpi, d));
        width = std::max(width, images.last().width());
        height += images.last().height();
    }
    QImage page(width, height, QImage::Format_Grayscale8);
    page.fill(255);
    QVector<Box> boxes;
    {
        QPainter p(&page);
        int y = 0;
        for (int i = 0; i < images.size(); ++i) {
            p.drawImage(0, y, images[i]);
            const double pitch = linerender::pitch(font, linerender::kCodelinePoints, dpi);
            addBoxes(lines[i], references[i], QPoint(0, y), pitch, pitch, boxes);
            y += images[i].height();
        }
    }
    page.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    page.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    if (!page.save(base + QStringLiteral(".png")))
        return false;

    QFile box(base + QStringLiteral(".box"));
    if (!box.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&box);
    for (const Box &b : boxes) // Tesseract's boxes count rows from the bottom
        out << b.ch << ' ' << b.rect.left() << ' ' << (height - 1 - b.rect.bottom()) << ' ' << (b.rect.right() + 1)
            << ' ' << (height - b.rect.top()) << " 0\n";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ocrtrain-render OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);

    Noise r(4711);
    uint32_t seed = 100;
    constexpr int kDpis[] = {400, 500, 650, 800};
    constexpr int kLinesPerPage = 16;
    int page = 0;
    for (int round = 0; round < 3; ++round)
        for (int dpi : kDpis) {
            QVector<QString> lines;
            for (int i = 0; i < kLinesPerPage; ++i)
                lines.append(codeline(r, i));
            const bool degraded = round > 0;
            const QString base = QStringLiteral("%1/codeline.OCRB.%2").arg(dir).arg(page++);
            if (!writePage(base, dpi, lines, degraded, r, seed)) {
                std::fprintf(stderr, "ocrtrain-render: cannot write %s\n", qPrintable(base));
                return 1;
            }
        }
    return 0;
}
