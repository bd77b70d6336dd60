// Helpers of the user-interface tests: the program's application set-up, a
// private settings store per test process, screenshots, widget lookup and a
// driver for modal boxes.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "qtprint.h"

#include <gtest/gtest.h>

#include <functional>

namespace uitest {

// The folder of the per-process settings store (set up by main).
QString settingsFolder();
// The INI file of the user-scope store.
QString settingsFile();
// Removes every key of the store.
void clearSettings();

// The logical vertical DPI of the primary screen.
int screenDpi();

// Saves a picture of the widget as build/screens/<group>/<name>.png.
QString saveScreenshot(QWidget *widget, const QString &group, const QString &name);
QString saveScreenshot(const QImage &image, const QString &group, const QString &name);

// The first child button whose text (with or without "&") is text.
QAbstractButton *button(QWidget *parent, const QString &text);
// Texts of all visible child buttons, left to right.
QStringList buttonTexts(QWidget *parent);
// The text of the first label that shows text (not a picture).
QString labelText(QWidget *parent);

// Runs the event loop until done() is true or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

// Answers the modal boxes that the code under test opens. Each step acts on
// the next modal widget that appears; a box without a scripted step is closed
// with reject() and recorded as well.
class ModalDriver : public QObject {
public:
    struct Seen {
        QString className, objectName, title, text;
        QStringList buttons;
        QString screenshot;
    };

    explicit ModalDriver(const QString &screenGroup = QString());
    ~ModalDriver() override;

    // The next box: act on it (click a button, press a key, ...).
    void then(std::function<void(QWidget *)> step);
    // The next box: click the button with this text.
    void thenClick(const QString &buttonText);

    // Leaves modal widgets of this class alone (they are neither recorded nor
    // answered), for example a progress dialog that closes by itself.
    void ignore(const QString &className) { ignored_.append(className); }

    const QList<Seen> &seen() const { return seen_; }
    int pendingSteps() const { return steps_.size(); }

private:
    void poll();

    QString group_;
    QTimer timer_;
    QPointer<QWidget> current_;
    QList<std::function<void(QWidget *)>> steps_;
    QList<Seen> seen_;
    QStringList ignored_;
};

// Records the URLs handed to the desktop services for the given schemes.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QStringList &schemes = {QStringLiteral("https")});
    ~UrlRecorder() override;
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }

private:
    QStringList schemes_;
};

// A folder laid out like the installation: Config/ZeltoConfig.cci with the
// given contents (none when contents is null).
class InstallDir {
public:
    explicit InstallDir(const QByteArray &config = QByteArray());
    QString root() const { return dir_.path(); }
    void writeConfig(const QByteArray &contents);
    void removeConfig();

private:
    QTemporaryDir dir_;
};

// A configuration file with three targets.
extern const QByteArray kThreeTargets;

} // namespace uitest
