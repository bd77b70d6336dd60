// From the scan's last message to the first key event, as the user waits for
// it: over a recorded camera-pen scan of a 53-character code line at 650 dpi,
// the pen library finishes the image, the scan-image callback copies it out
// and widens it, the code-line engine reads it, the line is checked and the
// program of "Felder mit Tabulator" runs until it emits its first key. One
// core: the process is held on the CPU it starts on, and recognition runs
// single-threaded.
#include "KorviCore.h"
#include "linehandling.h"
#include "paramengine.h"
#include "readingmode.h"
#include "scanreading.h"
#include "zaltoocr.h"

#include "pensim/pensim.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sched.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kLine = "0100003949753>120000000000234478943216899+ 010001628>";

struct Delivered {
    Clock::time_point copied;
    ScanCopy copy;
    bool ok = false;
};
Delivered g_delivered;

int onScanImage(ScanImage *image, int, int status)
{
    g_delivered.ok = copyScanImage(image, status, &g_delivered.copy) && status == KORVI_SCAN_OK;
    g_delivered.copied = Clock::now();
    DestroyScanImage(image);
    return 0;
}

class NoQuestions : public LineHost {
public:
    bool askSwitchToBanking(int) override { return false; }
    void readSound() override {}
    void errorSound() override {}
    std::optional<QString> correctLine(const QString &) override { return std::nullopt; }
    void reportNoProgram() override {}
    void reportInternalError() override {}
    QByteArray followUpCommand(int) override { return {}; }
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_ScanEndToFirstKeystroke(benchmark::State &state)
{
    static const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 5, kLine));
    size_t stop = 0;
    for (const pensim::MessageTruth &m : scan.truth.messages)
        if (m.id == 0x2002) // the scan stop
            stop = size_t(m.offset);

    ParamEngine engine;
    if (engine.loadProgram("Felder mit Tabulator", QByteArray(KORVI_DATA_DIR "/Config/ZeltoConfig.cci")) != 0) {
        state.SkipWithError("the program of \"Felder mit Tabulator\" does not load");
        return;
    }
    std::optional<Clock::time_point> firstKey;
    QObject::connect(&engine, &ParamEngine::emitKeyEvent, [&](int, int) {
        if (!firstKey)
            firstKey = Clock::now();
    });
    const QString language = readingmode::scanLanguage(ModeBanking, QString());
    NoQuestions host;
    double image = 0, recognition = 0, program = 0;
    for (auto _ : state) {
        SendDATBlock(scan.dat.data(), int(stop));
        g_delivered = {};
        firstKey.reset();
        const Clock::time_point start = Clock::now();
        SendDATBlock(scan.dat.data() + stop, int(scan.dat.size() - stop));
        if (!g_delivered.ok) {
            state.SkipWithError("the scan gave no image");
            break;
        }
        const Reading reading = readScan(g_delivered.copy, ModeBanking, language);
        const Clock::time_point read = Clock::now();
        const LineOutcome outcome = handleLine(engine, host, ModeBanking, reading.line, reading.ocrb);
        if (outcome.kind != LineOutcome::Typed || !firstKey) {
            state.SkipWithError("the scan's line was not typed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*firstKey - start).count());
        image += ms(g_delivered.copied - start);
        recognition += ms(read - g_delivered.copied);
        program += ms(*firstKey - read);
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["image_ms"] = image / n;
    state.counters["recognition_ms"] = recognition / n;
    state.counters["program_ms"] = program / n;
}
BENCHMARK(BM_ScanEndToFirstKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // One core for the whole road; Tesseract reads its thread limit as it starts.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    // A guard of the pen library of this run's own: the library opens it as
    // it is loaded, so the program starts itself once more with the scope.
    const char *given = std::getenv("KORVI_GUARD_SCOPE");
    if (!given || std::strncmp(given, "reading-bench-", 14) != 0) {
        ::setenv("KORVI_GUARD_SCOPE", ("reading-bench-" + std::to_string(::getpid())).c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    if (!ZaltoOcr::init()) {
        std::fprintf(stderr, "recognition does not start: %s\n", qPrintable(ZaltoOcr::lastError()));
        return 1;
    }
    char owner[KORVI_OWNER_NAME_SIZE] = {};
    if (InitializeKorviCore(KORVI_CORE_CALLER_VERSION, "reading bench", owner) != KORVI_OK) {
        std::fprintf(stderr, "the pen library does not start (%s)\n", owner);
        return 1;
    }
    SetScanImageCallbackFunc(onScanImage);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    UnInitializeKorviCore();
    ZaltoOcr::shutdown();
    return 0;
}
