// Entry of the tray program: brings the process up in a fixed order (toolkit,
// single-instance test, settings store, look, splash, pen library,
// recognition, agent, pen callbacks), runs the event loop and tears it all
// down in reverse order.
//
// Exit codes: 0 when another instance runs or the event loop ended with 0,
// 1 when it ended with another value, -1 when the pen library or the
// recognition engines could not be started.
#include "KorviCore.h"

#include "applook.h"
#include "mymessagebox.h"
#include "pal/qtpump.h"
#include "pencallbacks.h"
#include "settings.h"
#include "singleinstance.h"
#include "zaltoagent.h"
#include "zaltoocr.h"

#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

#include <memory>

namespace {

constexpr const char *kOwnerName = "TVL.Zalto II";
constexpr int kSingleInstanceTimeoutMs = 5000;
constexpr int kSplashMs = 2000;

void startupError(const QString &text)
{
    MyMessageBox::critical(nullptr, QObject::tr("Initialisiere Zalto"), text);
}

} // namespace

int main(int argc, char **argv)
{
    // On X11 there is no per-process DPI awareness to declare; the toolkit's
    // own high-DPI scaling stays off, the dialogs scale themselves.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
    QApplication app(argc, argv);

    ui::applyIconAndFonts(app);

    QCoreApplication::setOrganizationDomain(QStringLiteral("trevalon.example"));
    QCoreApplication::setOrganizationName(QStringLiteral("Trevalon AG"));
    QCoreApplication::setApplicationName(QStringLiteral("Zalto II"));

    SingleInstance single;
    if (single.sendMessage(QString(), kSingleInstanceTimeoutMs))
        return 0;

    auto *settings = new Settings(&app);
    app.setStyleSheet(ui::applicationStyleSheet());

    QSplashScreen splash(QPixmap(QStringLiteral(":/Zalto/images/splash-screen.png")));
    splash.show();
    app.processEvents();

    // The pen library's hidden windows belong to this thread; their
    // messages are handled whenever the event loop runs.
    pal::InstallQtMessagePump(&app);

    // Zero-filled, so that a failure that names no holder reads as empty.
    char owner[KORVI_OWNER_NAME_SIZE] = {};
    const int init = InitializeKorviCore(KORVI_CORE_CALLER_VERSION, kOwnerName, owner);
    owner[KORVI_OWNER_NAME_SIZE - 1] = '\0';
    if (init == KORVI_FAILED && owner[0] != '\0') {
        // The name comes from the other program: shown as it reads.
        startupError(MyMessageBox::withValue(QObject::tr("Der Zalto wird bereits von Anwendung '%1' benützt!"),
                                             QString::fromLatin1(owner)));
        return -1;
    }
    if (init != KORVI_OK) {
        startupError(QObject::tr("Beim initialisieren von Zalto ist der interne Fehler '%1' aufgetreten!").arg(init));
        return -1;
    }

    if (!ZaltoOcr::init()) {
        startupError(MyMessageBox::withValue(
            QObject::tr("Beim initialisieren von Zalto OCR ist der interne Fehler '%1' aufgetreten!"),
            ZaltoOcr::lastError()));
        UnInitializeKorviCore();
        return -1;
    }

    ScanSettings *scanSettings = nullptr;
    CreateScanSettings(&scanSettings);
    pencallbacks::setScanSettings(scanSettings);

    auto agent = std::make_unique<ZaltoAgent>(settings, true);
    // A later start hands its message here and ends.
    QObject::connect(&single, &SingleInstance::messageReceived, agent.get(), &ZaltoAgent::showRunning);

    QTimer splashTimer;
    splashTimer.setSingleShot(true);
    splashTimer.setInterval(kSplashMs);
    QObject::connect(&splashTimer, &QTimer::timeout, &splash, &QWidget::close);
    splashTimer.start();

    app.setQuitOnLastWindowClosed(false);

    pencallbacks::registerCallbacks();
    // A pen plugged in before the callbacks were registered was connected
    // inside InitializeKorviCore without a word to the agent.
    pencallbacks::reportPenPresentAtStart();
    Settings::setBarcodeModeHook(pencallbacks::barcodeModeHook);
    EnableBarCode(scanSettings, settings->penMode() == ModeBarcode ? 1 : 0);

    const int code = app.exec();

    agent.reset();
    pencallbacks::stopReading();
    Settings::setBarcodeModeHook(nullptr);
    pencallbacks::setScanSettings(nullptr);
    DestroyScanSettings(scanSettings);
    ZaltoOcr::shutdown();
    UnInitializeKorviCore();
    return code != 0 ? 1 : 0;
}
