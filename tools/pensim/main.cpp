// pensim: writes a simulated pen scan (pen messages back to back) and its ground truth.
#include "pensim/images.h"
#include "pensim/pensim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Goes to standard output for --help and, through fail, to standard error after a bad argument or
// a missing -o. The option loop in main does not read it, so an option added there must be added
// here by hand.
const char *kUsage =
    "usage: pensim [--text TEXT | --iban COUNTRY] [--font FILE --size PT] [--before TEXT] [--after TEXT]\n"
    "              [--around] [--scenario NAME | --condition NAME] [--seed N] [--style STYLE]\n"
    "              [--frame-width N] [--barcode FORMAT:DATA | --page-image FILE.png]\n"
    "              [--vary NAME=VALUE]... -o SCAN.dat [--truth SCAN.json] [--page PAGE.png] [--frames DIR]\n"
    "       pensim --list | --conditions | --variations\n"
    "  --text TEXT      the printed line (default: a valid code line made from the seed)\n"
    "  --iban COUNTRY   print a valid IBAN of the country made from the seed, in groups of four\n"
    "  --font FILE      set the line in this font, by its advances (default: OCR-B at 10 per inch)\n"
    "  --size PT        the size of the font in points (default 10)\n"
    "  --before TEXT    other print on the same line before the text\n"
    "  --after TEXT     other print on the same line after it\n"
    "  --around         print above and below the line (in the font of the line, when given)\n"
    "  --barcode FORMAT:DATA  sweep a 1-D barcode instead: Codabar, Code39, Code93, Code128,\n"
    "                   EAN-8, EAN-13, ITF, DataBar, UPC-A or UPC-E with its data\n"
    "  --page-image FILE.png  sweep this page instead, pixel for pixel at the style's\n"
    "                   resolution, along its middle row (--text: the truth's text)\n"
    "  --scenario NAME  one of --list (default easy): a fixed sweep\n"
    "  --condition NAME one of --conditions: a sweep drawn from the seed\n"
    "  --seed N         seed of every random choice (default 1)\n"
    "  --style STYLE    camera, camera-small, usb500, usb650, usb800, usb400 (default camera)\n"
    "  --frame-width N  pixels per frame row instead of the style's (a multiple of 8)\n"
    "  --vary NAME=VALUE  a variation of the print or the pen (see --variations), on top\n"
    "                   of the scenario or condition; may be given more than once\n"
    "  -o FILE          the recorded scan\n"
    "  --truth FILE     the ground truth as JSON\n"
    "  --page FILE      the printed page as PNG\n"
    "  --frames DIR     every sampled frame as DIR/frame-NNNN.png\n";

// Replaces the whole file. A path that cannot be opened leaves the stream failed, so the write
// does nothing and the result is false.
bool writeFile(const std::string &path, const void *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    // Flushing before the test makes an error on buffered data count in the result; the destructor
    // would flush too, but could report nothing.
    return static_cast<bool>(out.flush());
}

// Returns the exit status, so that main can report and leave in one statement.
int fail(const std::string &message)
{
    std::cerr << "pensim: " << message << "\n";
    return 2;
}

// Accepts a whole decimal number from 0 to max. out may already be overwritten when the result is
// false, so use it only after true.
bool parseNumber(const std::string &text, unsigned long max, unsigned long &out)
{
    // strtoul turns empty text into 0 and wraps a negative number round to a large one, so neither
    // may reach it.
    if (text.empty() || text[0] == '-')
        return false;
    char *end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success; a value left from
    // an earlier call would refuse a good number.
    errno = 0;
    out = std::strtoul(text.c_str(), &end, 10);
    // For "12x" end stops at the x and the number is refused. Where unsigned long has 64 bits, a
    // seed of 4294967296 does not overflow and only the comparison with max catches it.
    return errno == 0 && *end == '\0' && out <= max;
}

} // namespace

int main(int argc, char **argv)
{
    std::string text, scenarioName = "easy", conditionName, styleName = "camera", out, truth, pagePng, framesDir,
                      barcode, pageImage;
    std::string iban, font, size, before, after;
    unsigned long seed = 1, frameWidth = 0;
    bool list = false, listConditions = false, listVariations = false, scenarioGiven = false, around = false;
    std::vector<std::pair<std::string, double>> variations;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it: "--text --around"
        // prints the text "--around". With no argument left the target keeps its value.
        auto value = [&](std::string &target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        std::string number;
        bool ok = true;
        if (arg == "--list")
            list = true;
        else if (arg == "--conditions")
            listConditions = true;
        else if (arg == "--variations")
            listVariations = true;
        else if (arg == "--vary") {
            ok = value(number);
            const std::size_t eq = number.find('=');
            char *end = nullptr;
            // Without an equals sign strtod does not run and end stays null, which the next line
            // tests before it dereferences end.
            const double v = ok && eq != std::string::npos ? std::strtod(number.c_str() + eq + 1, &end) : 0;
            // "x=0.8" gives eq 1, the name "x" and 0.8. "=2" fails for its empty name, "x="
            // because strtod consumed nothing, "x=2mm" because text is left over. Whether the name
            // exists is left to vary.
            ok = ok && eq != std::string::npos && eq > 0 && end && end != number.c_str() + eq + 1 && *end == '\0';
            if (ok)
                variations.emplace_back(number.substr(0, eq), v);
        } else if (arg == "--condition")
            ok = value(conditionName);
        else if (arg == "--text")
            ok = value(text);
        else if (arg == "--iban")
            ok = value(iban);
        else if (arg == "--font")
            ok = value(font);
        else if (arg == "--size")
            ok = value(size);
        else if (arg == "--before")
            ok = value(before);
        else if (arg == "--after")
            ok = value(after);
        else if (arg == "--around")
            around = true;
        else if (arg == "--scenario")
            ok = value(scenarioName) && (scenarioGiven = true);
        else if (arg == "--style")
            ok = value(styleName);
        else if (arg == "-o" || arg == "--output")
            ok = value(out);
        else if (arg == "--truth")
            ok = value(truth);
        else if (arg == "--page")
            ok = value(pagePng);
        else if (arg == "--frames")
            ok = value(framesDir);
        else if (arg == "--barcode")
            ok = value(barcode);
        else if (arg == "--page-image")
            ok = value(pageImage);
        else if (arg == "--seed")
            ok = value(number) && parseNumber(number, 0xFFFFFFFFul, seed);
        else if (arg == "--frame-width")
            ok = value(number) && parseNumber(number, 320, frameWidth);
        else if (arg == "-h" || arg == "--help") {
            // Answered inside the loop, so later arguments are not looked at, while a bad one
            // before it has already ended the run.
            std::cout << kUsage;
            return 0;
        } else
            ok = false;
        // One exit for unknown options, missing values and malformed numbers; the message names
        // the option, not its value.
        if (!ok)
            return fail("bad argument " + arg + "\n" + kUsage);
    }

    // The lists come before the check for -o, so they need no output file. When several are asked
    // for, only the first in this order is printed.
    if (list) {
        for (const pensim::ScenarioInfo &s : pensim::scenarios())
            std::cout << s.name << "\t" << s.description << "\n";
        return 0;
    }
    if (listConditions) {
        for (const pensim::ConditionInfo &c : pensim::conditions())
            std::cout << c.name << "\t" << c.description << "\n";
        return 0;
    }
    if (listVariations) {
        for (const pensim::VariationInfo &v : pensim::variations()) {
            // One line per variation, its columns separated by tabs: name, unit, nominal value,
            // range, levels joined by commas, description.
            std::cout << v.name << "\t" << v.unit << "\t" << v.nominal << "\t" << v.low << ".." << v.high << "\t";
            for (std::size_t k = 0; k < v.levels.size(); ++k)
                std::cout << (k ? "," : "") << v.levels[k];
            std::cout << "\t" << v.description << "\n";
        }
        return 0;
    }
    // scenarioName starts as "easy", so its content cannot tell whether the option was given;
    // scenarioGiven can.
    if (scenarioGiven && !conditionName.empty())
        return fail("give a scenario or a condition, not both");
    if (out.empty())
        return fail(std::string("no output file (-o)\n") + kUsage);
    const auto style = pensim::parseStyle(styleName);
    if (!style)
        return fail("unknown style " + styleName);

    if (!iban.empty() && !text.empty())
        return fail("give --text or --iban, not both");
    double sizePt = 10;
    if (!size.empty()) {
        char *end = nullptr;
        sizePt = std::strtod(size.c_str(), &end);
        // The range is tested in negated form because strtod also reads "nan": every comparison
        // with it is false, so "below 3 or above 40" would let it through.
        if (*end != '\0' || !(sizePt >= 3 && sizePt <= 40))
            return fail("the size must be a number of points from 3 to 40");
        // Only setFont uses the size, and it runs only with a font; without this check the option
        // would be ignored silently.
        if (font.empty())
            return fail("--size needs --font");
    }

    pensim::Scan scan;
    // Unknown names, values out of range and parameters that cannot be honoured arrive as
    // exceptions; no output file has been opened by then.
    try {
        pensim::Params base;
        base.style = *style;
        base.seed = static_cast<uint32_t>(seed);
        // The IBAN is made from base.seed, which must therefore be set first.
        base.text = iban.empty() ? text : pensim::groupedIban(pensim::makeIban(iban, base.seed));
        base.before = before;
        base.after = after;
        base.frameWidth = static_cast<int>(frameWidth);
        if (!font.empty())
            pensim::setFont(base, font, sizePt);
        // Scenario and condition apply their settings over base, so what they must build on is set
        // before this call and what must override them after it.
        pensim::Params params =
            conditionName.empty() ? pensim::scenario(scenarioName, base) : pensim::condition(conditionName, base);
        // Combined with or, so that leaving out --around does not remove the print a scenario or
        // condition asked for.
        params.neighbourLines = params.neighbourLines || around;
        params.barcode = barcode;
        params.pageImage = pageImage;
        // Applied last, in command-line order, so that no scenario or condition setting overwrites
        // a variation.
        for (const auto &[name, v] : variations)
            pensim::vary(params, name, v);
        scan = pensim::simulate(params);
    } catch (const std::exception &e) {
        return fail(e.what());
    }

    // The recording is written first; if a later file fails, those already written stay although
    // the status is 2.
    if (!writeFile(out, scan.dat.data(), scan.dat.size()))
        return fail("cannot write " + out);
    if (!truth.empty()) {
        const std::string json = pensim::truthJson(scan);
        if (!writeFile(truth, json.data(), json.size()))
            return fail("cannot write " + truth);
    }
    if (!pagePng.empty() && !pensim::writePagePng(pagePng, scan.page))
        return fail("cannot write " + pagePng);
    if (!framesDir.empty()) {
        for (std::size_t k = 0; k < scan.frames.size(); ++k) {
            char name[32];
            // The name fits exactly: 7 characters, up to 20 digits of a 64-bit index, 4 for the
            // extension and the terminator make 32. Index 7 gives "/frame-0007.png"; the directory
            // is not created here.
            std::snprintf(name, sizeof name, "/frame-%04zu.png", k);
            if (!pensim::writeFramePng(framesDir + name, scan.frames[k]))
                return fail("cannot write the frames into " + framesDir);
        }
    }

    const pensim::Truth &t = scan.truth;
    std::cout << out << ": " << scan.dat.size() << " bytes, " << t.style << " " << t.frameWidth << "x" << t.frameHeight
              << " at " << t.expected.resolution << " dpi, " << t.frames.size() << " frames (" << t.sent << " sent, "
              << t.gaps << " gaps, " << t.dropped << " dropped, " << t.unsent << " not sent), " << t.sweep << "\n";
    for (const std::string &w : t.warnings)
        std::cout << "warning: " << w << "\n";
    // Neither warnings nor an unreadable sweep change the exit status, so a script must take them
    // from the output or the truth file.
    if (!t.readable)
        std::cout << "not readable: the sweep must be refused or read, never misread\n";
    return 0;
}
