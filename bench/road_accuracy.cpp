// road_accuracy: the pen simulator's condition matrix through the whole road
// of a scan. Every condition in every pen geometry for many seeds: the sweep
// as recorded pen messages, through zalto-replay (pen library, code-line
// recognition, code-line check), compared with the printed line. With --iban
// the IBAN matrix: a payment slip's IBAN in each font and size, read in IBAN
// mode (text reading, IBAN search and check). Prints per
// condition and geometry, per condition, per tier and overall the share of
// the readable sweeps read exactly and refused, the misreads that passed the
// check, and how many of the sweeps that may be refused (the line left the
// frame, or the pen lifted over a glyph) read anyway.
#include "road.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Printed by --help and after a bad argument. The defaults and targets in it are plain text: they
// have to follow the initial values in main, road::target and the shares used in ibanReport.
const char *kUsage =
    "usage: road_accuracy [-j N] [--conditions LIST] [--geometries LIST] [--seeds N | --seeds FIRST-LAST]\n"
    "                     [--iban [--fonts LIST] [--sizes LIST]]\n"
    "                     [--json FILE] [--compare FILE] [--keep DIR] [--replay PROGRAM] [--require-targets]\n"
    "                     [--vary NAME=VALUE,...] [--sensitivity all|LIST] [--verbose]\n"
    "       road_accuracy --list\n"
    "  -j N               sweeps side by side, each in a zalto-replay process of its own (default 6)\n"
    "  --conditions LIST  comma-separated conditions of --list (default: all)\n"
    "  --geometries LIST  comma-separated of camera, usb500, usb800 (default: all three)\n"
    "  --seeds N          seeds 1 to N (default 20, with --iban 10); FIRST-LAST: those seeds\n"
    "  --iban             the IBAN matrix: payment slips' IBANs in fonts x sizes, read in IBAN mode\n"
    "  --fonts LIST       with --iban: comma-separated of dejavu, opensans, liberation (default: all)\n"
    "  --sizes LIST       with --iban: comma-separated sizes in points (default 8,9,10,11)\n"
    "  --json FILE        also write every sweep and the tallies as JSON (- for standard output)\n"
    "  --compare FILE     beside each tally, the exact share of an earlier run's --json (code lines)\n"
    "  --keep DIR         keep the scan, truth and summary of every sweep that did not read exactly\n"
    "  --replay PROGRAM   the zalto-replay to run (default: the one beside this program)\n"
    "  --require-targets  exit 1 also when a condition misses its tier's target\n"
    "  --vary NAME=VALUE,...  every sweep with these variations of the print or the pen\n"
    "                     (pensim --variations)\n"
    "  --sensitivity all|LIST  the sweeps without variation and again at every level of\n"
    "                     each variation listed: prints per level the exact share and its change\n"
    "  --verbose          a line per sweep on the error stream\n"
    "Exit status: 0, or 1 when a misread passed the check, a sweep failed to run or (with\n"
    "--require-targets) a target was missed; 2 for bad arguments.\n"
    "Targets (share of the readable sweeps read exactly): basic 99%, moderate 95%, hardest 85%;\n"
    "no misread anywhere. A sweep is readable when every glyph was seen whole in a frame\n"
    "with the pen on the paper and the frames overlap; the others must be refused or read.\n"
    "IBAN matrix: steady sweeps with the camera pen and the USB pen at 500 dpi 98%, the narrow\n"
    "800 dpi frames 95%, the whole matrix 90%; no IBAN that passes the check but is not the printed one.\n";

// Empty items are dropped: "a,,b," gives a and b, and "" or "," gives an empty list, which callers
// have to expect. Without a further comma the item runs to the end of the list, and stepping past
// that end stops the loop.
std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        if (comma > from)
            out.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return out;
}

// True only for a whole number from 0 to max with nothing after it. out may be overwritten even
// when the result is false, so a caller must not go on with it.
bool parseUnsigned(const std::string &text, unsigned long max, unsigned long &out)
{
    // strtoul accepts a sign and would turn "-1" into the largest unsigned value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    // strtoul reports an overflow through errno and does not reset it on success, so an old error
    // has to be cleared first.
    errno = 0;
    out = std::strtoul(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out <= max;
}

// Counts the outcomes of a group of sweeps. sweeps is readable plus unreadable. exact and refused
// count readable sweeps only, while misread and failed count both kinds, so the four need not add
// up to either total.
struct Tally {
    int sweeps = 0, readable = 0, exact = 0, refused = 0, failed = 0, misread = 0;
    int unreadable = 0, unreadableRead = 0, retried = 0;

    void add(const road::Result &r)
    {
        ++sweeps;
        // A comparison adds 0 or 1. Misreads and failures are counted before the split by
        // readability, because neither is excused by a sweep that was hard to read.
        misread += r.outcome == road::Outcome::Misread;
        failed += r.outcome == road::Outcome::Failed;
        retried += r.retried;
        if (r.readable) {
            ++readable;
            exact += r.outcome == road::Outcome::Exact;
            refused += r.outcome == road::Outcome::Refused;
        } else {
            ++unreadable;
            // An unreadable sweep that was refused leaves no trace beyond unreadable: refusing it
            // is allowed.
            unreadableRead += r.outcome == road::Outcome::Exact;
        }
    }
    // A group with no readable sweep counts as fully exact, which avoids a division by zero and
    // lets it meet its target. printRow shows a dash instead of this share.
    double exactShare() const { return readable ? double(exact) / readable : 1.0; }
    double refusedShare() const { return readable ? double(refused) / readable : 0.0; }
    // One misread or failure misses the target whatever the share. The small margin absorbs
    // rounding in the division. With 60 readable sweeps, 59 exact are 98.3 % and miss a target of
    // 99 %, so at that size one refusal is enough.
    bool meets(double target) const { return misread == 0 && failed == 0 && exactShare() >= target - 1e-9; }

    // --compare reads readable, exact_share and misread back from an earlier run's file, so
    // renaming these keys would cut off older results.
    QJsonObject json() const
    {
        QJsonObject o;
        o["sweeps"] = sweeps;
        o["readable"] = readable;
        o["exact"] = exact;
        o["refused"] = refused;
        o["failed"] = failed;
        o["misread"] = misread;
        o["exact_share"] = exactShare();
        o["refused_share"] = refusedShare();
        o["unreadable"] = unreadable;
        o["unreadable_read"] = unreadableRead;
        o["retried"] = retried;
        return o;
    }
};

// Takes a share from 0 to 1 and pads it for the tables: 0.9833 gives " 98.3%", 1 gives "100.0%".
std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f%%", 100 * share);
    return text;
}

// The widths here are repeated in the heading lines of main and ibanReport and have to change with
// them. The last number column reads "2/5" when two of five unreadable sweeps were read exactly
// after all.
void printRow(FILE *to, const std::string &name, const std::string &geometry, const Tally &t,
              const std::string &verdict)
{
    std::fprintf(to, "%-16s %-8s %6d %8d %7s %7s %7d %6d %9s %s\n", name.c_str(), geometry.c_str(), t.sweeps,
                 t.readable, t.readable ? percent(t.exactShare()).c_str() : "   -  ",
                 t.readable ? percent(t.refusedShare()).c_str() : "   -  ", t.misread, t.failed,
                 (std::to_string(t.unreadableRead) + "/" + std::to_string(t.unreadable)).c_str(), verdict.c_str());
}

// Says BELOW also at a share of 100 % when there was a misread or a failure, since Tally::meets
// decides. "ok" is padded to the length of BELOW to keep the targets in line.
std::string verdict(const Tally &t, double target)
{
    char text[48];
    std::snprintf(text, sizeof text, "%s (target %.0f%%)", t.meets(target) ? "ok   " : "BELOW", 100 * target);
    return text;
}

// Appends to out, so several --vary options add up. Checks the form only: a name, '=' and a number
// with nothing after it. Whether the variation exists and the value is in its range is tested in
// main, once all options are known.
bool parseVariations(const std::string &list, std::vector<road::Variation> &out)
{
    for (const std::string &item : split(list)) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        char *end = nullptr;
        const double value = std::strtod(item.c_str() + eq + 1, &end);
        // The first test catches "name=" with no number, the second one something left over, as in
        // "name=1x".
        if (end == item.c_str() + eq + 1 || *end != '\0')
            return false;
        out.push_back({item.substr(0, eq), value});
    }
    return true;
}

// Null when the simulator has no variation of that name.
const pensim::VariationInfo *findVariation(const std::string &name)
{
    for (const pensim::VariationInfo &v : pensim::variations())
        if (name == v.name)
            return &v;
    return nullptr;
}

// The variations of a sweep beyond the ones all sweeps share, as a label.
std::string levelLabel(const road::SweepId &id, std::size_t shared)
{
    std::string out;
    // Relies on main putting the shared variations first and a level's own one behind them. With
    // one shared variation the label starts at index 1.
    for (std::size_t k = shared; k < id.variations.size(); ++k) {
        char text[96];
        const pensim::VariationInfo *info = findVariation(id.variations[k].name);
        std::snprintf(text, sizeof text, "%s=%g%s", id.variations[k].name.c_str(), id.variations[k].value,
                      info ? info->unit : "");
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    // sensitivityReport looks up the sweeps without a level of their own under this very word.
    return out.empty() ? "nominal" : out;
}

// A sweep in the JSON: what it was (with its font, size and variations,
// when it has them) and what came of it.
QJsonObject sweepJson(const road::Result &r)
{
    QJsonObject o;
    o["condition"] = QString::fromStdString(r.id.condition);
    o["geometry"] = pensim::styleInfo(r.id.style).name;
    // JSON numbers are doubles in Qt; a 32-bit seed fits into one without loss.
    o["seed"] = double(r.id.seed);
    if (r.id.iban()) {
        o["font"] = QString::fromStdString(r.id.font);
        o["size_pt"] = r.id.sizePt;
    }
    if (!r.id.variations.empty()) {
        QJsonObject variations;
        for (const road::Variation &v : r.id.variations)
            variations[QString::fromStdString(v.name)] = v.value;
        o["variations"] = variations;
    }
    o["readable"] = r.readable;
    o["outcome"] = road::outcomeName(r.outcome);
    o["printed"] = QString::fromStdString(r.printed);
    o["detail"] = QString::fromStdString(r.detail);
    return o;
}

// Writes the JSON to the file, or with "-" to standard output.
bool writeJson(const QJsonObject &root, const std::string &path)
{
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (path == "-") {
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.constData(), text.size());
    // The flush brings out write errors that the buffer would hide until the file is closed.
    if (out.flush())
        return true;
    std::fprintf(stderr, "road_accuracy: cannot write %s\n", path.c_str());
    return false;
}

// The end of a run: the JSON, when asked for, with the sensitivity levels
// and the time added; then the exit status.
int finishRun(const std::string &jsonPath, QJsonObject root, const QJsonObject &levels, double seconds,
              const Tally &overall, bool targetsMissed)
{
    // The summary is written before the outcome is judged, so a run with misreads still leaves its
    // data. If it cannot be written the status is 2, ahead of the 1 for a bad result.
    if (!jsonPath.empty()) {
        if (!levels.isEmpty())
            root["sensitivity"] = levels;
        root["seconds"] = seconds;
        if (!writeJson(root, jsonPath))
            return 2;
    }
    if (overall.misread || overall.failed)
        return 1;
    // The callers pass targetsMissed as true only under --require-targets; misreads and failures
    // above count without it.
    return targetsMissed ? 1 : 0;
}

// Every sweep that did not read as it must (a misread, a failure, a readable
// sweep refused), each with the pensim line that makes it again.
void listNotRead(FILE *table, const std::vector<road::Result> &results, const char *what, int width,
                 const std::function<std::string(const road::Result &)> &misread)
{
    bool listed = false;
    for (const road::Result &r : results) {
        // A misread or a failure is listed even for an unreadable sweep; a refusal is listed only
        // when the sweep was readable.
        const bool wrong = r.outcome == road::Outcome::Misread || r.outcome == road::Outcome::Failed;
        if (!wrong && (r.outcome == road::Outcome::Exact || !r.readable))
            continue;
        // The heading waits for the first entry, so a run without any prints nothing. Its replay
        // command depends only on whether the run is an IBAN run, so the first sweep's serves for
        // all.
        if (!listed)
            std::fprintf(table,
                         "\nSweeps that did not %s (each made again by the pensim line below it, then read by\n"
                         "%s):\n",
                         what, road::replayCommand(r.id).c_str());
        listed = true;
        // A misread has no detail of its own from Runner::run; its text comes from the caller's
        // function, which knows what to set against what.
        std::fprintf(table, "  %-*s %-7s %s\n", width, road::describe(r.id).c_str(), road::outcomeName(r.outcome),
                     (r.outcome == road::Outcome::Misread ? misread(r) : r.detail).c_str());
        std::fprintf(table, "    %s\n", road::pensimCommand(r.id).c_str());
    }
}

// Runs the sweeps, jobs at a time, each in a zalto-replay process of its own.
std::vector<road::Result> runAll(const road::Runner &runner, const std::vector<road::SweepId> &sweeps,
                                 unsigned long jobs, bool verbose)
{
    // Sized before the threads start: each writes to the slot of its own sweep, so the results
    // need no lock and come out in the order of sweeps, whichever finishes first.
    std::vector<road::Result> results(sweeps.size());
    // next hands out work and done counts what is finished. They differ while sweeps are running,
    // so progress cannot be taken from next.
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex printLock;
    auto worker = [&](int number) {
        // The atomic increment gives each index to one thread alone. At the end each thread draws
        // one index too many and stops.
        for (std::size_t i; (i = next++) < sweeps.size();) {
            results[i] = runner.run(sweeps[i], number);
            const std::size_t finished = ++done;
            // Guards the lines on the error stream only; it is taken after the sweep has run, so
            // it does not hold up the others' work.
            std::lock_guard lock(printLock);
            if (verbose)
                std::fprintf(stderr, "%s: %s%s %s\n", road::describe(sweeps[i]).c_str(),
                             road::outcomeName(results[i].outcome), results[i].readable ? "" : " (may refuse)",
                             results[i].detail.c_str());
            else if (finished % 50 == 0 || finished == sweeps.size())
                std::fprintf(stderr, "road_accuracy: %zu of %zu sweeps\n", finished, sweeps.size());
        }
    };
    std::vector<std::thread> threads;
    // No more threads than sweeps: 3 sweeps with 6 jobs start 3. The loop number becomes the
    // worker number and thereby the private folder and guard scope.
    for (unsigned long k = 0; k < std::min<unsigned long>(jobs, sweeps.size()); ++k)
        threads.emplace_back(worker, int(k));
    // The threads use this function's variables by reference, so all have to end before it
    // returns.
    for (std::thread &t : threads)
        t.join();
    return results;
}

// A sensitivity run's table: per level of each variation (beyond the
// shared ones) the tallies, the change of the exact share against the
// nominal sweeps and the exact share in each geometry. Returns the same as JSON.
QJsonObject sensitivityReport(FILE *table, const std::vector<road::Result> &results,
                              const std::vector<pensim::Style> &geometries, std::size_t shared, double seconds,
                              unsigned long jobs)
{
    std::map<std::string, Tally> perLevel;
    std::map<std::pair<std::string, pensim::Style>, Tally> perLevelGeometry;
    // Keeps the levels in the order they were swept, nominal first; the map would sort them by
    // name.
    std::vector<std::string> levelOrder;
    for (const road::Result &r : results) {
        const std::string label = levelLabel(r.id, shared);
        // Has to come before the line that adds, as the [] there creates the entry.
        if (!perLevel.count(label))
            levelOrder.push_back(label);
        perLevel[label].add(r);
        perLevelGeometry[{label, r.id.style}].add(r);
    }
    std::fprintf(table, "%-24s %6s %8s %7s %7s %7s %6s %8s", "variation", "sweeps", "readable", "exact", "refused",
                 "misread", "failed", "change");
    for (pensim::Style style : geometries)
        std::fprintf(table, " %8s", pensim::styleInfo(style).name);
    std::fprintf(table, "\n");
    // main puts the level without a variation of its own first, so these sweeps are part of each
    // sensitivity run.
    const double nominal = perLevel["nominal"].exactShare();
    QJsonObject byLevel;
    for (const std::string &label : levelOrder) {
        const Tally &t = perLevel[label];
        // The change is in percentage points: 0.90 against a nominal 0.95 prints -5.0.
        std::fprintf(table, "%-24s %6d %8d %7s %7s %7d %6d %+7.1f", label.c_str(), t.sweeps, t.readable,
                     percent(t.exactShare()).c_str(), percent(t.refusedShare()).c_str(), t.misread, t.failed,
                     100 * (t.exactShare() - nominal));
        // A level's own counts, with an object of the same form added for each geometry under its
        // name.
        QJsonObject o = t.json();
        for (pensim::Style style : geometries) {
            const Tally &g = perLevelGeometry[{label, style}];
            std::fprintf(table, " %8s", percent(g.exactShare()).c_str());
            o[pensim::styleInfo(style).name] = g.json();
        }
        std::fprintf(table, "\n");
        byLevel[QString::fromStdString(label)] = o;
    }
    std::fprintf(table, "\nexact and refused: shares of the readable sweeps; change: of the exact share against the\n"
                        "nominal sweeps, in points; then the exact share in each pen geometry.\n");
    std::fprintf(table, "%zu sweeps in %.0f s with %lu at a time\n", results.size(), seconds, jobs);
    return byLevel;
}

// 9 gives "9pt" and 10.5 gives "10.5pt"; used in headings, rows and the keys of the JSON cells.
std::string sizeName(double pt)
{
    char text[16];
    std::snprintf(text, sizeof text, "%gpt", pt);
    return text;
}

// The IBAN matrix's tables: every cell (font, size, condition, geometry),
// then per condition and geometry, per font and size, per geometry, the
// targets and overall, and every sweep that did not give the printed IBAN.
// In a sensitivity run (levels: its tallies per level) only the sweeps and
// the levels, as the cells would mix them.
int ibanReport(const std::vector<road::Result> &results, const std::vector<const road::Condition *> &conditions,
               const std::vector<pensim::Style> &geometries, const std::vector<std::string> &fonts,
               const std::vector<double> &sizes, double seconds, unsigned long jobs, const std::string &jsonPath,
               bool requireTargets, const QJsonObject &levels)
{
    // One pass adds each sweep to several tallies at once, from the single cell up to overall, so
    // the tables below need no second look at the results.
    std::map<std::tuple<std::string, double, std::string, pensim::Style>, Tally> cells;
    std::map<std::pair<std::string, pensim::Style>, Tally> perConditionGeometry;
    std::map<std::pair<std::string, double>, Tally> perFontSize;
    std::map<pensim::Style, Tally> perGeometry, steadyPerGeometry;
    Tally overall;
    for (const road::Result &r : results) {
        cells[{r.id.font, r.id.sizePt, r.id.condition, r.id.style}].add(r);
        perConditionGeometry[{r.id.condition, r.id.style}].add(r);
        perFontSize[{r.id.font, r.id.sizePt}].add(r);
        perGeometry[r.id.style].add(r);
        // Steady sweeps have a target of their own per geometry, apart from that of the whole
        // matrix.
        if (r.id.condition == "steady")
            steadyPerGeometry[r.id.style].add(r);
        overall.add(r);
    }

    // With the JSON on standard output the tables must stay out of it.
    FILE *table = jsonPath == "-" ? stderr : stdout;
    // Changed only inside the block below, so a sensitivity run ends with it true and does not
    // miss a target.
    bool targetsMet = true;
    if (levels.isEmpty()) {
        // The titles follow the column widths of printRow.
        auto header = [&](const char *title) {
            std::fprintf(table, "\n%s\n%-16s %-8s %6s %8s %7s %7s %7s %6s %9s\n", title, "condition", "geometry",
                         "sweeps", "readable", "iban", "refused", "misread", "failed", "other-read");
        };
        // Goes by the lists asked for and not by the map, so the tables keep the order of the
        // command line.
        for (const std::string &font : fonts)
            for (double size : sizes) {
                header(("IBAN in " + font + " at " + sizeName(size)).c_str());
                for (const road::Condition *c : conditions)
                    for (pensim::Style style : geometries)
                        printRow(table, c->name, pensim::styleInfo(style).name, cells[{font, size, c->name, style}],
                                 "");
            }
        header("IBAN, all fonts and sizes");
        for (const road::Condition *c : conditions)
            for (pensim::Style style : geometries)
                printRow(table, c->name, pensim::styleInfo(style).name, perConditionGeometry[{c->name, style}], "");
        header("IBAN by font and size");
        for (const auto &[key, t] : perFontSize)
            printRow(table, key.first + " " + sizeName(key.second), "all", t, "");
        header("IBAN by pen geometry and targets");
        for (const auto &[style, t] : perGeometry) {
            const bool narrow = style == pensim::Style::Usb800;
            printRow(table, "all conditions", pensim::styleInfo(style).name, t, narrow ? verdict(t, 0.95) : "");
        }
        for (const auto &[style, t] : steadyPerGeometry) {
            const bool target = style == pensim::Style::Camera || style == pensim::Style::Usb500;
            // A geometry without a steady target passes here. With the default 3 fonts, 4 sizes
            // and 10 seeds a geometry has 120 steady sweeps: if all are readable, 118 exact are
            // 98.3 % and meet the 98 %, 117 are 97.5 % and do not.
            targetsMet = targetsMet && (!target || t.meets(0.98));
            printRow(table, "steady", pensim::styleInfo(style).name, t, target ? verdict(t, 0.98) : "");
        }
        // Misreads count in meets, so a single wrong IBAN anywhere in the matrix misses the target
        // as well.
        targetsMet = targetsMet && overall.meets(0.90);
        printRow(table, "overall", "all", overall, verdict(overall, 0.90));
        std::fprintf(table,
                     "\niban and refused: shares of the readable sweeps that gave the printed IBAN and that gave\n"
                     "none (nothing typed); misread: an IBAN that passed its check but is not the printed one.\n");
        std::fprintf(table, "%zu sweeps in %.0f s with %lu at a time\n", results.size(), seconds, jobs);
    }

    // Also printed in a sensitivity run. The column is wider than for code lines because the
    // description carries the font and size.
    listNotRead(table, results, "give the IBAN", 40, [](const road::Result &r) {
        return "typed " + r.read + " for " + r.printed + ", read \"" + r.text + "\"";
    });

    QJsonObject root;
    if (!jsonPath.empty()) {
        QJsonArray list;
        for (const road::Result &r : results) {
            QJsonObject o = sweepJson(r);
            o["iban"] = QString::fromStdString(r.read);
            o["text"] = QString::fromStdString(r.text);
            list.append(o);
        }
        QJsonObject byCell;
        // Keys look like "dejavu/9pt/steady/camera".
        for (const auto &[key, t] : cells)
            byCell[QString::fromStdString(std::get<0>(key) + "/" + sizeName(std::get<1>(key)) + "/" + std::get<2>(key) +
                                          "/" + pensim::styleInfo(std::get<3>(key)).name)] = t.json();
        root["sweeps"] = list;
        root["cells"] = byCell;
        root["overall"] = overall.json();
    }
    return finishRun(jsonPath, root, levels, seconds, overall, requireTargets && !targetsMet);
}

} // namespace

int main(int argc, char **argv)
{
    // Six jobs and seeds 1 to 20 unless the options say otherwise; an IBAN run lowers the last
    // seed further down.
    unsigned long jobs = 6, firstSeed = 1, lastSeed = 20;
    std::vector<std::string> conditionNames, geometryNames, fonts;
    std::vector<double> sizes = road::ibanSizes();
    std::string jsonPath, comparePath, keepDir, replay = road::Runner::replayBesideProgram();
    bool requireTargets = false, verbose = false, iban = false, seedsGiven = false;
    // The default is each known font; --fonts replaces the list and does not add to it.
    for (const road::IbanFont &f : road::ibanFonts())
        fonts.push_back(f.name);
    std::vector<road::Variation> shared;
    std::vector<std::string> sensitivity;
    bool sensitivityAll = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the argument behind the option and moves i past it. At the end of the line it
        // returns false and leaves target alone; the option is then refused below.
        auto value = [&](std::string &target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (arg == "-j" || arg == "--jobs") {
            // The order of the tests matters: the number is parsed only when there is one, and 0
            // jobs, which would start no thread, is refused.
            ok = value(v) && parseUnsigned(v, 256, jobs) && jobs > 0;
        } else if (arg == "--conditions") {
            ok = value(v);
            conditionNames = split(v);
        } else if (arg == "--geometries") {
            ok = value(v);
            geometryNames = split(v);
        } else if (arg == "--iban") {
            iban = true;
        } else if (arg == "--fonts") {
            ok = value(v);
            fonts = split(v);
            // One unknown name refuses the whole list.
            for (const std::string &f : fonts)
                ok = ok && road::findIbanFont(f);
        } else if (arg == "--sizes") {
            ok = value(v);
            // Clears the default sizes first, so the list given stands alone.
            sizes.clear();
            for (const std::string &size : split(v)) {
                char *end = nullptr;
                sizes.push_back(std::strtod(size.c_str(), &end));
                // split gives no empty items, so text that is no number leaves end on a character
                // and fails. "nan" passes that test but fails both comparisons.
                ok = ok && *end == '\0' && sizes.back() >= 3 && sizes.back() <= 40;
            }
        } else if (arg == "--seeds") {
            // Remembers that the seeds were chosen, so that --iban can set its own default whether
            // it comes before or after this option.
            seedsGiven = true;
            ok = value(v);
            // The dash decides the form: "5" means seeds 1 to 5, "5-8" means 5 to 8. With "-5" the
            // first part is empty and is refused.
            const std::size_t dash = v.find('-');
            if (ok && dash == std::string::npos) {
                firstSeed = 1;
                ok = parseUnsigned(v, 100000, lastSeed) && lastSeed > 0;
            } else if (ok) {
                // Both ends must fit the 32 bits of a seed. first <= last is tested before the
                // subtraction, which would wrap otherwise; a range holds 100000 seeds at most.
                ok = parseUnsigned(v.substr(0, dash), 0xFFFFFFFFul, firstSeed) &&
                     parseUnsigned(v.substr(dash + 1), 0xFFFFFFFFul, lastSeed) && firstSeed <= lastSeed &&
                     lastSeed - firstSeed < 100000;
            }
        } else if (arg == "--json") {
            ok = value(jsonPath);
        } else if (arg == "--compare") {
            ok = value(comparePath);
        } else if (arg == "--keep") {
            ok = value(keepDir);
        } else if (arg == "--replay") {
            ok = value(replay);
        } else if (arg == "--require-targets") {
            requireTargets = true;
        } else if (arg == "--vary") {
            ok = value(v) && parseVariations(v, shared);
        } else if (arg == "--sensitivity") {
            // "all" is only noted here and filled in later, because whether --iban is set decides
            // which variations belong to it. A list without any name is refused.
            ok = value(v);
            sensitivityAll = ok && v == "all";
            sensitivity = ok && !sensitivityAll ? split(v) : std::vector<std::string>{};
            ok = ok && (sensitivityAll || !sensitivity.empty());
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--list") {
            // Acts at once and ends the program, so options behind it are not looked at.
            for (const road::Condition &c : road::matrixConditions()) {
                const char *what = "";
                for (const pensim::ConditionInfo &info : pensim::conditions())
                    if (std::strcmp(info.name, c.name) == 0)
                        what = info.description;
                std::printf("%s\t%s\t%s\n", c.name, road::tierName(c.tier), what);
            }
            return 0;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            ok = false;
        }
        // The one place that refuses an argument, a missing or malformed value included; the
        // message names the option, not its value.
        if (!ok) {
            std::fprintf(stderr, "road_accuracy: bad argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    // Pointers into the static list of road::matrixConditions(), so they stay valid for the whole
    // run. Names from the command line keep their order, which becomes the order of the rows.
    std::vector<const road::Condition *> conditions;
    if (conditionNames.empty())
        for (const road::Condition &c : road::matrixConditions())
            conditions.push_back(&c);
    for (const std::string &name : conditionNames) {
        const road::Condition *c = road::findCondition(name);
        if (!c) {
            std::fprintf(stderr, "road_accuracy: no condition %s (see --list)\n", name.c_str());
            return 2;
        }
        conditions.push_back(c);
    }
    std::vector<pensim::Style> geometries;
    if (geometryNames.empty())
        geometries = road::matrixGeometries();
    for (const std::string &name : geometryNames) {
        const auto style = pensim::parseStyle(name);
        if (!style) {
            std::fprintf(stderr, "road_accuracy: no pen geometry %s\n", name.c_str());
            return 2;
        }
        geometries.push_back(*style);
    }

    // An earlier run's exact shares per condition and tier, and overall.
    QJsonObject earlier;
    // An IBAN run's JSON has no tallies per condition and tier, which the comparison looks up.
    if (iban && !comparePath.empty()) {
        std::fprintf(stderr, "road_accuracy: --compare compares code-line runs only\n");
        return 2;
    }
    // Read before any sweep runs, so that a wrong file does not cost a whole run. A file that
    // cannot be opened gives empty text, hence an empty object, and ends here too.
    if (!comparePath.empty()) {
        std::ifstream in(comparePath, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        earlier = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        if (earlier.isEmpty()) {
            std::fprintf(stderr, "road_accuracy: %s is no summary of an earlier run\n", comparePath.c_str());
            return 2;
        }
    }
    // With an empty name the group is itself the tally, as "overall" is; otherwise the name picks
    // one inside the group. Gives an empty string when the earlier run has no such tally or no
    // readable sweep in it, so the result can be appended to a row as it is.
    auto was = [&](const char *group, const std::string &name) {
        const QJsonObject o = name.empty()
                                  ? earlier.value(group).toObject()
                                  : earlier.value(group).toObject().value(QString::fromStdString(name)).toObject();
        if (o.isEmpty() || o.value("readable").toInt() == 0)
            return std::string();
        char text[64];
        std::snprintf(text, sizeof text, " was %.1f%%, %d misread", 100 * o.value("exact_share").toDouble(),
                      o.value("misread").toInt());
        return std::string(text);
    };

    // The variations of every sweep: those all share, and in a sensitivity
    // run one level of one variation more (or none: the nominal sweeps).
    // An IBAN is set in its own font: the variations of the code line's font
    // do not act on it (a sensitivity run of all of them leaves them out).
    auto fitsIban = [&](const pensim::VariationInfo &info, const char *what) {
        // Prints the refusal and returns false; the callers then end with status 2.
        if (iban && info.codeLineFont)
            std::fprintf(stderr, "road_accuracy: %s %s acts on the code line's font only, not with --iban\n", what,
                         info.name);
        return !iban || !info.codeLineFont;
    };
    // Tested after all options are read, since --iban may follow --vary.
    for (const road::Variation &v : shared) {
        const pensim::VariationInfo *info = findVariation(v.name);
        // Written as "not within" so that a NaN, which fails each comparison, is refused as well.
        if (!info || !(v.value >= info->low && v.value <= info->high)) {
            std::fprintf(stderr, "road_accuracy: no variation %s=%g (see pensim --variations)\n", v.name.c_str(),
                         v.value);
            return 2;
        }
        if (!fitsIban(*info, "--vary"))
            return 2;
    }
    // Fills in the names, so that from here on a non-empty sensitivity marks a sensitivity run,
    // whether all or some variations were asked for.
    if (sensitivityAll)
        for (const pensim::VariationInfo &info : pensim::variations())
            if (!iban || !info.codeLineFont)
                sensitivity.push_back(info.name);
    // The first entry is the run with the shared variations alone: the nominal sweeps, and in an
    // ordinary run the only entry.
    std::vector<std::vector<road::Variation>> levels = {shared};
    for (const std::string &name : sensitivity) {
        const pensim::VariationInfo *info = findVariation(name);
        if (!info) {
            std::fprintf(stderr, "road_accuracy: no variation %s (see pensim --variations)\n", name.c_str());
            return 2;
        }
        if (!fitsIban(*info, "--sensitivity"))
            return 2;
        // Each level is the shared list with one variation behind it, the order levelLabel relies
        // on. Two variations with three levels each make 1 + 6 = 7 entries, so seven times the
        // sweeps.
        for (double level : info->levels) {
            levels.push_back(shared);
            levels.back().push_back({name, level});
        }
    }
    std::vector<road::SweepId> sweeps;
    if (iban) {
        if (!seedsGiven)
            lastSeed = 10;
        // A list such as "," passes the option checks but leaves nothing to sweep.
        if (fonts.empty() || sizes.empty()) {
            std::fprintf(stderr, "road_accuracy: no fonts or sizes for the IBAN matrix\n");
            return 2;
        }
    }
    // Sweeps are laid out by level, then font, size, condition, geometry and seed. A full default
    // run has 17 x 3 x 20 = 1020 code-line sweeps, or 17 x 3 x 10 x 12 = 6120 IBAN sweeps.
    for (const std::vector<road::Variation> &variations : levels) {
        auto add = [&](const std::string &font, double size) {
            for (const road::Condition *c : conditions)
                for (pensim::Style style : geometries)
                    for (unsigned long seed = firstSeed; seed <= lastSeed; ++seed)
                        sweeps.push_back({c->name, style, uint32_t(seed), font, size, variations});
        };
        // An empty font is what makes SweepId::iban() false, so the sweep prints a code line.
        if (!iban)
            add({}, 0);
        else
            for (const std::string &font : fonts)
                for (double size : sizes)
                    add(font, size);
    }

    // Made after the last check of the arguments, so that none of the returns above leaves a
    // folder behind.
    const std::string work = road::makeWorkDir("road-accuracy-");
    if (work.empty()) {
        std::fprintf(stderr, "road_accuracy: cannot make a work folder: %s\n", std::strerror(errno));
        return 2;
    }
    const road::Runner runner(replay, work, keepDir);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<road::Result> results = runAll(runner, sweeps, jobs, verbose);
    // runAll has joined its threads by now, so no worker still uses the folder. Kept scans are in
    // keepDir and are not touched unless that lies inside it.
    road::removeTree(work);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // With the JSON on standard output the tables go to the error stream.
    FILE *table = jsonPath == "-" ? stderr : stdout;
    // Left empty in an ordinary run; ibanReport and finishRun take an empty object to mean that
    // there are no levels. shared.size() tells where a level's own variation begins.
    const QJsonObject levelsJson = sensitivity.empty()
                                       ? QJsonObject()
                                       : sensitivityReport(table, results, geometries, shared.size(), seconds, jobs);
    if (iban)
        return ibanReport(results, conditions, geometries, fonts, sizes, seconds, jobs, jsonPath, requireTargets,
                          levelsJson);

    // Tallies per condition and geometry, per condition, per tier, overall.
    std::map<std::pair<std::string, pensim::Style>, Tally> cells;
    std::map<std::string, Tally> perCondition;
    std::map<road::Tier, Tally> perTier;
    Tally overall;
    for (const road::Result &r : results) {
        cells[{r.id.condition, r.id.style}].add(r);
        perCondition[r.id.condition].add(r);
        // Not null here: each condition swept was taken from the matrix above.
        perTier[road::findCondition(r.id.condition)->tier].add(r);
        overall.add(r);
    }

    // The table of conditions (not in a sensitivity run, whose levels it would mix).
    bool targetsMet = true;
    if (sensitivity.empty()) {
        std::fprintf(table, "%-16s %-8s %6s %8s %7s %7s %7s %6s %9s\n", "condition", "geometry", "sweeps", "readable",
                     "exact", "refused", "misread", "failed", "other-read");
        for (const road::Condition *c : conditions) {
            for (pensim::Style style : geometries)
                printRow(table, c->name, pensim::styleInfo(style).name, cells[{c->name, style}], "");
            const Tally &t = perCondition[c->name];
            // The target is met or missed per condition over all its geometries. Tier rows show a
            // verdict too but do not alter targetsMet.
            targetsMet = targetsMet && t.meets(road::target(c->tier));
            printRow(table, c->name, "all", t, verdict(t, road::target(c->tier)) + was("conditions", c->name));
        }
        std::fprintf(table, "\n");
        // The map sorts by the enum, so the tiers come from basic to hardest.
        for (const auto &[tier, t] : perTier)
            printRow(table, std::string("tier ") + road::tierName(tier), "all", t,
                     verdict(t, road::target(tier)) + was("tiers", road::tierName(tier)));
        // Has no target of its own, so the row ends with the earlier run's figures or with
        // nothing.
        printRow(table, "overall", "all", overall, was("overall", {}));
        std::fprintf(table,
                     "\nexact and refused: shares of the readable sweeps; other-read: sweeps that may be refused\n"
                     "(a glyph never seen whole, or frames that do not overlap) and were read exactly.\n");
        std::fprintf(table, "%zu sweeps in %.0f s with %lu at a time; %d built again with the other skew estimation\n",
                     results.size(), seconds, jobs, overall.retried);
    }

    // Also printed in a sensitivity run, whose descriptions show the variation that a sweep was
    // made with.
    listNotRead(table, results, "read", 32,
                [](const road::Result &r) { return "read " + r.read + " for " + r.printed; });

    QJsonObject root;
    if (!jsonPath.empty()) {
        QJsonArray list;
        for (const road::Result &r : results) {
            QJsonObject o = sweepJson(r);
            o["read"] = QString::fromStdString(r.read);
            o["status"] = r.status;
            o["parse"] = r.parse;
            o["retried"] = r.retried;
            o["seconds"] = r.seconds;
            list.append(o);
        }
        // These tallies take in all results, so in a sensitivity run they mix the levels;
        // finishRun adds the separate ones.
        QJsonObject byCell, byCondition, byTier;
        // Keys look like "steady/camera".
        for (const auto &[key, t] : cells)
            byCell[QString::fromStdString(key.first + "/" + pensim::styleInfo(key.second).name)] = t.json();
        // The target and whether it was met are stored with the counts, so a reader of the file
        // need not know the tiers' shares.
        for (const auto &[name, t] : perCondition) {
            QJsonObject o = t.json();
            const road::Tier tier = road::findCondition(name)->tier;
            o["tier"] = road::tierName(tier);
            o["target"] = road::target(tier);
            o["meets_target"] = t.meets(road::target(tier));
            byCondition[QString::fromStdString(name)] = o;
        }
        for (const auto &[tier, t] : perTier) {
            QJsonObject o = t.json();
            o["target"] = road::target(tier);
            o["meets_target"] = t.meets(road::target(tier));
            byTier[road::tierName(tier)] = o;
        }
        root["sweeps"] = list;
        root["cells"] = byCell;
        // The names conditions, tiers and overall are those that --compare looks up in an earlier
        // run's file.
        root["conditions"] = byCondition;
        root["tiers"] = byTier;
        root["overall"] = overall.json();
    }
    // In a sensitivity run targetsMet was never changed, so only misreads, failures or an
    // unwritable JSON file can make the status other than 0.
    return finishRun(jsonPath, root, levelsJson, seconds, overall, requireTargets && !targetsMet);
}
