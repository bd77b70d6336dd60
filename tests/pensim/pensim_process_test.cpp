// The command-line tool as a process: what it writes equals what the library
// makes in memory, and it refuses bad arguments with a message.
#include "pensimtool.h"
#include "tempfile.h"

#include "pensim/pensim.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The listing is checked against the library's own table row by row, so the order counts as well
// as the names. Each row is a name, a tab and a description.
TEST(PensimTool, ListsTheScenarios)
{
    const ToolRun r = pensimRun({"--list"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // The loop below uses the row number as an index into the library's table, so a different
    // count has to end the test here.
    ASSERT_EQ(std::size_t(lines.size()), pensim::scenarios().size());
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList cols = lines[i].split('\t');
        ASSERT_EQ(cols.size(), 2) << lines[i].toStdString();
        EXPECT_EQ(cols[0].toStdString(), pensim::scenarios()[std::size_t(i)].name);
        EXPECT_FALSE(cols[1].isEmpty());
    }
}

// The tool runs once with its outputs switched on, then the same sweep is made in memory and each
// file is held against it: bytes for the scan, text for the truth, pixels for the pictures.
TEST(PensimTool, WritesTheScanItsTruthThePageAndTheFrames)
{
    TempFiles tmp;
    const QString dir = tmp.folder();
    // The frames folder is made beforehand, so the test does not depend on the tool creating it.
    ASSERT_TRUE(QDir(dir).mkdir("frames"));
    // Spaces, > and + need no quoting: QProcess hands over the argument list without a shell, so
    // the text arrives as one argument.
    const QString text = "0100000123454>000000000000000000000012340+ 010001628>";
    const ToolRun r =
        pensimRun({"--text", text, "--scenario", "rotated", "--seed", "42", "--style", "usb650", "-o", dir + "/s.dat",
                   "--truth", dir + "/s.json", "--page", dir + "/page.png", "--frames", dir + "/frames"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("usb650")) << r.out.toStdString();

    // Scenario, style, seed and text must repeat the arguments above exactly; a change to one side
    // alone breaks the byte comparison.
    const pensim::Scan scan =
        pensim::simulate(pensim::scenario("rotated", pensim::Style::Usb650, 42, text.toStdString()));
    const QByteArray dat = readAll(dir + "/s.dat");
    // QByteArray holds char, which may be signed. Building a uint8_t vector from the range turns a
    // byte read as -1 back into 255 before comparing.
    EXPECT_EQ(std::vector<uint8_t>(dat.begin(), dat.end()), scan.dat);
    EXPECT_EQ(readAll(dir + "/s.json").toStdString(), pensim::truthJson(scan));
    // Parsing also proves the file is well-formed JSON: a failed parse gives an empty object, and
    // the fields below would then not match.
    const QJsonObject truth = QJsonDocument::fromJson(readAll(dir + "/s.json")).object();
    EXPECT_EQ(truth["text"].toString(), text);
    EXPECT_EQ(truth["seed"].toInt(), 42);

    const QImage page(dir + "/page.png");
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.width(), scan.page.width);
    EXPECT_EQ(page.height(), scan.page.height);
    // Ink is dark on the picture of the page.
    const pensim::Glyph &g = scan.page.glyphs.front();
    // Counts dark pixels in the box of the first glyph, both edges included. A picture left white
    // would give 0 and fail.
    int dark = 0;
    for (int v = int(g.v0); v <= int(g.v1); ++v)
        for (int u = int(g.u0); u <= int(g.u1); ++u)
            dark += qGray(page.pixel(u, v)) < 128;
    EXPECT_GT(dark, 50);

    // Sorting by name makes entry k of the list the picture of frame k, which relies on the file
    // names sorting in frame order.
    const QStringList frames = QDir(dir + "/frames").entryList({"frame-*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(std::size_t(frames.size()), scan.frames.size());
    // One frame from the middle of the sweep is compared pixel by pixel and stands for the rest.
    const std::size_t k = scan.frames.size() / 2;
    const QImage frame(dir + "/frames/" + frames[int(k)]);
    // The sizes are asserted first because the loop takes its bounds from the picture and uses
    // them to index the frame in memory.
    ASSERT_EQ(frame.width(), scan.frames[k].width);
    ASSERT_EQ(frame.height(), scan.frames[k].height);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            ASSERT_EQ(qGray(frame.pixel(x, y)) < 128, scan.frames[k].black(x, y)) << x << "," << y;
}

TEST(PensimTool, ListsAndDrawsTheConditions)
{
    const ToolRun list = pensimRun({"--conditions"});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(std::size_t(lines.size()), pensim::conditions().size());
    // Only the first tab-separated field is compared, so the rest of a row may change freely.
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].section('\t', 0, 0).toStdString(), pensim::conditions()[std::size_t(i)].name);

    // A wandering hand over the narrow frames: the same sweep as in memory,
    // and the tool says when the line left the frame.
    TempFiles tmp;
    const QString dat = tmp.folder() + "/w.dat";
    const ToolRun r = pensimRun({"--condition", "wander", "--style", "usb800", "--seed", "3", "-o", dat});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Neither side is given a text, so both must arrive at the same default for seed 3.
    const pensim::Scan scan = pensim::simulate(pensim::condition("wander", pensim::Style::Usb800, 3));
    const QByteArray bytes = readAll(dat);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), scan.dat);
    // Compares two truth values, so it checks both directions: the words must appear when the line
    // was lost and must be absent when it was not.
    EXPECT_EQ(r.out.contains("not readable"), !scan.truth.readable) << r.out.toStdString();
}

// Compares a scan file whose path the build passes in as a macro. Scenario, style, seed and text
// here have to stay the same as in the build rule that makes it.
TEST(PensimTool, ScansMadeAtBuildTimeAreTheLibrarysScans)
{
    const QByteArray dat = readAll(QStringLiteral(PENSIM_BUILT_SCAN));
    const pensim::Scan scan = pensim::simulate(
        pensim::scenario("extras", pensim::Style::Usb500, 11, "0100000042007>000000000000000000000000420+ 010001628>"));
    // readAll returns an empty array when the file cannot be opened, so a scan that was not built
    // fails here instead of as a long byte difference.
    ASSERT_FALSE(dat.isEmpty());
    EXPECT_EQ(std::vector<uint8_t>(dat.begin(), dat.end()), scan.dat);
}

TEST(PensimTool, PrintsAnIbanInAFontWithPrintAroundIt)
{
    TempFiles tmp;
    const QString dir = tmp.folder();
    // The font has to be installed at this path. The tool exits with 2 for a font it cannot find,
    // which would fail the first assertion.
    const std::string font = "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf";
    const ToolRun r =
        pensimRun({"--iban",       "LI",         "--seed",       "12",      "--font",  QString::fromStdString(font),
                   "--size",       "8.5",        "--before",     "IBAN ",   "--after", "  CHF",
                   "--around",     "--scenario", "drift",        "--style", "usb500",  "-o",
                   dir + "/s.dat", "--truth",    dir + "/s.json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Rebuilds by hand what the options should amount to: text, surroundings and font go into the
    // base, the scenario is applied over it, and the neighbouring lines are switched on last.
    pensim::Params base;
    base.style = pensim::Style::Usb500;
    base.seed = 12;
    // The account number is derived from the country and the seed, so the tool must feed its
    // --seed value, 12, into it as well.
    base.text = pensim::groupedIban(pensim::makeIban("LI", 12));
    base.before = "IBAN ";
    base.after = "  CHF";
    pensim::setFont(base, font, 8.5);
    pensim::Params p = pensim::scenario("drift", base);
    p.neighbourLines = true;
    const pensim::Scan scan = pensim::simulate(p);
    const QByteArray dat = readAll(dir + "/s.dat");
    EXPECT_EQ(std::vector<uint8_t>(dat.begin(), dat.end()), scan.dat);
    const QJsonObject truth = QJsonDocument::fromJson(readAll(dir + "/s.json")).object();
    EXPECT_EQ(truth["text"].toString().toStdString(), base.text);
    EXPECT_TRUE(truth["text"].toString().startsWith("LI"));
    const QJsonObject params = truth["params"].toObject();
    EXPECT_EQ(params["text_font"].toString().toStdString(), font);
    // 8.5 is exact in binary, so no tolerance is needed.
    EXPECT_EQ(params["text_size_pt"].toDouble(), 8.5);
    // The surrounding print is recorded apart from the text, with its spaces kept.
    EXPECT_EQ(params["before"].toString(), "IBAN ");
    EXPECT_EQ(params["after"].toString(), "  CHF");
    EXPECT_TRUE(params["neighbour_lines"].toBool());
}

TEST(PensimTool, RefusesBadArguments)
{
    TempFiles tmp;
    const QString out = tmp.folder() + "/s.dat";
    // Entries name a writable output unless the output itself is what is wrong, so each refusal
    // has one cause.
    const QList<QStringList> bad = {
        {"--scenario", "easy"},                                   // no output
        {"--style", "usb900", "-o", out},                         // unknown style
        {"--scenario", "wobbly", "-o", out},                      // unknown scenario
        {"--condition", "shaky", "-o", out},                      // unknown condition
        {"--scenario", "easy", "--condition", "lift", "-o", out}, // both
        {"--seed", "-3", "-o", out},                              // not a seed
        {"--seed", "99999999999", "-o", out},                     // beyond 32 bits
        {"--frame-width", "100", "-o", out},                      // not a multiple of 8
        {"--bogus", "-o", out},
        {"-o"},
        {"-o", tmp.folder() + "/missing/dir/s.dat"},    // cannot write
        {"--iban", "XX", "-o", out},                    // no IBAN country
        {"--iban", "CH", "--text", "CH93", "-o", out},  // two texts
        {"--font", "/nonexistent/font.ttf", "-o", out}, // no such font
        {"--size", "9", "-o", out},                     // a size without a font
        {"--font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "--size", "huge", "-o", out},
        {"--font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "--size", "1", "-o", out},
    };
    for (const QStringList &args : bad) {
        const ToolRun r = pensimRun(args);
        // Exit code 2 tells a refusal from a crash or a timeout, which pensimRun reports as -1.
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("pensim: ")) << r.err.toStdString();
    }
}

} // namespace
