// Where the tray program's installed files lie: the configuration file, the
// per-target help files, the sounds, the manual and the help video; the boxes
// for missing files; opening a local file; finding and starting the outside
// remote-support program.
//
// Every folder and file name passes through tr() (context "AppPath"), so a
// catalogue can rename an installed file per dialog language; the shipped
// catalogues turn the manual's and the video's names into web addresses.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

class AppPath : public QObject {
    Q_OBJECT
public:
    // root = the absolute folder of the program file.
    explicit AppPath(QObject *parent = nullptr);
    // root = the given folder (copies an existing instance; tests point it elsewhere).
    explicit AppPath(const QString &root);

    QString root() const { return root_; }

    // The configuration file, as the bytes the file system takes (locale
    // encoding, UTF-8 here), which the configuration reader opens unchanged.
    QByteArray configFile() const;
    QString targetHelp(const QString &name) const;
    QString defaultTargetHelp() const;
    QString readSound() const;
    QString errorSound() const;
    // Translated names: addresses of the support pages, or the bare file names.
    QString manualFile() const;
    QString videoFile() const;

    // First two letters of the default locale's name (the dialog language).
    static QString language();
    // First two letters of the system locale's name.
    static QString systemLanguage();

    void showConfigFileError(QWidget *parent) const;
    void showHelpError(QWidget *parent) const;
    void showVideoError(QWidget *parent) const;

    // Opens an existing file with the desktop's application for it.
    bool openLocalFile(const QString &path) const;

    // The remote-support program, tried in this order: "TeamViewerQS_<lang>"
    // and "TeamViewerQS_en" in the program folder, kFixedRemoteSupportProgram,
    // then the program named by the command in the setting
    // kRemoteSupportCommandKey. The search stops at the first of the first three
    // that exists; the fourth is taken as it is. Empty when none is named.
    QString remoteSupportProgram() const;
    // Starts remoteSupportProgram() when it exists and is executable (no shell,
    // no arguments); otherwise a critical box. True when it was started.
    bool startRemoteSupport(QWidget *parent) const;

    // The program named by a registered command line: the text up to and
    // including the first "teamviewer" (any case) that ends a path (followed
    // by a blank, a quote or the end), then without a leading quote. A
    // command that names no such program stays whole, less a leading quote.
    static QString programOfCommand(const QString &command);

    static const char *const kFixedRemoteSupportProgram;
    static const char *const kRemoteSupportCommandKey;

private:
    QString path(const QStringList &folders, const QString &file) const;

    QString root_;
};
