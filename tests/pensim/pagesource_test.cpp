// Pages other than the printed line: a barcode's page holds libzint's
// modules at the page's resolution inside the quiet zones of its standard,
// and a page image is swept as it is, also when it comes from the tool.
#include "tempfile.h"

#include "pensim/images.h"
#include "pensim/pensim.h"

#include <QImage>
#include <QProcess>

#include <zint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Checks pages that come from a barcode or an image file instead of printed text. For barcodes,
// libzint is called directly and its modules are compared with the simulated page pixel by pixel,
// along with the size, the quiet zones and the reach of the sweep. For images, a printed page is
// written as PNG, swept again and compared with the first scan. The last test runs the command
// line tool and expects the same bytes as the library gives.
struct Symbol {
    const char *barcode; // FORMAT:DATA
    int zint;
    int quietLeft, quietRight; // in modules, as the standard asks
};

// GoogleTest finds this operator when it prints a parameter; without it a failing case would be
// shown as raw bytes.
std::ostream &operator<<(std::ostream &out, const Symbol &s)
{
    return out << s.barcode;
}

// EAN-8 and EAN-13 share one zint symbology, which tells them apart by the number of digits: 7
// against 12 here, both without the check digit that zint adds.
const Symbol kSymbols[] = {
    {"Codabar:A40156B", BARCODE_CODABAR, 10, 10}, {"Code39:ZALTO-39", BARCODE_CODE39, 10, 10},
    {"Code93:ZALTO93", BARCODE_CODE93, 10, 10},   {"Code128:Zalto-128", BARCODE_CODE128, 10, 10},
    {"EAN-8:9638507", BARCODE_EANX, 7, 7},        {"EAN-13:761234567890", BARCODE_EANX, 11, 7},
    {"ITF:12345678", BARCODE_C25INTER, 10, 10},   {"DataBar:0761234567890", BARCODE_DBAR_OMN, 1, 1},
    {"UPC-A:72527270270", BARCODE_UPCA, 9, 9},    {"UPC-E:0123456", BARCODE_UPCE, 9, 7},
};

// Returns one entry per module of the symbol's first row, true for a bar. The quiet zones are not
// part of it, so callers add them.
std::vector<bool> zintModules(int symbology, const std::string &data)
{
    // The deleter frees the symbol on each way out of the function.
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    symbol->symbology = symbology;
    // Zint's warnings lie below ZINT_ERROR and are accepted, since the symbol is still encoded.
    EXPECT_LT(ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.data()), int(data.size())),
              ZINT_ERROR);
    std::vector<bool> modules(size_t(symbol->width));
    for (int x = 0; x < symbol->width; ++x)
        modules[size_t(x)] = (symbol->encoded_data[0][x >> 3] >> (x & 7)) & 1;
    return modules;
}

class BarcodePage : public ::testing::TestWithParam<Symbol> {};

TEST_P(BarcodePage, HoldsTheSymbolsModulesInsideItsQuietZones)
{
    const Symbol &symbol = GetParam();
    const std::string barcode = symbol.barcode;
    const std::string data = barcode.substr(barcode.find(':') + 1);
    for (pensim::Style style : {pensim::Style::Usb500, pensim::Style::Camera, pensim::Style::Usb800}) {
        pensim::Params params = pensim::scenario("easy", style, 1);
        params.barcode = barcode;
        const pensim::Scan scan = pensim::simulate(params);
        const pensim::Page &page = scan.page;
        SCOPED_TRACE(pensim::styleInfo(style).name);
        // The truth holds the data as given, without the format's name and without an added check
        // digit.
        EXPECT_EQ(scan.truth.text, data);
        EXPECT_EQ(page.dpi, pensim::styleInfo(style).dpi);

        // Along the middle row: dark where zint has a bar, paper in the quiet
        // zones and elsewhere; a module is 0.33 mm at the page's resolution.
        const std::vector<bool> modules = zintModules(symbol.zint, data);
        // At 500 dpi a module would be about 6.5 pixels wide, so module edges generally fall
        // inside pixels.
        const double module = 0.33 / 25.4 * page.dpi;
        // The line's box includes the quiet zones. An EAN-13 has 95 modules, which makes 11 + 95 +
        // 7 = 113 module widths.
        EXPECT_NEAR(page.lineRight - page.lineLeft,
                    (symbol.quietLeft + double(modules.size()) + symbol.quietRight) * module, 1e-6);
        const double x0 = page.lineLeft + symbol.quietLeft * module;
        const int v = int(page.centreV);
        for (int u = 0; u < page.width; ++u) {
            // Negative to the left of the first bar. The floor below still gives a fraction from 0
            // to 1 there: -0.3 becomes 0.7, where a plain cast would not.
            const double k = (u - x0) / module; // the module at the pixel's centre
            const double inModule = k - std::floor(k);
            if (inModule < 0.2 || inModule > 0.8)
                continue; // a pixel on a module's edge is partly covered
            // The range is tested before the index, so pixels of the quiet zones and beyond count
            // as paper. Inside the symbol the cast rounds down: 3.5 is module 3.
            const bool bar = k >= 0 && k < double(modules.size()) && modules[size_t(k)];
            ASSERT_EQ(page.at(u, v) > 128, bar) << "pixel " << u << ", module " << k;
        }
        // The bars stand 15 mm high around the sweep's centre line.
        EXPECT_NEAR(page.lineBottom - page.lineTop, 15 / 25.4 * page.dpi, 1e-6);
        EXPECT_NEAR(0.5 * (page.lineTop + page.lineBottom), page.centreV, 1e-6);
        // The pen travels over the whole symbol, quiet zones included.
        double first = 1e9, last = -1e9;
        for (const pensim::FrameTruth &f : scan.truth.frames) {
            first = std::min(first, f.centreU);
            last = std::max(last, f.centreU);
        }
        EXPECT_LT(first, page.lineLeft);
        EXPECT_GT(last, page.lineRight);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BarcodePage, ::testing::ValuesIn(kSymbols),
                         [](const ::testing::TestParamInfo<Symbol> &info) {
                             // GoogleTest does not accept a hyphen in a test name, so EAN-13
                             // becomes EAN13. The data after the colon is cut off for the same
                             // reason.
                             std::string name = info.param.barcode;
                             name = name.substr(0, name.find(':'));
                             std::erase(name, '-');
                             return name;
                         });

TEST(BarcodePage, EveryFormatOfTheRecognitionIsOffered)
{
    // The order counts too, as whole vectors are compared.
    EXPECT_EQ(pensim::barcodeFormats(), (std::vector<std::string>{"Codabar", "Code39", "Code93", "Code128", "EAN-8",
                                                                  "EAN-13", "ITF", "DataBar", "UPC-A", "UPC-E"}));
}

TEST(BarcodePage, WhatCannotBeDrawnIsRefused)
{
    // In turn: an unknown format, no colon, no data, letters where digits are needed, and
    // characters outside Code39's set such as ? and ~.
    for (const char *barcode : {"QRCode:hello", "EAN-13", "EAN-13:", "EAN-13:12ab", "Code39:lower case ok?~"}) {
        pensim::Params params = pensim::scenario("easy", pensim::Style::Camera, 1);
        params.barcode = barcode;
        EXPECT_THROW(pensim::simulate(params), pensim::Error) << barcode;
    }
    pensim::Params both = pensim::scenario("easy", pensim::Style::Camera, 1);
    both.barcode = "EAN-13:761234567890";
    both.pageImage = "/nonexistent.png";
    EXPECT_THROW(pensim::simulate(both), pensim::Error);
}

TEST(PageImage, APageWrittenByTheToolIsSweptAsThePrintedLine)
{
    TempFiles tmp;
    const std::string path = tmp.folder().toStdString() + "/page.png";
    const std::string text = "0100003949753>120000000000234478943216899+ 010001628>";
    const pensim::Scan printed = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 4, text));
    // Later steps read this file, so the test stops here if it could not be written.
    ASSERT_TRUE(pensim::writePagePng(path, printed.page));

    // Style, seed and text repeat those of the printed scan; otherwise the frames could not be
    // compared. The text is still given because the truth takes it from the parameters, not from
    // the image.
    pensim::Params params = pensim::scenario("easy", pensim::Style::Usb500, 4, text);
    params.pageImage = path;
    const pensim::Scan swept = pensim::simulate(params);
    EXPECT_EQ(swept.truth.text, text);
    EXPECT_EQ(swept.page.width, printed.page.width);
    EXPECT_EQ(swept.page.height, printed.page.height);
    // PNG keeps pixel values exactly, so the ink must come back unchanged.
    EXPECT_EQ(swept.page.ink, printed.page.ink);
    // The sweep runs along the same line, from its first to its last ink.
    EXPECT_NEAR(swept.page.lineLeft, printed.page.lineLeft, 1.0);
    EXPECT_NEAR(swept.page.lineRight, printed.page.lineRight, 1.0);
    EXPECT_DOUBLE_EQ(swept.page.centreV, printed.page.centreV);
    // Guards the loop below, which indexes both frame lists with the same k.
    ASSERT_EQ(swept.frames.size(), printed.frames.size());
    // The same frames, but for the edge of the sweep shifted by the sub-pixel
    // difference of the line's box.
    size_t alike = 0;
    for (size_t k = 0; k < swept.frames.size(); ++k)
        alike += swept.frames[k].pixels == printed.frames[k].pixels;
    EXPECT_GT(alike, 0u);
}

TEST(PageImage, APageWithoutInkOrAMissingFileIsRefused)
{
    TempFiles tmp;
    const QString blank = tmp.folder() + "/blank.png";
    QImage white(400, 200, QImage::Format_Grayscale8);
    white.fill(255);
    // If saving failed, the blank page would be refused as a missing file and the case would prove
    // nothing.
    ASSERT_TRUE(white.save(blank));
    for (const std::string &path : {blank.toStdString(), tmp.folder().toStdString() + "/missing.png"}) {
        pensim::Params params = pensim::scenario("easy", pensim::Style::Camera, 1);
        params.pageImage = path;
        EXPECT_THROW(pensim::simulate(params), pensim::Error) << path;
    }
}

TEST(PensimTool, SweepsABarcodeAndAPageImage)
{
    TempFiles tmp;
    const QString dir = tmp.folder();
    QProcess barcode;
    barcode.start(QStringLiteral(PENSIM_BIN), {"--barcode", "EAN-13:761234567890", "--style", "usb650", "-o",
                                               dir + "/b.dat", "--page", dir + "/b.png"});
    // Also false if the program could not be started, so the exit code is read only after a real
    // run.
    ASSERT_TRUE(barcode.waitForFinished(60000));
    ASSERT_EQ(barcode.exitCode(), 0) << barcode.readAllStandardError().toStdString();
    // The command names neither scenario nor seed, so this comparison also fixes the tool's
    // defaults: "easy" and seed 1.
    pensim::Params params = pensim::scenario("easy", pensim::Style::Usb650, 1);
    params.barcode = "EAN-13:761234567890";
    QFile dat(dir + "/b.dat");
    ASSERT_TRUE(dat.open(QIODevice::ReadOnly));
    const QByteArray bytes = dat.readAll();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), pensim::simulate(params).dat);

    QProcess image;
    // Sweeps the page that the first run wrote with --page, so the order of the two runs matters.
    image.start(QStringLiteral(PENSIM_BIN),
                {"--page-image", dir + "/b.png", "--style", "usb650", "-o", dir + "/i.dat"});
    ASSERT_TRUE(image.waitForFinished(60000));
    EXPECT_EQ(image.exitCode(), 0) << image.readAllStandardError().toStdString();

    QProcess bad;
    bad.start(QStringLiteral(PENSIM_BIN), {"--barcode", "Aztec:x", "-o", dir + "/x.dat"});
    ASSERT_TRUE(bad.waitForFinished(60000));
    // A refused barcode ends with exit code 2 and a message on standard error that begins with the
    // program's name.
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().startsWith("pensim: unknown barcode format"));
}

} // namespace
