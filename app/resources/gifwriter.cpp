/*
 * Builds an animated GIF in memory, in file order, within one growing byte array. The constructor
 * writes the header, the global colour table and the loop block; each added frame then appends its
 * control block, descriptor and compressed pixels. Pixels become palette indices first, and the
 * LZW step turns these into codes that CodeStream packs into bytes. Frames appear in the order
 * they are added, and finish supplies the closing byte.
 */
#include "gifwriter.h"

#include <QHash>

namespace {

void put16(QByteArray &out, int v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// Packs variable-width codes least significant bit first and cuts the bytes
// into sub-blocks of at most 255.
class CodeStream {
public:
    void put(int code, int width)
    {
        // At most 7 bits wait here between calls and codes are at most 12 bits wide, so 19 bits
        // always fit in the 32.
        bits_ |= static_cast<quint32>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_ += static_cast<char>(bits_ & 0xFF);
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    QByteArray blocks()
    {
        // Leftover bits go out as a last byte padded with zeros above them.
        if (count_ > 0)
            bytes_ += static_cast<char>(bits_ & 0xFF);
        count_ = 0;
        bits_ = 0;
        QByteArray out;
        // Each chunk follows its length byte: 600 bytes become blocks of 255, 255 and 90, and a
        // zero length then ends the data.
        for (int i = 0; i < bytes_.size(); i += 255) {
            const QByteArray chunk = bytes_.mid(i, 255);
            out += static_cast<char>(chunk.size());
            out += chunk;
        }
        out += '\0';
        return out;
    }

private:
    quint32 bits_ = 0;
    int count_ = 0;
    QByteArray bytes_;
};

} // namespace

GifWriter::GifWriter(int width, int height, const QVector<QRgb> &palette)
    : width_(width), height_(height), palette_(palette.mid(0, 256))
{
    if (palette_.isEmpty())
        palette_.append(qRgb(0, 0, 0));
    // Finds the smallest power of two that holds the palette, from 1 to 8 bits: 5 colours give 3
    // bits, so 8 entries, the last three filled with black below.
    while ((1 << paletteBits_) < palette_.size())
        ++paletteBits_;

    out_ = "GIF89a";
    put16(out_, width_);
    put16(out_, height_);
    out_ += static_cast<char>(0x80 | (7 << 4) | (paletteBits_ - 1)); // global table, 8-bit colour
    out_ += '\0';                                                    // background index
    out_ += '\0';                                                    // square pixels
    for (int i = 0; i < (1 << paletteBits_); ++i) {
        const QRgb c = i < palette_.size() ? palette_.at(i) : qRgb(0, 0, 0);
        out_ += static_cast<char>(qRed(c));
        out_ += static_cast<char>(qGreen(c));
        out_ += static_cast<char>(qBlue(c));
    }
    // Loop for ever.
    out_ += QByteArray("\x21\xFF\x0B"
                       "NETSCAPE2.0"
                       "\x03\x01\x00\x00\x00",
                       19);
}

// Compares squared RGB distances over the real palette entries, not the black padding; on a tie
// the lower index wins.
int GifWriter::nearest(QRgb colour) const
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < palette_.size(); ++i) {
        const QRgb p = palette_.at(i);
        const int dr = qRed(p) - qRed(colour), dg = qGreen(p) - qGreen(colour), db = qBlue(p) - qBlue(colour);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void GifWriter::addFrame(const QImage &frame, int delayMs)
{
    // RGB32 gives 32-bit rows that can be read as QRgb. Scaling to the exact screen size ignores
    // the aspect ratio and keeps the loops below inside the image.
    const QImage image = frame.convertToFormat(QImage::Format_RGB32).scaled(width_, height_);
    QVector<quint8> indices;
    indices.reserve(width_ * height_);
    // The palette search runs once per distinct colour in the frame.
    QHash<QRgb, int> cache;
    for (int y = 0; y < height_; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width_; ++x) {
            auto it = cache.constFind(row[x]);
            if (it == cache.constEnd())
                it = cache.insert(row[x], nearest(row[x]));
            indices.append(static_cast<quint8>(*it));
        }
    }

    // Graphic control: keep the frame in place (disposal 1), the delay, no transparency.
    out_ += QByteArray("\x21\xF9\x04\x04", 4);
    // Rounds to the nearest hundredth of a second: 125 ms is stored as 13.
    put16(out_, (delayMs + 5) / 10);
    out_ += QByteArray("\x00\x00", 2);
    // Image descriptor: the whole screen, no local table, not interlaced.
    out_ += '\x2C';
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, width_);
    put16(out_, height_);
    out_ += '\0';
    writeLzw(indices);
}

void GifWriter::writeLzw(const QVector<quint8> &indices)
{
    // GIF needs a code size of at least 2, even for two colours. Then clear is 4, end is 5, the
    // first free code is 6 and codes start 3 bits wide.
    const int minCodeSize = qMax(2, paletteBits_);
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    out_ += static_cast<char>(minCodeSize);

    CodeStream stream;
    QHash<quint32, int> table; // (prefix code << 8 | index) -> code
    int width = minCodeSize + 1;
    int next = endCode + 1;
    stream.put(clearCode, width);

    // Holds the code of the longest run matched so far; -1 means no pixel has been taken yet.
    int current = -1;
    for (const quint8 index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        const quint32 key = (static_cast<quint32>(current) << 8) | index;
        const auto found = table.constFind(key);
        if (found != table.constEnd()) {
            current = *found;
            continue;
        }
        stream.put(current, width);
        // Codes stop at 12 bits, so a full table is dropped and the clear code, still sent at the
        // old width, tells the decoder to do the same.
        if (next < 4096) {
            table.insert(key, next++);
            // The decoder widens its codes once the table reaches the width's capacity.
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            stream.put(clearCode, width);
            table.clear();
            width = minCodeSize + 1;
            next = endCode + 1;
        }
        // The index that broke the match starts the next run.
        current = index;
    }
    if (current >= 0)
        stream.put(current, width);
    stream.put(endCode, width);
    out_ += stream.blocks();
}

QByteArray GifWriter::finish()
{
    // The trailer goes on a copy, so out_ stays open for further frames.
    return out_ + '\x3B';
}
