// Keystroke programs over arbitrary bytes: the first line of the input is the
// scanned line, the rest the configuration file. Every target (and every
// section) is loaded and run over the line as code line, IBAN, text and command.
#include "configfile.h"
#include "fuzz_file.h"
#include "keyevent.h"
#include "paramengine.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The clipboard needs a GUI application; the offscreen one needs no display.
void ensureApplication()
{
    // QGuiApplication keeps using argc and argv for its whole life, so they are static rather than
    // plain locals.
    static int argc = 1;
    static char name[] = "program_fuzz";
    static char *argv[] = {name, nullptr};
    // Built on the first call only and never deleted. The platform variable must be set before the
    // constructor reads it.
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quiet);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

// Traps instead of using assert, so the checks stay in force when NDEBUG is defined.
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // Without a newline the whole input is the scanned line and the configuration is empty.
    const int newline = input.indexOf('\n');
    const QByteArray line = newline < 0 ? input : input.left(newline);
    const QByteArray contents = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const QByteArray path = writeFuzzFile(contents);
    if (path.isEmpty())
        return 0;

    ParamEngine engine;
    // Connected before any program is loaded or run, so the key events emitted below all pass
    // through these checks.
    QObject::connect(&engine, &ParamEngine::emitKeyEvent, [](int kind, int load) {
        check(kind >= KeyDown && kind <= Pause);
        if (kind == KeyDown || kind == KeyUp)
            check(logicalKeyName(load) != nullptr);
        if (kind == Character)
            check(load >= 0 && load <= 255);
    });

    QList<QByteArray> targets = readTargetNames(path);
    targets += readConfigSections(path).keys();
    // At most eight targets are run, which bounds the work of one input. They share one engine, so
    // the checks also cover state left by the target before.
    targets = targets.mid(0, 8);
    for (const QByteArray &target : targets) {
        const int loaded = engine.loadProgram(target, path);
        check(loaded == ParamEngine::Loaded || loaded == ParamEngine::BadProgram ||
              loaded == ParamEngine::EmptySection || loaded == ParamEngine::NoSection);
        check(engine.targetName() == target);
        if (loaded == ParamEngine::EmptySection || loaded == ParamEngine::NoSection)
            check(engine.program().isEmpty());
        for (const ProgramItem &item : engine.program())
            check(item.code > Keyword::Prog && item.code <= Keyword::CommitClipboard);
        if (loaded == ParamEngine::Loaded)
            check(engine.checkConditionNesting());

        const int run = engine.runCodeline(line);
        check(run >= ParamEngine::Done && run <= ParamEngine::NoProgram);
        // The equality tests both directions: Done needs a non-zero type, valid check digits and a
        // non-empty program, and these three together must give Done.
        check((run == ParamEngine::Done) ==
              (engine.codeline().type != 0 && engine.codeline().checkDigitsValid() && !engine.program().isEmpty()));
        check(engine.runIbanSection(line) == ParamEngine::Done);
        engine.typeText(QString::fromLatin1(line));
    }
    // Runs once, with whatever the last target left in the engine; a refused command must leave an
    // error text.
    const bool parsed = engine.runCommand(line);
    check(parsed || !engine.errorText().isEmpty());
    return 0;
}
