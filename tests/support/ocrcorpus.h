// A corpus of valid code lines of every layout, rendered in OCR-B at the pen's
// resolutions, clean and degraded, as grey images the way recognition gets
// them (1-bit scan widened with unpackScanBitmap: paper 0, ink 255).
#pragma once

#include "codelinegen.h"
#include "greyimage.h"
#include "linerender.h"

#include <QString>
#include <QVector>

namespace ocrcorpus {

struct Sample {
    QString printed; // the line as printed
    int type = 0;
    int dpi = 0;
    bool degraded = false;
    QByteArray grey;
    int width = 0;
    int height = 0;
};

// The degradation of one degraded sample, varied by its seed: blur, noise,
// slight skew and a wavy baseline, strokes from thinned to thickened, holes
// that break strokes and specks of dirt.
inline linerender::Degradation degradation(uint32_t seed)
{
    linerender::Noise r(seed);
    linerender::Degradation d;
    d.seed = seed;
    d.blurMm = 0.02 + 0.05 * r.uniform();
    d.noise = 10 + 25 * r.uniform();
    d.skewDegrees = -1.0 + 2.0 * r.uniform();
    d.waveMm = 0.15 * r.uniform();
    d.threshold = 80 + int(100 * r.uniform());
    d.holes = 0.015 * r.uniform();
    d.dirt = 0.001 * r.uniform();
    return d;
}

inline Sample sample(const QString &printed, int dpi, const linerender::Degradation *d)
{
    Sample s;
    s.printed = printed;
    s.dpi = dpi;
    s.degraded = d != nullptr;
    const linerender::PenImage pen = linerender::render(printed, linerender::ocrB(), linerender::kCodelinePoints, dpi,
                                                        d ? *d : linerender::Degradation{});
    s.grey =
        unpackScanBitmap(reinterpret_cast<const uint8_t *>(pen.bits.constData()), pen.width, pen.height, pen.byteWidth);
    s.width = pen.width;
    s.height = pen.height;
    return s;
}

constexpr int kDpis[] = {500, 650, 800};

// perType lines of each of the 16 layouts at each resolution, clean or degraded.
inline QVector<Sample> build(int perType, bool degraded, uint32_t seedBase = 1000)
{
    QVector<Sample> corpus;
    for (int type = 1; type <= 16; ++type)
        for (int i = 0; i < perType; ++i)
            for (int dpi : kDpis) {
                const uint32_t seed = seedBase + uint32_t(type * 1000 + i * 10 + dpi / 100);
                const GeneratedCodeline g = codelinegen::make(type, seed);
                const linerender::Degradation d = degradation(seed);
                Sample s = sample(QString::fromLatin1(g.line), dpi, degraded ? &d : nullptr);
                s.type = type;
                corpus.append(s);
            }
    return corpus;
}

// The line without its blanks: a reading that differs from the printed line
// only in blanks has read every character right.
inline QString withoutBlanks(QString s)
{
    return s.remove(QLatin1Char(' '));
}

} // namespace ocrcorpus
