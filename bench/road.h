// One sweep down the whole road of a scan, as a user's scan travels it: the
// pen simulator's sweep of a condition, written as recorded pen messages, is
// run through the built zalto-replay (the pen library fed with SendDATBlock,
// code-line recognition with the trained data "codeline", the code-line
// check; for an IBAN sweep IBAN mode's text reading, IBAN search and check),
// and what came out is compared with what was printed. The accuracy bench
// and the road test share it.
//
// Each sweep runs in a zalto-replay process of its own: the scan image
// library keeps module state, so sweeps run side by side only as processes.
// Every worker gives its processes a private pen guard (a guard scope of
// their own) and private data and state folders (an installed zalto-replay
// writes the libraries' logs there), so that they contend neither with
// each other nor with other programs on the machine.
#pragma once

#include <pensim/pensim.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace road {

// How many of the sweeps that can be read must read exactly.
enum class Tier { Basic, Moderate, Hardest };
const char *tierName(Tier tier);
double target(Tier tier); // share, 0 to 1

struct Condition {
    const char *name; // a pensim condition
    Tier tier;
};
// The conditions of the matrix, in order, and its pen geometries: the camera
// pen's 240 x 176 frames at 650 dpi, the USB pen's 152 x 96 at 500 dpi and
// its narrow 96 x 240 at 800 dpi.
const std::vector<Condition> &matrixConditions();
const std::vector<pensim::Style> &matrixGeometries();
const Condition *findCondition(const std::string &name);

// A variation of the print or the pen (pensim::variations()) and its value.
struct Variation {
    std::string name;
    double value = 0;
};

struct SweepId {
    std::string condition;
    pensim::Style style = pensim::Style::Camera;
    uint32_t seed = 1;
    // An IBAN sweep: the IBAN of a payment slip printed in this font (a name
    // of ibanFonts()) at this size, read in IBAN mode; empty: a code line.
    std::string font;
    double sizePt = 0;
    std::vector<Variation> variations; // on top of the condition
    bool iban() const { return !font.empty(); }
};
// "lift usb500 seed 7", "steady camera seed 3 dejavu 9pt", "... ink-spread=0.03"
std::string describe(const SweepId &id);
// The pensim arguments that make the sweep's variations again ("--vary ink-spread=0.03").
std::string varyArguments(const SweepId &id);
// The pensim command line that makes the sweep again, and how zalto-replay reads it.
std::string pensimCommand(const SweepId &id, const std::string &out = "scan.dat");
std::string replayCommand(const SweepId &id, const std::string &scan = "scan.dat");

// The code line printed on the slip of a seed: valid lines of the common
// layouts (most with a 27-digit reference), the same for every condition and
// geometry, so that they differ only in the sweep.
std::string printedLine(uint32_t seed);

// The IBAN matrix: the sans-serif fonts and sizes payment slips print the
// creditor's IBAN in.
struct IbanFont {
    const char *name;
    const char *file;
};
const std::vector<IbanFont> &ibanFonts();
const IbanFont *findIbanFont(const std::string &name);
const std::vector<double> &ibanSizes();
// The IBAN printed for an IBAN sweep, in groups of four: a Swiss or a
// Liechtenstein one, another in every sweep of the matrix.
std::string printedIban(const SweepId &id);
// The print on the line before and after it (the word IBAN, a heading, the
// currency), drawn from the seed.
std::string ibanBefore(uint32_t seed);
std::string ibanAfter(uint32_t seed);

enum class Outcome {
    Exact,   // the code line (IBAN) read passed its check and is the printed one
    Refused, // no image, nothing read, or the check failed: nothing would be typed
    Misread, // a code line (IBAN) that passed its check but is not the printed one
    Failed,  // zalto-replay crashed, hung or gave no summary
};
const char *outcomeName(Outcome outcome);
inline std::ostream &operator<<(std::ostream &os, Outcome outcome)
{
    return os << outcomeName(outcome);
}

struct Result {
    SweepId id;
    bool readable = true; // the simulator's truth: every glyph seen, the frames overlap
    Outcome outcome = Outcome::Failed;
    std::string printed;  // normalised (an IBAN without blanks)
    std::string read;     // the code line read, normalised, or the IBAN found (empty: none)
    std::string text;     // IBAN sweeps: the text the engine read
    int status = -1;      // the scan's status
    int parse = -1;       // the code-line check: 0 valid, 1 not recognised, 2 wrong check digits
    bool retried = false; // the image was built again with the other skew estimation
    std::string detail;   // why it was refused or failed
    double seconds = 0;
};

// The sweep's pen simulator parameters.
pensim::Params sweepParams(const SweepId &id);

class Runner {
public:
    // replay: the zalto-replay program; workDir: a private folder for the
    // scans and the processes' data (made with mkdtemp by the caller);
    // keepDir: where the scan and truth of every sweep that did not read
    // exactly are kept (empty: nowhere).
    Runner(std::string replay, std::string workDir, std::string keepDir = {});
    // Runs the sweep; worker numbers the caller's parallel workers from 0.
    Result run(const SweepId &id, int worker) const;
    // The zalto-replay beside this program.
    static std::string replayBesideProgram();

private:
    std::string replay_, work_, keep_;
};

// A private folder below TMPDIR (or /tmp), made with mkdtemp; empty when it
// could not be made. removeTree removes it again.
std::string makeWorkDir(const char *prefix);
void removeTree(const std::string &path);

} // namespace road
