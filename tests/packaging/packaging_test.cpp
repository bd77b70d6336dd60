// The installed program: `cmake --install` into a staging folder, the
// installed programs run from there with the build and source trees out of
// their reach (a private mount namespace hides them), and the Debian package.
#include "privateguard.h"
#include "x11receiver.h"
#include "zaltoprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <memory>

namespace {

// The installed programs' pen library never meets another program's.
const PrivateGuard privateGuard("install-tests");

using namespace zaltotest;

const QString kLine = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");
const QString kTarget = QStringLiteral("Felder mit Tabulator");
const QString kLibDir = QStringLiteral(KORVI_INSTALL_LIBDIR);

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Outcome run(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    Outcome r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "did not end in time";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The command line that runs a command with the build and source trees
// hidden under empty file systems, so that nothing of them can be reached.
QStringList hidden(const QStringList &command)
{
    return QStringList{QStringLiteral("-rm"),
                       QStringLiteral("sh"),
                       QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" && "
                                      "shift 2 && exec \"$@\""),
                       QStringLiteral("sh"),
                       QStringLiteral(KORVI_BUILD_DIR),
                       QStringLiteral(KORVI_SOURCE_DIR)} +
           command;
}

Outcome runHidden(const QStringList &command, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return run(QStringLiteral("unshare"), hidden(command), env);
}

// What an installation holds, relative to its root (DESTDIR, or the package).
const QStringList &installedFiles()
{
    static const QStringList files = [] {
        QStringList f{"usr/bin/zalto",
                      "usr/bin/zalto-replay",
                      "usr/bin/korvi-simctl",
                      "usr/bin/pensim",
                      "usr/share/zalto/Config/ZeltoConfig.cci",
                      "usr/share/zalto/Sounds/ocr_read.wav",
                      "usr/share/zalto/Sounds/ocr_error.wav",
                      "usr/share/zalto/Samples/payment-slip.dat",
                      "usr/share/zalto/tessdata/codeline.traineddata",
                      "usr/share/zalto/tessdata/deu.traineddata",
                      "usr/share/zalto/tessdata/eng.traineddata",
                      "usr/share/zalto/tessdata/fra.traineddata",
                      "usr/share/zalto/tessdata/ita.traineddata",
                      "usr/share/applications/ch.trevalon.zalto.desktop",
                      "etc/xdg/autostart/ch.trevalon.zalto.desktop",
                      "usr/share/metainfo/ch.trevalon.zalto.metainfo.xml",
                      "usr/share/doc/zalto/copyright",
                      "usr/share/doc/zalto/changelog.gz",
                      "usr/lib/udev/rules.d/70-zalto-camera-pen.rules"};
        for (const char *library : {"libKorviCore.so", "libKorviNestoDll.so"})
            f << QStringLiteral("usr/%1/%2").arg(kLibDir, QLatin1String(library));
        for (const char *page : {"zalto", "zalto-replay", "korvi-simctl", "pensim"})
            f << QStringLiteral("usr/share/man/man1/%1.1.gz").arg(QLatin1String(page));
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            f << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/ch.trevalon.zalto.png").arg(size);
        return f;
    }();
    return files;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        stage_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(stage_->isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), stage_->path());
        const Outcome install =
            run(QStringLiteral(KORVI_CMAKE), {"--install", QStringLiteral(KORVI_BUILD_DIR), "--prefix", "/usr"}, env);
        ASSERT_EQ(install.exitCode, 0) << install.out.constData() << install.err.constData();
        // The staging root stands for a system with the package's dependencies:
        // the language data of Debian's Tesseract packages, which the
        // installation links to.
        const QString system = QStringLiteral(KORVI_SYSTEM_TESSDATA);
        const QString staged = stage_->path() + system;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(staged).path()));
        ASSERT_TRUE(QFile::link(system, staged));
        const Outcome probe = runHidden({"test", "!", "-e", QStringLiteral(KORVI_BUILD_DIR "/CMakeCache.txt")});
        hiding_ = probe.exitCode == 0;
    }
    static void TearDownTestSuite() { stage_.reset(); }

    void requireHiding()
    {
        if (!hiding_)
            GTEST_SKIP() << "no private mount namespace here (unshare -rm): the build tree cannot be hidden";
    }

    static QString staged(const QString &relative) { return stage_->path() + QLatin1Char('/') + relative; }

    // Every program this test starts runs on its own display: the pen guard
    // of a session is per display, so no other program of the machine's user
    // holds it.
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "cannot start Xvfb";
        qputenv("DISPLAY", display.name());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    int argc = 1;
    char name[16] = "packaging_tests";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    x11test::PrivateDisplay display{QStringLiteral("1280x1024x24"), 96};

    static std::unique_ptr<QTemporaryDir> stage_;
    static bool hiding_;
};

std::unique_ptr<QTemporaryDir> Installed::stage_;
bool Installed::hiding_ = false;

TEST_F(Installed, TheLayoutHoldsProgramsLibrariesDataAndDesktopFiles)
{
    for (const QString &file : installedFiles()) {
        const QFileInfo info(staged(file));
        EXPECT_TRUE(info.exists()) << file.toStdString() << " is missing (or a broken link)";
    }
    // Run paths are relative: a moved or staged installation finds its own libraries.
    const Outcome dynamic = run(QStringLiteral("readelf"), {"-d", staged("usr/bin/zalto")});
    EXPECT_TRUE(dynamic.out.contains("[$ORIGIN/../" KORVI_INSTALL_LIBDIR "]")) << dynamic.out.constData();
    EXPECT_FALSE(dynamic.out.contains(KORVI_BUILD_DIR));
}

TEST_F(Installed, TheDesktopEntriesAndTheMetadataValidate)
{
    for (const char *entry :
         {"usr/share/applications/ch.trevalon.zalto.desktop", "etc/xdg/autostart/ch.trevalon.zalto.desktop"}) {
        const Outcome check = run(QStringLiteral("desktop-file-validate"), {staged(QLatin1String(entry))});
        EXPECT_EQ(check.exitCode, 0) << entry << ": " << check.out.constData() << check.err.constData();
    }
    const Outcome metadata =
        run(QStringLiteral("appstreamcli"),
            {"validate", "--no-net", "--pedantic", staged("usr/share/metainfo/ch.trevalon.zalto.metainfo.xml")});
    EXPECT_EQ(metadata.exitCode, 0) << metadata.out.constData() << metadata.err.constData();
}

TEST_F(Installed, TheInstalledReplayReadsTheSampleScanWithTheBuildTreeOutOfReach)
{
    requireHiding();
    const QStringList arguments{"--target", kTarget, staged("usr/share/zalto/Samples/payment-slip.dat")};
    const Outcome installed = runHidden(QStringList{staged("usr/bin/zalto-replay")} << arguments);
    ASSERT_EQ(installed.exitCode, 0) << installed.err.constData();
    EXPECT_TRUE(installed.out.startsWith("load 0\n")) << installed.out.constData();
    EXPECT_TRUE(installed.out.endsWith("result 0\n")) << installed.out.constData();
    // The same transcript as the build tree's own replay of the same scan.
    const Outcome built = run(QStringLiteral(ZALTO_REPLAY_BIN), arguments);
    EXPECT_EQ(installed.out, built.out);
}

TEST_F(Installed, TheInstalledToolsRunWithTheBuildTreeOutOfReach)
{
    requireHiding();
    QTemporaryDir work;
    const QString scan = work.filePath(QStringLiteral("scan.dat"));
    const Outcome pensim = runHidden({staged("usr/bin/pensim"), "--style", "usb650", "--text", kLine, "-o", scan});
    ASSERT_EQ(pensim.exitCode, 0) << pensim.err.constData();
    const Outcome replay = runHidden({staged("usr/bin/zalto-replay"), "--json", scan});
    EXPECT_EQ(replay.exitCode, 0) << replay.err.constData();
    EXPECT_TRUE(replay.out.contains(kLine.toLatin1())) << replay.out.constData();
    const Outcome simctlHelp = runHidden({staged("usr/bin/korvi-simctl"), "--help"});
    EXPECT_EQ(simctlHelp.exitCode, 0) << simctlHelp.err.constData();
    EXPECT_TRUE(simctlHelp.out.contains("plug pen") || simctlHelp.err.contains("plug pen"));
}

TEST_F(Installed, TheInstalledTrayProgramTypesAScanIntoAnotherWindow)
{
    requireHiding();
    Home home;
    ASSERT_TRUE(home.ok());
    home.setSettings(readyUser(kTarget));

    // The program as the user's session starts it, from the installation,
    // with the build tree hidden.
    const QString starter = home.path(QStringLiteral("start-zalto"));
    {
        QFile script(starter);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("#!/bin/sh\nexec unshare");
        for (const QString &argument : hidden({staged("usr/bin/zalto")}))
            text += QStringLiteral(" '") + QString(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                    QLatin1Char('\'');
        script.write(text.toUtf8() + '\n');
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    Zalto zalto(home.environment(display.name()), starter);
    EXPECT_FALSE(zalto.waitFor(QStringLiteral("load ") + kTarget + QStringLiteral(" 0")).isEmpty())
        << zalto.log().toStdString();

    x11test::Receiver receiver(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(receiver.waitUntilReady());
    const ToolRun plug = simctl(home, {"plug", "pen"});
    ASSERT_EQ(plug.exitCode, 0) << plug.error.toStdString();
    ASSERT_FALSE(zalto.waitFor(QStringLiteral("pen connected")).isEmpty()) << zalto.log().toStdString();

    const QString scan = home.path(QStringLiteral("scan.dat"));
    const Outcome pensim =
        runHidden({staged("usr/bin/pensim"), "--style", "usb650", "--seed", "3", "--text", kLine, "-o", scan});
    ASSERT_EQ(pensim.exitCode, 0) << pensim.err.constData();
    const ToolRun play = simctl(home, {"play", scan});
    ASSERT_EQ(play.exitCode, 0) << play.error.toStdString();
    EXPECT_FALSE(zalto.waitFor(QStringLiteral("line 0 ") + kLine).isEmpty()) << zalto.log().toStdString();

    const QString expected = expectedTyping(kTarget, kLine);
    ASSERT_FALSE(expected.isEmpty());
    // Once the last character is typed, Escape closes the receiver.
    const QByteArray last = QByteArray::number(expected.back().toUpper().unicode(), 16);
    ASSERT_TRUE(receiver.waitFor("release key=" + last)) << receiver.log().constData();
    X11 x(display.name());
    x.key(XK_Escape);
    ASSERT_TRUE(receiver.finish()) << receiver.log().constData();
    EXPECT_EQ(receiver.text, expected);
}

TEST(Package, HasTheInstalledLayoutItsDependenciesAndNoLintianError)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const Outcome cpack =
        run(QStringLiteral(KORVI_CPACK),
            {"--config", QStringLiteral(KORVI_BUILD_DIR "/CPackConfig.cmake"), "-G", "DEB", "-B", out.path()},
            QProcessEnvironment::systemEnvironment(), 300000);
    ASSERT_EQ(cpack.exitCode, 0) << cpack.out.constData() << cpack.err.constData();
    const QStringList packages = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    ASSERT_EQ(packages.size(), 1);
    const QString deb = out.filePath(packages.first());

    const Outcome contents = run(QStringLiteral("dpkg-deb"), {"--contents", deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.err.constData();
    QStringList paths;
    for (const QByteArray &line : contents.out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6)
            paths << QString::fromUtf8(fields[5]).mid(2); // "./usr/bin/zalto"
    }
    for (const QString &file : installedFiles())
        EXPECT_TRUE(paths.contains(file)) << file.toStdString() << " is not in the package";

    const Outcome depends = run(QStringLiteral("dpkg-deb"), {"--field", deb, "Depends"});
    for (const char *package : {"libqt5widgets5", "libtesseract5", "libzxing", "libturbojpeg0", "libxtst6",
                                "tesseract-ocr-deu", "tesseract-ocr-eng", "tesseract-ocr-fra", "tesseract-ocr-ita"})
        EXPECT_TRUE(depends.out.contains(package)) << package << " missing in: " << depends.out.constData();

    const Outcome lintian =
        run(QStringLiteral("lintian"), {"--fail-on", "error", deb}, QProcessEnvironment::systemEnvironment(), 300000);
    EXPECT_EQ(lintian.exitCode, 0) << lintian.out.constData() << lintian.err.constData();
}

} // namespace
