// zalto-replay: runs a recorded scan, or a line given as text, through the
// system as the tray program does in a reading mode, and prints what would be
// typed (the transcript, one readable line with --typed, a JSON summary with
// --json, or a short summary with --summary).
#include "KorviCore.h"
#include "codeline.h"
#include "keyevent.h"
#include "keytransmitter.h"
#include "linehandling.h"
#include "pal/system.h"
#include "paramengine.h"
#include "readingmode.h"
#include "scanreading.h"
#include "typedline.h"
#include "xtestkeyboard.h"
#include "zaltoocr.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Exit statuses, one a cause; the first cause on the road wins.
enum Exit {
    ExitDone = 0,        // the run did what was asked
    ExitNoStart = 1,     // the pen library or recognition could not be started
    ExitUsage = 2,       // bad arguments, or the scan file cannot be read
    ExitNoImage = 3,     // the scan gave no image, or a failing scan status
    ExitNothingRead = 4, // nothing was read (IBAN mode: no IBAN in the text), or the code line was refused
    ExitCheckFailed = 5, // the line failed its check (code line or IBAN)
    ExitNoProgram = 6,   // the target's program was not loaded
    ExitRunFailed = 7,   // the program's run failed
    ExitNoPng = 8,       // the line image could not be written (--png)
};

// The numbers in this text repeat enum Exit by hand, so a status added or renumbered there has to
// be changed here too. main shows it as part of the --help description.
const char *const kExitHelp =
    "Exit status: 0 the run did what was asked; 1 the pen library or recognition could not be "
    "started; 2 bad arguments or an unreadable scan file; 3 the scan gave no image or a failing "
    "scan status; 4 nothing was read (or the code line read was refused); 5 the line failed its "
    "check; 6 the target's program was not loaded; 7 the program's run failed; 8 the line image "
    "could not be written (--png). With --json the summary is printed in every case but 1 and 2.";

// Names a Codeline type for the JSON summary and the Layout line. The result is never null: type 0
// and values outside the table both give an empty string.
const char *typeName(int type)
{
    // The position in the table is the type number, so the order is fixed: type 1 is ESR_27_9 and
    // type 16 is EURO_BANK. Slot 0 stays empty.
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
    // 16 is the last index of the table. Adding a name means raising this bound, or the new type
    // prints as an empty string.
    return type >= 0 && type <= 16 ? names[type] : "";
}

// Latin-1 maps each byte to the character of the same value, so no byte of a code-line field is
// lost or rejected on the way into a QString.
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// Messages go to the error stream so that standard output holds nothing but the transcript, typed
// line, summary or JSON, which a script can then read as it is.
void error(const QString &message)
{
    std::fprintf(stderr, "zalto-replay: %s\n", qPrintable(message));
}

// Returning the status lets main write the message and leave in one statement. It also serves for
// an unreadable scan file and for --send without a usable display.
int usage(const QString &message)
{
    error(message);
    return ExitUsage;
}

// The code-line part of the JSON summary: parse result, type and fields.
void addCodeline(QJsonObject &json, const QByteArray &text)
{
    Codeline line;
    // The result is stored beside the fields instead of deciding whether they are written, so the
    // summary has the same keys for a line that fails as for a valid one.
    const int result = line.parse(text);
    json[QStringLiteral("text")] = latin1(text);
    json[QStringLiteral("result")] = result;
    json[QStringLiteral("type")] = line.type;
    json[QStringLiteral("typeName")] = QString::fromLatin1(typeName(line.type));
    json[QStringLiteral("normalised")] = latin1(line.codeline);
    json[QStringLiteral("reference")] = latin1(line.reference);
    json[QStringLiteral("amount")] = latin1(line.amount);
    json[QStringLiteral("participant")] = latin1(line.participant);
    json[QStringLiteral("documentTypeCode")] = latin1(line.documentTypeCode);
    json[QStringLiteral("amountCheckDigit")] = latin1(line.amountCheckDigit);
    json[QStringLiteral("totalCheckDigits")] = latin1(line.totalCheckDigits);
    json[QStringLiteral("groupedReference")] = latin1(line.groupedReference());
    // Both forms of the participant are given, each under the name of the argument that produced
    // it, so a reader of the JSON need not know which one a program would use.
    QJsonObject formatted;
    formatted[QStringLiteral("false")] = latin1(line.formattedParticipant(false));
    formatted[QStringLiteral("true")] = latin1(line.formattedParticipant(true));
    json[QStringLiteral("formattedParticipant")] = formatted;
}

// Turns one key event into one transcript entry. A Pause with load 200 becomes "pause 200", a
// Character with load 65 becomes "char 65".
QString eventLine(int kind, int load)
{
    switch (kind) {
    case KeyDown:
    case KeyUp: {
        // The name is null for a key that has none. The number is printed then, so a key down with
        // load 300 and no name reads "down 300".
        const char *name = logicalKeyName(load);
        return QLatin1String(kind == KeyDown ? "down " : "up ") +
               (name ? QString::fromLatin1(name) : QString::number(load));
    }
    case Character:
        return QStringLiteral("char %1").arg(load);
    case Pause:
        return QStringLiteral("pause %1").arg(load);
    // A kind not handled above still gets an entry with both raw numbers, so the transcript drops
    // no event.
    default:
        return QStringLiteral("event %1 %2").arg(kind).arg(load);
    }
}

// Only messages come from here; the caller goes on with the load result whatever it was. The
// engine's own text in why is used just for a faulty program and an unusable file, the two cases
// with a detail to add.
void explainLoad(int result, const QByteArray &target, const QByteArray &path, const QString &why)
{
    const QString t = QString::fromLatin1(target);
    const QString p = QFile::decodeName(path);
    switch (result) {
    case ParamEngine::BadProgram:
        error(QStringLiteral("the program of '%1' is faulty: %2").arg(t, why));
        break;
    case ParamEngine::EmptySection:
        error(QStringLiteral("the section '%1' is empty").arg(t));
        break;
    case ParamEngine::NoSection:
        error(QStringLiteral("no section '%1' in %2").arg(t, p));
        break;
    case ParamEngine::NoFile:
        error(QStringLiteral("cannot use the configuration file %1: %2").arg(p, why));
        break;
    default:
        // The default branch also receives Loaded, which must stay silent. Any other code is
        // reported by its number.
        if (result != ParamEngine::Loaded)
            error(QStringLiteral("the program of '%1' was not loaded (%2)").arg(t).arg(result));
        break;
    }
}

// The user's side of handling a line, as the tray program would meet it:
// the wrong-mode question answered by --answer, no correction (the dialog
// would be cancelled), the sounds noted.
class ReplayHost : public LineHost {
public:
    explicit ReplayHost(bool answer) : answer_(answer) {}

    // The argument is ignored, so every such question in a run gets the same answer from the
    // command line.
    bool askSwitchToBanking(int) override { return answer_; }
    // Each sound replaces the one before, so after handling the field holds the last one only: an
    // error after a read sound leaves "error".
    void readSound() override { sound = QStringLiteral("read"); }
    void errorSound() override { sound = QStringLiteral("error"); }
    // An empty optional stands for the cancelled dialog. The error sound is noted here because the
    // dialog that would have gone with it does not exist in a replay.
    std::optional<QString> correctLine(const QString &) override
    {
        errorSound();
        return std::nullopt;
    }
    void reportNoProgram() override { errorSound(); }
    void reportInternalError() override { errorSound(); }
    QByteArray followUpCommand(int) override { return {}; }

    // Stays empty when handling the line called for no sound.
    QString sound;

private:
    bool answer_;
};

// What a run typed: the transcript, the readable line, and the time from the
// start of handling to the end of it.
struct Typing {
    QStringList transcript;
    TypedLine typed;
    // -1 means that no target was given and so no load was tried. Otherwise it is the result of
    // loadProgram, where 0 counts as loaded.
    int load = -1;
    LineOutcome outcome;
    QString sound;
    // Covers handleLine alone, in milliseconds. Loading the program comes before the clock starts,
    // and delivering the queued keys to the sender comes after it is read.
    double programMs = 0;
};

// Loads the target's program (when one is given) and handles the line in
// mode as the tray program does. The key events go to the transcript, and
// with a sender also to it, queued as in the tray program; what the program
// hands to the clipboard is read back from the application clipboard.
Typing handle(const QByteArray *target, const QByteArray &config, int mode, const QString &line, const QString &ocrb,
              bool answer, KeyTransmitter *sender)
{
    // Declared before the engine so that it is destroyed after it: the handlers connected below
    // write into it by reference for as long as the engine lives.
    Typing typing;
    ParamEngine engine;
    if (target) {
        // A failed load does not end the run. The line is still handled, so the transcript and the
        // summaries can show what was read along with the load result.
        typing.load = engine.loadProgram(*target, config);
        explainLoad(typing.load, *target, config, engine.errorText());
        typing.transcript << QStringLiteral("load %1").arg(typing.load);
    }
    // With no receiver object given, the handler is called directly while the program runs.
    // Entries therefore stand in the order the events were emitted, mixed correctly with the
    // clipboard entries.
    QObject::connect(&engine, &ParamEngine::emitKeyEvent, [&](int kind, int value) {
        typing.transcript << eventLine(kind, value);
        typing.typed.keyEvent(kind, value);
    });
    // A queued connection only posts the events to the sender. main runs no event loop to deliver
    // them, so they are sent on explicitly after the line has been handled.
    if (sender)
        QObject::connect(&engine, &ParamEngine::emitKeyEvent, sender, &KeyTransmitter::transmitKeyEvent,
                         Qt::QueuedConnection);
    QMetaObject::Connection watch;
    // The cast gives null when main created a plain QCoreApplication, which it does without
    // --target. There is no application clipboard then and nothing to watch.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QClipboard *clipboard = gui->clipboard();
        watch = QObject::connect(clipboard, &QClipboard::dataChanged, [&typing, clipboard] {
            // Only what this process handed over: on a shared display another
            // program may change the clipboard meanwhile. Offscreen there is no
            // other program, and no ownership either.
            if (!clipboard->ownsClipboard() && QGuiApplication::platformName() != QLatin1String("offscreen"))
                return;
            const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
            if (!data)
                return;
            // One entry for each format on offer, so a single hand-over in two formats gives two
            // "clipboard" lines. The bytes of every format are read as UTF-8.
            for (const QString &format : data->formats()) {
                const QString text = QString::fromUtf8(data->data(format));
                typing.transcript << QStringLiteral("clipboard %1 %2").arg(format, escapedText(text));
                typing.typed.clipboard(format, text);
            }
        });
    }
    QElapsedTimer clock;
    clock.start();
    ReplayHost host(answer);
    typing.outcome = handleLine(engine, host, mode, line, ocrb);
    typing.programMs = clock.nsecsElapsed() / 1e6;
    typing.sound = host.sound;
    // Delivers the posted key events now, before the transcript is returned. Without this call
    // they would still be waiting when the process ends, and no key would be performed.
    if (sender)
        QCoreApplication::sendPostedEvents(sender, QEvent::MetaCall);
    // The clipboard belongs to the application and outlives this function, while its handler
    // refers to the local result, so the connection has to go before the return. If none was made,
    // the empty connection is simply not disconnected.
    QObject::disconnect(watch);
    // A run result of 0 or more is reported as it is. A negative one is replaced by the outcome: 0
    // when the line was typed, 1 otherwise. A line that fails its check with a run result of -1
    // therefore ends in "result 1".
    const int result = typing.outcome.runResult >= 0               ? typing.outcome.runResult
                       : typing.outcome.kind == LineOutcome::Typed ? 0
                                                                   : 1;
    typing.transcript << QStringLiteral("result %1").arg(result);
    return typing;
}

// ---- the scan through the pen library ----------------------------------------

struct ScanRun {
    // Keeps -1 until SendDATBlock has answered.
    int sendResult = -1;
    // Counts the images of the scan itself. Those that captureResent takes for the second reading
    // are not included.
    int images = 0;
    // Holds the last image delivered, since each image is copied over the one before. It means
    // something only when images is above 0.
    ScanCopy copy;
    bool copied = false;
    double imageMs = 0;
    // Empty when there was no image, the copy failed or the scan status was a failing one; main
    // works out which of these it was.
    std::optional<Reading> reading;
    QString rereadOutcome; // what became of a second reading, when one was tried
};

// The scan callbacks: the scan stop starts the image clock, the image is
// copied as the tray program's callback copies it.
struct Callbacks {
    // The callbacks are plain functions that carry no pointer to a caller's data, so the run they
    // fill is reached through g_callbacks. It is set only while replayScan is at work.
    ScanRun *run = nullptr;
    std::chrono::steady_clock::time_point stopped;
};
Callbacks g_callbacks;

int onScanStart()
{
    return 1;
}
void onScanStop(int)
{
    // While the recording is being sent again the clock is left alone, so the time stays that of
    // the first stop.
    if (!resending())
        g_callbacks.stopped = std::chrono::steady_clock::now();
}
int onScanImage(ScanImage *image, int, int status)
{
    // An image claimed here belongs to the second reading. It must not be counted, must not
    // replace the first copy, and is not destroyed here.
    if (captureResent(image, status))
        return 0;
    ScanRun &run = *g_callbacks.run;
    ++run.images;
    // The copy has to come before the image is destroyed below. Reading, the PNG and the JSON all
    // work from this copy afterwards, never from the library's image.
    run.copied = copyScanImage(image, status, &run.copy);
    // Taken after the copy, so the figure includes building the image and copying it out.
    run.imageMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_callbacks.stopped).count();
    // Runs whether or not the copy succeeded, so a failed copy does not leave the image behind.
    DestroyScanImage(image);
    return 0;
}

// Sends the recorded scan through the pen library on this thread and reads
// its image in mode; when a code line read in Banking mode fails its check,
// the pen library builds the scan again from the recording with the other
// skew estimation and it is read again. ExitDone, or the exit status after
// a message on the error stream.
int replayScan(const QByteArray &dat, int mode, const QString &language, ScanRun *run)
{
    // Started before the pen library, so a failure here leaves nothing to undo. When the pen
    // library fails next, recognition is shut down again before returning.
    if (!ZaltoOcr::init()) {
        error(QStringLiteral("recognition failed to start: %1").arg(ZaltoOcr::lastError()));
        return ExitNoStart;
    }
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    const int init = InitializeKorviCore(KORVI_CORE_CALLER_VERSION, "zalto-replay", owner);
    if (init != KORVI_OK) {
        // The buffer is about to be read as a C string, so its last byte is forced to zero in case
        // the name filled it.
        owner[KORVI_OWNER_NAME_SIZE - 1] = '\0';
        // The owner's name is given only for KORVI_FAILED with a name filled in. Every other
        // failure is reported by its number.
        if (init == KORVI_FAILED && owner[0])
            error(QStringLiteral("the pen is in use by '%1'").arg(QString::fromLatin1(owner)));
        else
            error(QStringLiteral("the pen library failed to start (%1)").arg(init));
        ZaltoOcr::shutdown();
        return ExitNoStart;
    }
    // Must be set before the callbacks can fire, since onScanImage uses the pointer without
    // testing it.
    g_callbacks.run = run;
    SetScanImageCallbackFunc(onScanImage);
    SetScanStartCallbackFunc(onScanStart);
    SetScanStopCallbackFunc(onScanStop);
    const auto *bytes = reinterpret_cast<const uint8_t *>(dat.constData());
    // The callbacks run inside this call on the same thread, so the image count and the copy can
    // be read as soon as it returns.
    run->sendResult = SendDATBlock(bytes, int(dat.size()));

    // Any of these failing leaves the reading empty but still returns ExitDone. main then names
    // the cause and can print a summary of the scan.
    if (run->images > 0 && run->copied && statusIsRead(run->copy.status)) {
        Reading reading = readScan(run->copy, mode, language);
        if (wantsReread(reading)) {
            PenDataHandle recording = nullptr;
            // If the recording cannot be opened a second time, the first reading stands and
            // rereadOutcome stays empty.
            if (CreatePenData(&recording, bytes, int(dat.size())) == KORVI_OK) {
                Reading second;
                const Reread outcome = rereadWithOtherSkew(recording, run->copy, language, &second);
                run->rereadOutcome = QString::fromLatin1(rereadName(outcome));
                // Only a second reading that was really made is weighed against the first. With
                // any other outcome the first one is kept unchanged.
                if (outcome == Reread::Read)
                    reading = settle(reading, second);
                // Released only inside the branch where it was created, and after the second
                // reading, which works from it.
                DestroyPenData(&recording);
            }
        }
        run->reading = reading;
    }
    // Taken down in the reverse order of the start. This happens after both readings, because they
    // need recognition and the second one also needs the pen library.
    UnInitializeKorviCore();
    ZaltoOcr::shutdown();
    // Cleared last, once the library has stopped: the callbacks are never unregistered, and they
    // would write through this pointer.
    g_callbacks.run = nullptr;
    return ExitDone;
}

// The scan as it looks: white paper, black ink.
bool writePng(const ScanCopy &scan, const QString &path)
{
    // Also covers a scan that gave no image, whose copy is still empty. main reports the false
    // result.
    if (scan.bits.empty() || scan.width <= 0 || scan.height <= 0)
        return false;
    QImage image(scan.width, scan.height, QImage::Format_Grayscale8);
    for (int y = 0; y < scan.height; ++y) {
        // Rows are byteWidth bytes apart in the copy, which may be more than the width in pixels
        // needs, so the row start is not worked out from the width.
        const uint8_t *row = scan.bits.data() + size_t(y) * size_t(scan.byteWidth);
        uchar *out = image.scanLine(y);
        // The highest bit of a byte is its leftmost pixel. Pixel 10 lies in byte 1 under the mask
        // 0x80 >> 2, which is 0x20. A set bit is paper and becomes 255, a clear one is ink and
        // becomes 0.
        for (int x = 0; x < scan.width; ++x)
            out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    }
    return image.save(path, "PNG");
}

QJsonObject scanJson(const ScanRun &run)
{
    const ScanCopy &scan = run.copy;
    QJsonObject json;
    json[QStringLiteral("sendResult")] = run.sendResult;
    json[QStringLiteral("images")] = run.images;
    json[QStringLiteral("status")] = scan.status;
    json[QStringLiteral("width")] = scan.width;
    json[QStringLiteral("height")] = scan.height;
    json[QStringLiteral("byteWidth")] = scan.byteWidth;
    json[QStringLiteral("resolution")] = scan.resolution;
    json[QStringLiteral("scanDirection")] = scan.scanDirection;
    json[QStringLiteral("maxSpeed")] = scan.maxSpeed;
    json[QStringLiteral("directionChanges")] = scan.directionChanges;
    json[QStringLiteral("imageBytes")] = int(scan.bits.size());
    // A failing status explains more than a failed copy, so it is tried first. A scan without
    // either has no "error" key at all.
    const QString report = statusReport(scan.status);
    if (!report.isEmpty())
        json[QStringLiteral("error")] = report;
    else if (run.images > 0 && !run.copied)
        json[QStringLiteral("error")] = QStringLiteral("The scan could not be copied out of the pen library");
    return json;
}

// The offscreen platform asks for a runtime folder that a plain shell (or a
// fresh machine's root) may not have; it works without one, so that warning
// is left out. Every other message goes on as it would.
QtMessageHandler g_defaultHandler = nullptr;
void filterMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Compared by its beginning only, as more text may follow, and only for warnings.
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    // Passes on to the handler that was in place when main installed this one.
    g_defaultHandler(type, context, text);
}

// Running a target needs the application clipboard and so a GUI platform.
// Without any display the clipboard of the offscreen platform serves: it lives
// in this process only, which is all a transcript needs.
bool wantsTarget(int argc, char **argv)
{
    // Looks through the raw arguments because the answer decides which application class is
    // created, and the parser is run only after that. Both spellings count, "--target NAME" and
    // "--target=NAME"; 9 is the length of "--target=".
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--target") == 0 || std::strncmp(argv[i], "--target=", 9) == 0)
            return true;
    }
    return false;
}

int exitFor(LineOutcome::Kind kind)
{
    switch (kind) {
    case LineOutcome::Typed:
        return ExitDone;
    case LineOutcome::NothingRead:
        return ExitNothingRead;
    case LineOutcome::CheckFailed:
        return ExitCheckFailed;
    case LineOutcome::NoProgram:
        return ExitNoProgram;
    case LineOutcome::ProgramFailed:
        return ExitRunFailed;
    }
    // Reached only by a value that is none of the kinds above. Leaving default out of the switch
    // lets the compiler point out a kind that was added but not handled.
    return ExitRunFailed;
}

// The few lines a person wants to see of a run.
void printSummary(const QString &scanName, const ScanRun *scan, int mode, const QString &read, const Reading *reading,
                  const QByteArray *target, const Typing *typing, int exit)
{
    // Pads the label to 11 columns so that the texts line up: "Mode:" is followed by six spaces.
    auto line = [](const char *label, const QString &text) {
        std::printf("%-11s%s\n", label, text.toUtf8().constData());
    };
    if (scan) {
        const ScanCopy &c = scan->copy;
        line("Scan:", QStringLiteral("%1, %2 dpi, %3 x %4 pixels, direction %5, status %6")
                          .arg(QFileInfo(scanName).fileName())
                          .arg(c.resolution)
                          .arg(c.width)
                          .arg(c.height)
                          .arg(c.scanDirection)
                          .arg(c.status));
    }
    line("Mode:", readingmode::commandName(mode));
    line("Read:", read.isEmpty() ? QStringLiteral("(nothing)") : read);
    if (reading && !reading->refusal.isEmpty())
        line("Refused:", QStringLiteral("%1 (%2)").arg(reading->codeline, reading->refusal));
    // Shown only when the scan was read twice. The first reading is given here because the Read
    // line already has the one that was settled on.
    if (reading && reading->retried)
        line("Again:",
             QStringLiteral("built again with the other skew estimation; first read: %1%2")
                 .arg(reading->firstCodeline.isEmpty() ? QStringLiteral("(nothing)") : reading->firstCodeline,
                      reading->firstRefusal.isEmpty() ? QString()
                                                      : QStringLiteral(" (refused: %1)").arg(reading->firstRefusal)));
    if (reading && mode == ModeBarcode && !reading->barcodeFormat.isEmpty())
        line("Barcode:", reading->barcodeFormat);
    // Handling may have switched to banking, so what follows goes by the mode and line of the
    // outcome. A line read in digits mode and switched is shown with its layout and fields.
    const int handledMode = typing ? typing->outcome.mode : mode;
    if (handledMode == ModeBanking) {
        const QString text = typing ? typing->outcome.line : read;
        Codeline parsed;
        const int result = parsed.parse(text.toLatin1());
        // Indexed directly by what parse returns, so the order has to stay in step with the result
        // values of Codeline.
        static const char *const results[] = {"check digits correct", "not a code line", "check digits wrong"};
        line("Layout:", result == Codeline::NotRecognised
                            ? QString::fromLatin1(results[1])
                            : QStringLiteral("%1, %2").arg(QString::fromLatin1(typeName(parsed.type)),
                                                           QString::fromLatin1(results[result])));
        // The fields are left out for a line with wrong check digits, as any of them may hold the
        // misread digit.
        if (result == Codeline::Valid) {
            if (!parsed.participant.isEmpty())
                line("Account:", latin1(parsed.formattedParticipant(false)));
            if (!parsed.reference.isEmpty())
                line("Reference:", latin1(parsed.groupedReference()));
            if (!parsed.amount.isEmpty())
                line("Amount:", latin1(parsed.amount));
        }
    }
    if (typing && typing->outcome.asked)
        line("Question:", QStringLiteral("a valid code line was read: switch to banking? %1")
                              .arg(typing->outcome.switched ? QStringLiteral("yes") : QStringLiteral("no")));
    if (typing && handledMode == ModeIban && !typing->outcome.iban.isEmpty())
        line("IBAN:", QStringLiteral("%1, %2").arg(typing->outcome.iban, typing->outcome.ibanValid
                                                                             ? QStringLiteral("valid")
                                                                             : QStringLiteral("fails its check")));
    // When the scan failed, no load was tried, and the target's name then stands alone.
    if (target)
        line("Target:", QStringLiteral("%1%2").arg(QString::fromLatin1(*target),
                                                   typing && typing->load != 0
                                                       ? QStringLiteral(" (program not loaded: %1)").arg(typing->load)
                                                       : QString()));
    if (typing)
        line("Typed:", typing->typed.text().isEmpty() ? QStringLiteral("(nothing)") : typing->typed.text());
    // Without a handled line the text is "nothing typed", so a scan without an image ends in
    // "nothing typed (exit status 3)".
    if (exit != ExitDone)
        line("Result:",
             QStringLiteral("%1 (exit status %2)")
                 .arg(typing ? QString::fromLatin1(outcomeName(typing->outcome.kind)) : QStringLiteral("nothing typed"))
                 .arg(exit));
}

} // namespace

int main(int argc, char **argv)
{
    // Installed before the application object exists, because the platform may already give its
    // warnings while that object is being created.
    g_defaultHandler = qInstallMessageHandler(filterMessages);
    const bool gui = wantsTarget(argc, argv);
    // The offscreen platform is chosen only when the user named no platform and neither kind of
    // display is announced. It has to be in the environment before QGuiApplication is constructed,
    // which reads it there.
    if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a target the plain core application is enough, and the tool then runs on a machine
    // with no display or GUI platform.
    std::unique_ptr<QCoreApplication> application(gui ? new QGuiApplication(argc, argv)
                                                      : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("zalto-replay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs a recorded scan or a line through the system as the tray program does "
                       "in a reading mode, and prints what would be typed.\n\n") +
        QString::fromLatin1(kExitHelp));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SCAN.dat"),
                                 QStringLiteral("a recorded scan: pen messages back to back"),
                                 QStringLiteral("[SCAN.dat]"));
    const QCommandLineOption lineOpt(
        QStringLiteral("line"), QStringLiteral("take TEXT as what was read, in the mode and by the code-line engine"),
        QStringLiteral("TEXT"));
    const QCommandLineOption modeOpt(QStringLiteral("mode"),
                                     QStringLiteral("banking (default), digits, barcode, text, iban"),
                                     QStringLiteral("MODE"), QStringLiteral("banking"));
    const QCommandLineOption languageOpt(
        QStringLiteral("language"),
        QStringLiteral("the text language of text mode (default %1)")
            .arg(QString::fromWCharArray(readingmode::ocrLanguageNames[readingmode::kDefaultOcrLang])),
        QStringLiteral("NAME"), QString::fromWCharArray(readingmode::ocrLanguageNames[readingmode::kDefaultOcrLang]));
    const QCommandLineOption answerOpt(
        QStringLiteral("answer"),
        QStringLiteral("the answer to the question whether to switch to banking when a valid code "
                       "line is read in another mode: yes or no (default)"),
        QStringLiteral("yes|no"), QStringLiteral("no"));
    const QCommandLineOption configOpt(
        QStringLiteral("config"),
        QStringLiteral("the configuration file (default: Config/ZeltoConfig.cci beside the program)"),
        QStringLiteral("FILE"));
    const QCommandLineOption targetOpt(
        QStringLiteral("target"),
        QStringLiteral("run this target's keystroke program (banking; iban runs its IBAN part)"),
        QStringLiteral("NAME"));
    const QCommandLineOption pngOpt(QStringLiteral("png"), QStringLiteral("write the finished line image of the scan"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption jsonOpt(QStringLiteral("json"),
                                     QStringLiteral("print a JSON summary instead of the transcript"));
    const QCommandLineOption typedOpt(
        QStringLiteral("typed"),
        QStringLiteral("print what would be typed as one readable line instead of the transcript"));
    const QCommandLineOption summaryOpt(
        QStringLiteral("summary"),
        QStringLiteral("print a short summary: the line read, its check, fields, target, what is typed"));
    const QCommandLineOption sendOpt(QStringLiteral("send"),
                                     QStringLiteral("also perform the key events on the X display"));
    parser.addOptions({lineOpt, modeOpt, languageOpt, answerOpt, configOpt, targetOpt, pngOpt, jsonOpt, typedOpt,
                       summaryOpt, sendOpt});
    // For --help this prints the text and ends the program, so nothing below runs.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usage(QStringLiteral("at most one scan file may be given"));
    const bool scanGiven = !positional.isEmpty();
    // Equal means both or neither were given. Exactly one source is accepted, so the code below
    // can take the line as given whenever there is no scan.
    if (scanGiven == parser.isSet(lineOpt))
        return usage(QStringLiteral("give a scan file or --line TEXT"));
    const int mode = readingmode::fromCommandName(parser.value(modeOpt));
    if (mode < 0)
        return usage(
            QStringLiteral("unknown mode '%1': banking, digits, barcode, text or iban").arg(parser.value(modeOpt)));
    const QString answerText = parser.value(answerOpt);
    if (answerText != QLatin1String("yes") && answerText != QLatin1String("no"))
        return usage(QStringLiteral("--answer takes yes or no"));
    const bool answer = answerText == QLatin1String("yes");
    if (parser.isSet(pngOpt) && !scanGiven)
        return usage(QStringLiteral("--png needs a scan file"));
    // Each option counts as 0 or 1, so a sum above 1 means that two output forms were asked for.
    if (int(parser.isSet(jsonOpt)) + int(parser.isSet(typedOpt)) + int(parser.isSet(summaryOpt)) > 1)
        return usage(QStringLiteral("--json, --typed and --summary exclude each other"));
    const bool target = parser.isSet(targetOpt);
    // --typed is not among these: in banking mode it shows what a target's program types, so it
    // needs a target just as the transcript does.
    const bool quietRun = parser.isSet(jsonOpt) || parser.isSet(summaryOpt);
    if (mode == ModeBanking && !target && !quietRun)
        return usage(QStringLiteral("banking mode types through a target's program: give --target NAME "
                                    "(or --json or --summary for the reading alone)"));
    std::unique_ptr<KeyTransmitter> sender;
    // Set up before the scan is replayed, so that a missing display is reported at once and not
    // after the recognition work.
    if (parser.isSet(sendOpt)) {
        auto keyboard = std::make_unique<pal::XTestKeyboard>();
        if (!keyboard->isOpen())
            return usage(QStringLiteral("--send needs an X display with the XTest extension"));
        sender = std::make_unique<KeyTransmitter>(std::move(keyboard));
    }
    const QString language = readingmode::scanLanguage(mode, parser.value(languageOpt));

    // What was read: given, or read from the scan.
    QString read = parser.value(lineOpt);
    // In the other modes a line given as text stands for the result of the code-line engine as
    // well, which lets a valid code line in --line raise the question about banking. A scan
    // replaces both values below.
    QString ocrb = mode == ModeBanking ? QString() : read;
    std::optional<ScanRun> scan;
    int exit = ExitDone;
    if (scanGiven) {
        QFile file(positional.first());
        if (!file.open(QIODevice::ReadOnly))
            return usage(QStringLiteral("cannot read %1").arg(positional.first()));
        scan.emplace();
        // ExitDone is 0, so only a failed start leaves here. Its message has already been printed.
        if (const int code = replayScan(file.readAll(), mode, language, &*scan))
            return code;
        const QString report = statusReport(scan->copy.status);
        // Tested first, because without an image the copied status was never filled in.
        if (scan->images == 0) {
            error(QStringLiteral("the scan gave no image (the pen library answered %1)").arg(scan->sendResult));
            // The status is noted but the run goes on, so the summary and the JSON can still
            // describe the failed scan.
            exit = ExitNoImage;
        } else if (!statusIsRead(scan->copy.status)) {
            error(QStringLiteral("the scan gave no line image (scan status %1%2)")
                      .arg(scan->copy.status)
                      .arg(report.isEmpty() ? QString() : QStringLiteral(": ") + report));
            exit = ExitNoImage;
        } else if (!scan->copied) {
            error(QStringLiteral("the scan could not be copied out of the pen library"));
            exit = ExitNoImage;
        }
        if (scan->reading) {
            read = scan->reading->line;
            ocrb = scan->reading->ocrb;
        }
    }

    // The line handled as the tray program does; banking without a target
    // (for the summaries) only checks the line.
    const QByteArray targetName = parser.value(targetOpt).toLatin1();
    // The default path starts from the installation folder and not from the current directory, so
    // the tool finds the same configuration wherever it is called from.
    const QString config = parser.isSet(configOpt) ? parser.value(configOpt)
                                                   : QString::fromStdString(pal::InstallationFolder().string()) +
                                                         QStringLiteral("/Config/ZeltoConfig.cci");
    std::optional<Typing> typing;
    // After a failed scan nothing is handled and typing stays empty. Every output below has to
    // allow for that.
    if (exit == ExitDone) {
        if (mode == ModeBanking && !target) {
            Codeline parsed;
            const int result = parsed.parse(read.toLatin1());
            // Nothing read gives status 4. Text that is no code line, or one with wrong check
            // digits, gives 5.
            exit = result == Codeline::Valid ? ExitDone : read.isEmpty() ? ExitNothingRead : ExitCheckFailed;
        } else {
            typing = handle(target ? &targetName : nullptr, QFile::encodeName(config), mode, read, ocrb, answer,
                            sender.get());
            exit = exitFor(typing->outcome.kind);
            // Handling can end well although the program was not loaded, and that must not pass as
            // success. If the line had already failed, say with status 5, the earlier cause is
            // kept.
            if (target && typing->load != ParamEngine::Loaded && exit == ExitDone)
                exit = ExitNoProgram;
        }
    }
    // Tried even after another failure, since the picture helps to see why a line was misread. An
    // error in writing it changes the status only if there was none yet.
    if (scan && parser.isSet(pngOpt) && !writePng(scan->copy, parser.value(pngOpt))) {
        error(QStringLiteral("no line image written to %1").arg(parser.value(pngOpt)));
        if (exit == ExitDone)
            exit = ExitNoPng;
    }

    // Points into scan, which lives to the end of main. It is null for a line given as text and
    // for a scan that was not read.
    const Reading *reading = scan && scan->reading ? &*scan->reading : nullptr;
    if (parser.isSet(summaryOpt)) {
        printSummary(scanGiven ? positional.first() : QString(), scan ? &*scan : nullptr, mode, read, reading,
                     target ? &targetName : nullptr, typing ? &*typing : nullptr, exit);
        return exit;
    }
    if (parser.isSet(typedOpt)) {
        // Prints nothing at all when no line was handled, while an empty line means that one was
        // handled and nothing was typed.
        if (typing)
            std::printf("%s\n", typing->typed.text().toUtf8().constData());
        return exit;
    }
    if (!parser.isSet(jsonOpt)) {
        if (typing)
            for (const QString &entry : typing->transcript)
                std::printf("%s\n", entry.toUtf8().constData());
        return exit;
    }

    QJsonObject json;
    json[QStringLiteral("mode")] = readingmode::commandName(mode);
    json[QStringLiteral("read")] = read;
    // For a scan this is what the reading holds as its code line, which may differ from "read".
    // For a given line the two are the same.
    json[QStringLiteral("codeline")] = reading ? reading->codeline : read;
    if (reading && !reading->refusal.isEmpty())
        json[QStringLiteral("refused")] = reading->refusal;
    json[QStringLiteral("retried")] = reading && reading->retried;
    json[QStringLiteral("lightNoiseRemoval")] = reading && reading->lightNoiseRemoval;
    if (reading && reading->retried) {
        json[QStringLiteral("firstCodeline")] = reading->firstCodeline;
        if (!reading->firstRefusal.isEmpty())
            json[QStringLiteral("firstRefused")] = reading->firstRefusal;
        json[QStringLiteral("secondCodeline")] = reading->secondCodeline;
        if (!reading->secondRefusal.isEmpty())
            json[QStringLiteral("secondRefused")] = reading->secondRefusal;
        json[QStringLiteral("secondConfirmed")] = reading->confirmed;
    }
    if (scan && !scan->rereadOutcome.isEmpty())
        json[QStringLiteral("reread")] = scan->rereadOutcome;
    // Goes by the mode asked for, unlike the code-line part further down, so the barcode stays in
    // the summary after a switch to banking.
    if (mode == ModeBarcode) {
        QJsonObject barcode;
        barcode[QStringLiteral("format")] = reading ? reading->barcodeFormat : QString();
        barcode[QStringLiteral("text")] = read;
        json[QStringLiteral("barcode")] = barcode;
    }
    QJsonObject timing;
    // Steps that did not take place are given as 0, so the three keys are always there.
    timing[QStringLiteral("imageMs")] = scan ? scan->imageMs : 0.0;
    timing[QStringLiteral("recognitionMs")] = reading ? reading->recognitionMs : 0.0;
    timing[QStringLiteral("programMs")] = typing ? typing->programMs : 0.0;
    json[QStringLiteral("timing")] = timing;
    const int handledMode = typing ? typing->outcome.mode : mode;
    // Uses the line of the outcome when there is one, so the parsed fields belong to the line that
    // was handled.
    if (handledMode == ModeBanking)
        addCodeline(json, (typing ? typing->outcome.line : read).toLatin1());
    else
        json[QStringLiteral("text")] = read;
    if (typing) {
        const LineOutcome &outcome = typing->outcome;
        QJsonObject wrongMode;
        wrongMode[QStringLiteral("asked")] = outcome.asked;
        // Empty when the question never came up, so a preset --answer is not mistaken for one that
        // was used.
        wrongMode[QStringLiteral("answer")] = outcome.asked ? answerText : QString();
        wrongMode[QStringLiteral("switched")] = outcome.switched;
        json[QStringLiteral("wrongMode")] = wrongMode;
        if (handledMode == ModeIban) {
            json[QStringLiteral("iban")] = outcome.iban;
            json[QStringLiteral("ibanValid")] = outcome.ibanValid;
        }
        json[QStringLiteral("outcome")] = QString::fromLatin1(outcomeName(outcome.kind));
        json[QStringLiteral("sound")] = typing->sound;
        json[QStringLiteral("runResult")] = outcome.runResult;
        if (target)
            json[QStringLiteral("load")] = typing->load;
        json[QStringLiteral("typed")] = typing->typed.text();
        json[QStringLiteral("transcript")] = QJsonArray::fromStringList(typing->transcript);
    }
    if (scan)
        json[QStringLiteral("scan")] = scanJson(*scan);
    // Written last, when no later step can change the status any more, so it agrees with what the
    // process returns.
    json[QStringLiteral("exitStatus")] = exit;
    // The indented form ends in a line break of its own, so fputs is used, which adds none.
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Indented).constData(), stdout);
    return exit;
}
