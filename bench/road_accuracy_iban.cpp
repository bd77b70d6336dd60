// The IBAN matrix of the road: valid IBANs printed in sans-serif fonts at
// payment-slip sizes, with print before and after on the line and above and
// below it, swept by the simulated pen in every geometry and condition, fed
// through the pen library (SendDATBlock), read in IBAN mode by the real text
// engine and searched and checked as the tray program does. Per cell it
// prints the share of sweeps that give the printed IBAN, the share refused,
// and every sweep that gives another IBAN that passes the check.
//
// Sweeps run in worker processes (each with its own pen guard and engines).
#include "KorviCore.h"
#include "corestate.h"
#include "greyimage.h"
#include "iban.h"
#include "zaltoocr.h"

#include "pensim/pensim.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Font {
    const char *name;
    const char *file;
};

const Font kFonts[] = {
    {"dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"opensans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
    {"liberation", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"},
};

// Print on the line around the IBAN, picked by the seed.
const char *const kBefore[] = {"IBAN ", "", "Konto ", "IBAN "};
const char *const kAfter[] = {"", "   Währung CHF", "", "  Betrag"};

struct Options {
    std::vector<std::string> fonts = {"dejavu", "opensans", "liberation"};
    std::vector<double> sizes = {8, 9, 10, 11};
    std::vector<std::string> styles;     // empty: all
    std::vector<std::string> scenarios;  // empty: all
    std::vector<std::string> countries = {"CH", "LI"};
    int seeds = 10;
    int firstSeed = 1;
    int jobs = 6;
    bool cells = true;   // print every cell
    bool misses = false; // print what was read for each sweep that failed
    std::string setup = "IBAN";  // the text engine's setup
    std::string images;  // folder for the line images of the sweeps that failed
};

struct Job {
    std::string font;
    double size = 0;
    std::string style, scenario;
    uint32_t seed = 0;
};

enum Outcome { Right = 0, Refused = 1, Wrong = 2, Failed = 3 };

struct Result {
    Outcome outcome = Failed;
    std::string printed, read, iban;
};

std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

const char *fontFile(const std::string &name)
{
    for (const Font &f : kFonts)
        if (name == f.name)
            return f.file;
    return nullptr;
}

// The scan as the tray program's callback copies it out.
struct Copy {
    int status = -1;
    int width = 0, height = 0, byteWidth = 0;
    std::vector<uint8_t> bits;
};
Copy g_copy;

int onScanImage(ScanImage *image, int, int status)
{
    g_copy.status = status;
    int raw = 0;
    if ((status == 0 || status == 3) && GetScanImageRawSize(image, &raw) == 0 &&
        GetScanImageWidth(image, &g_copy.width) == 0 && GetScanImageHeight(image, &g_copy.height) == 0 &&
        GetScanImageByteWidth(image, &g_copy.byteWidth) == 0 && raw > 0) {
        g_copy.bits.assign(size_t(raw), 0);
        if (WriteRawScanImage(image, g_copy.bits.data(), raw) != 0)
            g_copy.bits.clear();
    }
    DestroyScanImage(image);
    return 0;
}
int onScanStart() { return 1; }
void onScanStop(int) {}

pensim::Params sweepParams(const Job &job, const Options &options)
{
    const uint32_t seed = job.seed;
    // Every sweep of the matrix prints an IBAN of its own.
    uint32_t textSeed = seed;
    for (char c : job.font + job.style + job.scenario + std::to_string(job.size))
        textSeed = textSeed * 31 + uint8_t(c);
    const std::string &country = options.countries[seed % options.countries.size()];
    pensim::Params base;
    base.style = *pensim::parseStyle(job.style);
    base.seed = seed;
    base.text = pensim::groupedIban(pensim::makeIban(country, textSeed));
    base.before = kBefore[seed % 4];
    base.after = kAfter[(seed / 4) % 4];
    pensim::setFont(base, fontFile(job.font), job.size);
    pensim::Params p = pensim::scenario(job.scenario, base);
    p.neighbourLines = true;
    return p;
}

Result runSweep(const Job &job, const Options &options)
{
    Result r;
    pensim::Scan scan;
    try {
        scan = pensim::simulate(sweepParams(job, options));
    } catch (const std::exception &e) {
        r.read = std::string("simulation failed: ") + e.what();
        return r;
    }
    r.printed = scan.truth.text;
    r.printed.erase(std::remove(r.printed.begin(), r.printed.end(), ' '), r.printed.end());

    g_copy = Copy();
    SendDATBlock(scan.dat.data(), int(scan.dat.size()));
    if (g_copy.bits.empty()) {
        r.outcome = Refused;
        r.read = "(no image, status " + std::to_string(g_copy.status) + ")";
        return r;
    }
    const QByteArray grey = unpackScanBitmap(g_copy.bits.data(), g_copy.width, g_copy.height, g_copy.byteWidth);
    const QString text = ZaltoOcr::readText(grey, g_copy.width, g_copy.height, QString::fromStdString(options.setup));
    r.read = text.toStdString();
    // What the agent does in IBAN mode: the first candidate, typed only when valid.
    const IbanMatch m = extractIban(text, true);
    r.iban = m.iban.toStdString();
    if (m.iban.isEmpty() || m.invalid)
        r.outcome = Refused;
    else
        r.outcome = r.iban == r.printed ? Right : Wrong;
    if (r.outcome != Right && !options.images.empty()) {
        QImage image(g_copy.width, g_copy.height, QImage::Format_Grayscale8);
        for (int y = 0; y < g_copy.height; ++y)
            for (int x = 0; x < g_copy.width; ++x)
                image.scanLine(y)[x] = uchar(255 - uchar(grey.at(int(y * g_copy.width + x))));
        char name[160];
        std::snprintf(name, sizeof name, "/%s-%gpt-%s-%s-%u.png", job.font.c_str(), job.size, job.style.c_str(),
                      job.scenario.c_str(), job.seed);
        image.save(QString::fromStdString(options.images + name));
    }
    return r;
}

std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += (c == '\t' || c == '\n') ? ' ' : c;
    return out;
}

// One worker: sweeps every job whose index is worker modulo workers, and
// writes one line a sweep into its file.
int worker(int index, int workers, const std::vector<Job> &jobs, const Options &options,
           const std::string &file)
{
    korvi::test::UseGuardName("iban-matrix-" + std::to_string(getpid()));
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    if (InitializeKorviCore(KORVI_CORE_CALLER_VERSION, "road_accuracy_iban", owner) != KORVI_OK) {
        std::fprintf(stderr, "worker %d: the pen library failed to start\n", index);
        return 1;
    }
    SetScanImageCallbackFunc(onScanImage);
    SetScanStartCallbackFunc(onScanStart);
    SetScanStopCallbackFunc(onScanStop);
    if (!ZaltoOcr::init()) {
        std::fprintf(stderr, "worker %d: %s\n", index, qPrintable(ZaltoOcr::lastError()));
        return 1;
    }
    std::ofstream out(file);
    for (std::size_t j = std::size_t(index); j < jobs.size(); j += std::size_t(workers)) {
        const Result r = runSweep(jobs[j], options);
        out << j << '\t' << int(r.outcome) << '\t' << r.printed << '\t' << escape(r.iban) << '\t'
            << escape(r.read) << '\n';
        out.flush();
    }
    ZaltoOcr::shutdown();
    UnInitializeKorviCore();
    return 0;
}

struct Tally {
    int n = 0, right = 0, refused = 0, wrong = 0, failed = 0;
    void add(Outcome o)
    {
        ++n;
        right += o == Right;
        refused += o == Refused;
        wrong += o == Wrong;
        failed += o == Failed;
    }
    double share(int k) const { return n ? 100.0 * k / n : 0.0; }
};

void printTally(const std::string &label, const Tally &t)
{
    std::printf("%-44s %5d  %6.1f%%  %6.1f%%  %5d%s\n", label.c_str(), t.n, t.share(t.right),
                t.share(t.refused), t.wrong, t.failed ? "  (simulation failed)" : "");
}

void printHeader(const char *title)
{
    std::printf("\n%s\n%-44s %5s  %7s  %7s  %5s\n", title, "", "sweeps", "IBAN", "refused", "wrong");
}

bool parseArgs(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--fonts")
            o.fonts = split(value());
        else if (arg == "--sizes") {
            o.sizes.clear();
            for (const std::string &s : split(value()))
                o.sizes.push_back(std::atof(s.c_str()));
        } else if (arg == "--styles")
            o.styles = split(value());
        else if (arg == "--scenarios")
            o.scenarios = split(value());
        else if (arg == "--countries")
            o.countries = split(value());
        else if (arg == "--seeds")
            o.seeds = std::atoi(value().c_str());
        else if (arg == "--first-seed")
            o.firstSeed = std::atoi(value().c_str());
        else if (arg == "--jobs")
            o.jobs = std::atoi(value().c_str());
        else if (arg == "--no-cells")
            o.cells = false;
        else if (arg == "--images")
            o.images = value();
        else if (arg == "--setup")
            o.setup = value();
        else if (arg == "--misses")
            o.misses = true;
        else {
            std::fprintf(stderr,
                         "usage: road_accuracy_iban [--fonts dejavu,opensans,liberation] [--sizes 8,9,10,11]\n"
                         "         [--styles S,...] [--scenarios S,...] [--countries CH,LI] [--seeds N]\n"
                         "         [--first-seed N] [--jobs N] [--setup IBAN|German|...] [--no-cells] [--misses]\n"
                         "         [--images DIR]\n"
                         "       road_accuracy_iban --read-png LINE.png SETUP\n");
            return false;
        }
    }
    for (const std::string &f : o.fonts)
        if (!fontFile(f)) {
            std::fprintf(stderr, "road_accuracy_iban: unknown font %s\n", f.c_str());
            return false;
        }
    if (o.styles.empty())
        for (const pensim::StyleInfo &s : pensim::allStyles())
            o.styles.push_back(s.name);
    if (o.scenarios.empty())
        for (const pensim::ScenarioInfo &s : pensim::scenarios())
            o.scenarios.push_back(s.name);
    for (const std::string &s : o.styles)
        if (!pensim::parseStyle(s)) {
            std::fprintf(stderr, "road_accuracy_iban: unknown style %s\n", s.c_str());
            return false;
        }
    return o.seeds > 0 && o.jobs > 0 && !o.countries.empty();
}

} // namespace

int main(int argc, char **argv)
{
    // The engines' OpenMP reads its thread limit when it loads: the workers
    // run side by side, each with one thread.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
    }
    if (argc == 4 && std::string(argv[1]) == "--read-png") {
        QImage image(QString::fromLocal8Bit(argv[2]));
        image = image.convertToFormat(QImage::Format_Grayscale8);
        QByteArray grey(qsizetype(image.width()) * image.height(), 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                grey[int(y * image.width() + x)] = char(255 - image.scanLine(y)[x]);
        ZaltoOcr::init();
        std::printf("%s\n", qPrintable(ZaltoOcr::readText(grey, image.width(), image.height(), QString::fromLocal8Bit(argv[3]))));
        ZaltoOcr::shutdown();
        return 0;
    }
    Options options;
    if (!parseArgs(argc, argv, options))
        return 2;

    std::vector<Job> jobs;
    for (const std::string &font : options.fonts)
        for (double size : options.sizes)
            for (const std::string &style : options.styles)
                for (const std::string &scenario : options.scenarios)
                    for (int s = 0; s < options.seeds; ++s)
                        jobs.push_back({font, size, style, scenario, uint32_t(options.firstSeed + s)});

    char dirTemplate[] = "/tmp/road-accuracy-iban-XXXXXX";
    const char *dir = mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("road_accuracy_iban: mkdtemp");
        return 1;
    }
    const int workers = std::min<int>(options.jobs, int(jobs.size()));
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w) {
        const std::string file = std::string(dir) + "/worker-" + std::to_string(w);
        const pid_t pid = fork();
        if (pid == 0)
            _exit(worker(w, workers, jobs, options, file));
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::vector<Result> results(jobs.size());
    std::vector<bool> seen(jobs.size(), false);
    for (int w = 0; w < workers; ++w) {
        const std::string file = std::string(dir) + "/worker-" + std::to_string(w);
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::stringstream fields(line);
            std::string index, outcome;
            Result r;
            std::getline(fields, index, '\t');
            std::getline(fields, outcome, '\t');
            std::getline(fields, r.printed, '\t');
            std::getline(fields, r.iban, '\t');
            std::getline(fields, r.read, '\t');
            const std::size_t j = std::strtoul(index.c_str(), nullptr, 10);
            if (j >= jobs.size())
                continue;
            r.outcome = Outcome(std::atoi(outcome.c_str()));
            results[j] = r;
            seen[j] = true;
        }
        std::remove(file.c_str());
    }
    rmdir(dir);

    std::map<std::string, Tally> cells, byStyleScenario, byFontSize, byStyle;
    Tally all;
    int missing = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const Job &job = jobs[j];
        if (!seen[j]) {
            ++missing;
            continue;
        }
        const Result &r = results[j];
        char size[16];
        std::snprintf(size, sizeof size, "%gpt", job.size);
        cells[job.font + " " + size + " " + job.style + " " + job.scenario].add(r.outcome);
        byStyleScenario[job.style + " " + job.scenario].add(r.outcome);
        byFontSize[job.font + " " + size].add(r.outcome);
        byStyle[job.style].add(r.outcome);
        all.add(r.outcome);
        if (r.outcome == Wrong)
            std::printf("WRONG IBAN: %s %s %s %s seed %u: printed %s, typed %s, read \"%s\"\n", job.font.c_str(),
                        size, job.style.c_str(), job.scenario.c_str(), job.seed, r.printed.c_str(),
                        r.iban.c_str(), r.read.c_str());
        else if (options.misses && r.outcome != Right)
            std::printf("miss: %s %s %s %s seed %u: printed %s, read \"%s\"\n", job.font.c_str(), size,
                        job.style.c_str(), job.scenario.c_str(), job.seed, r.printed.c_str(), r.read.c_str());
    }
    if (options.cells) {
        printHeader("Cells (font, size, style, scenario)");
        for (const auto &[label, t] : cells)
            printTally(label, t);
    }
    printHeader("By style and scenario");
    for (const auto &[label, t] : byStyleScenario)
        printTally(label, t);
    printHeader("By font and size");
    for (const auto &[label, t] : byFontSize)
        printTally(label, t);
    printHeader("By style");
    for (const auto &[label, t] : byStyle)
        printTally(label, t);
    printHeader("Whole matrix");
    printTally("all", all);
    if (missing)
        std::printf("%d sweep(s) gave no result (a worker failed)\n", missing);
    return ok && !missing && all.wrong == 0 ? 0 : 1;
}
