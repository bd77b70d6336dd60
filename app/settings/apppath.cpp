/*
 * Builds the names of installed files below one root folder that is fixed at construction. The
 * folder and file names go through tr(), so a result follows the translators installed at the time
 * of the call. The path getters never look at the disk; existence is tested only when a local file
 * is opened or the remote-support program is searched for. The error boxes call the getters again
 * for the name they show. The root is also the first place searched for the remote-support program
 * and the working folder of the started process.
 */
#include "apppath.h"

#include "mymessagebox.h"
#include "pal/system.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

const char *const AppPath::kFixedRemoteSupportProgram = "/usr/bin/teamviewer";
const char *const AppPath::kRemoteSupportCommandKey = "Config/RemoteSupportCommand";

// absolutePath() resolves a relative folder against the current directory, so later changes of
// that directory do not move the root.
AppPath::AppPath(QObject *parent)
    : QObject(parent), root_(QDir(QString::fromStdString(pal::InstallationFolder().string())).absolutePath())
{
}

// The folder is taken as given, neither made absolute nor checked. Without a parent the object
// belongs to whoever creates it.
AppPath::AppPath(const QString &root) : QObject(nullptr), root_(root) {}

// Puts a separator before each folder and before the file: root "/opt/z", folders "Config" and
// "ZudezSWHelp" and file "a.pdf" give "/opt/z/Config/ZudezSWHelp/a.pdf". An empty folder list puts
// the file directly below the root.
QString AppPath::path(const QStringList &folders, const QString &file) const
{
    QString result = root_;
    for (const QString &folder : folders)
        result += QDir::separator() + folder;
    return result + QDir::separator() + file;
}

QByteArray AppPath::configFile() const
{
    return QFile::encodeName(path({tr("Config")}, tr("ZeltoConfig.cci")));
}

QString AppPath::targetHelp(const QString &name) const
{
    return path({tr("Config"), tr("ZudezSWHelp")}, name);
}

QString AppPath::defaultTargetHelp() const
{
    return targetHelp(tr("ZeltoHelpDefault.pdf"));
}

QString AppPath::readSound() const
{
    return path({tr("Sounds")}, tr("ocr_read.wav"));
}

QString AppPath::errorSound() const
{
    return path({tr("Sounds")}, tr("ocr_error.wav"));
}

QString AppPath::manualFile() const
{
    return tr("Zalto_Benutzerhandbuch_DE_FR_IT_EN.pdf");
}

QString AppPath::videoFile() const
{
    return tr("ZaltoESR_de.mpg");
}

QString AppPath::language()
{
    // The name has the form language_COUNTRY, so "de_CH" gives "de". The default locale changes
    // with Settings::setDialogLanguage, and this result with it.
    return QLocale().name().left(2);
}

QString AppPath::systemLanguage()
{
    // QLocale::system() is not affected by QLocale::setDefault, so this stays the desktop's
    // language whatever the dialogs use.
    return QLocale::system().name().left(2);
}

void AppPath::showConfigFileError(QWidget *parent) const
{
    MyMessageBox::critical(parent, tr("Zalto Konfigurationsdatei"),
                           tr("Die Konfigurationsdatei '%1' konnte nicht geöffnet werden! Die "
                              "Anwendung ist offenbar nicht korrekt installiert.")
                               .arg(QFile::decodeName(configFile())));
}

void AppPath::showHelpError(QWidget *parent) const
{
    MyMessageBox::critical(parent, tr("Zalto Hilfe"),
                           tr("Die Hilfedatei '%1' konnte nicht geöffnet werden! Die Anwendung "
                              "ist offenbar nicht korrekt installiert.")
                               .arg(manualFile()));
}

void AppPath::showVideoError(QWidget *parent) const
{
    MyMessageBox::critical(parent, tr("Zalto Video"),
                           tr("Die Video-Datei '%1' konnte nicht geöffnet werden! Die Anwendung "
                              "ist offenbar nicht korrekt installiert.")
                               .arg(videoFile()));
}

bool AppPath::openLocalFile(const QString &file) const
{
    // A missing file gives false without the desktop being asked. True from openUrl means that the
    // request was passed on, not that an application managed to show the file.
    if (!QFileInfo::exists(file))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
}

QString AppPath::programOfCommand(const QString &command)
{
    // The lookahead leaves the following character outside the match, so capturedEnd() falls right
    // behind the name. A folder of the same name is followed by a slash and does not match; the
    // search then goes on to the program itself.
    static const QRegularExpression name(QStringLiteral("teamviewer(?=[\\s\"']|$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString program = command;
    const QRegularExpressionMatch m = name.match(command);
    if (m.hasMatch())
        program = command.left(m.capturedEnd());
    // Done after the cut, which has already dropped a closing quote: "/opt/x/NAME" %1 with quotes
    // round the path first becomes the opening quote and /opt/x/NAME, then /opt/x/NAME alone.
    if (program.startsWith(QLatin1Char('"')))
        program.remove(0, 1);
    return program;
}

QString AppPath::remoteSupportProgram() const
{
    const QString lang = QLocale().name().left(2).toLower();
    const QDir dir(root_);
    // absoluteFilePath() only builds a name; the existence test decides. The program for the
    // dialog language wins over the English one.
    for (const QString &name : {QStringLiteral("TeamViewerQS_%1").arg(lang), QStringLiteral("TeamViewerQS_en")}) {
        const QString candidate = dir.absoluteFilePath(name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    const QString fixed = QString::fromLatin1(kFixedRemoteSupportProgram);
    if (QFileInfo::exists(fixed))
        return fixed;
    // The program registered by the installation (the system-wide settings
    // are read too), which takes the place of a registry entry.
    const QString command = QSettings().value(QString::fromLatin1(kRemoteSupportCommandKey)).toString();
    // A missing setting gives an empty command and so an empty program name, which
    // startRemoteSupport tests for.
    return programOfCommand(command);
}

bool AppPath::startRemoteSupport(QWidget *parent) const
{
    const QString program = remoteSupportProgram();
    const QFileInfo info(program);
    // The search asks only for existence, and the registered command is not even tested for that,
    // so a folder, a missing file or one without execute permission is sorted out here.
    if (!program.isEmpty() && info.isFile() && info.isExecutable()) {
        // Started directly: no shell, no arguments.
        return QProcess::startDetached(info.absoluteFilePath(), QStringList(), root_);
    }
    MyMessageBox::critical(parent, tr("Zalto Fernwartung"),
                           tr("TeamViewer QuickSupport konnte nicht gefunden werden!"));
    return false;
}
