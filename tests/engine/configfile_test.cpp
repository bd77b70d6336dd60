#include "casename.h"
#include "configfile.h"
#include "limitedrun.h"
#include "paramengine.h"
#include "tempfile.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

namespace {

// The expected fields of one record. A section header is a record of its own with empty key and
// value, and a line without a key has only its value.
struct Rec {
    const char *comment, *section, *key, *value;
};

void expectRecords(const QList<ConfigRecord> &got, std::initializer_list<Rec> want)
{
    // The length has to match before the loop, since got.at() has no element for a surplus
    // expectation. On failure ASSERT_EQ leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), static_cast<int>(want.size()));
    int i = 0;
    for (const Rec &w : want) {
        const ConfigRecord &r = got.at(i++);
        EXPECT_EQ(r.comment, QByteArray(w.comment)) << "record " << i;
        EXPECT_EQ(r.commentChar, ' ');
        EXPECT_EQ(r.section, QByteArray(w.section)) << "record " << i;
        EXPECT_EQ(r.key, QByteArray(w.key)) << "record " << i;
        EXPECT_EQ(r.value, QByteArray(w.value)) << "record " << i;
    }
}

QList<QByteArray> names(std::initializer_list<const char *> list)
{
    QList<QByteArray> out;
    for (const char *n : list)
        out.append(n);
    return out;
}

} // namespace

TEST(ConfigFile, ParsesLinesCommentsAndSections)
{
    TempFiles tmp;
    // clang-format off
    const QByteArray path = tmp.write("edge.cci",
                                      "pre=1\r\n"
                                      "# first comment\r\n"
                                      "#Line1=TAB\n"
                                      ";[X]\n"
                                      "; second comment  \n"
                                      "[ A ]\n"
                                      "Line3 = STRING := Betrag\n"
                                      "   TAB   \n"
                                      "\n"
                                      "STRING := Betrag\n"
                                      "=5\n"
                                      "empty=\n"
                                      "[A]x\n"
                                      "[A]]\n"
                                      "[[VERSION]]\n"
                                      "AktCfgVersion=3.1\n"
                                      "a=b=c\n"
                                      "# dangling comment\n");
    // clang-format on
    QList<ConfigRecord> records;
    ASSERT_TRUE(readConfigRecords(path, records));
    // Comments gather until the next record, here the header " A ", which carries them. The
    // commented-out entry and header ("#Line1=TAB" and ";[X]") are not part of that text, and a
    // comment with no record after it is lost.
    expectRecords(records, {
                               {"", "", "pre", "1"},
                               {"# first comment\n; second comment\n", " A ", "", ""},
                               {"", " A ", "Line3", "STRING := Betrag"},
                               {"", " A ", "", "TAB"},
                               {"", " A ", "", "STRING := Betrag"},
                               {"", " A ", "", "5"},
                               {"", " A ", "empty", ""},
                               {"", "A", "", ""},
                               {"", "A]", "", ""},
                               {"", "[VERSION]", "", ""},
                               {"", "[VERSION]", "AktCfgVersion", "3.1"},
                               {"", "[VERSION]", "a", "b=c"},
                           });
}

TEST(ConfigFile, UnreadableOrMalformedFileFindsNothing)
{
    TempFiles tmp;
    // The second header lacks its closing bracket. Good lines stand on both sides of it, so the
    // empty answers below show that the lookups give up the whole file, not only the part after
    // the bad line.
    const QByteArray broken = tmp.write("broken.cci", "[A]\nLine1=TAB\n[B\nLine1=ENTER\n[C]\nx=1\n");
    const QByteArray missing = tmp.missing("none.cci");
    const QByteArray folder = QFile::encodeName(tmp.folder());

    for (const QByteArray &path : {broken, missing, folder}) {
        SCOPED_TRACE(path.constData());
        QList<ConfigRecord> records;
        const bool ok = readConfigRecords(path, records);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(readConfigSections(path).isEmpty());
        EXPECT_TRUE(configEntries("Line1", "A", path).isEmpty());
        // Starts as true so that the check proves the call itself sets it to false.
        bool seen = true;
        EXPECT_TRUE(configSectionEntries("A", path, seen).isEmpty());
        EXPECT_FALSE(seen);
        // QByteArray compares null and empty as equal, so this accepts either; configValue below
        // is held to null by isNull().
        EXPECT_EQ(configFirstValue("Line1", "A", path), QByteArray(""));
        EXPECT_TRUE(configValue("x", "C", path).isNull());
        EXPECT_TRUE(readTargetNames(path).isEmpty());
    }

    // An unreadable file leaves the caller's list alone; a malformed one keeps
    // what was parsed before the bad line.
    QList<ConfigRecord> records{ConfigRecord{}};
    records[0].key = "kept";
    EXPECT_FALSE(readConfigRecords(missing, records));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].key, QByteArray("kept"));
    EXPECT_FALSE(readConfigRecords(broken, records));
    // The two records are the header [A] and Line1=TAB. "kept" is gone: the list is replaced, as
    // appending would have made three.
    EXPECT_EQ(records.size(), 2);
}

TEST(ConfigFile, PathBytesReachTheFileSystemUnchanged)
{
    TempFiles tmp;
    // A name that is not valid UTF-8 (Latin-1 "\xe4"), written with the raw bytes.
    const QByteArray raw = QFile::encodeName(tmp.folder()) + "/zahlung\xe4.cci";
    // std::fopen takes the name as bytes, with no detour through QString that could replace the
    // \xe4.
    std::FILE *f = std::fopen(raw.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("[T]\nLine1=TAB\n", f);
    std::fclose(f);
    EXPECT_EQ(readTargetNames(raw), names({"T"}));

    // A C string call would stop at the NUL and open the file just written, so the refusal shows
    // that the bytes after it count.
    QByteArray withNul = raw;
    withNul.append('\0');
    withNul.append("x");
    QList<ConfigRecord> records;
    EXPECT_FALSE(readConfigRecords(withNul, records));
}

TEST(ConfigFile, LookupsByKeyAndSection)
{
    TempFiles tmp;
    const QByteArray path = tmp.write("lookups.cci", "lead=x\n"
                                                     "[T1]\n"
                                                     "Help=\n"
                                                     "Help=zahlung.pdf\n"
                                                     "Line1=TAB\n"
                                                     "help=lower\n"
                                                     "[[VERSION]]\n"
                                                     "AktCfgVersion=2.4\n"
                                                     "[Empty]\n"
                                                     "k=\n");

    const QList<ConfigRecord> help = configEntries("Help", "T1", path);
    ASSERT_EQ(help.size(), 2);
    EXPECT_EQ(help[0].value, QByteArray(""));
    EXPECT_EQ(help[1].value, QByteArray("zahlung.pdf"));
    EXPECT_EQ(configFirstValue("Help", "T1", path), QByteArray(""));
    EXPECT_EQ(configFirstValue("Nope", "T1", path), QByteArray(""));

    bool seen = false;
    const QList<ConfigRecord> entries = configSectionEntries("T1", path, seen);
    EXPECT_TRUE(seen);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].value, QByteArray("zahlung.pdf"));
    EXPECT_EQ(entries[2].key, QByteArray("help"));
    configSectionEntries("Empty", path, seen);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(configSectionEntries("Missing", path, seen).isEmpty());
    EXPECT_FALSE(seen);
    // The lines before the first section: records with values, but no empty one.
    EXPECT_EQ(configSectionEntries("", path, seen).size(), 1);
    EXPECT_FALSE(seen);

    const ConfigSections sections = readConfigSections(path);
    EXPECT_FALSE(sections.contains("Empty"));
    EXPECT_EQ(sections.value("T1").size(), 3);
    EXPECT_EQ(sections.value("").size(), 1);

    EXPECT_EQ(configValue("AktCfgVersion", "VERSION", path), QByteArray("2.4"));
    EXPECT_EQ(configValue("Help", "T1", path), QByteArray("zahlung.pdf"));
    EXPECT_TRUE(configValue("help2", "T1", path).isNull());
    EXPECT_TRUE(configValue("HELP", "T1", path).isNull()); // keys are case-sensitive
    EXPECT_TRUE(configValue("k", "Empty", path).isNull());
    EXPECT_TRUE(configValue("Line1", "t1", path).isNull());
}

TEST(ConfigFile, TargetNames)
{
    struct Case {
        const char *name;
        const char *contents;
        std::initializer_list<const char *> targets;
    };
    // In KREDITOR an entry counts if its key starts with "kred" in either case or if it has no
    // key, so Bank B is a target and Bank C is not. "<nicht definiert>" is dropped, duplicates
    // stay. If nothing is left, the other section names serve, without settings sections such as
    // KEYBOARD and without empty ones. The sort folds to lower case: "_" (0x5F) comes before "a"
    // (0x61), though it would follow "A" (0x41). The byte \xe4 counts as 228 and so comes last.
    const Case cases[] = {
        {"kreditor list",
         "[KREDITOR]\nKreditor1=<nicht definiert>\nKRED=Bank A\nkred7=Bank A\nBank B\n"
         "Bank=Bank C\nKreditor2=abacus\n[Other]\nLine1=TAB\n",
         {"abacus", "Bank A", "Bank A", "Bank B"}},
        {"kreditor only empty values: the other sections",
         "[KREDITOR]\nKred1=\n[zeta]\nLine1=TAB\n[Alpha]\nLine1=TAB\n[VERSION]\nAktCfgVersion=1\n"
         "[[X]]\nx=1\n[SPRACHE]\nde=1\n[Nothing]\n",
         {"Alpha", "zeta"}},
        {"lines before the first section name the empty target",
         "Line1=TAB\n[b]\nLine1=TAB\n[FUNCTIONS]\nf=1\n[KEYBOARD]\nk=1\n[SERIAL_PORT]\np=1\n"
         "[EIGENEKREDI]\ne=1\n[KREDITOR_MAC]\nm=1\n",
         {"", "b"}},
        {"case-insensitive sort, ASCII only",
         "[b]\nx=1\n[A]\nx=1\n[_u]\nx=1\n[C]\nx=1\n[\xe4]\nx=1\n",
         {"_u", "A", "b", "C", "\xe4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFiles tmp;
        EXPECT_EQ(readTargetNames(tmp.write("t.cci", c.contents)), names(c.targets));
    }
}

TEST(ConfigFile, InstalledFileListsItsTargets)
{
    const QByteArray path = QByteArray(KORVI_DATA_DIR) + "/Config/ZeltoConfig.cci";
    const QList<QByteArray> targets = readTargetNames(path);
    EXPECT_GE(targets.size(), 2);
    EXPECT_FALSE(configValue("AktCfgVersion", "VERSION", path).isEmpty());
    // A listed target has to be the name of a section with at least one non-empty entry, so a
    // KREDITOR entry without its section fails here.
    for (const QByteArray &t : targets) {
        bool seen = false;
        EXPECT_FALSE(configSectionEntries(t, path, seen).isEmpty()) << t.constData();
        EXPECT_TRUE(seen);
    }
}

// Bad files at the door: what the reader says of each, in this process and
// through the replay tool as a process of its own (no crash, no hang, within
// a memory limit).
namespace {

struct DoorCase {
    const char *name;
    // Makes the file in folder; returns its path.
    std::function<QByteArray(TempFiles &)> make;
    const char *refusal;    // what the reader says, nullptr when it reads the file
    const char *target;     // the replay tool's target
    const char *transcript; // its transcript of a file that is read
};

QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const DoorCase kDoorCases[] = {
    {"DevZero", [](TempFiles &) { return QByteArray("/dev/zero"); }, "not a regular file", "a", nullptr},
    {"Fifo",
     [](TempFiles &t) {
         const QByteArray path = t.missing("fifo.cci");
         EXPECT_EQ(::mkfifo(path.constData(), 0600), 0);
         return path;
     },
     "not a regular file", "a", nullptr},
    {"Directory",
     [](TempFiles &t) {
         const QByteArray path = t.missing("folder.cci");
         EXPECT_EQ(::mkdir(path.constData(), 0700), 0);
         return path;
     },
     "Is a directory", "a", nullptr},
    {"FiveMiB", [](TempFiles &t) { return t.write("big.cci", "[a]\nTAB\n" + QByteArray(5 << 20, 'x')); },
     "larger than 4 MiB", "a", nullptr},
    {"LineOf100KiB",
     [](TempFiles &t) { return t.write("line.cci", "[a]\nSTRING := " + QByteArray(100 << 10, 'x') + "\n"); },
     "line 2 is longer than 64 KiB", "a", nullptr},
    {"NulBytes", [](TempFiles &t) { return t.write("nul.cci", QByteArray("[a]\nTAB\nSTRING := a\0b\n", 22)); },
     "line 3 holds a NUL byte", "a", nullptr},
    // Latin-1 text, as the file is read: no character-set conversion.
    {"NotUtf8", [](TempFiles &t) { return t.write("latin1.cci", "[Z\xe4hler]\nSTRING := \xe4\xf6\xfc\n"); }, nullptr,
     "Z\xc3\xa4hler", "load 0\nchar 228\nchar 246\nchar 252\nresult 0\n"},
    {"MillionSections", [](TempFiles &t) { return t.write("sections.cci", repeated("[a]\n", 999999) + "[b]\nTAB\n"); },
     nullptr, "b", "load 0\ndown Tab\nup Tab\nresult 0\n"},
    // A program whose output would pass the limit of one run types nothing.
    {"ProgramOfMoreThanOneMiB",
     [](TempFiles &t) {
         return t.write("long.cci", "[a]\n" + repeated("STRING := " + QByteArray(60 << 10, 'x') + "\n", 20));
     },
     nullptr, "a", "load 0\nresult 5\n"},
};

class ConfigDoor : public ::testing::TestWithParam<DoorCase> {};

} // namespace

TEST_P(ConfigDoor, TheReaderRefusesWithItsReasonOrReadsTheBytes)
{
    const DoorCase &c = GetParam();
    TempFiles tmp;
    const QByteArray path = c.make(tmp);
    QList<ConfigRecord> records;
    QString error;
    const bool read = readConfigRecords(path, records, &error);
    if (c.refusal) {
        EXPECT_FALSE(read);
        EXPECT_EQ(error, QString::fromUtf8(c.refusal));
        ParamEngine engine;
        EXPECT_EQ(engine.loadProgram("a", path), ParamEngine::NoFile);
        EXPECT_EQ(engine.errorText(), QString::fromUtf8(c.refusal));
    } else {
        EXPECT_TRUE(read) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST_P(ConfigDoor, TheReplayToolSaysWhyAndEndsWithinItsLimits)
{
    const DoorCase &c = GetParam();
    TempFiles tmp;
    const QByteArray path = c.make(tmp);
    const std::vector<std::string> env = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                                          "LSAN_OPTIONS=suppressions=" KORVI_SOURCE_DIR
                                          "/tests/engine/lsan-qt-offscreen.supp:fast_unwind_on_malloc=0"};
    const std::string line = "0100003949753>120000000000234478943216899+ 010001628>";
    const auto replay = [&](const QByteArray &config) {
        return limitedrun::run({ZALTO_REPLAY, "--config", config.toStdString(), "--target", c.target, "--line", line},
                               env, {1024, std::chrono::seconds(60)});
    };
    const limitedrun::Result run = replay(path);
    ASSERT_TRUE(run.exited()) << run.describe();
    if (c.refusal) {
        EXPECT_EQ(run.out.rfind("load 5\n", 0), 0u) << run.out;
        EXPECT_NE(run.err.find("cannot use the configuration file " + path.toStdString() + ": " + c.refusal),
                  std::string::npos)
            << run.err;
        // Refused as a missing file is.
        const limitedrun::Result missing = replay(tmp.missing("none.cci"));
        ASSERT_TRUE(missing.exited()) << missing.describe();
        EXPECT_EQ(run.exitCode, missing.exitCode);
    } else {
        EXPECT_EQ(run.out, c.transcript) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(BadFiles, ConfigDoor, ::testing::ValuesIn(kDoorCases), casename::byName);
