// Pages other than the printed line: a 1-D barcode drawn from the modules
// libzint encodes, at the page's resolution with the quiet zones its
// symbology's standard asks, and any page image read from a PNG file.
#include "internal.h"

#include <QImage>
#include <QString>

#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace pensim {

namespace {

// A symbology the recognition reads, with its quiet zones in modules
// (left, right) as its standard asks.
struct Symbology {
    const char *name; // as the barcode reader names the format
    int zint;
    int quietLeft, quietRight;
};

// clang-format off
const Symbology kSymbologies[] = {
    {"Codabar", BARCODE_CODABAR, 10, 10},
    {"Code39", BARCODE_CODE39, 10, 10},
    {"Code93", BARCODE_CODE93, 10, 10},
    {"Code128", BARCODE_CODE128, 10, 10},
    {"EAN-8", BARCODE_EANX, 7, 7},
    {"EAN-13", BARCODE_EANX, 11, 7},
    {"ITF", BARCODE_C25INTER, 10, 10},
    {"DataBar", BARCODE_DBAR_OMN, 1, 1},  // the symbol's own guards; a module of margin
    {"UPC-A", BARCODE_UPCA, 9, 9},
    {"UPC-E", BARCODE_UPCE, 9, 7},
};
// clang-format on

constexpr double kBarHeightMm = 15.0;

std::string folded(std::string_view name)
{
    std::string out;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const Symbology &symbologyOf(std::string_view name)
{
    for (const Symbology &s : kSymbologies)
        if (folded(s.name) == folded(name))
            return s;
    throw Error("unknown barcode format " + std::string(name) +
                " (Codabar, Code39, Code93, Code128, EAN-8, EAN-13, ITF, DataBar, UPC-A, UPC-E)");
}

struct BarcodeRequest {
    const Symbology *symbology;
    std::string data;
};

BarcodeRequest parseBarcode(const std::string &barcode)
{
    const std::size_t colon = barcode.find(':');
    if (colon == std::string::npos || colon + 1 >= barcode.size())
        throw Error("a barcode is given as FORMAT:DATA");
    return {&symbologyOf(std::string_view(barcode).substr(0, colon)), barcode.substr(colon + 1)};
}

// The symbol's modules, dark or light, from libzint.
std::vector<bool> encodeModules(const BarcodeRequest &barcode)
{
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol)
        throw Error("libzint could not make a symbol");
    symbol->symbology = barcode.symbology->zint;
    const int result = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(barcode.data.data()),
                                       int(barcode.data.size()));
    if (result >= ZINT_ERROR)
        throw Error(std::string("libzint cannot encode this ") + barcode.symbology->name + ": " + symbol->errtxt);
    // A 1-D symbol: every row has the same modules; row 0 is the symbol.
    std::vector<bool> modules(std::size_t(symbol->width));
    for (int x = 0; x < symbol->width; ++x)
        modules[std::size_t(x)] = (symbol->encoded_data[0][x >> 3] >> (x & 7)) & 1;
    return modules;
}

// How much of page pixel u (its centre at u, one pixel wide) lies in [a, b).
double overlap(int u, double a, double b)
{
    return std::max(0.0, std::min(b, u + 0.5) - std::max(a, u - 0.5));
}

Page barcodePage(const Params &params, int dpi, double marginU, double marginV)
{
    const BarcodeRequest barcode = parseBarcode(params.barcode);
    const std::vector<bool> modules = encodeModules(barcode);
    const double module = params.barcodeModuleMm / kMmPerInch * dpi;
    const double quietLeft = barcode.symbology->quietLeft * module;
    const double quietRight = barcode.symbology->quietRight * module;
    const double symbolWidth = modules.size() * module;
    const double barHeight = kBarHeightMm / kMmPerInch * dpi;
    const double lineWidth = quietLeft + symbolWidth + quietRight;
    const double driftMargin = 0.5 * lineWidth * std::abs(std::tan(params.driftDeg * 3.14159265358979323846 / 180));

    Page page;
    page.dpi = dpi;
    page.text = barcode.data;
    page.width = int(std::ceil(lineWidth + 2 * marginU));
    page.height = int(std::ceil(2 * std::max(marginV + driftMargin, barHeight / 2 + 16)));
    if (page.width > 40000 || page.height > 8000)
        throw Error("the page would be too large");
    page.ink.assign(std::size_t(page.width) * page.height, 0);
    page.centreV = page.height / 2.0;
    page.lineLeft = marginU;
    page.lineRight = marginU + lineWidth;
    page.lineTop = page.centreV - barHeight / 2;
    page.lineBottom = page.centreV + barHeight / 2;
    page.baseline = page.lineBottom;
    page.pitch = module;

    // Coverage across the line, column by column, then the same in every row
    // of the bars (their top and bottom rows partly covered).
    std::vector<double> column(std::size_t(page.width), 0.0);
    const double x0 = page.lineLeft + quietLeft;
    for (std::size_t k = 0; k < modules.size(); ++k) {
        if (!modules[k])
            continue;
        const double a = x0 + k * module, b = a + module;
        for (int u = std::max(0, int(std::floor(a))); u <= std::min(page.width - 1, int(std::ceil(b))); ++u)
            column[std::size_t(u)] += overlap(u, a, b);
    }
    for (int v = std::max(0, int(std::floor(page.lineTop)));
         v <= std::min(page.height - 1, int(std::ceil(page.lineBottom))); ++v) {
        const double rows = overlap(v, page.lineTop, page.lineBottom);
        if (rows <= 0)
            continue;
        uint8_t *row = page.ink.data() + std::size_t(v) * page.width;
        for (int u = 0; u < page.width; ++u)
            row[u] = uint8_t(std::lround(255 * std::min(1.0, column[std::size_t(u)]) * rows));
    }
    return page;
}

// A page image as it is, pixel for pixel at the page's resolution: dark is
// ink. The pen sweeps along its middle row from the first to the last column
// that holds ink.
Page imagePage(const Params &params, int dpi)
{
    QImage image(QString::fromStdString(params.pageImage));
    if (image.isNull())
        throw Error("cannot read the page image " + params.pageImage);
    image = image.convertToFormat(QImage::Format_Grayscale8);
    Page page;
    page.dpi = dpi;
    page.text = params.text;
    page.width = image.width();
    page.height = image.height();
    if (page.width > 40000 || page.height > 8000)
        throw Error("the page image is too large");
    page.ink.resize(std::size_t(page.width) * page.height);
    int left = page.width, right = -1, top = page.height, bottom = -1;
    for (int v = 0; v < page.height; ++v) {
        const uchar *row = image.constScanLine(v);
        for (int u = 0; u < page.width; ++u) {
            const uint8_t ink = uint8_t(255 - row[u]);
            page.ink[std::size_t(v) * page.width + u] = ink;
            if (ink >= 128) {
                left = std::min(left, u);
                right = std::max(right, u);
                top = std::min(top, v);
                bottom = std::max(bottom, v);
            }
        }
    }
    if (right < 0)
        throw Error("the page image " + params.pageImage + " holds no ink");
    page.centreV = page.height / 2.0;
    page.lineLeft = left;
    page.lineRight = right + 1;
    page.lineTop = top;
    page.lineBottom = bottom + 1;
    page.baseline = page.lineBottom;
    return page;
}

} // namespace

bool hasPageSource(const Params &params)
{
    return !params.barcode.empty() || !params.pageImage.empty();
}

std::string pageSourceText(const Params &params)
{
    return params.barcode.empty() ? std::string() : parseBarcode(params.barcode).data;
}

Page renderPageSource(const Params &params, int dpi, double marginU, double marginV)
{
    if (!params.barcode.empty() && !params.pageImage.empty())
        throw Error("give a barcode or a page image, not both");
    if (!params.barcode.empty()) {
        if (!(params.barcodeModuleMm >= 0.1 && params.barcodeModuleMm <= 2))
            throw Error("the barcode's module must lie between 0.1 and 2 mm");
        return barcodePage(params, dpi, marginU, marginV);
    }
    return imagePage(params, dpi);
}

std::vector<std::string> barcodeFormats()
{
    std::vector<std::string> names;
    for (const Symbology &s : kSymbologies)
        names.emplace_back(s.name);
    return names;
}

} // namespace pensim
