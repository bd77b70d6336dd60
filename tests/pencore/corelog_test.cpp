/*
 * Drives the logger through its own functions and judges it by the text that lands on disk. The
 * fixture gives each test a fresh temporary folder and resets the logger's process-wide state
 * before and after, so a test that wants error or debug lines has to set the level first. Lines go
 * in through calls such as core_log or SupportLogStr, are read back with mainLog and supportLog,
 * and are compared with a prefix built for the calling thread. The other tests look at the files
 * themselves: size limit, mode, links, folder choice, and many threads writing at once.
 */
#include "corelog.h"
#include "filetext.h"

#include "pal/error.h"
#include "pal/sync.h"
#include "pal/system.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvi;

namespace {

class CoreLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Level, folder and support gate outlive a test, so they are cleared before the new folder
        // is set; the other way round the reset would drop the folder again.
        corelog::test::Reset();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        ASSERT_EQ(corelog::SetLogFolder(folder.c_str()), 0);
    }
    void TearDown() override { corelog::test::Reset(); }
    std::string mainLog() const { return filetext::readFile(folder + "/KorviCore.log"); }
    std::string supportLog() const { return filetext::readFile(folder + "/SupportKorviCore.log"); }
    // Takes the id of the thread that calls it, so it matches only lines logged from the test's
    // own thread. The longest result here is about 30 characters, well inside the 64-byte buffer.
    static std::string prefix(const char *level)
    {
        char text[64];
        std::snprintf(text, sizeof text, "[Thread 0x%x][%s] ", pal::CurrentThreadId(), level);
        return text;
    }
    QTemporaryDir dir;
    std::string folder;
};

} // namespace

TEST_F(CoreLog, LinesCarryTheThreadIdInHexAndTheLevelName)
{
    corelog::SetApiLogLevel(0); // everything
    core_log(kLogError, "x");
    core_log(kLogDebug, "Pen device connected");
    // Setting 3, which host level 0 gives, still filters by number: level 7 lies above it and must
    // leave no trace in the expected text.
    core_log(7, "odd level");
    core_log(kLogRaw, "raw pen text");
    // Follows the raw text directly: with no line end written after "raw pen text", this line's
    // prefix starts on the same line of the file.
    core_logf(kLogDebug, "dbcc_name: %s", "\\\\?\\usb#1");
    EXPECT_EQ(mainLog(), prefix("ERROR") + "x\n" + prefix("DEBUG") + "Pen device connected\n" + "raw pen text" +
                             prefix("DEBUG") + "dbcc_name: \\\\?\\usb#1\n")
        << "a level above the setting is not written; raw text has no prefix and no line end";
    // Pins the shape of the helper's own prefix, lower-case hex included, as the other comparisons
    // rely on it.
    EXPECT_TRUE(std::regex_match(prefix("ERROR"), std::regex(R"(\[Thread 0x[0-9a-f]+\]\[ERROR\] )")));
}

TEST_F(CoreLog, TheHostLevelMapsOntoTheSetting)
{
    // One host level with the setting it must produce and whether error and debug lines then reach
    // the main log.
    struct Case {
        int hostValue;
        int setting;
        bool error, debug;
    };
    // The host's scale runs the other way from the setting: 0 gives 3 (errors and debug), 1 gives
    // 1 (errors only), 3 gives 0 (neither).
    const Case cases[] = {{0, 3, true, true}, {1, 1, true, false}, {3, 0, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostValue);
        // Reset also forgets the folder, so it is set again, and the old file is removed so that
        // the searches below see this case's lines only.
        corelog::test::Reset();
        corelog::SetLogFolder(folder.c_str());
        std::filesystem::remove(folder + "/KorviCore.log");
        EXPECT_EQ(corelog::SetApiLogLevel(c.hostValue), 0);
        EXPECT_EQ(corelog::LevelSetting(), c.setting);
        core_log(kLogError, "e");
        core_log(kLogDebug, "d");
        core_log(kLogRaw, "r");
        core_log(kLogSupport, "s");
        const std::string log = mainLog();
        EXPECT_EQ(log.find("[ERROR] e\n") != std::string::npos, c.error);
        EXPECT_EQ(log.find("[DEBUG] d\n") != std::string::npos, c.debug);
        EXPECT_NE(log.find('r'), std::string::npos) << "raw text is always written";
        EXPECT_EQ(log.find("SUPPORT"), std::string::npos);
    }
    // The last case left the setting at 0; starting from 1 instead shows that an ignored value
    // neither raises nor lowers it. Ignored values still return 0.
    corelog::SetApiLogLevel(1);
    for (int ignored : {2, 4, -1})
        EXPECT_EQ(corelog::SetApiLogLevel(ignored), 0);
    EXPECT_EQ(corelog::LevelSetting(), 1) << "other values change nothing";
}

TEST_F(CoreLog, TheDefaultSettingWritesOnlyRawTextAndTheSupportLogAlwaysTakesItsLines)
{
    // No level is set here on purpose: what is tested is the setting that Reset leaves behind.
    core_log(kLogError, "x");
    core_log(kLogDebug, "y");
    EXPECT_EQ(mainLog(), "");
    core_log(kLogSupport, "support line");
    EXPECT_EQ(supportLog(), prefix("SUPPORT") + "support line\n");
}

TEST_F(CoreLog, ALogOverAMillionBytesIsEmptiedBeforeTheNextLine)
{
    corelog::SetApiLogLevel(0);
    const std::string path = folder + "/KorviCore.log";
    {
        // The stream is a temporary, closed at the end of the statement, so all bytes are on disk
        // before the logger looks at the size.
        std::ofstream(path, std::ios::binary) << std::string(1000000, 'a');
    }
    core_log(kLogError, "kept");
    // The 5 is "kept" plus its line end. The limit is tested before writing, so a file of exactly
    // 1,000,000 bytes may grow past it by one line.
    EXPECT_EQ(fs::file_size(path), 1000000u + prefix("ERROR").size() + 5) << "exactly 1,000,000 is appended to";
    {
        std::ofstream(path, std::ios::binary) << std::string(1000001, 'a');
    }
    // One byte over the limit: the old content goes first, and the new line is all that remains.
    core_log(kLogError, "fresh");
    EXPECT_EQ(mainLog(), prefix("ERROR") + "fresh\n");
}

// The three files of the library: made private, and a symbolic link (or a
// named pipe) put in a file's place is not written through.
TEST_F(CoreLog, LogFilesAreMadePrivateAndNeverWrittenThroughALink)
{
    corelog::SetApiLogLevel(0);
    struct File {
        const char *name;
        std::function<void()> write;
    };
    // Each entry writes through a different path of the logger, so each file needs its own proof.
    // Only the main log depends on the level set above.
    const File files[] = {
        {"KorviCore.log", [] { core_log(kLogError, "main"); }},
        {"SupportKorviCore.log", [] { core_log(kLogSupport, "support"); }},
        {"KorviCore-timetrace.csv", [] { corelog::WriteTimeTraceText("1\t; 2\t; 3\n"); }},
    };
    const std::string victim = folder + "/victim";
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = folder + "/" + f.name;
        f.write();
        struct stat st {};
        // lstat looks at the entry itself, where stat would follow a link and report on its
        // target.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_GT(st.st_size, 0);

        fs::remove(path);
        {
            std::ofstream(victim) << "not yours\n";
        }
        // The link now sits under the log's name and points at the victim. The write has to leave
        // both the victim's text and the link as they are.
        fs::create_symlink(victim, path);
        f.write();
        EXPECT_EQ(filetext::readFile(victim), "not yours\n");
        EXPECT_TRUE(fs::is_symlink(path));
        fs::remove(path);
        fs::remove(victim);
        fs::create_symlink(victim, path); // a link to nothing makes nothing
        f.write();
        EXPECT_FALSE(fs::exists(victim));
        fs::remove(path);

        // Opening a pipe for writing normally blocks until a reader comes, so a logger that opened
        // it that way would hang the test here.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        f.write(); // returns at once: nobody reads the pipe
        fs::remove(path);
    }
}

TEST_F(CoreLog, SetLogFolderChecksThePath)
{
    const std::string file = folder + "/not-a-folder";
    {
        std::ofstream(file) << "x";
    }
    // A plain file, a missing path and null are each refused with 1, and a refusal must not
    // disturb the folder set in SetUp.
    EXPECT_EQ(corelog::SetLogFolder(file.c_str()), 1);
    EXPECT_EQ(corelog::SetLogFolder((folder + "/missing").c_str()), 1);
    EXPECT_EQ(corelog::SetLogFolder(nullptr), 1);
    EXPECT_EQ(corelog::MainLogPath(), folder + "/KorviCore.log") << "the paths stay as they were";
    EXPECT_EQ(corelog::SupportLogPath(), folder + "/SupportKorviCore.log");

    const std::string other = folder + "/other";
    fs::create_directory(other);
    EXPECT_EQ(corelog::SetLogFolder(other.c_str()), 0);
    EXPECT_EQ(corelog::MainLogPath(), other + "/KorviCore.log");
}

TEST_F(CoreLog, AFolderWithoutWriteAccessLeavesThePathsButIsNoError)
{
    // Permission bits do not stop root, so the folder below would count as writable and the case
    // could not be set up.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    const std::string locked = folder + "/locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // Unlike a bad path this returns 0, so a caller can't tell from the result that the logs stay
    // in the old folder.
    EXPECT_EQ(corelog::SetLogFolder(locked.c_str()), 0);
    EXPECT_EQ(corelog::MainLogPath(), folder + "/KorviCore.log");
    ::chmod(locked.c_str(), 0700);
}

TEST_F(CoreLog, WithoutAFolderTheLogsLieBesideTheExecutable)
{
    // Drops the folder from SetUp, and the level with it, which is why the level is set once more.
    corelog::test::Reset();
    corelog::SetApiLogLevel(0);
    const fs::path main = pal::ExecutableFolder() / "KorviCore.log";
    const fs::path support = pal::ExecutableFolder() / "SupportKorviCore.log";
    // Files left by an earlier run would make the existence checks below pass without a write.
    fs::remove(main);
    fs::remove(support);
    core_log(kLogError, "beside");
    core_log(kLogSupport, "beside");
    EXPECT_EQ(corelog::MainLogPath(), main.string());
    EXPECT_TRUE(fs::exists(main));
    EXPECT_TRUE(fs::exists(support));
    fs::remove(main);
    fs::remove(support);
}

TEST_F(CoreLog, SupportTextsFollowTheGateAndOcrLanguagesDoNothing)
{
    corelog::SupportLogStr("not without a gate");
    static bool on = false;
    corelog::SetSupportLogGate([] { return on; });
    // The gate is asked at each call, not once when set: flipping the flag is enough to let the
    // next text through.
    corelog::SupportLogStr("not while off");
    on = true;
    corelog::SupportLogStr("host text");
    EXPECT_EQ(supportLog(), prefix("SUPPORT") + "host text\n");
    EXPECT_EQ(corelog::SetOcrLanguages("BARCODE"), 2);
    EXPECT_EQ(corelog::SetOcrLanguages(nullptr), 2);
    EXPECT_EQ(mainLog(), "");
}

TEST_F(CoreLog, LastErrorTextGoesToTheMainLogAsAnError)
{
    corelog::SetApiLogLevel(1);
    // Set right before the call that reads it, as other system calls in between could replace the
    // last error.
    pal::SetLastError(pal::kErrorInvalidHandle);
    corelog::LogLastErrorText();
    EXPECT_EQ(mainLog(), prefix("ERROR") + "The handle is invalid.\n");
}

TEST_F(CoreLog, EightThreadsWritingTenThousandLinesEachNeverTearALine)
{
    corelog::SetApiLogLevel(0);
    // A line has at least 47 characters, so 80,000 of them come to at least 3,760,000 bytes and
    // the size limit must strike several times while all threads write.
    constexpr int kThreads = 8, kLines = 10000;
    const std::string filler(20, 'z');
    std::vector<std::unique_ptr<pal::Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<pal::Thread>());
        // The writer number is captured by value because the loop changes it; the filler can be a
        // reference since the threads are joined before it goes.
        threads.back()->start([t, &filler](const pal::StopToken &) {
            for (int n = 0; n < kLines; ++n)
                core_logf(kLogDebug, "w%d n%d %s", t, n, filler.c_str());
        });
    }
    for (auto &t : threads)
        t->join();

    // The size limit empties the file now and then; what is left must be
    // whole lines in each writer's order.
    const std::string log = mainLog();
    // The size is tested before a line is added, so the file may pass the limit by one line, which
    // is shorter than 100 characters here.
    EXPECT_LE(log.size(), 1000000u + 100u);
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.back(), '\n');
    const std::regex line(R"(\[Thread 0x([0-9a-f]+)\]\[DEBUG\] w(\d) n(\d+) z{20})");
    std::map<int, int> last;
    std::map<int, std::string> threadOf;
    std::istringstream in(log);
    std::string text;
    size_t count = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "torn line: " << text;
        const int writer = std::stoi(m[2]);
        const int n = std::stoi(m[3]);
        auto it = last.find(writer);
        // Numbers must rise within one writer, but need not start at 0, since earlier lines may
        // have gone when the file was emptied.
        if (it != last.end()) {
            EXPECT_GT(n, it->second);
        }
        last[writer] = n;
        // emplace keeps the first id seen for a writer, so each later line is compared with that
        // one.
        auto [t, fresh] = threadOf.emplace(writer, m[1]);
        EXPECT_EQ(t->second, m[1].str()) << "one writer, one thread id";
        ++count;
    }
    EXPECT_GT(count, 1000u);
}
