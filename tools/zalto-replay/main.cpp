// zalto-replay: runs a recorded scan, or a code line given as text, through the
// system and prints what would be typed (or a JSON summary with --json).
#include "KorviCore.h"
#include "codeline.h"
#include "greyimage.h"
#include "iban.h"
#include "keyevent.h"
#include "keytransmitter.h"
#include "pal/system.h"
#include "paramengine.h"
#include "xtestkeyboard.h"
#include "zaltoocr.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

const char *typeName(int type)
{
    static const char *const names[] = {"",
                                        "ESR_27_9",
                                        "ESR_27_9_PLUS",
                                        "ESR_16_9",
                                        "ESR_16_9_PLUS",
                                        "ESR_15_5",
                                        "ESR_15_5_PLUS",
                                        "ROTER_27_9",
                                        "ROTER_0_9",
                                        "EURO_27_9",
                                        "EURO_27_9_PLUS",
                                        "ESR_EURO_GUTSCHEIN_PLUS",
                                        "ESR_16_9_EURO",
                                        "ESR_16_9_EURO_PLUS",
                                        "EURO_POST",
                                        "PLUS_420",
                                        "EURO_BANK"};
    return type >= 0 && type <= 16 ? names[type] : "";
}

QString latin1(const QByteArray &bytes) { return QString::fromLatin1(bytes); }

// The code-line part of the JSON summary: parse result, type and fields.
void addCodeline(QJsonObject &json, const QByteArray &text)
{
    Codeline line;
    const int result = line.parse(text);
    json[QStringLiteral("text")] = latin1(text);
    json[QStringLiteral("result")] = result;
    json[QStringLiteral("type")] = line.type;
    json[QStringLiteral("typeName")] = QString::fromLatin1(typeName(line.type));
    json[QStringLiteral("codeline")] = latin1(line.codeline);
    json[QStringLiteral("reference")] = latin1(line.reference);
    json[QStringLiteral("amount")] = latin1(line.amount);
    json[QStringLiteral("participant")] = latin1(line.participant);
    json[QStringLiteral("documentTypeCode")] = latin1(line.documentTypeCode);
    json[QStringLiteral("amountCheckDigit")] = latin1(line.amountCheckDigit);
    json[QStringLiteral("totalCheckDigits")] = latin1(line.totalCheckDigits);
    json[QStringLiteral("groupedReference")] = latin1(line.groupedReference());
    QJsonObject formatted;
    formatted[QStringLiteral("false")] = latin1(line.formattedParticipant(false));
    formatted[QStringLiteral("true")] = latin1(line.formattedParticipant(true));
    json[QStringLiteral("formattedParticipant")] = formatted;
}

// The IBAN part of the JSON summary: the IBAN found in the text and whether
// it passed its check.
void addIban(QJsonObject &json, const QString &text)
{
    const IbanMatch match = extractIban(text, true);
    json[QStringLiteral("text")] = text;
    json[QStringLiteral("iban")] = match.iban;
    json[QStringLiteral("ibanValid")] = !match.iban.isEmpty() && !match.invalid;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "zalto-replay: %s\n", qPrintable(message));
    return 2;
}

// Clipboard text with tab, line feed and backslash escaped.
QString escaped(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

QString eventLine(int kind, int load)
{
    switch (kind) {
    case KeyDown:
    case KeyUp: {
        const char *name = logicalKeyName(load);
        return QLatin1String(kind == KeyDown ? "down " : "up ") +
               (name ? QString::fromLatin1(name) : QString::number(load));
    }
    case Character:
        return QStringLiteral("char %1").arg(load);
    case Pause:
        return QStringLiteral("pause %1").arg(load);
    default:
        return QStringLiteral("event %1 %2").arg(kind).arg(load);
    }
}

void explainLoad(int result, const QByteArray &target, const QByteArray &path,
                 const QString &error)
{
    const QString t = QString::fromLatin1(target);
    const QString p = QFile::decodeName(path);
    switch (result) {
    case ParamEngine::BadProgram:
        std::fprintf(stderr, "zalto-replay: the program of '%s' is faulty: %s\n", qPrintable(t),
                     qPrintable(error));
        break;
    case ParamEngine::EmptySection:
        std::fprintf(stderr, "zalto-replay: the section '%s' is empty\n", qPrintable(t));
        break;
    case ParamEngine::NoSection:
        std::fprintf(stderr, "zalto-replay: no section '%s' in %s\n", qPrintable(t), qPrintable(p));
        break;
    case ParamEngine::NoFile:
        std::fprintf(stderr, "zalto-replay: cannot use the configuration file %s: %s\n", qPrintable(p),
                     qPrintable(error));
        break;
    default:
        break;
    }
}

// Loads the target's program and runs the line through it. The key events go
// to a recording sink, and with a sender also to it, queued as in the tray
// program; what the program hands to the clipboard is read back from the
// application clipboard as it changes.
QStringList runTarget(const QByteArray &target, const QByteArray &config,
                      const std::function<int(ParamEngine &)> &run, KeyTransmitter *sender,
                      int &load, int &result)
{
    ParamEngine engine;
    QStringList transcript;
    load = engine.loadProgram(target, config);
    explainLoad(load, target, config, engine.errorText());
    transcript << QStringLiteral("load %1").arg(load);

    QObject::connect(&engine, &ParamEngine::emitKeyEvent,
                     [&](int kind, int value) { transcript << eventLine(kind, value); });
    if (sender)
        QObject::connect(&engine, &ParamEngine::emitKeyEvent, sender,
                         &KeyTransmitter::transmitKeyEvent, Qt::QueuedConnection);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMetaObject::Connection watch =
        QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
            // Only what this process handed over: on a shared display another
            // program may change the clipboard meanwhile. Offscreen there is no
            // other program, and no ownership either.
            if (!clipboard->ownsClipboard() &&
                QGuiApplication::platformName() != QLatin1String("offscreen"))
                return;
            const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
            if (!data)
                return;
            for (const QString &format : data->formats())
                transcript << QStringLiteral("clipboard %1 %2")
                                  .arg(format, escaped(QString::fromUtf8(data->data(format))));
        });
    result = run(engine);
    if (sender)
        QCoreApplication::sendPostedEvents(sender, QEvent::MetaCall);
    QObject::disconnect(watch);
    transcript << QStringLiteral("result %1").arg(result);
    return transcript;
}

// What the scan-image callback copied out of the pen library, as the tray
// program's callback does: the status, then the image's sizes and its pixel
// rows (1 bit a pixel, most significant bit leftmost, 1 white).
struct ScanCopy {
    int images = 0;
    int status = -1;
    int width = 0, height = 0, byteWidth = 0, resolution = 0;
    int scanDirection = 0, maxSpeed = 0, directionChanges = 0;
    std::vector<uint8_t> bits;
    QString error; // what the tray program would report to the user
};

ScanCopy g_scan;

// The report of a scan status, as the tray program words it; empty for the
// statuses it passes over in silence (4, 7) and those it recognises (0, 3).
QString statusReport(int status)
{
    switch (status) {
    case 1: return QStringLiteral("System out of memory");
    case 2: return QStringLiteral("The scanned line is to long to process");
    case 5: return QStringLiteral("Scan image library internal error");
    case 6: return QStringLiteral("Bad image settings");
    default: return {};
    }
}

int onScanImage(ScanImage *image, int, int status)
{
    ScanCopy &scan = g_scan;
    ++scan.images;
    scan.status = status;
    scan.error = statusReport(status);
    const bool copy = status == 0 || status == 3 || status < 1 || status > 7;
    if (copy) {
        int raw = 0;
        const bool read = GetScanImageRawSize(image, &raw) == 0 &&
                          GetScanImageWidth(image, &scan.width) == 0 &&
                          GetScanImageHeight(image, &scan.height) == 0 &&
                          GetScanImageByteWidth(image, &scan.byteWidth) == 0 &&
                          GetScanImageResolution(image, &scan.resolution) == 0 && raw >= 0;
        GetScanImageScanDirection(image, &scan.scanDirection);
        GetScanImageMaxSpeed(image, &scan.maxSpeed);
        GetScanImageNumDirectionChange(image, &scan.directionChanges);
        scan.bits.assign(read ? size_t(raw) : 0, 0);
        if (!read || WriteRawScanImage(image, scan.bits.data(), raw) != 0) {
            scan.bits.clear();
            scan.error = QStringLiteral("The scan could not be copied out of the pen library");
        }
    }
    DestroyScanImage(image);
    return 0;
}
int onScanStart() { return 1; }
void onScanStop(int) {}

// Sends the recorded scan through the pen library on this thread. 0, or the
// exit code after a message on the error stream.
int replayScan(const QByteArray &dat, int *sent)
{
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    const int init = InitializeKorviCore(KORVI_CORE_CALLER_VERSION, "zalto-replay", owner);
    if (init == KORVI_FAILED && owner[0]) {
        std::fprintf(stderr, "zalto-replay: the pen is in use by '%s'\n", owner);
        return 1;
    }
    if (init != KORVI_OK) {
        std::fprintf(stderr, "zalto-replay: the pen library failed to start (%d)\n", init);
        return 1;
    }
    SetScanImageCallbackFunc(onScanImage);
    SetScanStartCallbackFunc(onScanStart);
    SetScanStopCallbackFunc(onScanStop);
    *sent = SendDATBlock(reinterpret_cast<const uint8_t *>(dat.constData()), int(dat.size()));
    UnInitializeKorviCore();
    return 0;
}

// The scan as it looks: white paper, black ink.
bool writePng(const ScanCopy &scan, const QString &path)
{
    if (scan.bits.empty() || scan.width <= 0 || scan.height <= 0)
        return false;
    QImage image(scan.width, scan.height, QImage::Format_Grayscale8);
    for (int y = 0; y < scan.height; ++y) {
        const uint8_t *row = scan.bits.data() + size_t(y) * size_t(scan.byteWidth);
        uchar *out = image.scanLine(y);
        for (int x = 0; x < scan.width; ++x)
            out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    }
    return image.save(path, "PNG");
}

QJsonObject scanJson(const ScanCopy &scan, int sent)
{
    QJsonObject json;
    json[QStringLiteral("sendResult")] = sent;
    json[QStringLiteral("images")] = scan.images;
    json[QStringLiteral("status")] = scan.status;
    json[QStringLiteral("width")] = scan.width;
    json[QStringLiteral("height")] = scan.height;
    json[QStringLiteral("byteWidth")] = scan.byteWidth;
    json[QStringLiteral("resolution")] = scan.resolution;
    json[QStringLiteral("scanDirection")] = scan.scanDirection;
    json[QStringLiteral("maxSpeed")] = scan.maxSpeed;
    json[QStringLiteral("directionChanges")] = scan.directionChanges;
    json[QStringLiteral("imageBytes")] = int(scan.bits.size());
    if (!scan.error.isEmpty())
        json[QStringLiteral("error")] = scan.error;
    return json;
}

QString g_ocrb;

// Recognition of the copied scan, as the tray program's callback does it: the
// grey image, the code-line engine always, and in IBAN mode the text engine
// with the German data. Banking takes the code line as the line.
bool recogniseScan(const ScanCopy &scan, bool ibanMode, QString *line, QString *ocrb, QString *error)
{
    const QByteArray grey = unpackScanBitmap(scan.bits.data(), scan.width, scan.height, scan.byteWidth);
    if (grey.isEmpty()) {
        *error = QStringLiteral("the scan's image has no usable size");
        return false;
    }
    if (!ZaltoOcr::init()) {
        *error = QStringLiteral("recognition failed to start: %1").arg(ZaltoOcr::lastError());
        return false;
    }
    *ocrb = ZaltoOcr::readCodeline(grey, scan.width, scan.height);
    if (ibanMode) {
        *line = ZaltoOcr::readText(grey, scan.width, scan.height, QStringLiteral("German"));
    } else {
        *line = *ocrb;
        ocrb->clear();
    }
    ZaltoOcr::shutdown();
    return true;
}

// Running a target needs the application clipboard and so a GUI platform.
// Without any display the clipboard of the offscreen platform serves: it lives
// in this process only, which is all a transcript needs.
bool wantsTarget(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--target") == 0 || std::strncmp(argv[i], "--target=", 9) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const bool gui = wantsTarget(argc, argv);
    if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application(gui ? new QGuiApplication(argc, argv)
                                                      : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("zalto-replay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs a recorded scan or a code line through the system and prints "
                       "what would be typed."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SCAN.dat"),
                                 QStringLiteral("a recorded scan: pen messages back to back"),
                                 QStringLiteral("[SCAN.dat]"));
    const QCommandLineOption lineOpt(QStringLiteral("line"),
                                     QStringLiteral("take TEXT as the recognised line"),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption modeOpt(
        QStringLiteral("mode"), QStringLiteral("banking (default), digits, barcode, text, iban"),
        QStringLiteral("MODE"), QStringLiteral("banking"));
    const QCommandLineOption configOpt(
        QStringLiteral("config"),
        QStringLiteral("the configuration file (default: Config/ZeltoConfig.cci beside the program)"),
        QStringLiteral("FILE"));
    const QCommandLineOption targetOpt(QStringLiteral("target"),
                                       QStringLiteral("run this target's keystroke program"),
                                       QStringLiteral("NAME"));
    const QCommandLineOption pngOpt(QStringLiteral("png"),
                                    QStringLiteral("write the finished line image of the scan"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption jsonOpt(QStringLiteral("json"),
                                     QStringLiteral("print a JSON summary instead of the transcript"));
    const QCommandLineOption sendOpt(QStringLiteral("send"),
                                     QStringLiteral("also perform the key events on the X display"));
    parser.addOptions({lineOpt, modeOpt, configOpt, targetOpt, pngOpt, jsonOpt, sendOpt});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return fail(QStringLiteral("at most one scan file may be given"));
    const bool scanGiven = !positional.isEmpty();
    if (scanGiven == parser.isSet(lineOpt))
        return fail(QStringLiteral("give a scan file or --line TEXT"));
    const QString mode = parser.value(modeOpt);
    if (mode != QLatin1String("banking") && mode != QLatin1String("iban"))
        return fail(QStringLiteral("mode '%1' is not supported yet").arg(mode));
    if (parser.isSet(pngOpt) && !scanGiven)
        return fail(QStringLiteral("--png needs a scan file"));
    const bool target = parser.isSet(targetOpt);
    std::unique_ptr<KeyTransmitter> sender;
    if (parser.isSet(sendOpt)) {
        if (!target)
            return fail(QStringLiteral("--send needs --target"));
        auto keyboard = std::make_unique<pal::XTestKeyboard>();
        if (!keyboard->isOpen())
            return fail(QStringLiteral("--send needs an X display with the XTest extension"));
        sender = std::make_unique<KeyTransmitter>(std::move(keyboard));
    }
    if (!target && !parser.isSet(jsonOpt))
        return fail(QStringLiteral("without --target nothing is typed; use --json for the summary"));

    // Callers treat the line, section names and values as Latin-1 bytes.
    const bool ibanMode = mode == QLatin1String("iban");
    // The recognised line: given, or read from the scan.
    QString lineText = parser.value(lineOpt);
    int sent = -1;
    if (scanGiven) {
        QFile file(positional.first());
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(positional.first()));
        if (const int code = replayScan(file.readAll(), &sent))
            return code;
        if (!g_scan.error.isEmpty())
            std::fprintf(stderr, "zalto-replay: %s (scan status %d)\n", qPrintable(g_scan.error),
                         g_scan.status);
        if (parser.isSet(pngOpt) && !writePng(g_scan, parser.value(pngOpt)))
            std::fprintf(stderr, "zalto-replay: no line image to write to %s\n",
                         qPrintable(parser.value(pngOpt)));
        if (g_scan.bits.empty()) {
            if (parser.isSet(jsonOpt)) {
                QJsonObject json;
                json[QStringLiteral("scan")] = scanJson(g_scan, sent);
                std::fputs(QJsonDocument(json).toJson(QJsonDocument::Indented).constData(), stdout);
                return 0;
            }
            if (g_scan.images == 0)
                return fail(QStringLiteral("the scan gave no image (the pen library answered %1)").arg(sent));
            std::fprintf(stderr, "zalto-replay: the scan gave no line image (scan status %d)\n",
                         g_scan.status);
            return 1;
        }
        QString error;
        if (!recogniseScan(g_scan, ibanMode, &lineText, &g_ocrb, &error))
            return fail(error);
    }
    // Callers treat the line, section names and values as Latin-1 bytes.
    const QByteArray text = lineText.toLatin1();
    QStringList transcript;
    int load = 0;
    int result = 0;
    if (target) {
        const QString config = parser.isSet(configOpt)
                                   ? parser.value(configOpt)
                                   : QString::fromStdString(pal::InstallationFolder().string()) +
                                         QStringLiteral("/Config/ZeltoConfig.cci");
        // Banking runs the code line through the program; IBAN mode runs the
        // program's IBAN part for a valid IBAN and nothing otherwise (result 1).
        const IbanMatch match = extractIban(lineText, true);
        auto run = [&](ParamEngine &engine) {
            if (!ibanMode)
                return engine.runCodeline(text);
            if (match.iban.isEmpty() || match.invalid)
                return 1;
            return engine.runIbanSection(match.iban.toLatin1());
        };
        transcript = runTarget(parser.value(targetOpt).toLatin1(), QFile::encodeName(config), run,
                               sender.get(), load, result);
    }

    if (!parser.isSet(jsonOpt)) {
        for (const QString &line : transcript)
            std::printf("%s\n", line.toUtf8().constData());
        return 0;
    }
    QJsonObject json;
    if (ibanMode)
        addIban(json, lineText);
    else
        addCodeline(json, text);
    if (scanGiven) {
        QJsonObject scan = scanJson(g_scan, sent);
        scan[QStringLiteral("ocrb")] = g_ocrb;
        json[QStringLiteral("scan")] = scan;
    }
    if (target) {
        json[QStringLiteral("load")] = load;
        json[QStringLiteral("runResult")] = result;
        json[QStringLiteral("transcript")] = QJsonArray::fromStringList(transcript);
    }
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}
