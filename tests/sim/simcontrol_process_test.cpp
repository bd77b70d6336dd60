// korvi-simctl driving the simulated pen of a running host process through
// the control socket that KORVI_SIM_CONTROL names.
#include "pensim/pensim.h"

#include "casename.h"
#include "limitedrun.h"
#include "pal/sharedmemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SimControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        controlDir = dir.filePath("control");
        ASSERT_TRUE(QDir().mkdir(controlDir));
        ASSERT_EQ(::chmod(QFile::encodeName(controlDir).constData(), 0700), 0);
        socket = controlDir + "/pen.sock";
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.closeWriteChannel();
            if (!host.waitForFinished(10000))
                host.kill();
        }
    }

    // Starts the host with the variable set to path (or unset when empty),
    // within a memory limit (see limitedrun.h).
    void startHost(const QString &path)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("KORVI_SIM_CONTROL");
        env.insert("XDG_DATA_HOME", dir.path()); // the drivers' folders go there
        if (!path.isEmpty())
            env.insert("KORVI_SIM_CONTROL", path);
        if (const char *options = limitedrun::kSanitizerOptions)
            env.insert(options, env.value(options) + ":hard_rss_limit_mb=" + QString::number(kHostMemoryMiB));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::SeparateChannels);
        if (limitedrun::kSanitizerOptions)
            host.start(SIMCTL_HOST, {dir.path()});
        else
            host.start("/bin/sh",
                       {"-c", QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kHostMemoryMiB * 1024),
                        SIMCTL_HOST, dir.path()});
        ASSERT_TRUE(host.waitForStarted(10000));
        ASSERT_EQ(nextLine(), "ready") << host.readAllStandardError().toStdString();
    }
    // The host's next line ("" when none came in time), leaving out what the
    // library's device access writes to the standard output.
    std::string nextLine(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (!host.canReadLine()) {
                const int left = timeoutMs - int(timer.elapsed());
                if (left <= 0 || !host.waitForReadyRead(left))
                    return {};
            }
            const std::string line = host.readLine().trimmed().toStdString();
            if (line.rfind("Symbolic link is ", 0) != 0)
                return line;
        }
    }
    // The next lines until (and with) the first one that starts with last.
    std::vector<std::string> linesUntil(const std::string &last)
    {
        std::vector<std::string> lines;
        for (;;) {
            std::string line = nextLine();
            if (line.empty())
                return lines;
            lines.push_back(line);
            if (line.rfind(last, 0) == 0)
                return lines;
        }
    }
    struct Run {
        int exit;
        std::string err;
    };
    Run simctl(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVI_SIM_CONTROL", socket);
        p.setProcessEnvironment(env);
        p.start(SIMCTL_BIN, args);
        EXPECT_TRUE(p.waitForFinished(10000));
        return {p.exitCode(), p.readAllStandardError().toStdString()};
    }

    // The host's first answer to these bytes, sent to the socket as they stand.
    std::string answer(const std::string &bytes)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return {};
        }
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
            ADD_FAILURE() << "cannot send: " << std::strerror(errno);
        const std::string line = readAnswer(fd, 10000);
        ::close(fd);
        return line;
    }
    static std::string readAnswer(int fd, int timeoutMs)
    {
        std::string line;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return line + "<no answer>";
            char c;
            if (::read(fd, &c, 1) <= 0)
                return line + "<closed>";
            if (c == '\n')
                return line;
            line += c;
        }
    }

    static constexpr int kHostMemoryMiB = 512;
    QTemporaryDir dir;
    QString controlDir;
    QString socket;
    QProcess host;
};

TEST_F(SimControl, PlugPlayPressAndUnplugReachTheHostsCallbacks)
{
    startHost(socket);
    ASSERT_TRUE(QFile::exists(socket));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is closed to others";

    EXPECT_EQ(simctl({"press", "fn"}).exit, 1) << "no pen yet";
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));

    ASSERT_EQ(simctl({"press", "fn"}).exit, 0);
    ASSERT_EQ(simctl({"release", "fn"}).exit, 0);
    ASSERT_EQ(simctl({"battery", "64", "1"}).exit, 0);
    EXPECT_EQ(linesUntil("battery"), (std::vector<std::string>{"button 2 2", "button 2 0", "battery 64 1"}));

    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb650, 4));
    QFile file(dir.filePath("scan.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(scan.dat.data()), qint64(scan.dat.size()));
    file.close();
    ASSERT_EQ(simctl({"play", file.fileName(), "--pace", "fast"}).exit, 0);
    const auto scanLines = linesUntil("image");
    ASSERT_FALSE(scanLines.empty());
    EXPECT_EQ(scanLines.front(), "button 1 1");
    EXPECT_NE(std::find(scanLines.begin(), scanLines.end(), "start"), scanLines.end());
    EXPECT_NE(std::find(scanLines.begin(), scanLines.end(), "stop"), scanLines.end());
    EXPECT_EQ(scanLines.back().rfind("image 0 ", 0), 0u) << scanLines.back();
    EXPECT_EQ(scanLines.back().find("image 0 0x"), std::string::npos) << "an empty image";

    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 1", "connect 1"}));
    const Run again = simctl({"unplug"});
    EXPECT_EQ(again.exit, 1);
    EXPECT_NE(again.err.find("nothing plugged"), std::string::npos);

    // A pen of another product is closed at once.
    ASSERT_EQ(simctl({"plug", "pen", "--product", "0x0202"}).exit, 0);
    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    ASSERT_EQ(simctl({"plug", "pen", "--product", "0x010C"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));

    host.closeWriteChannel();
    EXPECT_EQ(linesUntil("bye").back(), "bye");
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(socket)) << "the socket is removed at the end";
}

TEST_F(SimControl, ACameraPenIsPluggedPressedSweptAndPulledOut)
{
    startHost(socket);
    EXPECT_EQ(simctl({"camera", "press", "fn"}).exit, 1) << "no camera pen yet";
    ASSERT_EQ(simctl({"plug", "camera"}).exit, 0);
    EXPECT_EQ(linesUntil("media"), (std::vector<std::string>{"connect 0", "media 0"}));

    // Each answer comes once the driver has read the buttons, so a press
    // and a release in a row are both heard.
    ASSERT_EQ(simctl({"camera", "press", "fn"}).exit, 0);
    ASSERT_EQ(simctl({"camera", "release", "fn"}).exit, 0);
    EXPECT_EQ(linesUntil("button 2 0"), (std::vector<std::string>{"button 2 2", "button 2 0"}));

    const Run play = simctl({"camera", "play", "--pace", "fast", "--seed", "5"});
    ASSERT_EQ(play.exit, 0) << play.err;
    const auto scanLines = linesUntil("image");
    ASSERT_FALSE(scanLines.empty());
    EXPECT_EQ(scanLines.front(), "button 1 2");
    EXPECT_NE(std::find(scanLines.begin(), scanLines.end(), "start"), scanLines.end());
    EXPECT_NE(std::find(scanLines.begin(), scanLines.end(), "stop"), scanLines.end());
    EXPECT_EQ(scanLines.back().rfind("image 0 ", 0), 0u) << scanLines.back();
    EXPECT_EQ(scanLines.back().find("image 0 0x"), std::string::npos) << "an empty image";

    // Held, the scan goes on after the sweep; pulling the pen out drops it.
    const Run held = simctl({"camera", "play", "--pace", "fast", "--seed", "5", "--hold"});
    ASSERT_EQ(held.exit, 0) << held.err;
    ASSERT_FALSE(linesUntil("start").empty());
    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    auto gone = linesUntil("media 1");
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.back(), "media 1");
    const auto image =
        std::find_if(gone.begin(), gone.end(), [](const std::string &l) { return l.rfind("image", 0) == 0; });
    ASSERT_NE(image, gone.end());
    EXPECT_EQ(*image, "image 7 0x0") << "no image of a scan cut off";
    EXPECT_NE(std::find(image, gone.end(), "connect 1"), gone.end());
    const Run after = simctl({"camera", "play"});
    EXPECT_EQ(after.exit, 1);
    EXPECT_NE(after.err.find("no camera pen plugged"), std::string::npos) << after.err;
}

TEST_F(SimControl, BadCommandsAreRefusedWithTheirReason)
{
    startHost(socket);
    struct Case {
        QStringList args;
        int exit;
        const char *error;
    };
    const Case cases[] = {
        {{}, 2, "usage"},
        {{"dance"}, 2, "usage"},
        {{"plug", "pen", "--product", "0x10000"}, 1, "bad product id"},
        {{"plug", "pen", "--product", "-3"}, 1, "bad product id"},
        {{"play", dir.filePath("missing.dat")}, 1, "cannot read"},
        {{"play", "x.dat", "--pace", "slow"}, 2, "usage"},
        {{"battery", "50", "1"}, 1, "no pen plugged"},
        {{"camera", "press", "scan"}, 1, "no camera pen plugged"},
        {{"camera", "wiggle", "scan"}, 2, "usage"},
        {{"camera", "play", "--pace", "slow"}, 2, "usage"},
        {{"camera", "play", "--scenario", "nonsense"}, 1, "cannot simulate"},
    };
    for (const Case &c : cases) {
        const Run r = simctl(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args.join(' ').toStdString();
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
    QFile junk(dir.filePath("junk.dat"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x03\x01\x00\x20\x01", 5);
    junk.close();
    const Run r = simctl({"play", junk.fileName()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("not a recorded scan"), std::string::npos) << r.err;
    EXPECT_EQ(simctl({"battery", "50", "2"}).exit, 1);
    EXPECT_EQ(simctl({"battery", "50", "0"}).exit, 0);
    EXPECT_EQ(linesUntil("battery"), (std::vector<std::string>{"battery 50 0"}));
}

TEST_F(SimControl, NothingListensWithoutTheVariableOrInADirectoryOpenToOthers)
{
    startHost({});
    EXPECT_EQ(simctl({"plug", "pen"}).exit, 1);
    EXPECT_FALSE(QFile::exists(socket));
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(10000));

    ASSERT_EQ(::chmod(QFile::encodeName(controlDir).constData(), 0755), 0);
    startHost(socket);
    EXPECT_FALSE(QFile::exists(socket));
    EXPECT_NE(host.readAllStandardError().toStdString().find("KORVI_SIM_CONTROL refused: the directory"),
              std::string::npos);
}

TEST_F(SimControl, AStaleSocketIsReplacedButALiveOneIsLeftToItsProgram)
{
    startHost(socket);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVI_SIM_CONTROL", socket);
    second.setProcessEnvironment(env);
    second.start(SIMCTL_HOST, {dir.path()});
    ASSERT_TRUE(second.waitForStarted(10000));
    second.closeWriteChannel();
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_NE(second.readAllStandardError().toStdString().find("in use by another program"), std::string::npos);
    // The first program still listens.
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));

    // A program that died leaves its socket behind; the next one takes it over.
    const qint64 killed = host.processId();
    host.kill();
    ASSERT_TRUE(host.waitForFinished(10000));
    pal::SharedMemory::Remove("korvi-simctl-host-" + std::to_string(killed));
    ASSERT_TRUE(QFile::exists(socket));
    startHost(socket);
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
}

// Bad scan files: korvi-simctl names the cause and ends with 1, within its
// memory and time limits, and the pen plays nothing.
struct ScanFileCase {
    const char *name;
    std::function<QString(const QTemporaryDir &)> make;
    const char *error;
};

const ScanFileCase kScanFileCases[] = {
    {"Directory",
     [](const QTemporaryDir &d) {
         QDir().mkdir(d.filePath("scans"));
         return d.filePath("scans");
     },
     "cannot read %1: Is a directory"},
    {"DevZero", [](const QTemporaryDir &) { return QStringLiteral("/dev/zero"); },
     "cannot read %1: not a regular file"},
    {"Fifo",
     [](const QTemporaryDir &d) {
         EXPECT_EQ(::mkfifo(QFile::encodeName(d.filePath("fifo.dat")).constData(), 0600), 0);
         return d.filePath("fifo.dat");
     },
     "cannot read %1: not a regular file"},
    {"Missing", [](const QTemporaryDir &d) { return d.filePath("missing.dat"); },
     "cannot read %1: No such file or directory"},
    {"Empty",
     [](const QTemporaryDir &d) {
         QFile(d.filePath("empty.dat")).open(QIODevice::WriteOnly);
         return d.filePath("empty.dat");
     },
     "cannot read %1: it is empty, not a recorded scan"},
    {"Truncated",
     [](const QTemporaryDir &d) {
         const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb650, 4));
         QFile f(d.filePath("truncated.dat"));
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(reinterpret_cast<const char *>(scan.dat.data()), qint64(scan.dat.size() - 7));
         return f.fileName();
     },
     "error not a recorded scan of whole pen messages"},
    {"SixtyFiveMiB",
     [](const QTemporaryDir &d) {
         QFile f(d.filePath("huge.dat"));
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
         EXPECT_TRUE(f.resize(qint64(65) << 20));
         return f.fileName();
     },
     "cannot read %1: larger than a recorded scan can be (64 MiB)"},
};

class SimControlScanFile : public SimControl, public ::testing::WithParamInterface<ScanFileCase> {};

TEST_P(SimControlScanFile, IsRefusedWithItsCause)
{
    const ScanFileCase &c = GetParam();
    startHost(socket);
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
    const QString path = c.make(dir);
    const limitedrun::Result run =
        limitedrun::run({SIMCTL_BIN, "--socket", socket.toStdString(), "play", path.toStdString(), "--pace", "fast"},
                        {}, {256, std::chrono::seconds(30)});
    ASSERT_TRUE(run.exited()) << run.describe();
    EXPECT_EQ(run.exitCode, 1);
    QString error = QString::fromUtf8(c.error);
    if (error.contains(QLatin1String("%1")))
        error = error.arg(path);
    EXPECT_EQ(run.err, "korvi-simctl: " + error.toStdString() + "\n");
    // Nothing was played: the next thing the host hears is the button below.
    ASSERT_EQ(simctl({"press", "fn"}).exit, 0);
    EXPECT_EQ(nextLine(), "button 2 2");
}

INSTANTIATE_TEST_SUITE_P(BadFiles, SimControlScanFile, ::testing::ValuesIn(kScanFileCases), casename::byName);

// Bad bytes at the socket: each gets its answer, before any pen is asked,
// and the host goes on serving within its memory limit.
TEST_F(SimControl, BadBytesAtTheSocketGetTheirAnswer)
{
    startHost(socket);
    const std::string notACommand = "error not a command: control or non-ASCII bytes in the line";
    const struct {
        const char *name;
        std::string bytes;
        std::string answer;
    } cases[] = {
        {"an unknown verb without a pen", "dance\n", "error unknown command: dance"},
        {"junk words", "x y z\n", "error unknown command: x"},
        {"a press without its button", "press\n", "error usage: press|release scan|fn"},
        {"a battery without its level", "battery\n", "error usage: battery LEVEL 0|1"},
        {"a line of 5000 bytes", "plug pen " + std::string(5000, 'x') + "\n", "error line too long"},
        {"5000 bytes and no line end", std::string(5000, 'p'), "error line too long"},
        {"a command ended with CR LF", "unplug\r\n", "error nothing plugged"},
        {"a CR inside the line", "plug\rpen\n", notACommand},
        {"binary bytes", std::string("\x00\x01\xfe\xff\n", 5), notACommand},
        {"a NUL inside a command", std::string("plug\0pen\n", 9), notACommand},
        {"an empty scan", "play fast 0\n", "error an empty scan: nothing to play"},
        {"a play longer than a recording", "play fast 67108865\n",
         "error usage: play fast|real LENGTH, then the bytes"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(answer(c.bytes), c.answer) << c.name;
    // None of it plugged a pen; the host still serves.
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
    EXPECT_EQ(host.state(), QProcess::Running);
}

// The CPU time the process has used so far, in seconds.
double cpuSeconds(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The number the process's next descriptor would get: the lowest one free.
rlim_t nextDescriptor(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    std::vector<int> open;
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        open.push_back(name.toInt());
    std::sort(open.begin(), open.end());
    int next = 0;
    for (const int fd : open)
        if (fd == next)
            ++next;
    return rlim_t(next);
}

// With no descriptor left the host cannot take a connection; it tries again
// after a pause instead of at once, and takes it when it can.
TEST_F(SimControl, AFailingAcceptIsTriedAgainAfterAPause)
{
    startHost(socket);
    const pid_t pid = pid_t(host.processId());
    rlimit before{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
    const rlimit tight{nextDescriptor(pid), before.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << "into the backlog";
    ASSERT_EQ(::send(fd, "plug pen\n", 9, MSG_NOSIGNAL), 9);

    // A retry at once would keep a core busy all the time; the pause costs
    // next to nothing.
    const double start = cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuSeconds(pid) - start, 0.3);

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
    EXPECT_EQ(readAnswer(fd, 10000), "ok");
    ::close(fd);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
}

// The library flashes a plugged-in boot loader, which comes back as a pen of
// the new version; from then on it is the pen that unplug pulls out.
TEST_F(SimControl, ABootLoaderComesBackAsAPenAfterItsDownload)
{
    startHost(socket);
    ASSERT_EQ(simctl({"plug", "bootloader"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
    host.write("version\n");
    EXPECT_EQ(nextLine(), "version 3.00");
    ASSERT_EQ(simctl({"press", "fn"}).exit, 0);
    EXPECT_EQ(nextLine(), "button 2 2");
    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 1", "connect 1"}));
    EXPECT_EQ(simctl({"unplug"}).exit, 1) << "nothing else is plugged";
}

} // namespace
