// zalto-replay SCAN.dat: recorded scans of the pen simulator through
// libKorviCore.so, as the tray program's scan-image callback takes them.
#include "childprocess.h"
#include "codelinegen.h"
#include "filetext.h"
#include "pensim/pensim.h"
#include "privateguard.h"
#include "referencescan.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

// The pen library of these tests never meets another program's.
const PrivateGuard privateGuard("replay-scan-tests");

// The code stays -1 unless the shell that ran the tool ended normally, so no expected exit code
// matches it by chance.
struct Outcome {
    int code = -1;
    std::string out, err;
};

class ReplayScan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::string path(const std::string &name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }

    // Runs the tool with the arguments (each quoted).
    Outcome replay(const std::vector<std::string> &args) const
    {
        // ZALTO_REPLAY is a string literal pasted in at compile time. The single quotes keep an
        // argument with spaces, such as "Felder mit Tabulator", in one piece; the arguments
        // themselves must hold no single quote.
        std::string command = "'" ZALTO_REPLAY "'";
        for (const std::string &a : args)
            command += " '" + a + "'";
        command += " >'" + path("out") + "' 2>'" + path("err") + "'";
        const int status = std::system(command.c_str());
        // std::system() gives a wait status, not the exit code: on Linux an exit with 3 arrives as
        // 768, and WEXITSTATUS makes it 3 again.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, filetext::readFile(path("out")),
                filetext::readFile(path("err"))};
    }

    static QJsonObject scanSummary(const Outcome &run)
    {
        // Output that is not a JSON object becomes an empty object here, and toInt() on a missing
        // field reads as 0.
        return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object().value("scan").toObject();
    }

    QTemporaryDir dir;
};

// The scan image library's own finishing code and image size for a scan.
struct Reference {
    int code = -1, width = 0, height = 0;
};
// Carries what onReference saw back to referenceOf, as the callback is a plain function and can
// capture nothing.
Reference g_reference;

int onReference(ScanImage *image, int, int code)
{
    // The values are copied first because the image is gone after the next call; the callback owns
    // it and must destroy it.
    g_reference = {code, image->width, image->height};
    scan_image_destroy(&image);
    return 0;
}
Reference referenceOf(const std::vector<uint8_t> &dat)
{
    // Cleared before each feed: if the callback never runs, the caller sees code -1 and width 0,
    // not the result of the scan before.
    g_reference = {};
    feedImageLibrary(dat, onReference);
    return g_reference;
}

} // namespace

TEST_F(ReplayScan, TheSummaryIsWhatThePenLibraryGave)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 12));
    const std::string dat = write("scan.dat", scan.dat);
    const Reference reference = referenceOf(scan.dat);

    const Outcome run = replay({dat, "--json", "--png", path("line.png")});
    ASSERT_EQ(run.code, 0) << run.err;
    const QJsonObject summary = scanSummary(run);
    EXPECT_EQ(summary.value("images").toInt(), 1);
    EXPECT_EQ(summary.value("status").toInt(), reference.code);
    // Every finishing code other than 0 is expected to give a send result of 1.
    EXPECT_EQ(summary.value("sendResult").toInt(), reference.code == 0 ? 0 : 1);
    // The checks above hold for a scan without an image too; the size and PNG checks below need
    // one.
    if (reference.code != 0 || reference.width == 0)
        GTEST_SKIP() << "no line image yet: the scan image library ends the scan with code " << reference.code;
    EXPECT_EQ(summary.value("width").toInt(), reference.width);
    EXPECT_EQ(summary.value("height").toInt(), reference.height);
    EXPECT_EQ(summary.value("resolution").toInt(), 500);
    // A PNG that is missing or broken loads as a null image of width 0, which cannot equal the
    // reference width here.
    const QImage png(QString::fromStdString(path("line.png")));
    EXPECT_EQ(png.width(), reference.width);
    EXPECT_EQ(png.height(), reference.height);
}

TEST_F(ReplayScan, ScansOfCodeLinesTypeWhatTheirLinesType)
{
    int compared = 0;
    std::string pending;
    for (int type : {1, 3, 7, 14}) {
        // The seed differs per type: 41, 43, 47 and 54.
        const GeneratedCodeline line = codelinegen::make(type, 40 + uint32_t(type));
        SCOPED_TRACE(line.line.toStdString());
        const pensim::Scan scan =
            pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, uint32_t(type), line.line.toStdString()));
        const std::string dat = write("scan.dat", scan.dat);
        if (referenceOf(scan.dat).width == 0) {
            pending = "the scan image library builds no line image yet";
            break; // the same for every scan
        }
        // The same line goes through the tool twice, once as a scan and once as text, so the typed
        // output needs no expected copy in the test.
        const Outcome fromScan = replay({dat, "--target", "Felder mit Tabulator"});
        const Outcome fromLine = replay({"--line", line.line.toStdString(), "--target", "Felder mit Tabulator"});
        // The text run is the yardstick, so its failure ends the test, while a failed scan run is
        // noted and the next type still runs.
        ASSERT_EQ(fromLine.code, 0) << fromLine.err;
        EXPECT_EQ(fromScan.code, 0) << fromScan.err;
        EXPECT_EQ(fromScan.out, fromLine.out);
        ++compared;
    }
    // Zero is left only when the first type broke off the loop, so pending is set by then.
    if (compared == 0)
        GTEST_SKIP() << pending;
}

TEST_F(ReplayScan, WhatIsNoScanIsReported)
{
    // An unreadable file exits with 2, a readable one that gives no image with 3.
    const Outcome missing = replay({path("nothing.dat"), "--json"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

    const std::string junk = write("junk.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const Outcome summary = replay({junk, "--json"});
    ASSERT_EQ(summary.code, 3) << summary.err;
    EXPECT_EQ(scanSummary(summary).value("images").toInt(), 0);
    // A missing field would read as 0, so the 1 also shows that a summary was printed.
    EXPECT_EQ(scanSummary(summary).value("sendResult").toInt(), 1);
    const Outcome typed = replay({junk, "--target", "Felder mit Tabulator"});
    EXPECT_EQ(typed.code, 3);
    EXPECT_NE(typed.err.find("the scan gave no image"), std::string::npos) << typed.err;

    // A scan file and --line exclude each other.
    const Outcome both = replay({junk, "--line", "x", "--json"});
    EXPECT_EQ(both.code, 2);
}

TEST_F(ReplayScan, APenHeldByAnotherProgramIsReported)
{
    ChildProcess holder({KORVI_GUARD_HELPER, "other program"});
    ASSERT_TRUE(holder.started());
    // Waiting for this line makes sure that the helper has the pen before the tool asks for it.
    ASSERT_EQ(holder.readLine(), "result 0 owner ");
    const std::string junk = write("junk.dat", {1, 2, 3, 4, 5, 6});
    const Outcome run = replay({junk, "--json"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("the pen is in use by 'other program'"), std::string::npos) << run.err;
    holder.kill();
}
