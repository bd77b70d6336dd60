// zalto-replay: runs a recorded scan, or a code line given as text, through the
// system and prints what would be typed (or a JSON summary with --json).
#include "codeline.h"
#include "iban.h"
#include "keyevent.h"
#include "keytransmitter.h"
#include "paramengine.h"
#include "xtestkeyboard.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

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
        std::fprintf(stderr, "zalto-replay: no configuration file %s\n", qPrintable(p));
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
    if (!positional.isEmpty())
        return fail(QStringLiteral("reading recorded scans is not supported yet"));
    if (!parser.isSet(lineOpt))
        return fail(QStringLiteral("give a scan file or --line TEXT"));
    const QString mode = parser.value(modeOpt);
    if (mode != QLatin1String("banking") && mode != QLatin1String("iban"))
        return fail(QStringLiteral("mode '%1' is not supported yet").arg(mode));
    if (parser.isSet(pngOpt))
        return fail(QStringLiteral("--png is not supported yet"));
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
    const QByteArray text = parser.value(lineOpt).toLatin1();
    QStringList transcript;
    int load = 0;
    int result = 0;
    if (target) {
        const QString config = parser.isSet(configOpt)
                                   ? parser.value(configOpt)
                                   : QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/Config/ZeltoConfig.cci");
        // Banking runs the code line through the program; IBAN mode runs the
        // program's IBAN part for a valid IBAN and nothing otherwise (result 1).
        const IbanMatch match = extractIban(parser.value(lineOpt), true);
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
        addIban(json, parser.value(lineOpt));
    else
        addCodeline(json, text);
    if (target) {
        json[QStringLiteral("load")] = load;
        json[QStringLiteral("runResult")] = result;
        json[QStringLiteral("transcript")] = QJsonArray::fromStringList(transcript);
    }
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}
