#include "pencallbacks.h"

#include "greyimage.h"
#include "settings.h"
#include "zaltoagent.h"
#include "zaltoocr.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace pencallbacks {

namespace {

std::atomic<bool> gPenConnected{false};
std::atomic<ScanSettings *> gScanSettings{nullptr};

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs f with the agent, when there is one. Off the GUI thread the agent's
// pointer is read and used under its lock, so the agent cannot be deleted in
// between; what f posts is then dropped with the agent if it goes later.
template <typename F> void withAgent(F &&f)
{
    if (onGuiThread()) {
        if (ZaltoAgent *agent = ZaltoAgent::instance())
            f(agent);
        return;
    }
    std::lock_guard lock(ZaltoAgent::instanceLock());
    if (ZaltoAgent *agent = ZaltoAgent::instance())
        f(agent);
}

void invoke(const char *member, QGenericArgument a0 = QGenericArgument(nullptr),
            QGenericArgument a1 = QGenericArgument(nullptr))
{
    withAgent([&](ZaltoAgent *agent) { QMetaObject::invokeMethod(agent, member, Qt::AutoConnection, a0, a1); });
}

// Copies the pixels out of the scan and widens them; empty on failure.
QByteArray copyOut(ScanImage *image, int *width, int *height)
{
    int raw = 0, byteWidth = 0, resolution = 0;
    if (GetScanImageRawSize(image, &raw) != 0 || GetScanImageWidth(image, width) != 0 ||
        GetScanImageHeight(image, height) != 0 || GetScanImageByteWidth(image, &byteWidth) != 0 ||
        GetScanImageResolution(image, &resolution) != 0)
        return {};
    // The sizes come from the pen library: the rows must fit in the copy.
    if (*width <= 0 || *height <= 0 || byteWidth < (*width + 7) / 8 || raw <= 0 ||
        qint64(byteWidth) * *height > raw)
        return {};
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(raw));
    } catch (const std::bad_alloc &) {
        return {};
    }
    if (WriteRawScanImage(image, buffer.data(), raw) != 0)
        return {};
    // The widened image is eight times the copy; no exception may leave
    // the pen library's thread.
    try {
        return unpackScanBitmap(buffer.data(), *width, *height, byteWidth);
    } catch (const std::bad_alloc &) {
        return {};
    }
}

} // namespace

void setScanSettings(ScanSettings *settings)
{
    gScanSettings.store(settings);
}

bool penConnected()
{
    return gPenConnected.load();
}

void registerCallbacks()
{
    SetPenConnectCallbackFunc(onPenConnectEvent);
    SetButtonCallbackFunc(onPenButtonEvent);
    SetScanStartCallbackFunc(onScanStart);
    SetScanStopCallbackFunc(onScanStop);
    SetScanImageCallbackFunc(onScanImage);
}

void reportPenPresentAtStart()
{
    short product = 0;
    if (IsPenPresent(&product) == 0 && !gPenConnected.load())
        onPenConnectEvent(KORVI_PEN_CONNECTED);
}

void postCriticalMessage(const QString &title, const QString &text)
{
    // Always queued: on the GUI thread the box then opens after the pen
    // library's handler has returned, not inside it.
    withAgent([&](ZaltoAgent *agent) {
        QMetaObject::invokeMethod(agent, "handleCriticalMsg", Qt::QueuedConnection, Q_ARG(QString, title),
                                  Q_ARG(QString, text));
    });
}

void onPenConnectEvent(int event)
{
    switch (event) {
    case KORVI_PEN_CONNECTED: {
        gPenConnected.store(true);
        QByteArray serial;
        char *text = nullptr;
        if (GetPenSerialNumber(&text) == KORVI_OK && text)
            serial = QByteArray(text);
        if (text)
            KorviCoreReleaseString(&text);
        invoke("handlePenAvailable", Q_ARG(bool, true), Q_ARG(QByteArray, serial));
        break;
    }
    case KORVI_PEN_REMOVED:
        gPenConnected.store(false);
        invoke("handlePenAvailable", Q_ARG(bool, false), Q_ARG(QByteArray, QByteArray()));
        break;
    case KORVI_PEN_NOT_ONE:
        postCriticalMessage(QObject::tr("Verbinde mit Zalto"),
                            QObject::tr("Ein anderer Zalto ist bereits mit dem Computer verbunden!"));
        break;
    case 3:
        postCriticalMessage(QObject::tr("Verbinde mit Zalto"),
                            QObject::tr("Ein interner Fehler ist aufgetreten beim Versuch, die Anwendung mit "
                               "dem Zalto zu verbinden."));
        break;
    default:
        break;
    }
}

void onPenButtonEvent(uint8_t button, uint8_t state)
{
    if (button != 2 || !gPenConnected.load())
        return;
    invoke("notifyButton", Q_ARG(bool, state == 0));
}

int onScanStart()
{
    invoke("handleScanning", Q_ARG(bool, true));
    return 0;
}

void onScanStop(int)
{
    invoke("handleScanning", Q_ARG(bool, false));
}

int onScanImage(ScanImage *image, int, int scanStatus)
{
    // Released exactly once, whatever happens below.
    struct Release {
        ScanImage *image;
        ~Release() { DestroyScanImage(image); }
    } release{image};

    // The store lives until after the pen library is released; without an
    // agent (during shut-down) the scan is only released.
    Settings *settings = nullptr;
    withAgent([&](ZaltoAgent *agent) { settings = agent->settingsStore(); });
    if (!settings)
        return 0;

    const QString title = QObject::tr("Empfangenes Bild vom Scanner");
    switch (scanStatus) {
    case KORVI_SCAN_OUT_OF_MEMORY:
        postCriticalMessage(title, QObject::tr("System out of memory"));
        return 0;
    case KORVI_SCAN_TOO_LONG_LINE:
        postCriticalMessage(title, QObject::tr("The scanned line is to long to process"));
        return 0;
    case KORVI_SCAN_NO_FRAMES_RECEIVED:
    case KORVI_SCAN_ABORT:
        return 0;
    case KORVI_SCAN_INTERNAL_ERROR:
        postCriticalMessage(title, QObject::tr("Scan image library internal error"));
        return 0;
    case KORVI_SCAN_BAD_IMAGE_MODE:
        postCriticalMessage(title, QObject::tr("Bad image settings"));
        return 0;
    default:
        break;
    }

    int width = 0, height = 0;
    const QByteArray grey = copyOut(image, &width, &height);
    if (grey.isEmpty()) {
        postCriticalMessage(title, QObject::tr("Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!"));
        return 0;
    }

    QString ocrb = ZaltoOcr::readCodeline(grey, width, height);
    QString line;
    switch (settings->penMode()) {
    case ModeBanking:
        line = ocrb;
        ocrb.clear();
        break;
    case ModeBarcode:
        line = ZaltoOcr::readBarcode(grey, width, height);
        break;
    default:
        line = ZaltoOcr::readText(grey, width, height, QString::fromWCharArray(settings->scanLanguage()));
        break;
    }
    invoke("notifyString", Q_ARG(QString, line), Q_ARG(QString, ocrb));
    return 0;
}

int barcodeModeHook(int on)
{
    return EnableBarCode(gScanSettings.load(), on);
}

} // namespace pencallbacks
