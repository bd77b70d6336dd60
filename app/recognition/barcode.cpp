// ZaltoOcr::readBarcode: 1-D barcodes in the grey image, decoded by zxing-cpp.
#define ZX_USE_UTF8
#include "imageadapter.h"
#include "ocrlock.h"
#include "zaltoocr.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <QDebug>

#include <exception>

namespace ZaltoOcr {

namespace {

ZXing::DecodeHints oneDimensionalHints()
{
    using F = ZXing::BarcodeFormat;
    ZXing::DecodeHints hints;
    hints.setFormats(F::Codabar | F::Code39 | F::Code93 | F::Code128 | F::EAN8 | F::EAN13 | F::ITF | F::DataBar |
                     F::UPCA | F::UPCE);
    hints.setBinarizer(ZXing::Binarizer::GlobalHistogram);
    hints.setTryHarder(true);
    // Without rotation only symbols whose bars stand across the image's rows are found, not ones
    // turned by 90 degrees.
    hints.setTryRotate(false);
    hints.setTryDownscale(false);
    return hints;
}

} // namespace

BarcodeReading readBarcodeSymbol(const QByteArray &image, int width, int height)
{
    // Held until return, over both decoding passes; the mutex is not recursive, so a caller must
    // not hold it already.
    std::lock_guard<std::mutex> guard(detail::lock());
    // Dividing avoids the overflow width * height could have, and the width test before it rules
    // out a zero divisor. With 100 bytes and width 30, 100 / 30 = 3 rows, so height 4 is refused.
    if (width <= 0 || height <= 0 || image.size() / width < height) {
        qCDebug(lcRecognition) << "ZaltoOcr::readBarcode not found";
        return {};
    }
    try {
        static const ZXing::DecodeHints hints = oneDimensionalHints();
        ImageAdapter adapter(reinterpret_cast<const uint8_t *>(image.constData()), width, height);
        ZXing::Result result = ZXing::ReadBarcode(adapter.view(), hints);
        if (!result.isValid()) {
            // The grey image has paper 0 and ink 255; bars are read dark on light.
            adapter.invert();
            result = ZXing::ReadBarcode(adapter.view(), hints);
        }
        // ZX_USE_UTF8, defined before the ZXing headers, makes text() a UTF-8 std::string, as
        // fromStdString expects.
        if (result.isValid())
            return {QString::fromStdString(result.text()), QString::fromLatin1(ZXing::ToString(result.format()))};
        qCDebug(lcRecognition) << "ZaltoOcr::readBarcode not found";
    } catch (const std::exception &e) {
        // A decoder failure ends in the same empty reading as no barcode; only the log tells them
        // apart.
        qCDebug(lcRecognition) << "ZaltoOcr::readBarcode exception:" << e.what();
    }
    return {};
}

QString readBarcode(const QByteArray &image, int width, int height)
{
    return readBarcodeSymbol(image, width, height).text;
}

} // namespace ZaltoOcr
