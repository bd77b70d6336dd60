// The about box: the maker's contact details, the program's version, the
// configuration file's version and the pen's serial number, the credits of
// the libraries, remote support and a manual update check.
#pragma once

#include "mainwindow.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class UpdateChecker;

class AboutDlg : public MainWindow {
    Q_OBJECT
public:
    // checker: the program's update checker (not owned).
    AboutDlg(QWidget *parent, const QString &version, const QByteArray &serial, const QString &configVersion,
             UpdateChecker *checker);
    ~AboutDlg() override;

protected slots:
    void onFernwartung();
    void onUpdate();
    void onError(const QString &message);
    void onAvailable();
    // The credits' "qt:" link: the toolkit's own about box instead of a browser.
    void onAboutQt(const QUrl &url);

private:
    UpdateChecker *checker_;
};
