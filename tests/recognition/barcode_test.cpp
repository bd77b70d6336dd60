/*
 * Draws barcodes in memory, puts them through a simulated pen scan and expects the reader to
 * return their text. A writer library supplies a row of modules; scanned() paints, degrades and
 * packs them to one bit, and unpackScanBitmap widens the result to the grey image that
 * ZaltoOcr::readBarcode takes. The degradations come from fixed seeds, so a failure can be
 * repeated. Other tests feed images that must give an empty string and check the copy that
 * ImageAdapter makes.
 */
#include "zaltoocr.h"

#include "greyimage.h"
#include "imageadapter.h"
#include "linerender.h"
#include "qtprint.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <zint.h>

#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ZXing::BarcodeFormat;

// The modules of a symbol, dark or light, quiet zones included.
using Modules = std::vector<bool>;

// Counted in modules. A reader needs blank space beside the bars to tell where a symbol begins and
// ends.
constexpr int kQuietZone = 10;

Modules writtenByZxing(BarcodeFormat format, const std::string &text)
{
    // The size asked for is smaller than any symbol, so the writer uses its natural width, and one
    // column of the matrix is one module.
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(format).setMargin(kQuietZone).encode(text, 1, 1);
    Modules modules;
    // A one-dimensional symbol has the same bars in each row, so the middle row describes it
    // fully.
    for (int x = 0; x < m.width(); ++x)
        modules.push_back(m.get(x, m.height() / 2));
    return modules;
}

// DataBar, which zxing-cpp cannot write, comes from zint.
Modules dataBarByZint(const std::string &text)
{
    // The deleter frees the symbol on the early return as well.
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    symbol->symbology = BARCODE_DBAR_OMN;
    // Results below ZINT_ERROR are warnings that still leave a symbol. An error gives an empty
    // list, which the format test reports before it scans.
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(text.data()), int(text.size())) >=
        ZINT_ERROR)
        return {};
    Modules modules(kQuietZone, false);
    // The modules are packed eight to a byte, lowest bit first: module 10 is bit 2 of byte 1.
    for (int x = 0; x < symbol->width; ++x)
        modules.push_back((symbol->encoded_data[0][x >> 3] >> (x & 7)) & 1);
    modules.insert(modules.end(), kQuietZone, false);
    return modules;
}

struct Scan {
    QByteArray grey;
    int width = 0;
    int height = 0;
};

// The symbol as the pen scans it: modules of moduleMm, a line 5 mm high at
// dpi, degraded, packed to 1 bit and widened to the negative grey image.
Scan scanned(const Modules &modules, int dpi, const linerender::Degradation &d, double moduleMm = 0.33)
{
    // Kept as a fraction, about 5.2 pixels at 400 dpi for 0.33 mm; a rounded width would add its
    // error at each module and change the length of the symbol.
    const double px = moduleMm * dpi / 25.4;
    const int width = int(std::ceil(modules.size() * px));
    const int height = int(std::lround(5.0 * dpi / 25.4));
    QImage img(width, height, QImage::Format_Grayscale8);
    img.fill(255);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the origin to the centre and back around the rotation, so the skew turns the
        // symbol about its middle and not about a corner.
        p.translate(width / 2.0, height / 2.0);
        p.rotate(d.skewDegrees);
        p.translate(-width / 2.0, -height / 2.0);
        // Each bar runs from one height above the image to one below it, so a skewed bar still
        // crosses the whole line and its ends stay out of view.
        for (size_t i = 0; i < modules.size(); ++i)
            if (modules[i])
                p.fillRect(QRectF(i * px, -height, px, 3.0 * height), Qt::black);
    }
    const linerender::PenImage pen = linerender::pack(linerender::degrade(img, dpi, d), dpi);
    return {
        unpackScanBitmap(reinterpret_cast<const uint8_t *>(pen.bits.constData()), pen.width, pen.height, pen.byteWidth),
        pen.width, pen.height};
}

// All values come in turn from one generator, so adding or reordering a draw changes those after
// it for the same seed. A draw of 0.5 gives a blur of 0.03 mm, no skew and a threshold of 130.
linerender::Degradation noisy(uint32_t seed)
{
    linerender::Noise r(seed);
    linerender::Degradation d;
    d.seed = seed;
    d.blurMm = 0.02 + 0.02 * r.uniform();
    d.noise = 10 + 20 * r.uniform();
    d.skewDegrees = -0.5 + r.uniform();
    d.threshold = 100 + int(60 * r.uniform());
    d.holes = 0.002 * r.uniform();
    d.dirt = 0.0005 * r.uniform();
    return d;
}

QString read(const Scan &s)
{
    return ZaltoOcr::readBarcode(s.grey, s.width, s.height);
}

struct Symbol {
    const char *name;
    Modules modules;
    const char *text; // what the reader returns
};

TEST(ReadBarcode, EveryOneDimensionalFormatAtPenResolutions)
{
    // The text read can differ from the text written: Codabar loses its start and stop letters, so
    // A40156B gives 40156, and DataBar gains its check digit, here the final 8.
    const Symbol symbols[] = {
        {"EAN-13", writtenByZxing(BarcodeFormat::EAN13, "4006381333931"), "4006381333931"},
        {"EAN-8", writtenByZxing(BarcodeFormat::EAN8, "96385074"), "96385074"},
        {"UPC-A", writtenByZxing(BarcodeFormat::UPCA, "036000291452"), "036000291452"},
        {"UPC-E", writtenByZxing(BarcodeFormat::UPCE, "01234565"), "01234565"},
        {"Code 128", writtenByZxing(BarcodeFormat::Code128, "Zalto-128 test"), "Zalto-128 test"},
        {"Code 39", writtenByZxing(BarcodeFormat::Code39, "ZALTO-39"), "ZALTO-39"},
        {"Code 93", writtenByZxing(BarcodeFormat::Code93, "ZALTO93"), "ZALTO93"},
        {"Codabar", writtenByZxing(BarcodeFormat::Codabar, "A40156B"), "40156"},
        {"ITF", writtenByZxing(BarcodeFormat::ITF, "12345678"), "12345678"},
        {"DataBar", dataBarByZint("0123456789012"), "01234567890128"},
    };
    // Raised before each degraded scan, so the 40 scans use seeds 2 to 41 and no two share a
    // degradation.
    uint32_t seed = 1;
    for (const Symbol &s : symbols) {
        ASSERT_FALSE(s.modules.empty()) << s.name;
        for (int dpi : {400, 500, 650, 800}) {
            EXPECT_EQ(read(scanned(s.modules, dpi, {})), QString::fromLatin1(s.text)) << s.name << " " << dpi;
            EXPECT_EQ(read(scanned(s.modules, dpi, noisy(++seed))), QString::fromLatin1(s.text))
                << s.name << " " << dpi << " degraded";
        }
    }
}

TEST(ReadBarcode, BothPolarities)
{
    // The grey image is a negative; a positive one reads as well.
    Scan s = scanned(writtenByZxing(BarcodeFormat::EAN13, "4006381333931"), 500, {});
    // char may be signed, so the value goes through uint8_t first: a stored 255 becomes 0, not
    // 256.
    for (char &c : s.grey)
        c = char(255 - uint8_t(c));
    EXPECT_EQ(read(s), QStringLiteral("4006381333931"));
}

TEST(ReadBarcode, NothingFromAQrCodeOrText)
{
    const ZXing::BitMatrix qr = ZXing::MultiFormatWriter(BarcodeFormat::QRCode).encode("4006381333931", 200, 200);
    QByteArray grey(qr.width() * qr.height(), '\0');
    // Dark modules become 255 and light ones 0, the polarity of the negative that the reader
    // takes.
    for (int y = 0; y < qr.height(); ++y)
        for (int x = 0; x < qr.width(); ++x)
            grey[y * qr.width() + x] = qr.get(x, y) ? char(255) : char(0);
    EXPECT_EQ(ZaltoOcr::readBarcode(grey, qr.width(), qr.height()), QString());

    // The text passes through the same packing and unpacking as the barcodes, so its upright
    // strokes reach the reader as a pen would deliver them.
    const linerender::PenImage text = linerender::render(QStringLiteral("Konto IBAN CH93 0076 2011 6238 5295 7"),
                                                         QFont(QStringLiteral("Open Sans")), 10, 500);
    EXPECT_EQ(ZaltoOcr::readBarcode(unpackScanBitmap(reinterpret_cast<const uint8_t *>(text.bits.constData()),
                                                     text.width, text.height, text.byteWidth),
                                    text.width, text.height),
              QString());
}

TEST(ReadBarcode, NothingFromImagesThatDoNotFit)
{
    const Scan s = scanned(writtenByZxing(BarcodeFormat::EAN13, "4006381333931"), 500, {});
    // One byte less than width times height must be refused, because reading the last row would
    // run past the end.
    EXPECT_EQ(ZaltoOcr::readBarcode(s.grey.left(s.grey.size() - 1), s.width, s.height), QString());
    EXPECT_EQ(ZaltoOcr::readBarcode(s.grey, 0, s.height), QString());
    EXPECT_EQ(ZaltoOcr::readBarcode(QByteArray(), 0, 0), QString());
    // Here the size does fit, but the image is too small and uniform to hold a symbol.
    EXPECT_EQ(ZaltoOcr::readBarcode(QByteArray(16, '\0'), 4, 4), QString());
}

TEST(ImageAdapter, ViewsItsOwnCopyAsLuminanceRowsOfTheImageWidth)
{
    std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6}; // 3 x 2
    ImageAdapter adapter(image.data(), 3, 2);
    // Overwriting the source after construction shows that the adapter reads its own copy; a
    // borrowed pointer would give zeros below.
    image.assign(6, 0);
    const ZXing::ImageView view = adapter.view();
    EXPECT_EQ(view.format(), ZXing::ImageFormat::Lum);
    EXPECT_EQ(view.width(), 3);
    EXPECT_EQ(view.height(), 2);
    EXPECT_EQ(view.rowStride(), 3);
    EXPECT_EQ(view.pixStride(), 1);
    // Column 2 of row 0 is index 2, value 3, and column 0 of row 1 is index 3, value 4, so swapped
    // coordinates would show.
    EXPECT_EQ(*view.data(2, 0), 3);
    EXPECT_EQ(*view.data(0, 1), 4);
    adapter.invert();
    EXPECT_EQ(*adapter.view().data(2, 1), 255 - 6);
}

} // namespace
