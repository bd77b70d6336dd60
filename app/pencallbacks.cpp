#include "pencallbacks.h"

#include "agentlog.h"
#include "scanreading.h"
#include "settings.h"
#include "zaltoagent.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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

// The latest recordings of the pen library's scans, from the pen-data
// callback, oldest first: the source of a second reading. A few are kept, so
// that a scan's own is still there whether its image came before or after it.
class Recordings {
public:
    static constexpr size_t kKept = 3;

    void add(PenDataHandle handle)
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            DestroyPenData(&handle);
            return;
        }
        items_.push_back({++count_, handle});
        trim();
        arrived_.notify_all();
    }

    // Reads the scan again from its own recording: tries the kept ones,
    // newest first, and waits a little for one still to come. False when
    // there was none for this scan or it could not be read again.
    bool reread(const ScanCopy &first, const QString &language, Reading *second)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::vector<uint64_t> tried;
        std::unique_lock guard(lock_);
        for (;;) {
            auto candidate = std::find_if(items_.rbegin(), items_.rend(), [&](const Item &item) {
                return std::find(tried.begin(), tried.end(), item.number) == tried.end();
            });
            if (candidate == items_.rend()) {
                if (closed_ || arrived_.wait_until(guard, deadline) == std::cv_status::timeout)
                    return false;
                continue;
            }
            Item item = *candidate;
            tried.push_back(item.number);
            // Out of the store while it is fed, so that no newer one pushes it out meanwhile.
            items_.erase(std::next(candidate).base());
            guard.unlock();
            const Reread outcome = rereadWithOtherSkew(item.handle, first, language, second);
            guard.lock();
            qCInfo(lcAgent).noquote() << "second reading:" << rereadName(outcome);
            if (outcome == Reread::NotThisScan && !closed_) {
                // Another scan's: back in its place.
                items_.insert(
                    std::find_if(items_.begin(), items_.end(), [&](const Item &i) { return i.number > item.number; }),
                    item);
                trim();
                continue;
            }
            DestroyPenData(&item.handle);
            return outcome == Reread::Read;
        }
    }

    // Releases every recording; later ones are released at once.
    void close()
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        for (Item &item : items_)
            DestroyPenData(&item.handle);
        items_.clear();
        arrived_.notify_all();
    }

private:
    struct Item {
        uint64_t number;
        PenDataHandle handle;
    };

    void trim()
    {
        while (items_.size() > kKept) {
            DestroyPenData(&items_.front().handle);
            items_.pop_front();
        }
    }

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Item> items_;
    uint64_t count_ = 0;
    bool closed_ = false;
};

Recordings &recordings()
{
    static Recordings *r = new Recordings; // never destroyed: a pen thread may still call in at exit
    return *r;
}

void onPenData(PenDataHandle handle)
{
    recordings().add(handle);
}

// One scan to read: its copy and the mode and setup it was made in.
struct ReadJob {
    ScanCopy copy;
    int mode = ModeBanking;
    QString language;
};

// The tray program's reading thread: the scan-image callback hands every
// copied scan over; the thread reads them in order, has the pen library
// build a scan again when its code line fails the check in Banking mode (it
// is not inside the pen library, so it may feed it), and hands each reading
// to the agent. The pen library's thread is free again as soon as the image
// is copied.
class ReadingThread {
public:
    void start()
    {
        std::lock_guard guard(lock_);
        if (thread_.joinable())
            return;
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }

    // Lets the scan under way finish and drops those still waiting.
    void stop()
    {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    bool post(std::unique_ptr<ReadJob> job)
    {
        {
            std::lock_guard guard(lock_);
            if (stopping_ || !thread_.joinable())
                return false;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

private:
    void run()
    {
        for (;;) {
            std::unique_ptr<ReadJob> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            read(*job);
        }
    }

    static void read(const ReadJob &job)
    {
        Reading reading = readScan(job.copy, job.mode, job.language);
        if (wantsReread(reading)) {
            Reading second;
            if (recordings().reread(job.copy, job.language, &second))
                reading = settle(reading, second);
        }
        invoke("notifyString", Q_ARG(QString, reading.line), Q_ARG(QString, reading.ocrb));
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<ReadJob>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

ReadingThread &readingThread()
{
    static ReadingThread *t = new ReadingThread;
    return *t;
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
    readingThread().start();
    SetPenConnectCallbackFunc(onPenConnectEvent);
    SetButtonCallbackFunc(onPenButtonEvent);
    SetScanStartCallbackFunc(onScanStart);
    SetScanStopCallbackFunc(onScanStop);
    SetScanImageCallbackFunc(onScanImage);
    SetPenDataCallbackFunc(onPenData);
}

void stopReading()
{
    SetPenDataCallbackFunc(nullptr);
    readingThread().stop();
    recordings().close();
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
    // A scan built again for a second reading is no scan of the user's.
    if (!resending())
        invoke("handleScanning", Q_ARG(bool, true));
    return 0;
}

void onScanStop(int)
{
    if (!resending())
        invoke("handleScanning", Q_ARG(bool, false));
}

int onScanImage(ScanImage *image, int, int scanStatus)
{
    // The reading thread's own re-send takes its image itself.
    if (captureResent(image, scanStatus))
        return 0;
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
    if (!statusIsRead(scanStatus)) {
        const QString report = statusReport(scanStatus);
        if (!report.isEmpty())
            postCriticalMessage(title, report);
        return 0;
    }
    auto job = std::make_unique<ReadJob>();
    if (!copyScanImage(image, scanStatus, &job->copy)) {
        postCriticalMessage(title, QObject::tr("Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!"));
        return 0;
    }
    job->mode = settings->penMode();
    job->language = QString::fromWCharArray(settings->scanLanguage());
    readingThread().post(std::move(job));
    return 0;
}

int barcodeModeHook(int on)
{
    return EnableBarCode(gScanSettings.load(), on);
}

} // namespace pencallbacks
