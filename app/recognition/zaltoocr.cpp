#include "zaltoocr.h"

#include "ocrlock.h"
#include "pal/system.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcRecognition, "zalto.recognition", QtInfoMsg)

namespace ZaltoOcr {

// clang-format off
const LanguageEntry tesseractLanguageTable[31] = {
    {"Bulgarian", "bul"},        {"Catalan", "cat"},
    {"Croatian", "hrv"},         {"Czech", "ces"},
    {"Danish", "dan"},           {"Dutch", "nld"},
    {"DutchBelgian", "nld"},     {"English", "eng"},
    {"Estonian", "est"},         {"Finnish", "fin"},
    {"French", "fra"},           {"German", "deu"},
    {"GermanNewSpelling", "deu"}, {"Greek", "ell"},
    {"Hungarian", "hun"},        {"Italian", "ita"},
    {"Latvian", "lav"},          {"Lithuanian", "lit"},
    {"Norwegian", "nor"},        {"NorwegianBokmal", "nor"},
    {"NorwegianNynorsk", "nor"}, {"Polish", "pol"},
    {"PortugueseStandard", "por"}, {"Romanian", "ron"},
    {"Russian", "rus"},          {"Slovak", "slk"},
    {"Spanish", "spa"},          {"Swedish", "swe"},
    {"Tatar", "eng"},            {"Turkish", "tur"},
    {"Ukrainian", "ukr"},
};
// clang-format on

std::mutex &detail::lock()
{
    static std::mutex m;
    return m;
}

namespace {

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

// IBAN mode reads the line shrunk to this many rows, with this much paper
// around it, in pixels.
constexpr int kIbanHeight = 40;
constexpr int kIbanBorder = 10;

struct State {
    std::mutex &lock = detail::lock();
    Engine codeLineEngine;
    Engine textEngine;
    QByteArray currentLanguage;
    QString lastError;
    QByteArray dataPath;
    QHash<QByteArray, QByteArray> languageCodes;
    int textInits = 0;
};

State &state()
{
    static State s;
    return s;
}

QString installationFolder()
{
    return QString::fromStdString(pal::InstallationFolder().string());
}

// Initialises engine with the data of language. Variables that Tesseract reads
// only while it loads its data (the dictionary switches) go in here; the page
// layout is one block of text, which may hold several lines.
bool initEngine(tesseract::TessBaseAPI &engine, const QByteArray &dataPath, const char *language,
                const std::vector<std::string> &names, const std::vector<std::string> &values)
{
    if (engine.Init(dataPath.constData(), language, tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0)
        return false;
    engine.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return true;
}

bool imageUsable(const QByteArray &image, int width, int height)
{
    return width > 0 && height > 0 && image.size() / width >= height;
}

// One row or column shrunk by area averaging: output pixel i covers the
// input span [i / scale, (i + 1) / scale).
void shrinkLine(const float *in, int inLength, float *out, int outLength, int stride)
{
    const double span = double(inLength) / outLength;
    for (int i = 0; i < outLength; ++i) {
        const double from = i * span, to = std::min<double>(inLength, (i + 1) * span);
        double sum = 0;
        for (int k = int(from); k < inLength && k < to; ++k)
            sum += in[k * stride] * (std::min<double>(k + 1, to) - std::max<double>(k, from));
        out[i * stride] = float(sum / (to - from));
    }
}

// The line as the IBAN setup reads it: shrunk by area averaging to
// kIbanHeight rows (the engine splits wide glyphs of a tall line into two
// characters, "6238" read as "62358"), with a border of paper around it (the
// line extraction cuts the line close to its ink).
QByteArray ibanImage(const QByteArray &image, int width, int height, int *outWidth, int *outHeight)
{
    const double scale = std::min(1.0, double(kIbanHeight) / height);
    const int w = std::max(1, int(std::lround(width * scale))), h = std::max(1, int(std::lround(height * scale)));
    std::vector<float> wide(size_t(width) * height), across(size_t(w) * height), small(size_t(w) * h);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uchar(image.at(int(i)));
    for (int y = 0; y < height; ++y)
        shrinkLine(wide.data() + size_t(y) * width, width, across.data() + size_t(y) * w, w, 1);
    for (int x = 0; x < w; ++x)
        shrinkLine(across.data() + x, height, small.data() + x, h, w);

    *outWidth = w + 2 * kIbanBorder;
    *outHeight = h + 2 * kIbanBorder;
    QByteArray out(*outWidth * *outHeight, char(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[(y + kIbanBorder) * *outWidth + x + kIbanBorder] =
                char(uchar(std::lround(std::clamp(small[size_t(y) * w + x], 0.0f, 255.0f))));
    return out;
}

QString recognise(tesseract::TessBaseAPI &engine, const QByteArray &image, int width, int height)
{
    engine.SetImage(reinterpret_cast<const unsigned char *>(image.constData()), width, height, 1, width);
    std::unique_ptr<char[]> text(engine.GetUTF8Text());
    return text ? QString::fromUtf8(text.get()) : QString();
}

// The code-line engine reads each scan as if it were its first: what its
// adaptive classifier learnt from earlier scans is cleared, so that a scan
// reads the same in the tray program, however many came before, as in a
// replay of it alone.
// The noise removal is one of the engine library's process-wide settings
// (the text engine reads with it too): a light reading sets it off for its
// own page layout and back on after it, under the one lock.
QString recogniseCodeline(State &s, const QByteArray &image, int width, int height,
                          NoiseRemoval removal = NoiseRemoval::Heavy)
{
    s.codeLineEngine->ClearAdaptiveClassifier();
    if (removal == NoiseRemoval::Heavy)
        return recognise(*s.codeLineEngine, image, width, height);
    s.codeLineEngine->SetVariable("textord_heavy_nr", "0");
    const QString text = recognise(*s.codeLineEngine, image, width, height);
    s.codeLineEngine->SetVariable("textord_heavy_nr", "1");
    return text;
}

bool setLanguageLocked(State &s, const QString &name)
{
    const QByteArray key = name.toLatin1();
    if (s.languageCodes.isEmpty()) {
        for (const LanguageEntry &e : tesseractLanguageTable)
            s.languageCodes.insert(e.name, e.code);
    }
    if (key == s.currentLanguage && !key.isEmpty() && s.textEngine)
        return true;
    if (!s.textEngine)
        return false;

    s.textEngine->End();
    s.currentLanguage.clear();
    ++s.textInits;

    if (key == "OCRB" || key == "Digits") {
        if (!initEngine(*s.textEngine, s.dataPath, "eng", {"load_system_dawg", "load_freq_dawg"}, {"false", "false"}))
            return false;
        // With the LSTM engine the blank is a character like the others: a
        // whitelist without it would join the groups of digits.
        s.textEngine->SetVariable("tessedit_char_whitelist", key == "OCRB" ? "0123456789>+ " : "0123456789 ");
    } else if (key == "IBAN") {
        // IBAN mode: capitals, digits and the blank, no dictionaries. The
        // English data reads these lines better than the German (which
        // takes "LI" for "11" and a 0 for an O far more often).
        if (!initEngine(*s.textEngine, s.dataPath, "eng", {"load_system_dawg", "load_freq_dawg"}, {"false", "false"}))
            return false;
        s.textEngine->SetVariable("tessedit_char_whitelist", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
    } else {
        const QByteArray code = s.languageCodes.value(key, QByteArrayLiteral("eng"));
        if (!initEngine(*s.textEngine, s.dataPath, code.constData(), {"load_system_dawg", "load_freq_dawg"},
                        {"true", "true"})) {
            qWarning("OCR set language: cannot set to %s", key.constData());
            return false;
        }
        s.textEngine->SetVariable("tessedit_char_whitelist", "");
    }
    s.currentLanguage = key;
    return true;
}

void shutdownLocked(State &s)
{
    if (s.textEngine)
        s.textEngine->End();
    if (s.codeLineEngine)
        s.codeLineEngine->End();
    s.textEngine.reset();
    s.codeLineEngine.reset();
    s.currentLanguage.clear();
}

} // namespace

void correctedPart(const QString &recognised, int *from, int *length)
{
    // The trimmed piece of recognised from begin to end, as from and length.
    auto trimmed = [&](int begin, int end) {
        while (begin < end && recognised.at(begin).isSpace())
            ++begin;
        while (end > begin && recognised.at(end - 1).isSpace())
            --end;
        *from = begin;
        *length = end - begin;
    };
    *from = 0;
    *length = int(recognised.size());
    if (!recognised.contains(QLatin1Char('\n'))) {
        trimmed(0, int(recognised.size()));
    } else {
        // The first of the longest lines, when one holds more than white space.
        int bestFrom = 0, bestLength = 0;
        for (int begin = 0; begin <= recognised.size();) {
            int end = int(recognised.indexOf(QLatin1Char('\n'), begin));
            if (end < 0)
                end = int(recognised.size());
            trimmed(begin, end);
            if (*length > bestLength) {
                bestFrom = *from;
                bestLength = *length;
            }
            begin = end + 1;
        }
        if (bestLength > 0) {
            *from = bestFrom;
            *length = bestLength;
        } else {
            *from = 0;
            *length = int(recognised.size());
        }
    }

    const QString text = recognised.mid(*from, *length);
    const int lastGt = int(text.lastIndexOf(QLatin1Char('>')));
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('>')) && lastGt >= 0) {
        qCDebug(lcRecognition) << "Correcting codeline" << text << "at" << lastGt;
        *length = lastGt + 1;
    }

    const QString kept = recognised.mid(*from, *length);
    const int lastPlus = int(kept.lastIndexOf(QLatin1Char('+')));
    if (lastPlus > 0) {
        // A blank right after a ">" belongs to the line: the "<...> ...+" layout
        // has one there, and cutting at it would lose the line's first block.
        int blank = lastPlus - 1;
        while (blank >= 0 &&
               !(kept.at(blank) == QLatin1Char(' ') && (blank == 0 || kept.at(blank - 1) != QLatin1Char('>'))))
            --blank;
        if (blank >= 0) {
            qCDebug(lcRecognition) << "Correcting codeline" << kept << "at" << blank;
            *from += blank + 1;
            *length -= blank + 1;
        }
    }
}

QString correctCodeline(QString text)
{
    int from = 0, length = 0;
    correctedPart(text, &from, &length);
    return text.mid(from, length);
}

bool init()
{
    return init(installationFolder() + QStringLiteral("/tessdata"));
}

bool init(const QString &tessdataFolder)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Makes a repeated init possible: the engines of an earlier one are ended first.
    shutdownLocked(s);
    s.lastError.clear();
    s.textInits = 0;
    s.dataPath = QFile::encodeName(QFileInfo(tessdataFolder).absoluteFilePath());

    s.codeLineEngine = std::make_unique<tesseract::TessBaseAPI>();
    if (!initEngine(*s.codeLineEngine, s.dataPath, "codeline", {"textord_heavy_nr"}, {"1"})) {
        s.lastError = QStringLiteral("Could not open codeline.tessdata");
        // Leaves lastError as it was set, so the caller can still read the reason after both
        // engines are gone.
        shutdownLocked(s);
        return false;
    }
    s.textEngine = std::make_unique<tesseract::TessBaseAPI>();
    // "eng" is no name from the table and gets its data through the default; a later request for
    // "English" therefore loads once more.
    if (!setLanguageLocked(s, QStringLiteral("eng"))) {
        s.lastError = QStringLiteral("Could not open eng.tessdata");
        shutdownLocked(s);
        return false;
    }
    return true;
}

QString lastError()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lastError;
}

bool setLanguage(const QString &name)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return setLanguageLocked(s, name);
}

QString readCodeline(const QByteArray &image, int width, int height)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.codeLineEngine || !imageUsable(image, width, height))
        return {};
    return correctCodeline(recogniseCodeline(s, image, width, height));
}

CodelineGlyphs readCodelineGlyphs(const QByteArray &image, int width, int height, NoiseRemoval removal)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    CodelineGlyphs reading;
    if (!s.codeLineEngine || !imageUsable(image, width, height))
        return reading;
    const QString recognised = recogniseCodeline(s, image, width, height, removal);
    int from = 0, length = 0;
    correctedPart(recognised, &from, &length);
    reading.text = recognised.mid(from, length);

    // The engine's symbols are the characters of its text that are not white
    // space, in order; the kept part's are those from the first it holds on.
    int skipped = 0;
    for (int i = 0; i < from; ++i)
        skipped += !recognised.at(i).isSpace();
    int wanted = 0;
    for (const QChar c : reading.text)
        wanted += !c.isSpace();
    std::unique_ptr<tesseract::ResultIterator> it(s.codeLineEngine->GetIterator());
    if (!it || wanted == 0)
        return reading;
    int index = 0;
    do {
        std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        if (!symbol)
            continue;
        const QString text = QString::fromUtf8(symbol.get());
        for (const QChar c : text) {
            if (c.isSpace())
                continue;
            if (index++ < skipped)
                continue;
            Glyph glyph;
            glyph.character = c;
            it->BoundingBox(tesseract::RIL_SYMBOL, &glyph.left, &glyph.top, &glyph.right, &glyph.bottom);
            glyph.confidence = it->Confidence(tesseract::RIL_SYMBOL);
            reading.glyphs.push_back(glyph);
        }
    } while (int(reading.glyphs.size()) < wanted && it->Next(tesseract::RIL_SYMBOL));
    // Should the engine's symbols not match its text, no glyph stands for a
    // character it does not belong to.
    if (int(reading.glyphs.size()) != wanted)
        reading.glyphs.clear();
    else
        for (int i = 0, g = 0; i < reading.text.size(); ++i)
            if (!reading.text.at(i).isSpace() && reading.glyphs[size_t(g++)].character != reading.text.at(i)) {
                reading.glyphs.clear();
                break;
            }
    return reading;
}

QString readText(const QByteArray &image, int width, int height, const QString &language)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!setLanguageLocked(s, language) || !imageUsable(image, width, height))
        return {};
    if (s.currentLanguage == "IBAN") {
        int w = 0, h = 0;
        const QByteArray line = ibanImage(image, width, height, &w, &h);
        return recognise(*s.textEngine, line, w, h).simplified();
    }
    return recognise(*s.textEngine, image, width, height).simplified();
}

// Afterwards readCodeline and readText return empty strings until init has succeeded again.
void shutdown()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    shutdownLocked(s);
}

// Counts load attempts since the last init, failed ones included; a successful init leaves it at
// 1, from loading "eng".
int textEngineInitialisations()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.textInits;
}

} // namespace ZaltoOcr
