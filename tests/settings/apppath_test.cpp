// Installed file locations, the boxes for missing files, opening local files,
// and finding and starting the remote-support program.
#include "uitest.h"

#include "apppath.h"
#include "configfile.h"
#include "settings.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace {

// Gives each test cleared settings, German as the default locale and a temporary folder of its
// own, which mostly serves as the installation root.
class AppPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::clearSettings();
        // The default locale belongs to the whole process and a test may change it, so it is set
        // anew before each one.
        QLocale::setDefault(QLocale(QLocale::German));
    }
    void TearDown() override { uitest::clearSettings(); }

    // An executable script that leaves a marker file when it runs.
    QString program(const QString &name, bool executable = true)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes its own path and its number of arguments, for example
        // "/tmp/x/TeamViewerQS_de 0". All scripts of a test share one marker file, so the path in
        // it tells which of them ran.
        f.write("#!/bin/sh\necho \"$0 $#\" > \"" + QFile::encodeName(marker()) + "\"\n");
        // Must be closed before it is started, as Linux refuses to execute a file still open for
        // writing.
        f.close();
        f.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
    QString marker() const { return dir.filePath(QStringLiteral("started")); }
    // What the started program wrote: its path and its number of arguments.
    QString started() const
    {
        QFile f(marker());
        // The program runs in a process of its own, so its output is waited for, up to five
        // seconds. The size counts because the shell creates the file before echo fills it. On a
        // timeout the result is empty.
        if (!uitest::waitFor([&] { return f.exists() && f.size() > 0; }, 5000))
            return QString();
        f.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(f.readAll()).trimmed();
    }
    // This place lies outside the temporary folder, so a test cannot clear it. Tests whose result
    // it could change skip themselves when something is there.
    bool fixedProgramInstalled() const
    {
        return QFileInfo::exists(QString::fromLatin1(AppPath::kFixedRemoteSupportProgram));
    }

    QTemporaryDir dir;
};

} // namespace

// The root folder is not created here: the paths are expected whether or not the files exist.
TEST_F(AppPathTest, InstalledFilesLieBelowTheRoot)
{
    const AppPath path(QStringLiteral("/opt/zalto"));
    EXPECT_EQ(path.configFile(), QByteArray("/opt/zalto/Config/ZeltoConfig.cci"));
    EXPECT_EQ(path.targetHelp(QStringLiteral("Alpha.pdf")), QStringLiteral("/opt/zalto/Config/ZudezSWHelp/Alpha.pdf"));
    EXPECT_EQ(path.defaultTargetHelp(), QStringLiteral("/opt/zalto/Config/ZudezSWHelp/ZeltoHelpDefault.pdf"));
    EXPECT_EQ(path.readSound(), QStringLiteral("/opt/zalto/Sounds/ocr_read.wav"));
    EXPECT_EQ(path.errorSound(), QStringLiteral("/opt/zalto/Sounds/ocr_error.wav"));
    // Without a catalogue the manual is its bare name.
    EXPECT_EQ(path.manualFile(), QStringLiteral("Zalto_Benutzerhandbuch_DE_FR_IT_EN.pdf"));
    EXPECT_EQ(path.videoFile(), QStringLiteral("ZaltoESR_de.mpg"));
    // The program's own folder by default.
    EXPECT_EQ(AppPath().root(), QCoreApplication::applicationDirPath());
}

// Carries a path with umlauts through the byte form that configFile() returns, then reads the
// targets by those bytes. A wrong encoding would show as a path that differs or a file that is not
// found.
TEST_F(AppPathTest, ConfigFileInAFolderWithUmlautsIsReadable)
{
    QDir(dir.path()).mkpath(QStringLiteral("Zählerstand ü/Config"));
    const QString root = dir.filePath(QStringLiteral("Zählerstand ü"));
    QFile f(root + QStringLiteral("/Config/ZeltoConfig.cci"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(uitest::kThreeTargets);
    // Writes the buffered text out before the file is read by its path.
    f.close();
    const AppPath path(root);
    EXPECT_EQ(QFile::decodeName(path.configFile()), root + QStringLiteral("/Config/ZeltoConfig.cci"));
    EXPECT_EQ(readTargetNames(path.configFile()).size(), 3);

    // The box names the path as it is.
    uitest::ModalDriver driver(QStringLiteral("apppath"));
    // This folder, with ö in place of ü, was never created. The driver has to exist before the
    // modal box opens.
    AppPath(dir.filePath(QStringLiteral("Zählerstand ö"))).showConfigFileError(nullptr);
    ASSERT_EQ(driver.seen().size(), 1);
    // The title without a catalogue. The test of the German boxes, which loads one, expects "Zalto
    // II" instead.
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Zalto Konfigurationsdatei"));
    EXPECT_TRUE(
        driver.seen().at(0).text.contains(dir.filePath(QStringLiteral("Zählerstand ö/Config/ZeltoConfig.cci"))));
}

// The addresses come from the catalogues: changing the dialog language changes what the two path
// methods return, while the sound file stays the same in every language.
TEST_F(AppPathTest, CataloguesTurnManualAndVideoIntoAddresses)
{
    Settings settings(nullptr, dir.path());
    for (const char *lang : {"de", "fr", "it", "en"}) {
        // Turns the two-letter code into Qt's language number, which is what the setter takes.
        settings.setDialogLanguage(QLocale(QLatin1String(lang)).language());
        const QUrl manual(settings.path.manualFile(), QUrl::TolerantMode);
        const QUrl video(settings.path.videoFile(), QUrl::TolerantMode);
        EXPECT_EQ(manual.scheme(), QStringLiteral("https")) << lang;
        EXPECT_EQ(video.scheme(), QStringLiteral("https")) << lang;
        EXPECT_TRUE(manual.path().contains(QLatin1String(lang))) << lang;
        // File and folder names stay as they are.
        EXPECT_EQ(settings.path.readSound(), dir.path() + QStringLiteral("/Sounds/ocr_read.wav"));
    }
}

TEST_F(AppPathTest, GermanBoxesForMissingFiles)
{
    // Stored before the object below is built, since the constructor puts the stored language in
    // force.
    QSettings().setValue(QStringLiteral("Config/DialogLang"), int(QLocale::German));
    Settings settings(nullptr, dir.path());
    uitest::ModalDriver driver(QStringLiteral("apppath"));
    settings.path.showConfigFileError(nullptr);
    settings.path.showHelpError(nullptr);
    settings.path.showVideoError(nullptr);
    // Fatal, because the checks below index all three boxes. They are listed in the order of the
    // calls above.
    ASSERT_EQ(driver.seen().size(), 3);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Zalto II Konfigurationsdatei"));
    EXPECT_EQ(driver.seen().at(0).text,
              QStringLiteral("Die Konfigurationsdatei '%1/Config/ZeltoConfig.cci' konnte nicht "
                             "geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert")
                  .arg(dir.path()));
    EXPECT_EQ(driver.seen().at(1).title, QStringLiteral("Zalto II Hilfe"));
    EXPECT_TRUE(driver.seen().at(1).text.contains(settings.path.manualFile()));
    EXPECT_EQ(driver.seen().at(2).title, QStringLiteral("Zalto II Video"));
    // What the three have in common: the object name and a single Ok button.
    for (const auto &box : driver.seen()) {
        EXPECT_EQ(box.objectName, QStringLiteral("MessageBox"));
        EXPECT_EQ(box.buttons, QStringList{QStringLiteral("Ok")});
    }
}

TEST_F(AppPathTest, LanguageIsThatOfTheDefaultLocale)
{
    // The country is dropped: fr_CH gives "fr".
    QLocale::setDefault(QLocale(QStringLiteral("fr_CH")));
    EXPECT_EQ(AppPath::language(), QStringLiteral("fr"));
    // The system language must not follow setDefault(). The expected value is taken from the
    // machine, so the test holds on any system language.
    EXPECT_EQ(AppPath::systemLanguage(), QLocale::system().name().left(2));
    QLocale::setDefault(QLocale(QStringLiteral("it_IT")));
    EXPECT_EQ(AppPath::systemLanguage(), QLocale::system().name().left(2));
}

TEST_F(AppPathTest, OpenLocalFileOnlyOpensExistingFiles)
{
    // Collects the addresses opened with the file scheme, so the test can check what was opened.
    uitest::UrlRecorder recorder({QStringLiteral("file")});
    const AppPath path(dir.path());
    EXPECT_FALSE(path.openLocalFile(dir.filePath(QStringLiteral("missing.pdf"))));
    EXPECT_TRUE(recorder.urls.isEmpty());
    const QString help = dir.filePath(QStringLiteral("help.pdf"));
    // Creates an empty file. The temporary object closes it at the end of the statement, and
    // existing is all the file has to do.
    QFile(help).open(QIODevice::WriteOnly);
    EXPECT_TRUE(path.openLocalFile(help));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.at(0), QUrl::fromLocalFile(help));
}

// Shows how the program is cut out of a command. The name is matched without regard to case and
// must end there: the quoted first case loses quotes and arguments, while "teamviewerqs --x" stays
// whole. If the name does not occur, only a leading quote goes.
TEST(AppPathCommand, ProgramOfARegisteredCommand)
{
    const struct {
        const char *command, *program;
    } cases[] = {
        {"\"/opt/teamviewer/tv_bin/script/teamviewer\" --url \"%1\"", "/opt/teamviewer/tv_bin/script/teamviewer"},
        {"/usr/bin/TeamViewer -x \"%1\"", "/usr/bin/TeamViewer"},
        {"/opt/TEAMVIEWER/bin/teamviewer", "/opt/TEAMVIEWER/bin/teamviewer"},
        {"\"/usr/bin/other\" %1", "/usr/bin/other\" %1"},
        {"/usr/bin/teamviewerqs --x", "/usr/bin/teamviewerqs --x"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppPath::programOfCommand(QString::fromLatin1(c.command)), QString::fromLatin1(c.program))
            << c.command;
}

// Both programs are there, so the language decides, here the German one set for every test.
TEST_F(AppPathTest, RemoteSupportStartsTheProgramOfTheDialogLanguage)
{
    program(QStringLiteral("TeamViewerQS_de"));
    program(QStringLiteral("TeamViewerQS_en"));
    const AppPath path(dir.path());
    EXPECT_EQ(path.remoteSupportProgram(), dir.filePath(QStringLiteral("TeamViewerQS_de")));
    EXPECT_TRUE(path.startRemoteSupport(nullptr));
    // Started directly, without arguments.
    EXPECT_EQ(started(), dir.filePath(QStringLiteral("TeamViewerQS_de")) + QStringLiteral(" 0"));
}

TEST_F(AppPathTest, RemoteSupportFallsBackToTheEnglishProgram)
{
    // There is no Italian program. The German one is present as well, to show that the English one
    // is chosen and not just the first file found.
    QLocale::setDefault(QLocale(QLocale::Italian));
    program(QStringLiteral("TeamViewerQS_de"));
    program(QStringLiteral("TeamViewerQS_en"));
    EXPECT_TRUE(AppPath(dir.path()).startRemoteSupport(nullptr));
    EXPECT_EQ(started(), dir.filePath(QStringLiteral("TeamViewerQS_en")) + QStringLiteral(" 0"));
}

// A file that exists for the language settles the search even if it cannot be run: the English
// program next to it is not tried, and the user gets the box.
TEST_F(AppPathTest, RemoteSupportNotExecutableStopsTheSearch)
{
    program(QStringLiteral("TeamViewerQS_de"), false);
    program(QStringLiteral("TeamViewerQS_en"));
    uitest::ModalDriver driver(QStringLiteral("apppath"));
    EXPECT_FALSE(AppPath(dir.path()).startRemoteSupport(nullptr));
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Zalto Fernwartung"));
    EXPECT_EQ(driver.seen().at(0).text, QStringLiteral("TeamViewer QuickSupport konnte nicht gefunden werden!"));
    // A program started by mistake would write its marker a little later, so its absence means
    // something only after a pause.
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(AppPathTest, RemoteSupportByTheRegisteredCommand)
{
    if (fixedProgramInstalled())
        GTEST_SKIP() << "a remote-support program is installed on this machine";
    QDir(dir.path()).mkpath(QStringLiteral("opt/teamviewer"));
    const QString registered = program(QStringLiteral("opt/teamviewer/teamviewer"));
    // Builds a command such as "/tmp/x/teamviewer" --url "%1". Both values go in at once, so the
    // literal %1 put in second is kept and not replaced again.
    QSettings().setValue(QString::fromLatin1(AppPath::kRemoteSupportCommandKey),
                         QStringLiteral("\"%1\" --url \"%2\"").arg(registered, QStringLiteral("%1")));
    EXPECT_EQ(AppPath(dir.path()).remoteSupportProgram(), registered);
    EXPECT_TRUE(AppPath(dir.path()).startRemoteSupport(nullptr));
    // The arguments of the registered command are not passed on, hence the 0.
    EXPECT_EQ(started(), registered + QStringLiteral(" 0"));
}

TEST_F(AppPathTest, RemoteSupportWithNothingFoundShowsTheBox)
{
    if (fixedProgramInstalled())
        GTEST_SKIP() << "a remote-support program is installed on this machine";
    uitest::ModalDriver driver(QStringLiteral("apppath"));
    // No setting, then a command naming a program that is not there.
    EXPECT_FALSE(AppPath(dir.path()).startRemoteSupport(nullptr));
    // Nothing was created at this path, so the command is understood but leads to no program.
    QSettings().setValue(QString::fromLatin1(AppPath::kRemoteSupportCommandKey),
                         dir.filePath(QStringLiteral("teamviewer")) + QStringLiteral(" %1"));
    EXPECT_FALSE(AppPath(dir.path()).startRemoteSupport(nullptr));
    // One box for each failed start.
    EXPECT_EQ(driver.seen().size(), 2);
}
