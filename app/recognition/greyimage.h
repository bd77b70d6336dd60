// The scan widened to one byte per pixel for recognition.
#pragma once

#include <QByteArray>

#include <cstdint>

// Widens a 1-bit scan (rows of byteWidth bytes, most significant bit = leftmost
// pixel) to width x height bytes, rows top to bottom without padding. A set bit
// becomes 0 and a clear bit 255; with the pen library's bits (1 white) the
// result is a negative: paper 0, ink 255. Returns an empty array when the
// sizes are not positive or a row of byteWidth bytes cannot hold width pixels.
QByteArray unpackScanBitmap(const uint8_t *bits, int width, int height, int byteWidth);
