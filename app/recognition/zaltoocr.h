// Recognition of scanned line images: the code-line engine (trained data
// "codeline"), the text engine (switched between the setups "OCRB", "Digits"
// and the text languages) and the barcode reader. Images are greyImages:
// width x height bytes, rows top to bottom, one byte per pixel.
//
// Every function may be called from any thread; one lock serialises them, so
// two pens delivering scans at once take turns.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <vector>

// What recognition logs of a scan (the corrections of a code line with the
// line, the text read in IBAN mode, barcodes not found). Recognised lines are
// payment data, so its debug lines are off unless asked for:
// QT_LOGGING_RULES='zalto.recognition.debug=true'.
Q_DECLARE_LOGGING_CATEGORY(lcRecognition)

namespace ZaltoOcr {

struct LanguageEntry {
    const char *name; // as the settings store keeps the text language
    const char *code; // Tesseract's language code
};
// The text languages and their Tesseract codes.
extern const LanguageEntry tesseractLanguageTable[31];

// Creates both engines with the trained data in the "tessdata" folder beside
// the program. On false, lastError() says why.
bool init();
// The same with the trained data in tessdataFolder.
bool init(const QString &tessdataFolder);
// The text of the start-up failure; empty when start-up succeeded.
QString lastError();
// Prepares the text engine for "OCRB", "Digits", "IBAN" (IBAN mode: capitals,
// digits and the blank, no dictionaries) or a language name of the table.
bool setLanguage(const QString &name);
// The code line read by the code-line engine, corrected.
QString readCodeline(const QByteArray &image, int width, int height);

// One character the code-line engine recognised: the character, its box in
// the image (pixels; left and top the first the glyph covers, right and
// bottom one past its last) and the engine's confidence in it (0 to 100).
struct Glyph {
    QChar character;
    int left = 0, top = 0, right = 0, bottom = 0;
    float confidence = 0;
};
// The code line as readCodeline reads it, with the glyphs of the characters
// the corrections kept: one a character that is not white space, in order.
struct CodelineGlyphs {
    QString text;
    std::vector<Glyph> glyphs;
};
// The engine's noise removal: heavy (the specks of dirt on a slip go) or
// light (the broken strokes of faded print stay, for a line that heavy
// removal leaves unreadable).
enum class NoiseRemoval { Heavy, Light };
CodelineGlyphs readCodelineGlyphs(const QByteArray &image, int width, int height,
                                  NoiseRemoval removal = NoiseRemoval::Heavy);
// The text read in the given setup, white space simplified to single blanks;
// empty when the setup cannot be made.
QString readText(const QByteArray &image, int width, int height, const QString &language);
// The text of the 1-D barcode in the image (Codabar, Code 39, Code 93,
// Code 128, EAN-8, EAN-13, ITF, DataBar, UPC-A, UPC-E); empty when none is found.
QString readBarcode(const QByteArray &image, int width, int height);
// The same with the decoded symbol's format ("EAN-13", "Code128", ...; empty
// when nothing was decoded).
struct BarcodeReading {
    QString text;
    QString format;
};
BarcodeReading readBarcodeSymbol(const QByteArray &image, int width, int height);
// Ends both engines.
void shutdown();

// The corrections readCodeline applies to what the engine recognised: keep the
// first of the longest lines, drop what follows the last ">", and drop stray
// text before the last blank that precedes the last "+" (a blank right after
// a ">" belongs to the line).
QString correctCodeline(QString recognised);
// The same as the part of recognised it keeps: corrected is always a piece of
// what was recognised, recognised.mid(from, length).
void correctedPart(const QString &recognised, int *from, int *length);

// How often the text engine has been initialised since init() (diagnostics:
// a switch of setup re-initialises it, a read in the current setup does not).
int textEngineInitialisations();

} // namespace ZaltoOcr
