// Time of the code-line reading per line, and (with --corpus) how the code-line
// data and the system's English data with the code-line whitelist fare on the
// corpus of the recognition tests.
#include "zaltoocr.h"

#include "codeline.h"
#include "ocrcorpus.h"

#include <benchmark/benchmark.h>
#include <tesseract/baseapi.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The path is built from the running executable's directory, so a QCoreApplication must exist
// before the first call.
QString tessdata()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tessdata");
}

// A 53-character line of the most common layout.
const char kLine[] = "0100003949753>120000000000234478943216899+ 010001628>";

// Body shared by both benchmarks: the benchmark's argument goes to the sample maker, and a null
// degradation asks for the undamaged line. The sample is made before the timed loop, so its cost
// is not measured.
void readCodeline(benchmark::State &state, bool degraded)
{
    const linerender::Degradation d = ocrcorpus::degradation(77);
    const ocrcorpus::Sample s =
        ocrcorpus::sample(QString::fromLatin1(kLine), int(state.range(0)), degraded ? &d : nullptr);
    QString read;
    for (auto _ : state) {
        read = ZaltoOcr::readCodeline(s.grey, s.width, s.height);
        benchmark::DoNotOptimize(read);
    }
    // Runs after the loop, so the comparison costs no measured time; it sees the reading of the
    // last iteration.
    if (read != s.printed)
        state.SkipWithError("the line was misread");
    state.counters["px"] = double(s.width) * s.height;
}

void BM_ReadCodeline(benchmark::State &state)
{
    readCodeline(state, false);
}
void BM_ReadCodelineDegraded(benchmark::State &state)
{
    readCodeline(state, true);
}
BENCHMARK(BM_ReadCodeline)->Arg(650)->Arg(500)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCodelineDegraded)->Arg(650)->Unit(benchmark::kMillisecond);

// The system's English data read with the code-line whitelist and the same
// corrections, for comparison with the trained code-line data.
class EnglishReader {
public:
    bool init()
    {
        // Tesseract reads these two switches only while it initialises, so they go through Init;
        // setting them afterwards would leave the word lists loaded.
        const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
        const std::vector<std::string> values{"false", "false"};
        if (api_.Init(QFile::encodeName(tessdata()).constData(), "eng", tesseract::OEM_DEFAULT, nullptr, 0, &names,
                      &values, false) != 0)
            return false;
        api_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        api_.SetVariable("tessedit_char_whitelist", "0123456789<>+ ");
        return true;
    }
    QString read(const ocrcorpus::Sample &s)
    {
        // One byte a pixel and a row stride equal to the width: the grey rows must follow each
        // other without padding.
        api_.SetImage(reinterpret_cast<const unsigned char *>(s.grey.constData()), s.width, s.height, 1, s.width);
        // GetUTF8Text hands over an array made with new[], which the caller must delete, hence the
        // array form of unique_ptr.
        std::unique_ptr<char[]> text(api_.GetUTF8Text());
        return ZaltoOcr::correctCodeline(QString::fromUtf8(text.get()));
    }

private:
    tesseract::TessBaseAPI api_;
};

// Each sample lands in at most one counter, tested in order. If "12 3" was printed, "12 3" counts
// as ok and "123" under blanks; a text with other characters counts as passing only if the
// code-line check still accepts it, which is the misread a user would not be warned of.
void reportCorpus(const char *name, const std::function<QString(const ocrcorpus::Sample &)> &read)
{
    for (bool degraded : {false, true}) {
        const QVector<ocrcorpus::Sample> corpus = ocrcorpus::build(4, degraded);
        int ok = 0, blanks = 0, passing = 0;
        QElapsedTimer timer;
        // Started once the corpus is built, so the time per line covers reading and comparing but
        // not rendering.
        timer.start();
        for (const ocrcorpus::Sample &s : corpus) {
            const QString text = read(s);
            Codeline line;
            if (text == s.printed)
                ++ok;
            else if (ocrcorpus::withoutBlanks(text) == ocrcorpus::withoutBlanks(s.printed))
                ++blanks;
            else if (line.parse(text.toLatin1()) == Codeline::Valid)
                ++passing;
        }
        std::printf("%-22s %-8s %3d of %3d read as printed (%5.1f %%), %2d more with other blanks, "
                    "%d misreads pass the check, %.1f ms a line\n",
                    name, degraded ? "degraded" : "clean", ok, int(corpus.size()), 100.0 * ok / corpus.size(), blanks,
                    passing, double(timer.elapsed()) / corpus.size());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin in the QGuiApplication constructor, so this must come first.
    // The minimal plugin needs no display, and enable_fonts gives it a real font database for
    // rendering text.
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication app(argc, argv);
    if (!ZaltoOcr::init()) {
        std::fprintf(stderr, "ocr_bench: %s\n", qPrintable(ZaltoOcr::lastError()));
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--corpus") == 0) {
        reportCorpus("codeline",
                     [](const ocrcorpus::Sample &s) { return ZaltoOcr::readCodeline(s.grey, s.width, s.height); });
        // A Tesseract instance of its own, set up only after the first report is printed.
        EnglishReader english;
        if (!english.init()) {
            std::fprintf(stderr, "ocr_bench: cannot load the English data\n");
            return 1;
        }
        reportCorpus("eng with the whitelist", [&](const ocrcorpus::Sample &s) { return english.read(s); });
        ZaltoOcr::shutdown();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZaltoOcr::shutdown();
    return 0;
}
