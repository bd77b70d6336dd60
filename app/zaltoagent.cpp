// The agent's window, pen state, tray icon, menus, targets and dialogs.
#include "zaltoagent.h"

#include "aboutdlg.h"
#include "agentlog.h"
#include "configfile.h"
#include "keytransmitter.h"
#include "mymessagebox.h"
#include "paramengine.h"
#include "settings.h"
#include "settingsdlg.h"
#include "soundplayer.h"
#include "testcenterdlg.h"
#include "traymenu2.h"
#include "updatechecker.h"
#include "windowfocus.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimerEvent>
#include <QUrl>
#include <QVBoxLayout>

// Builds the agent around one set of QAction objects, which either the menu bar or a tray menu
// made at each click presents. Pen events arrive through the handle slots, which keep the pen
// count, scan timer and battery picture; the state icon and checked mode are then derived from the
// count and the stored pen mode in updateTrayIcon. The keystroke program is loaded through
// loadTargetProgram at start, on a change of target, after accepted dialogs and when the
// configuration file changes. Modal dialogs run their own event loop, so their callers hold an
// ActionsLock, redirect the pen signals or set dialogOpen_ to keep commands from overlapping.
Q_LOGGING_CATEGORY(lcAgent, "zalto.agent", QtWarningMsg)

namespace {

const QString kDisconnectedIcon = QStringLiteral(":/Zalto/images/Disconnected_16.png");

} // namespace

std::atomic<ZaltoAgent *> ZaltoAgent::instance_{nullptr};

// A function-local static is made on first use, and C++ makes that thread-safe, so a pen thread
// may be the first caller.
std::mutex &ZaltoAgent::instanceLock()
{
    static std::mutex lock;
    return lock;
}

// The states found are read before anything is changed, because the destructor puts back exactly
// these. Blocking stops only signals the agent emits; its slots still run, so the pen count and
// icon stay current while the lock is held.
ActionsLock::ActionsLock(ZaltoAgent *agent) : agent_(agent), wasBlocked_(agent->signalsBlocked())
{
    for (QAction *action : agent_->lockedActions()) {
        wasEnabled_.append(action->isEnabled());
        action->setEnabled(false);
    }
    agent_->blockSignals(true);
}

ActionsLock::~ActionsLock()
{
    agent_->blockSignals(wasBlocked_);
    // States are matched to actions by position, so lockedActions() must return the same actions
    // in the same order as it did in the constructor.
    const QList<QAction *> actions = agent_->lockedActions();
    for (int i = 0; i < actions.size() && i < wasEnabled_.size(); ++i)
        actions[i]->setEnabled(wasEnabled_[i]);
}

ZaltoAgent::ZaltoAgent(Settings *settings, bool trayWanted, std::unique_ptr<pal::Keyboard> keyboard)
    : QMainWindow(nullptr), settings_(settings)
{
    {
        std::lock_guard lock(instanceLock());
        instance_.store(this);
    }
    const bool trayMode = trayWanted && QSystemTrayIcon::isSystemTrayAvailable();

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Zalto"));

    engine_ = new ParamEngine(this);
    transmitter_ = keyboard ? new KeyTransmitter(std::move(keyboard), this) : new KeyTransmitter(this);
    updateChecker_ = new UpdateChecker(this);
    updateChecker_->setVersion(kVersionMajor, kVersionMinor, kVersionBuild);
    playSound = [](const QString &file) { sound::play(file); };
    makeTestCenter = [](QWidget *parent, const AppPath &path, bool firstSteps) -> QDialog * {
        return new TestCenterDlg(parent, path, firstSteps);
    };
    testCenterTarget = [](QDialog *dialog) { return static_cast<TestCenterDlg *>(dialog)->currentTarget(); };
    runAboutBox = [](QWidget *parent, const QString &version, const QByteArray &serial, const QString &configVersion,
                     UpdateChecker *checker) {
        AboutDlg about(parent, version, serial, configVersion, checker);
        about.exec();
    };

    connect(engine_, &ParamEngine::emitKeyEvent, transmitter_, &KeyTransmitter::transmitKeyEvent, Qt::QueuedConnection);
    connectPenSignals();

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(3);
    logoLabel_ = new QLabel(central);
    logoLabel_->setPixmap(QPixmap(QStringLiteral(":/Zalto/images/logo_dorvane.png")));
    logoLabel_->setAlignment(Qt::AlignCenter);
    column->addWidget(logoLabel_);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    statusIconLabel_ = new QLabel(central);
    statusIconLabel_->setFrameShape(QFrame::Panel);
    statusIconLabel_->setFrameShadow(QFrame::Sunken);
    statusIconLabel_->setLineWidth(1);
    statusIconLabel_->setPixmap(QPixmap(kDisconnectedIcon));
    stateIcon_ = kDisconnectedIcon;
    row->addWidget(statusIconLabel_);
    batteryLabel_ = new QLabel(central);
    batteryLabel_->setFrameShape(QFrame::Panel);
    batteryLabel_->setFrameShadow(QFrame::Sunken);
    batteryLabel_->setLineWidth(1);
    batteryLabel_->hide();
    row->addWidget(batteryLabel_);
    progressBar_ = new QProgressBar(central);
    progressBar_->setTextVisible(false);
    progressBar_->setRange(0, 99);
    row->addWidget(progressBar_);
    column->addLayout(row);
    setCentralWidget(central);

    createActions();
    if (trayMode)
        createTrayIcon();
    else
        createMenus();
    retranslateMenus();
    retranslateActions();
    refreshTargetActions();

    if (!settings_->testCenterDone())
        QMetaObject::invokeMethod(this, "runTestcenterDlg", Qt::QueuedConnection, Q_ARG(bool, true));
    else if (settings_->currentTargetName().isEmpty())
        queueSettingsPage(2);
    else
        loadTargetProgram();

    watcher_ = new QFileSystemWatcher(this);
    watcher_->addPath(QFile::decodeName(settings_->path.configFile()));
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &ZaltoAgent::notifyConfigChanged, Qt::QueuedConnection);
    auto *reload = new QShortcut(QKeySequence(tr("CTRL+SHIFT+R")), this);
    reload->setContext(Qt::WindowShortcut);
    connect(reload, &QShortcut::activated, this, &ZaltoAgent::notifyConfigChanged);

    if (!trayMode) {
        placeWindow();
        // Quit ends the event loop without closing the window.
        connect(qApp, &QCoreApplication::aboutToQuit, this, &ZaltoAgent::saveWindowState);
    }
    updateTrayIcon();

    if (Settings::checkForUpdates()) {
        connect(updateChecker_, &UpdateChecker::sigInfoAvailable, this, &ZaltoAgent::onUpdateInfoAvailable);
        updateChecker_->checkForUpdate();
    }
    qCInfo(lcAgent).noquote() << "agent" << (trayMode ? "tray" : "window");
}

// Waits for a thread that holds the lock while posting to the agent. Calls already queued are
// dropped when the QObject base is destroyed.
ZaltoAgent::~ZaltoAgent()
{
    std::lock_guard lock(instanceLock());
    instance_.store(nullptr);
}

QAction *ZaltoAgent::modeAction(int mode) const
{
    switch (mode) {
    case ModeBanking:
        return bankingAction_;
    case ModeDigits:
        return digitsAction_;
    case ModeBarcode:
        return barcodeAction_;
    case ModeText:
        return textModeAction_;
    case ModeIban:
        return ibanAction_;
    default:
        return nullptr;
    }
}

QList<QAction *> ZaltoAgent::lockedActions() const
{
    return {quitAction_,    settingsAction_, testCenterAction_, helpAction_,    aboutAction_,
            bankingAction_, textModeAction_, digitsAction_,     barcodeAction_, ibanAction_};
}

// UniqueConnection makes a repeated call harmless; a second connection would have each line and
// button press handled twice.
void ZaltoAgent::connectPenSignals()
{
    connect(this, &ZaltoAgent::notifyString, this, &ZaltoAgent::executeString, Qt::UniqueConnection);
    connect(this, &ZaltoAgent::notifyButton, this, &ZaltoAgent::executeButton, Qt::UniqueConnection);
}

// Removes just the agent's own two handlers, so other receivers of the same signals, such as an
// open test center, keep theirs.
void ZaltoAgent::disconnectPenSignals()
{
    disconnect(this, &ZaltoAgent::notifyString, this, &ZaltoAgent::executeString);
    disconnect(this, &ZaltoAgent::notifyButton, this, &ZaltoAgent::executeButton);
}

void ZaltoAgent::createActions()
{
    quitAction_ = new QAction(this);
    quitAction_->setMenuRole(QAction::QuitRole);
    connect(quitAction_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    settingsAction_ = new QAction(this);
    settingsAction_->setMenuRole(QAction::PreferencesRole);
    connect(settingsAction_, &QAction::triggered, this, &ZaltoAgent::runSettings);
    testCenterAction_ = new QAction(this);
    testCenterAction_->setMenuRole(QAction::NoRole);
    connect(testCenterAction_, &QAction::triggered, this, &ZaltoAgent::runTestcenter);
    helpAction_ = new QAction(this);
    helpAction_->setMenuRole(QAction::NoRole);
    connect(helpAction_, &QAction::triggered, this, &ZaltoAgent::runHelp);
    aboutAction_ = new QAction(this);
    aboutAction_->setMenuRole(QAction::AboutRole);
    connect(aboutAction_, &QAction::triggered, this, &ZaltoAgent::runAbout);

    auto *modes = new QActionGroup(this);
    modes->setExclusive(true);
    for (QAction **action : {&bankingAction_, &textModeAction_, &digitsAction_, &barcodeAction_, &ibanAction_}) {
        *action = new QAction(this);
        (*action)->setCheckable(true);
        modes->addAction(*action);
    }
    connect(modes, &QActionGroup::triggered, this, &ZaltoAgent::modeSwitched);

    auto *targets = new QActionGroup(this);
    for (int row = 0; row < 6; ++row) {
        auto *action = new QAction(this);
        action->setMenuRole(QAction::NoRole);
        action->setCheckable(true);
        action->setVisible(false);
        targets->addAction(action);
        targetActions_.append(action);
    }
    connect(targets, &QActionGroup::triggered, this, &ZaltoAgent::switchCurrentBank);
}

void ZaltoAgent::createMenus()
{
    fileMenu_ = menuBar()->addMenu(QString());
    fileMenu_->addAction(settingsAction_);
    fileMenu_->addAction(testCenterAction_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(quitAction_);
    modeMenu_ = menuBar()->addMenu(QString());
    // Barcode mode is reached through the function button only.
    modeMenu_->addActions({bankingAction_, textModeAction_, digitsAction_, ibanAction_});
    menuBar()->addSeparator();
    helpMenu_ = menuBar()->addMenu(QString());
    helpMenu_->addAction(helpAction_);
    helpMenu_->addAction(aboutAction_);
    // Built and titled, but not part of the menu bar.
    targetMenu_ = new QMenu(this);
    targetMenu_->addActions(targetActions_);
}

// The icon gets no context menu of its own; trayActivated() builds one for each click.
void ZaltoAgent::createTrayIcon()
{
    trayIcon_ = new QSystemTrayIcon(QIcon(kDisconnectedIcon), this);
    trayIcon_->show();
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &ZaltoAgent::trayActivated);
}

// The tests for null are needed because the menus exist only in window mode, while a language
// change reaches this method in both modes.
void ZaltoAgent::retranslateMenus()
{
    if (fileMenu_)
        fileMenu_->setTitle(tr("&Ablage"));
    if (modeMenu_)
        modeMenu_->setTitle(tr("&Modus"));
    if (targetMenu_)
        targetMenu_->setTitle(tr("&Kreditor-Software"));
    if (helpMenu_)
        helpMenu_->setTitle(tr("&Hilfe"));
}

void ZaltoAgent::retranslateActions()
{
    const bool window = !isTrayMode();
    auto set = [window](QAction *action, const QString &text, const QString &tip, const char *shortcut) {
        action->setText(text);
        if (!tip.isNull())
            action->setStatusTip(tip);
        if (window && shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    };
    set(quitAction_, tr("&Beenden"), tr("Zalto beenden"), "Ctrl+Q");
    set(settingsAction_, tr("&Einstellungen..."), tr("Zalto konfigurieren"), "Ctrl+E");
    set(testCenterAction_, tr("&Test Center"), tr("Zalto Testcenter ausführen"), "Ctrl+T");
    set(helpAction_, tr("&Hilfe"), tr("Zalto Bedienungsanleitung anzeigen"), "Ctrl+?");
    set(aboutAction_, tr("&Info über Zalto"), QString(), nullptr);
    set(bankingAction_, tr("Banking"), QString(), "Ctrl+1");
    set(textModeAction_, tr("Text"), QString(), "Ctrl+2");
    set(digitsAction_, tr("Ziffern"), QString(), "Ctrl+3");
    set(barcodeAction_, tr("Barcode"), QString(), "Ctrl+4");
    set(ibanAction_, tr("IBAN"), QString(), "CTRL+5");
}

// Restores the stored place only if the whole window fits in the primary screen's usable area.
// With an area 1920 wide starting at 0 and a window 200 wide, a stored x of 1800 would reach 1999,
// so the window goes to (3, 3) instead. A missing value or one that is no point also gives that
// corner.
void ZaltoAgent::placeWindow()
{
    setFixedSize(minimumSizeHint());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QVariant stored = QSettings().value(QStringLiteral("Window/Position"));
    const QPoint corner = area.topLeft() + QPoint(3, 3);
    if (stored.userType() == QMetaType::QPoint) {
        const QRect moved(stored.toPoint(), frameGeometry().size());
        move(area.contains(moved) ? moved.topLeft() : corner);
    } else {
        move(corner);
    }
    if (QSettings().value(QStringLiteral("Window/Minimized")).toBool())
        showMinimized();
    else
        show();
}

QWidget *ZaltoAgent::boxParent()
{
    return isVisible() ? this : nullptr;
}

void ZaltoAgent::updateTrayIcon()
{
    for (int mode = ModeBanking; mode <= ModeIban; ++mode)
        modeAction(mode)->setChecked(false);
    static const char *const icons[] = {"ConnectedBanking", "ConnectedDigits", "ConnectedBarcode", "ConnectedText",
                                        "ConnectedIban"};
    const int mode = settings_->penMode();
    QString icon = QStringLiteral(":/Zalto/images/Connected_16.png");
    if (QAction *action = modeAction(mode)) {
        icon = QStringLiteral(":/Zalto/images/%1.png").arg(QLatin1String(icons[mode]));
        action->setChecked(true);
    }
    if (penCount_ <= 0)
        icon = kDisconnectedIcon;
    statusIconLabel_->setPixmap(QPixmap(icon));
    if (trayIcon_)
        trayIcon_->setIcon(QIcon(icon));
    if (icon != stateIcon_)
        qCInfo(lcAgent).noquote() << "icon" << icon.section(QLatin1Char('/'), -1);
    stateIcon_ = icon;
}

void ZaltoAgent::handlePenAvailable(bool yes, QByteArray sn)
{
    qCInfo(lcAgent).noquote() << "pen" << (yes ? "connected" : "removed") << sn;
    if (yes) {
        if (++penCount_ > 0) {
            penSerial_ = sn;
            emit notifyPenAvailable(true);
        }
    } else {
        // A removal never counts below no pen: a pen that was already there
        // when the program started is counted from its first removal on.
        penCount_ = qMax(0, penCount_ - 1);
        if (penCount_ <= 0) {
            if (trayIcon_)
                trayIcon_->setIcon(QIcon(kDisconnectedIcon));
            batteryLabel_->hide();
            // No pen can end a scan any more.
            if (scanTimerId_)
                handleScanning(false);
            penSerial_ = sn;
            emit notifyPenAvailable(false);
        }
    }
    updateTrayIcon();
}

void ZaltoAgent::handleScanning(bool on)
{
    // An old timer is stopped first; a second start without a stop between would otherwise lose
    // its id and leave it running.
    if (scanTimerId_) {
        killTimer(scanTimerId_);
        scanTimerId_ = 0;
    }
    if (on)
        scanTimerId_ = startTimer(100, Qt::CoarseTimer);
    progressBar_->setValue(0);
    qCInfo(lcAgent).noquote() << "scanning" << on;
}

// Moves the bar by 9 each 100 ms, a sweep of about 1.1 seconds. The bar's range is 0 to 99, so
// after 99 the next value is 108 % 100 = 8 and the sweep starts over.
void ZaltoAgent::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == scanTimerId_ && scanTimerId_)
        progressBar_->setValue((progressBar_->value() + 9) % 100);
    else
        QMainWindow::timerEvent(event);
}

// The first matching limit wins, so the tests must run from high to low. For example 90 gives
// battery80, 59 gives battery50, 40 gives battery30 and 5 gives battery00; while charging, the
// level is not shown.
void ZaltoAgent::handleBatteryStatus(uint remaining, bool charging)
{
    batteryLabel_->show();
    QString name;
    if (charging)
        name = QStringLiteral("battery-charge");
    else if (remaining > 90)
        name = QStringLiteral("battery100");
    else if (remaining >= 80)
        name = QStringLiteral("battery80");
    else if (remaining >= 60)
        name = QStringLiteral("battery60");
    else if (remaining >= 41)
        name = QStringLiteral("battery50");
    else if (remaining >= 21)
        name = QStringLiteral("battery30");
    else if (remaining >= 6)
        name = QStringLiteral("battery20");
    else
        name = QStringLiteral("battery00");
    batteryLabel_->setPixmap(QPixmap(QStringLiteral(":/Zalto/images/") + name + QStringLiteral(".png")));
}

void ZaltoAgent::handleCriticalMsg(QString title, QString text)
{
    // The box runs its own event loop, in which the tray icon can still be clicked; the flag makes
    // trayActivated() show a disabled menu meanwhile.
    dialogOpen_ = true;
    MyMessageBox::critical(this, title, text);
    dialogOpen_ = false;
}

// Finds the mode by searching for its action, stores it, and lets updateTrayIcon() derive the icon
// and check marks from the stored value.
void ZaltoAgent::modeSwitched(QAction *action)
{
    for (int mode = ModeBanking; mode <= ModeIban; ++mode) {
        if (modeAction(mode) == action) {
            settings_->setPenMode(mode);
            qCInfo(lcAgent).noquote() << "mode" << mode;
            break;
        }
    }
    updateTrayIcon();
}

void ZaltoAgent::refreshTargetActions()
{
    // Each row is unchecked before the current one is checked again below, so a current row
    // outside the list leaves none checked. A row with an empty name is hidden.
    for (int row = 0; row < targetActions_.size(); ++row) {
        QAction *action = targetActions_[row];
        action->setChecked(false);
        const QString name = QString::fromLatin1(settings_->targetApplication(row));
        action->setText(name);
        action->setVisible(!name.isEmpty());
    }
    const int current = settings_->currentTargetApplication();
    if (current >= 0 && current < targetActions_.size())
        targetActions_[current]->setChecked(true);
}

void ZaltoAgent::switchCurrentBank(QAction *action)
{
    const int row = targetActions_.indexOf(action);
    if (row < 0)
        return;
    settings_->setCurrentTargetApplication(row);
    refreshTargetActions();
    // Compares with what the engine holds, so choosing the target already loaded does not read the
    // file again.
    if (engine_->targetName() != settings_->currentTargetName())
        loadTargetProgram();
}

bool ZaltoAgent::loadTargetProgram()
{
    const QByteArray name = settings_->currentTargetName();
    if (name.isEmpty())
        return true;
    const int r = engine_->loadProgram(name, settings_->path.configFile());
    qCInfo(lcAgent).noquote() << "load" << QString::fromLatin1(name) << r;
    if (r == ParamEngine::EmptySection || r == ParamEngine::NoSection) {
        raise();
        dialogOpen_ = true;
        MyMessageBox::critical(
            boxParent(), tr("Zalto"),
            MyMessageBox::withValue(tr("Die Zahlungssoftware '%1' ist in der Konfigurationsdatei nicht "
                                       "vorhanden. Wählen Sie bitte eine gültige Zahlungssoftware aus."),
                                    QString::fromLatin1(name)));
        dialogOpen_ = false;
        queueSettingsPage(2);
        return false;
    }
    if (r == ParamEngine::NoFile) {
        // The program loaded before, if any, stays loaded.
        qCWarning(lcAgent).noquote() << "configuration file" << QFile::decodeName(settings_->path.configFile())
                                     << "refused:" << engine_->errorText();
        settings_->path.showConfigFileError(boxParent());
        return false;
    }
    return true;
}

void ZaltoAgent::notifyConfigChanged()
{
    // Held for the whole reload, including an error box it may open, so that no scanned line is
    // acted on while the program is being replaced.
    ActionsLock lock(this);
    // A file saved by writing a new one and renaming it over the old one
    // ends the watch; watch the new file.
    const QString file = QFile::decodeName(settings_->path.configFile());
    // A file being replaced may be absent for a moment, and the watcher cannot add a path that
    // does not exist.
    if (!watcher_->files().contains(file) && QFile::exists(file))
        watcher_->addPath(file);
    // The reading sound confirms a reload; on failure the user has already been shown a box.
    if (loadTargetProgram())
        readSound();
}

void ZaltoAgent::queueSettingsPage(int page)
{
    // The slot is found by its name at run time, so renaming it or changing its parameter type is
    // not caught by the compiler.
    QMetaObject::invokeMethod(this, "runSettingsDlg", Qt::QueuedConnection, Q_ARG(int, page));
}

void ZaltoAgent::runSettings()
{
    runSettingsDlg(1);
}

void ZaltoAgent::runSettingsDlg(int page)
{
    ActionsLock lock(this);
    raise();
    // Remembered beforehand, because the dialog works on the same Settings object and the old
    // language could not be told afterwards.
    const int language = settings_->dialogLanguage();
    // A page outside 0 to 2 falls back to page 1.
    SettingsDlg dialog(boxParent(), settings_, page >= 0 && page <= 2 ? page : 1);
    dialogOpen_ = true;
    qCInfo(lcAgent).noquote() << "settings dialog" << page;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialogOpen_ = false;
    if (!accepted)
        return;
    if (settings_->dialogLanguage() != language) {
        settings_->setDialogLanguage(settings_->dialogLanguage());
        retranslateMenus();
        retranslateActions();
    }
    if (engine_->targetName() != settings_->currentTargetName())
        loadTargetProgram();
    refreshTargetActions();
}

void ZaltoAgent::runTestcenter()
{
    // Shift must be the only modifier held; opening with Ctrl+T or with Ctrl and Shift together
    // gives the ordinary mode.
    runTestcenterDlg(QGuiApplication::keyboardModifiers() == Qt::ShiftModifier);
}

// Does not use ActionsLock, because blocking the agent's signals would also cut off the dialog,
// which needs the scanned lines and pen changes. The agent's own handlers are disconnected
// instead, so lines go to the dialog and are not typed as keystrokes.
void ZaltoAgent::runTestcenterDlg(bool firstSteps)
{
    qCInfo(lcAgent).noquote() << "test center" << firstSteps;
    if (!makeTestCenter) {
        qCWarning(lcAgent) << "no first-use and test dialog in this program";
        return;
    }
    const QList<QAction *> actions = lockedActions();
    for (QAction *action : actions)
        action->setEnabled(false);
    disconnectPenSignals();
    raise();

    QDialog *dialog = makeTestCenter(boxParent(), settings_->path, firstSteps);
    if (dialog) {
        // Connected by name because the dialog is known here only as a QDialog. The slot takes
        // just the first argument of notifyString; Qt drops the second.
        connect(this, SIGNAL(notifyString(QString, QString)), dialog, SLOT(handleCodeline(QString)));
        connect(this, SIGNAL(notifyPenAvailable(bool)), dialog, SLOT(handlePenAvailable(bool)));
        settings_->setPenMode(ModeBanking);
        updateTrayIcon();
        dialogOpen_ = true;
        if (dialog->exec() == QDialog::Accepted) {
            settings_->setTestCenterDone(true);
            const QString target = testCenterTarget ? testCenterTarget(dialog) : QString();
            if (!target.isEmpty()) {
                settings_->setTargetApplication(0, target.toLatin1());
                loadTargetProgram();
            }
            refreshTargetActions();
        }
    }
    dialogOpen_ = false;
    connectPenSignals();
    for (QAction *action : actions)
        action->setEnabled(true);
    // Deleted last, since testCenterTarget reads the choice from the dialog after it has closed.
    // Deleting it also ends its connections, and a null pointer is allowed.
    delete dialog;
}

void ZaltoAgent::runHelp()
{
    // fromUserInput turns a plain absolute path into a file address, which openUrl needs.
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(settings_->path.manualFile())))
        settings_->path.showHelpError(boxParent());
}

void ZaltoAgent::runAbout()
{
    ActionsLock lock(this);
    raise();
    const QString configVersion =
        QString::fromLatin1(configValue("AktCfgVersion", "VERSION", settings_->path.configFile()));
    const QString version =
        QStringLiteral("%1.%2.%3%4").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionBuild).arg(QString());
    qCInfo(lcAgent).noquote() << "about" << version << configVersion;
    if (!runAboutBox) {
        qCWarning(lcAgent) << "no about box in this program";
        return;
    }
    dialogOpen_ = true;
    runAboutBox(boxParent(), version, QByteArray(penSerial_), configVersion, updateChecker_);
    dialogOpen_ = false;
}

void ZaltoAgent::onUpdateInfoAvailable()
{
    disconnect(updateChecker_, &UpdateChecker::sigInfoAvailable, this, &ZaltoAgent::onUpdateInfoAvailable);
    if (updateChecker_->updateAvailable())
        updateChecker_->showResult(boxParent());
}

void ZaltoAgent::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Both a plain click and a context click open the menu; other activations, such as a double
    // click, are ignored.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    auto *menu = new TrayMenu2(nullptr);
    menu->setAboutAction(aboutAction_);
    menu->setSettingsAction(settingsAction_);
    menu->setModes({bankingAction_, textModeAction_, digitsAction_, ibanAction_});
    menu->setTargets(targetActions_);
    menu->setHelpAction(helpAction_);
    menu->setTestCenterAction(testCenterAction_);
    menu->setQuitAction(quitAction_);
    // While a dialog is open the menu still appears but cannot start a second command on top of
    // it.
    menu->setEnabled(!dialogOpen_);
    qCInfo(lcAgent).noquote() << "tray menu" << (dialogOpen_ ? "disabled" : "enabled");
    menu->exec(QCursor::pos());
    // Deleted from the event loop, since events of the menu may still be under way when exec()
    // returns.
    menu->deleteLater();
}

void ZaltoAgent::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange) {
        // Queued, so the texts are changed after Qt has finished delivering the locale event.
        QMetaObject::invokeMethod(this, "langChanged", Qt::QueuedConnection);
        return;
    }
    QMainWindow::changeEvent(event);
}

// Follows the system language only as long as no dialog language has been set in the settings.
void ZaltoAgent::langChanged()
{
    if (settings_->isDialogLanguageSet())
        return;
    settings_->setDialogLanguage(QLocale::system().language());
    retranslateMenus();
    retranslateActions();
}

void ZaltoAgent::saveWindowState()
{
    QSettings store;
    store.setValue(QStringLiteral("Window/Minimized"), isMinimized());
    store.setValue(QStringLiteral("Window/Position"), pos());
}

void ZaltoAgent::closeEvent(QCloseEvent *event)
{
    saveWindowState();
    // In window mode the window is the program's only way in: closing it
    // puts it in the taskbar, and Quit from its menu ends the program. At the
    // end of the desktop session it closes, so that the session can end.
    if (!isTrayMode() && !qApp->isSavingSession()) {
        event->ignore();
        showMinimized();
        qCInfo(lcAgent).noquote() << "window minimized";
        return;
    }
    QMainWindow::closeEvent(event);
}

void ZaltoAgent::showRunning()
{
    if (isTrayMode())
        return;
    showNormal();
    raise();
    activateWindow();
    // The toolkit's activation is refused when another program has had the
    // focus since this one's last event; the user's request is not.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        pal::activateWindow(winId());
    qCInfo(lcAgent).noquote() << "window raised";
}

void ZaltoAgent::readSound()
{
    if (!settings_->signalsEnabled())
        return;
    qCInfo(lcAgent).noquote() << "sound read";
    if (playSound)
        playSound(settings_->path.readSound());
}

// Silent when signals are switched off in the settings; an empty playSound is also allowed and
// plays nothing.
void ZaltoAgent::errorSound()
{
    if (!settings_->signalsEnabled())
        return;
    qCInfo(lcAgent).noquote() << "sound error";
    if (playSound)
        playSound(settings_->path.errorSound());
}
