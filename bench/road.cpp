/*
 * Carries a sweep from its SweepId to a graded Result. sweepParams turns the id into simulator
 * parameters; Runner::run writes the simulated scan into a worker's folder, lets runProcess start
 * zalto-replay on it and grades the JSON that comes back. What is printed is derived from the id,
 * so pensimCommand can spell out the sweep that sweepParams builds, and the two have to change
 * together. Parallel runs are kept apart by their worker number, which names both the folder and
 * the guard scope. A Result stands as failed until the grading sets another outcome.
 */
#include "road.h"

#include "codeline.h"
#include "codelinegen.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration to the program; runProcess builds the child's environment from it.
extern char **environ;

namespace road {

namespace {

// A sweep's zalto-replay may take this long (most of it the pen library's
// shut-down wait) before it counts as hung.
constexpr int kSweepTimeoutSeconds = 180;

// The flush comes before the test because a full disk may show only when the buffer is written
// out. A file that could not be opened also ends as false.
bool writeFile(const std::string &path, const void *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Applied to the printed line only; the code line from the replay's summary is compared as it
// comes.
std::string normalised(const std::string &line)
{
    return Codeline::normalise(QByteArray::fromStdString(line)).toStdString();
}

// The defaults describe a process that never ran. After a timeout signal is set as well, since the
// process is killed, so timedOut has to be tested first.
struct Process {
    int exitCode = -1; // -1: did not exit normally
    int signal = 0;
    bool timedOut = false;
    bool started = false;
    std::string out;
};

// Runs argv with the environment changed as given, its output collected and
// its errors written to errPath.
Process runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &setEnv,
                   const std::string &errPath)
{
    // Returned as it is when the pipe or the spawn fails: started stays false and that tells the
    // caller.
    Process result;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The comparison runs up to and including the '=', so a longer name that begins alike is
        // kept. For OMP_THREAD_LIMIT=1 that is 17 characters: an inherited OMP_THREAD_LIMIT=4 is
        // dropped, whatever its value.
        for (const std::string &set : setEnv)
            replaced = replaced || entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), setEnv.begin(), setEnv.end());
    // These hold pointers into the strings of env and argCopy. Both must have their final size
    // before the pointers are taken, as a growing vector would move its strings.
    std::vector<char *> envp, args;
    for (std::string &e : env)
        envp.push_back(e.data());
    // posix_spawn finds the end of both arrays by their null entry.
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string &a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Close-on-exec, so that processes other workers start meanwhile do not
    // hold this one's pipe open.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor dup2 makes does not inherit close-on-exec, so the child keeps its standard
    // output while both original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Errors go to a file so that they do not mix with the JSON and there is no second pipe to
    // drain. Truncating leaves just this run's messages in it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // args[0] is taken as a path: posix_spawn, unlike posix_spawnp, does not search PATH.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end itself, the read below would never see the end of the
    // output.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    result.started = true;

    // The steady clock keeps a change of the system time from shortening or stretching the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSweepTimeoutSeconds);
    char buffer[65536];
    // Reads while the child runs, since a child with a full pipe would block in its write and
    // never finish.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // Waits a second at most, so the deadline is looked at again even when nothing arrives:
        // with 180 s left the wait is 1000 ms, with 250 ms left it is 250.
        const int ready = poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        // Nothing arrived in time; the top of the loop decides whether there is time for another
        // round.
        if (ready <= 0)
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the output, reached when the last write end of the pipe is closed.
        if (n <= 0)
            break;
        result.out.append(buffer, std::size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Also needed after the kill, or the child would stay behind as a zombie. A signal may
    // interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string styleName(pensim::Style style)
{
    return pensim::styleInfo(style).name;
}

// Takes out the blanks between an IBAN's groups: "CH12 3456" becomes "CH123456". Other white space
// stays.
std::string withoutBlanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

} // namespace

// The switch has no default, so that a compiler can warn when a new tier is left out here.
const char *tierName(Tier tier)
{
    switch (tier) {
    case Tier::Basic:
        return "basic";
    case Tier::Moderate:
        return "moderate";
    case Tier::Hardest:
        return "hardest";
    }
    return "?";
}

// A value outside the enum falls through to 1, the strictest share: each readable sweep would have
// to be exact.
double target(Tier tier)
{
    switch (tier) {
    case Tier::Basic:
        return 0.99;
    case Tier::Moderate:
        return 0.95;
    case Tier::Hardest:
        return 0.85;
    }
    return 1;
}

// The order here is the order of the sweeps and table rows of a full run. Callers keep pointers
// into this list, which lives until the program ends and must not change.
const std::vector<Condition> &matrixConditions()
{
    // clang-format off
    static const std::vector<Condition> conditions = {
        {"steady", Tier::Basic},          {"slow", Tier::Basic},
        {"fast", Tier::Basic},            {"accelerating", Tier::Basic},
        {"backward", Tier::Basic},        {"rotated", Tier::Basic},
        {"print-around", Tier::Moderate}, {"print-rotated", Tier::Moderate},
        {"print-wander", Tier::Moderate}, {"wander", Tier::Moderate},
        {"noise", Tier::Moderate},        {"lift", Tier::Moderate},
        {"back-and-forth", Tier::Moderate}, {"speed-varying", Tier::Moderate},
        {"combo-print", Tier::Hardest},   {"combo-motion", Tier::Hardest},
        {"combo-all", Tier::Hardest},
    };
    // clang-format on
    return conditions;
}

const std::vector<pensim::Style> &matrixGeometries()
{
    static const std::vector<pensim::Style> styles = {pensim::Style::Camera, pensim::Style::Usb500,
                                                      pensim::Style::Usb800};
    return styles;
}

// Null for an unknown name; otherwise a pointer into the static list, which the caller does not
// own.
const Condition *findCondition(const std::string &name)
{
    for (const Condition &c : matrixConditions())
        if (name == c.name)
            return &c;
    return nullptr;
}

namespace {

// %g drops trailing zeros and keeps six significant digits: 9 gives "9", 0.03 gives "0.03". The
// result also enters the text that printedIban hashes, so another format would change the printed
// IBANs.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The word as a shell reads it: quoted unless it is plain.
std::string quoted(const std::string &s)
{
    // An empty string is not plain and becomes '', as the argument would otherwise vanish from the
    // command; ibanBefore and ibanAfter do return empty strings.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/-+=,:%", c);
    });
    if (plain)
        return s;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The sweep without its variations: what the printed IBAN is drawn from, so
// that every level of a variation prints the same one.
std::string describeSweep(const SweepId &id)
{
    std::string text = id.condition + " " + styleName(id.style) + " seed " + std::to_string(id.seed);
    if (id.iban())
        text += " " + id.font + " " + number(id.sizePt) + "pt";
    return text;
}

} // namespace

std::string describe(const SweepId &id)
{
    std::string out = describeSweep(id);
    for (const Variation &v : id.variations)
        out += " " + v.name + "=" + number(v.value);
    return out;
}

// Empty without variations; pensimCommand then leaves out the separating blank too.
std::string varyArguments(const SweepId &id)
{
    std::string out;
    for (const Variation &v : id.variations)
        out += (out.empty() ? "--vary " : " --vary ") + v.name + "=" + number(v.value);
    return out;
}

// The command-line twin of sweepParams: the text, the print around it, the font and the size come
// from the same functions, and --around stands where sweepParams sets neighbourLines. A change to
// one of the two needs the same change in the other, or the command makes a different scan.
std::string pensimCommand(const SweepId &id, const std::string &out)
{
    std::string line =
        "pensim --condition " + id.condition + " --style " + styleName(id.style) + " --seed " + std::to_string(id.seed);
    if (id.iban()) {
        // A name that is not in ibanFonts() is passed on as it is, just as sweepParams does.
        const IbanFont *font = findIbanFont(id.font);
        line += " --font " + quoted(font ? font->file : id.font) + " --size " + number(id.sizePt) + " --text " +
                quoted(printedIban(id)) + " --before " + quoted(ibanBefore(id.seed)) + " --after " +
                quoted(ibanAfter(id.seed)) + " --around";
    } else {
        line += " --text " + quoted(printedLine(id.seed));
    }
    if (!id.variations.empty())
        line += " " + varyArguments(id);
    return line + " -o " + quoted(out);
}

// Has to give the options that Runner::run passes, or a sweep run again by hand would be read in
// another mode.
std::string replayCommand(const SweepId &id, const std::string &scan)
{
    return "zalto-replay " + quoted(scan) + " --json" + (id.iban() ? " --mode iban" : "");
}

std::string printedLine(uint32_t seed)
{
    // Four in ten with the 27-digit reference and the amount, the rest of the
    // other layouts that carry check digits.
    static const int layouts[10] = {1, 1, 1, 1, 3, 2, 7, 5, 14, 4};
    // The last decimal digit of the seed picks the layout, so ten seeds in a row use each entry
    // once. Seed 28 takes entry 8, layout 14; seeds 11 and 21 both take layout 1 but hand a
    // different seed to the generator.
    return codelinegen::make(layouts[seed % 10], seed).line.toStdString();
}

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Exact:
        return "exact";
    case Outcome::Refused:
        return "refused";
    case Outcome::Misread:
        return "misread";
    case Outcome::Failed:
        return "failed";
    }
    return "?";
}

// The short name appears on the command line, in the names of kept files and in the text that
// printedIban hashes, so renaming a font changes its IBANs.
const std::vector<IbanFont> &ibanFonts()
{
    static const std::vector<IbanFont> fonts = {
        {"dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {"opensans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
        {"liberation", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"},
    };
    return fonts;
}

const IbanFont *findIbanFont(const std::string &name)
{
    for (const IbanFont &f : ibanFonts())
        if (name == f.name)
            return &f;
    return nullptr;
}

const std::vector<double> &ibanSizes()
{
    static const std::vector<double> sizes = {8, 9, 10, 11};
    return sizes;
}

std::string printedIban(const SweepId &id)
{
    // A seed of its own for every sweep, so that the matrix prints many IBANs.
    uint32_t textSeed = id.seed;
    // A plain multiply-and-add hash that wraps at 32 bits. The cast to uint8_t gives the same
    // result whether char is signed or not. Since describeSweep names condition, geometry, seed,
    // font and size, a change in one of them alters the hashed text.
    for (char c : describeSweep(id))
        textSeed = textSeed * 31 + uint8_t(c);
    // Odd seeds give LI, even ones CH.
    return pensim::groupedIban(pensim::makeIban(id.seed % 2 ? "LI" : "CH", textSeed));
}

// Seeds 4, 5, 6 and 7 give "IBAN ", nothing, "Konto " and "IBAN ".
std::string ibanBefore(uint32_t seed)
{
    static const char *const before[] = {"IBAN ", "", "Konto ", "IBAN "};
    return before[seed % 4];
}

std::string ibanAfter(uint32_t seed)
{
    static const char *const after[] = {"", "   Währung CHF", "", "  Betrag"};
    // Divides by 4 first, so that this choice does not move in step with ibanBefore: 16 seeds in a
    // row meet each pair of entries once. Seed 7 has "IBAN " before and entry 1, the currency,
    // after.
    return after[seed / 4 % 4];
}

pensim::Params sweepParams(const SweepId &id)
{
    pensim::Params p;
    if (!id.iban()) {
        p = pensim::condition(id.condition, id.style, id.seed, printedLine(id.seed));
    } else {
        // The IBAN line of a payment slip: print before and after it on the
        // line, the slip's other lines above and below it.
        pensim::Params base;
        base.style = id.style;
        base.seed = id.seed;
        base.text = printedIban(id);
        base.before = ibanBefore(id.seed);
        base.after = ibanAfter(id.seed);
        const IbanFont *font = findIbanFont(id.font);
        pensim::setFont(base, font ? font->file : id.font, id.sizePt);
        p = pensim::condition(id.condition, base);
        // Set on the condition's result, so that it holds whatever the condition did to the
        // parameters.
        p.neighbourLines = true;
    }
    // Applied last and in the order given, so that they act on top of what the condition has set.
    for (const Variation &v : id.variations)
        pensim::vary(p, v.name, v.value);
    return p;
}

Runner::Runner(std::string replay, std::string workDir, std::string keepDir)
    : replay_(std::move(replay)), work_(std::move(workDir)), keep_(std::move(keepDir))
{
}

// /proc/self/exe names the running program whatever the current folder or argv[0] is. When the
// link cannot be read the bare name is returned.
std::string Runner::replayBesideProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("zalto-replay") : (self.parent_path() / "zalto-replay").string();
}

// Threads may call this side by side on one Runner as long as their worker numbers differ; two
// calls with one number would overwrite each other's scan. The early returns leave the outcome at
// Failed and say why in detail.
Result Runner::run(const SweepId &id, int worker) const
{
    const auto started = std::chrono::steady_clock::now();
    Result r;
    r.id = id;
    pensim::Scan scan;
    try {
        scan = pensim::simulate(sweepParams(id));
    } catch (const std::exception &e) {
        r.detail = std::string("the simulator refused the sweep: ") + e.what();
        return r;
    }
    r.readable = scan.truth.readable;
    r.printed = id.iban() ? withoutBlanks(scan.truth.text) : normalised(scan.truth.text);

    const std::string dir = work_ + "/worker-" + std::to_string(worker);
    std::error_code error;
    // The folder is used again by the worker's next sweep, and one that exists already is no
    // error. If the worker's folder cannot be made, the write below fails and reports it.
    std::filesystem::create_directories(dir + "/data", error);
    const std::string dat = dir + "/scan.dat";
    if (!writeFile(dat, scan.dat.data(), scan.dat.size())) {
        r.detail = "cannot write " + dat;
        return r;
    }
    // A guard scope of the worker's own keeps its pen guard apart from every
    // other process's.
    const std::string scope = "road-" + std::to_string(getpid()) + "-" + std::to_string(worker);
    std::vector<std::string> args{replay_, dat, "--json"};
    if (id.iban())
        args.insert(args.end(), {"--mode", "iban"});
    // One OpenMP thread per process, so that the number of workers and not the number of cores
    // times workers sets the load.
    const Process p = runProcess(args,
                                 {"KORVI_GUARD_SCOPE=" + scope, "XDG_DATA_HOME=" + dir + "/data",
                                  "XDG_STATE_HOME=" + dir + "/data", "OMP_THREAD_LIMIT=1"},
                                 dir + "/stderr");
    // Covers the simulation as well as the replay.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const std::string err = readFile(dir + "/stderr");
    // Output that is not JSON parses to an empty object, which the chain below takes for a missing
    // summary.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(p.out)).object();
    // The order matters: a process that timed out was killed and so has a signal too. An exit code
    // other than 0 is no failure by itself as long as there is a summary.
    if (!p.started) {
        r.detail = "cannot start " + replay_;
    } else if (p.timedOut) {
        r.detail = "zalto-replay did not finish within " + std::to_string(kSweepTimeoutSeconds) + " s";
    } else if (p.signal) {
        r.detail = "zalto-replay died of signal " + std::to_string(p.signal);
    } else if (json.isEmpty()) {
        r.detail = "zalto-replay gave no summary (exit " + std::to_string(p.exitCode) + "): " + err.substr(0, 300);
    } else {
        const QJsonObject s = json.value("scan").toObject();
        r.status = s.value("status").toInt(-1);
        r.retried = json.value("retried").toBool() || s.value("retried").toBool();
        if (id.iban()) {
            // What IBAN mode types: the IBAN found, when it passed its check.
            r.text = json.value("text").toString(json.value("read").toString()).toStdString();
            r.read = json.value("iban").toString().toStdString();
            const bool valid = json.value("ibanValid").toBool();
            // A missing key or a width of 0 means there was nothing to read, which counts as a
            // refusal and not as a failure.
            if (!json.contains("iban") || s.value("width").toInt() <= 0) {
                r.outcome = Outcome::Refused;
                r.detail = "no line image (scan status " + std::to_string(r.status) + ")";
            } else if (!valid) {
                r.outcome = Outcome::Refused;
                r.detail = (r.read.empty() ? std::string("no IBAN in ") : "IBAN " + r.read + " failed its check in ") +
                           "\"" + r.text + "\"";
            } else {
                // The check has passed, so a difference from the print is a wrong IBAN that would
                // have been typed.
                r.outcome = r.read == r.printed ? Outcome::Exact : Outcome::Misread;
            }
        } else if (!json.contains("result") || s.value("width").toInt() <= 0) {
            r.outcome = Outcome::Refused;
            r.detail = "no line image (scan status " + std::to_string(r.status) + ")";
        } else {
            // A result that is no number becomes -1, which is not Valid and so ends as a refusal.
            r.parse = json.value("result").toInt(-1);
            r.read = json.value("codeline").toString().toStdString();
            const std::string refused = json.value("refused").toString().toStdString();
            if (r.parse != Codeline::Valid) {
                r.outcome = Outcome::Refused;
                // The reason the replay gives itself comes first, then wrong check digits, then
                // everything else.
                r.detail = !refused.empty() ? "refused (" + refused + "): " + r.read
                                            : (r.parse == Codeline::WrongCheckDigits ? "check digits wrong: "
                                                                                     : "not a code line: ") +
                                                  (r.read.empty() ? std::string("nothing read") : r.read);
            } else {
                r.outcome = r.read == r.printed ? Outcome::Exact : Outcome::Misread;
            }
        }
    }

    // Failures of the process are kept too; the early returns above keep nothing. The name carries
    // all that tells sweeps apart, as in lift-usb500-7.dat or steady-camera-3-dejavu-9pt.dat.
    if (r.outcome != Outcome::Exact && !keep_.empty()) {
        std::filesystem::create_directories(keep_, error);
        std::string base = keep_ + "/" + id.condition + "-" + styleName(id.style) + "-" + std::to_string(id.seed);
        if (id.iban())
            base += "-" + id.font + "-" + number(id.sizePt) + "pt";
        for (const Variation &v : id.variations)
            base += "-" + v.name + number(v.value);
        const std::string truth = pensim::truthJson(scan);
        // A failed write here goes unreported and leaves the sweep's outcome as it is.
        writeFile(base + ".dat", scan.dat.data(), scan.dat.size());
        writeFile(base + ".truth.json", truth.data(), truth.size());
        writeFile(base + ".replay.json", p.out.data(), p.out.size());
    }
    return r;
}

std::string makeWorkDir(const char *prefix)
{
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp wants the six X at the very end and replaces them
    // in place, so pattern holds the real name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void removeTree(const std::string &path)
{
    std::error_code error;
    // An empty path, makeWorkDir's sign of failure, is passed over. Errors while removing are
    // ignored.
    if (!path.empty())
        std::filesystem::remove_all(path, error);
}

} // namespace road
