// A small writer of animated GIF files (GIF89a, one global palette, LZW
// compressed frames, endless loop), enough for the program's own animation.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QVector>

#include <QRgb>

class GifWriter {
public:
    // palette: at most 256 colours; frames are mapped to the nearest entry.
    GifWriter(int width, int height, const QVector<QRgb> &palette);

    // Adds a frame shown for delayMs milliseconds (kept in hundredths).
    void addFrame(const QImage &frame, int delayMs);
    // The whole file.
    QByteArray finish();

private:
    void writeLzw(const QVector<quint8> &indices);
    int nearest(QRgb colour) const;

    int width_, height_;
    QVector<QRgb> palette_;
    int paletteBits_ = 1; // the table holds 2^paletteBits_ entries
    QByteArray out_;
};
