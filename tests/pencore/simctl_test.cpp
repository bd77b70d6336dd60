// korvi-simctl driving the simulated pen of a running host process through
// the control socket that KORVI_SIM_CONTROL names.
#include "pensim/pensim.h"

#include "pal/sharedmemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs a host program and korvi-simctl as separate processes that meet at a socket in a temporary
// directory, and checks the lines the host prints for each command. startHost launches the host
// and waits for "ready", simctl runs one command to its end, and linesUntil reads what the host
// printed meanwhile through nextLine. The host's output is one stream read in order, so a test has
// to consume the lines of one step before it expects those of the next. Closing the host's
// standard input ends it in the normal way.
class SimControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        controlDir = dir.filePath("control");
        ASSERT_TRUE(QDir().mkdir(controlDir));
        // The mode given by mkdir depends on the umask, so it is set outright; the host refuses a
        // directory that others can enter.
        ASSERT_EQ(::chmod(QFile::encodeName(controlDir).constData(), 0700), 0);
        socket = controlDir + "/pen.sock";
    }
    void TearDown() override
    {
        // Reached with the host still running when a test fails midway or does not stop it itself.
        // End of input lets it finish on its own; the kill is for a host that hangs.
        if (host.state() != QProcess::NotRunning) {
            host.closeWriteChannel();
            if (!host.waitForFinished(10000))
                host.kill();
        }
    }

    // Starts the host with the variable set to path (or unset when empty).
    void startHost(const QString &path)
    {
        // The variable is removed first so that one inherited from the tester's environment cannot
        // stand in for an empty path.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("KORVI_SIM_CONTROL");
        env.insert("XDG_DATA_HOME", dir.path()); // the drivers' folders go there
        if (!path.isEmpty())
            env.insert("KORVI_SIM_CONTROL", path);
        host.setProcessEnvironment(env);
        // Kept apart so that messages on the standard error do not land between the callback
        // lines.
        host.setProcessChannelMode(QProcess::SeparateChannels);
        host.start(SIMCTL_HOST, {dir.path()});
        ASSERT_TRUE(host.waitForStarted(10000));
        // Waiting for "ready" lets a test look for the socket or run a command straight after this
        // call. A fatal failure here leaves only startHost; the test body goes on.
        ASSERT_EQ(nextLine(), "ready") << host.readAllStandardError().toStdString();
    }
    // The host's next line ("" when none came in time), leaving out what the
    // library's device access writes to the standard output.
    std::string nextLine(int timeoutMs = 10000)
    {
        // One timer covers all skipped lines: if they took 4000 ms of 10000, the next wait gets
        // 6000.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // waitForReadyRead may return with half a line, hence the loop. left is tested first
            // because a negative timeout of -1 would wait without end.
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
        // When no matching line comes in time, the result holds what was read so far, perhaps
        // nothing. Tests that look at single lines therefore check for an empty result first, and
        // the others compare the whole list.
        std::vector<std::string> lines;
        for (;;) {
            std::string line = nextLine();
            if (line.empty())
                return lines;
            lines.push_back(line);
            // A match at position 0 only, so "connect" accepts both "connect 0" and "connect 1".
            if (line.rfind(last, 0) == 0)
                return lines;
        }
    }
    struct Run {
        int exit;
        std::string err;
    };
    // Each command is a new process, so what is plugged in is remembered by the host and not here.
    // The variable names the socket even if the host was started without it, which lets a test
    // call where nothing listens.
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

    QTemporaryDir dir;
    QString controlDir;
    QString socket;
    // Declared last and so destroyed first: the process object is gone before dir removes the
    // directory the host works in.
    QProcess host;
};

TEST_F(SimControl, PlugPlayPressAndUnplugReachTheHostsCallbacks)
{
    startHost(socket);
    ASSERT_TRUE(QFile::exists(socket));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &st), 0);
    // The mask keeps the bits of group and others: mode 0600 gives 0, while 0644 would give 044.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is closed to others";

    EXPECT_EQ(simctl({"press", "fn"}).exit, 1) << "no pen yet";
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    // The whole list is compared, so this also shows that the refused press printed nothing.
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));

    ASSERT_EQ(simctl({"press", "fn"}).exit, 0);
    ASSERT_EQ(simctl({"release", "fn"}).exit, 0);
    ASSERT_EQ(simctl({"battery", "64", "1"}).exit, 0);
    EXPECT_EQ(linesUntil("battery"), (std::vector<std::string>{"button 2 2", "button 2 0", "battery 64 1"}));

    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb650, 4));
    QFile file(dir.filePath("scan.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(scan.dat.data()), qint64(scan.dat.size()));
    // Closing writes out the buffered bytes before the other process opens the file.
    file.close();
    ASSERT_EQ(simctl({"play", file.fileName(), "--pace", "fast"}).exit, 0);
    // The number of lines in between is left open; only the first, the last and the presence of
    // start and stop are fixed.
    const auto scanLines = linesUntil("image");
    ASSERT_FALSE(scanLines.empty());
    EXPECT_EQ(scanLines.front(), "button 1 1");
    EXPECT_NE(std::find(scanLines.begin(), scanLines.end(), "start"), scanLines.end());
    EXPECT_NE(std::find(scanLines.begin(), scanLines.end(), "stop"), scanLines.end());
    EXPECT_EQ(scanLines.back().rfind("image 0 ", 0), 0u) << scanLines.back();
    // "image 0 0x0" would pass the check before this one, so a zero first dimension is ruled out
    // separately.
    EXPECT_EQ(scanLines.back().find("image 0 0x"), std::string::npos) << "an empty image";

    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 1", "connect 1"}));
    const Run again = simctl({"unplug"});
    EXPECT_EQ(again.exit, 1);
    EXPECT_NE(again.err.find("nothing plugged"), std::string::npos);

    // A pen of another product is closed at once; a boot loader is no pen.
    ASSERT_EQ(simctl({"plug", "pen", "--product", "0x0202"}).exit, 0);
    ASSERT_EQ(simctl({"plug", "bootloader"}).exit, 0);
    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    ASSERT_EQ(simctl({"plug", "pen", "--product", "0x010C"}).exit, 0);
    // The two devices before this pen must have printed nothing, or their lines would come first
    // in this list.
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
    // The order is the reverse of the USB pen's, so the wait is for "media"; waiting for "connect"
    // would leave a line over for the next step.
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
    // The scan has to be under way before the pen is pulled out, or there would be nothing to cut
    // off.
    ASSERT_FALSE(linesUntil("start").empty());
    ASSERT_EQ(simctl({"unplug"}).exit, 0);
    auto gone = linesUntil("media 1");
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.back(), "media 1");
    const auto image = std::find_if(gone.begin(), gone.end(), [](const std::string &l) { return l.rfind("image", 0) == 0; });
    ASSERT_NE(image, gone.end());
    EXPECT_EQ(*image, "image 7 0x0") << "no image of a scan cut off";
    // The search starts at the image line, so the disconnect has to be reported after the dropped
    // scan, not just somewhere.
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
    // Exit code 2 goes with a command line that is not understood, 1 with a well-formed command
    // that cannot be carried out. No pen is plugged in during these rows, which the battery and
    // camera rows depend on.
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
    // An exact match here also shows that no refused row reached the callbacks.
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
    QFile junk(dir.filePath("junk.dat"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The length is given because the data contains a zero byte, where a plain string would end.
    junk.write("\x03\x01\x00\x20\x01", 5);
    junk.close();
    const Run r = simctl({"play", junk.fileName()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("not a recorded scan"), std::string::npos) << r.err;
    EXPECT_EQ(simctl({"battery", "50", "2"}).exit, 1);
    EXPECT_EQ(simctl({"battery", "50", "0"}).exit, 0);
    // Only one battery line may arrive; the refused value 2 must not have got through.
    EXPECT_EQ(linesUntil("battery"), (std::vector<std::string>{"battery 50 0"}));
}

TEST_F(SimControl, NothingListensWithoutTheVariableOrInADirectoryOpenToOthers)
{
    startHost({});
    EXPECT_EQ(simctl({"plug", "pen"}).exit, 1);
    EXPECT_FALSE(QFile::exists(socket));
    host.closeWriteChannel();
    // The same QProcess is started again below, which works only once the first run has ended.
    ASSERT_TRUE(host.waitForFinished(10000));

    ASSERT_EQ(::chmod(QFile::encodeName(controlDir).constData(), 0755), 0);
    startHost(socket);
    EXPECT_FALSE(QFile::exists(socket));
    // startHost has already seen "ready", so a refused directory costs the host its socket but
    // does not stop it.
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
    // With its input closed at once, the second host starts, reports the socket in use and ends by
    // itself.
    second.closeWriteChannel();
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_NE(second.readAllStandardError().toStdString().find("in use by another program"), std::string::npos);
    // The first program still listens.
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    // The second host has ended by now, so this also shows that its exit did not remove the first
    // one's socket.
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));

    // A program that died leaves its socket behind; the next one takes it over.
    const qint64 killed = host.processId();
    host.kill();
    ASSERT_TRUE(host.waitForFinished(10000));
    // A killed host cannot remove its shared memory, which would outlive it under a name made from
    // its process id.
    pal::SharedMemory::Remove("korvi-simctl-host-" + std::to_string(killed));
    ASSERT_TRUE(QFile::exists(socket));
    startHost(socket);
    ASSERT_EQ(simctl({"plug", "pen"}).exit, 0);
    EXPECT_EQ(linesUntil("connect"), (std::vector<std::string>{"media 0", "connect 0"}));
}

} // namespace
