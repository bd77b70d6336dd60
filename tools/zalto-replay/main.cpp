// zalto-replay: runs a recorded scan, or a code line given as text, through the
// system and prints what would be typed (or a JSON summary with --json).
#include "codeline.h"
#include "iban.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
    const QCommandLineOption configOpt(QStringLiteral("config"),
                                       QStringLiteral("the configuration file"),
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
    if (parser.isSet(targetOpt) || parser.isSet(sendOpt) || parser.isSet(pngOpt))
        return fail(QStringLiteral("--target, --send and --png are not supported yet"));
    if (!parser.isSet(jsonOpt))
        return fail(QStringLiteral("without --target nothing is typed; use --json for the summary"));

    QJsonObject json;
    if (mode == QLatin1String("iban")) {
        addIban(json, parser.value(lineOpt));
    } else {
        // Callers treat the line as Latin-1 bytes.
        addCodeline(json, parser.value(lineOpt).toLatin1());
    }
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}
