// The tray program's one application object: it shows the pen's state and
// reading mode in the system tray (or, when the desktop has none, in a small
// window with a menu bar), offers the program's commands, loads the keystroke
// program of the chosen payment software and acts on what the pen delivers:
// recognised lines and the function button.
//
// Lives on the GUI thread. The pen library's threads reach it only through
// calls by name queued with the toolkit's meta-object system (pencallbacks.cpp).
#pragma once

#include "keyboard.h"

#include <QAction>
#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AppPath;
class KeyTransmitter;
class ParamEngine;
class QDialog;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QProgressBar;
class Settings;
class UpdateChecker;

class ZaltoAgent : public QMainWindow {
    Q_OBJECT

public:
    // Program version, given to the update checker and shown in the about box.
    static constexpr int kVersionMajor = 4, kVersionMinor = 4, kVersionBuild = 3;

    // keyboard: where the keystrokes go; none means the X display in $DISPLAY.
    ZaltoAgent(Settings *settings, bool trayWanted, std::unique_ptr<pal::Keyboard> keyboard = nullptr);
    ~ZaltoAgent() override;

    // The agent the pen-library callbacks reach (null before it is made and
    // after it is deleted). A thread other than the GUI thread holds
    // instanceLock() while it reads the pointer and posts to the agent, so
    // that the agent cannot go away in between.
    static ZaltoAgent *instance() { return instance_.load(); }
    static std::mutex &instanceLock();

    Settings *settingsStore() const { return settings_; }
    ParamEngine *engine() const { return engine_; }
    bool isTrayMode() const { return trayIcon_ != nullptr; }
    bool isDialogOpen() const { return dialogOpen_; }
    int penCount() const { return penCount_; }
    // The moving bar of a running scan is shown.
    bool isScanDisplayed() const { return scanTimerId_ != 0; }
    const QByteArray &penSerial() const { return penSerial_; }
    // The resource path of the picture the state icon shows.
    const QString &stateIcon() const { return stateIcon_; }
    QAction *modeAction(int mode) const;
    const QList<QAction *> &targetActions() const { return targetActions_; }
    QList<QAction *> lockedActions() const;

    // The dialogs the agent opens, TestCenterDlg and AboutDlg unless replaced
    // (tests replace them). makeTestCenter gets the parent, the store's AppPath
    // and whether the dialog opens in first-steps mode; the dialog offers the
    // slots handleCodeline(QString) and handlePenAvailable(bool);
    // testCenterTarget reads the payment software chosen in it.
    std::function<QDialog *(QWidget *parent, const AppPath &path, bool firstSteps)> makeTestCenter;
    std::function<QString(QDialog *dialog)> testCenterTarget;
    // Runs the about box: parent, version text, pen serial number,
    // configuration-file version, update checker.
    std::function<void(QWidget *parent, const QString &version, const QByteArray &serial, const QString &configVersion,
                       UpdateChecker *checker)>
        runAboutBox;
    // Plays a sound file asynchronously (the program's sound player unless replaced).
    std::function<void(const QString &file)> playSound;

    void updateTrayIcon();
    void refreshTargetActions();
    bool loadTargetProgram();
    void retranslateActions();
    void retranslateMenus();

signals:
    void notifyString(QString line, QString ocrb);
    void notifyButton(bool on);
    void notifyPenAvailable(bool yes);

public slots:
    // A second start of the program: in window mode the window comes back
    // to the front and takes the keyboard focus (the tray needs nothing).
    void showRunning();
    void handleScanning(bool on);
    void handlePenAvailable(bool yes, QByteArray sn);
    void handleBatteryStatus(uint remaining, bool charging);
    void handleCriticalMsg(QString title, QString text);

protected slots:
    void runTestcenter();
    void runTestcenterDlg(bool firstSteps);
    void runSettings();
    void runSettingsDlg(int page);
    void runHelp();
    void runAbout();
    void executeString(QString line, QString ocrb);
    void executeButton(bool on);
    void notifyConfigChanged();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void langChanged();
    void modeSwitched(QAction *action);
    void onUpdateInfoAvailable();
    void switchCurrentBank(QAction *action);

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class ActionsLock;
    friend class AgentLineHost;

    void createActions();
    void createMenus();
    void createTrayIcon();
    void placeWindow();
    // "Window/Minimized" and "Window/Position", on closing and on quitting.
    void saveWindowState();
    // The agent's window when it is visible, else none: the parent of its boxes.
    QWidget *boxParent();
    void readSound();
    void errorSound();
    void queueSettingsPage(int page);
    void connectPenSignals();
    void disconnectPenSignals();

    static std::atomic<ZaltoAgent *> instance_;

    ParamEngine *engine_ = nullptr;
    KeyTransmitter *transmitter_ = nullptr;
    QLabel *logoLabel_ = nullptr;
    QLabel *statusIconLabel_ = nullptr;
    QLabel *batteryLabel_ = nullptr;
    QProgressBar *progressBar_ = nullptr;
    int scanTimerId_ = 0;
    QAction *quitAction_ = nullptr, *settingsAction_ = nullptr, *testCenterAction_ = nullptr, *helpAction_ = nullptr,
            *aboutAction_ = nullptr;
    QAction *bankingAction_ = nullptr, *barcodeAction_ = nullptr, *digitsAction_ = nullptr, *textModeAction_ = nullptr,
            *ibanAction_ = nullptr;
    QByteArray penSerial_;
    QList<QAction *> targetActions_;
    QMenu *fileMenu_ = nullptr, *modeMenu_ = nullptr, *targetMenu_ = nullptr, *helpMenu_ = nullptr;
    Settings *settings_;
    QSystemTrayIcon *trayIcon_ = nullptr;
    int penCount_ = 0;
    UpdateChecker *updateChecker_ = nullptr;
    bool dialogOpen_ = false;
    QFileSystemWatcher *watcher_ = nullptr;
    QString stateIcon_;
};

// While it lives, the agent's ten menu actions are disabled and its signals
// are blocked: a line or button event delivered meanwhile is discarded. On
// its end it restores what it found, so that a lock taken inside another
// (a reload while a box of a scan is open) does not lift the outer one.
class ActionsLock {
public:
    explicit ActionsLock(ZaltoAgent *agent);
    ~ActionsLock();
    ActionsLock(const ActionsLock &) = delete;
    ActionsLock &operator=(const ActionsLock &) = delete;

private:
    ZaltoAgent *agent_;
    bool wasBlocked_;
    QList<bool> wasEnabled_;
};
