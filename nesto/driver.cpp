/*
 * Runs the driver from start to stop: Initialize sets the log path, registers the notification
 * window and starts a connection attempt, and Uninitialize or the unload guard takes the
 * connection down again. Once connected, a poll thread reads the button register and turns changes
 * into scan starts, scan ends and callbacks. These callbacks run on detached threads counted in
 * callbackThreads_, which both ways of stopping wait for up to a time limit.
 */
#include "driver.h"

#include "log.h"
#include "settings.h"
#include "timing.h"

#include "pal/devices.h"
#include "pal/system.h"

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace nesto {

namespace {

// Set by a thread about itself and false on others. The first keeps DisconnectCamera from joining
// its own thread, the second lets WaitCallbackThreads leave its caller out.
thread_local bool t_pollThread = false;
thread_local bool t_callbackThread = false;

// Stops the driver when the library is unloaded or the process ends; made
// after the platform's own objects, so that it goes before them.
struct UnloadGuard {
    ~UnloadGuard() { App::instance().ShutdownAtUnload(); }
};

} // namespace

// ---- life cycle ---------------------------------------------------------------

App &App::instance()
{
    // Never deleted, so it is still there when the guard's destructor uses it at the end of the
    // process.
    static App *app = new App;
    return *app;
}

void App::LogNotInitialised()
{
    log::write(log::kError, "KorviNesto is not initialized");
}

int App::Initialize()
{
    std::lock_guard life(lifeMutex_);
    if (initialised_)
        return 0;
    // The platform's objects first, so that the guard made after them is destroyed before them.
    pal::DeviceBus::instance();
    pal::EnsureMessageQueue();
    static UnloadGuard guard;

    std::string folder;
    if (auto path = pal::RoamingPath("\\Brantel\\Nesto\\")) {
        folder = path->string() + "/";
        pal::CreateFolders(*path / "scanimages");
    }
    SetDataFolder(folder);
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), R_OK | W_OK) == 0)
        log::SetPath(folder + "KorviNesto.log");
    else
        log::SetPath((pal::ProgramFilesFolder() / "KorviNesto.log").string());
    log::DeleteFile();
    log::write(log::kDebug, "Initializing Korvi Nesto");

    // The window of an earlier start is used again when it belongs to this thread.
    if (!window_ || window_->OwnerThreadId() != pal::CurrentThreadId()) {
        auto *window = new WMReceiver(*this);
        if (window->Create("WMReceiver"))
            window_ = window; // an earlier window of another thread stays until unload
        else
            delete window;
    }
    if (window_)
        window_->Register();

    initialised_ = true;
    StartConnectAttempt();
    return 0;
}

int App::Uninitialize()
{
    if (VideoRenderer::onWorkerThread()) {
        // The renderer cannot be torn down from its own threads.
        std::thread([this] { Uninitialize(); }).detach();
        return 0;
    }
    std::lock_guard life(lifeMutex_);
    if (!initialised_)
        return 0;
    // Stopped before connected_ is tested, since an attempt still running could connect after the
    // test and stay.
    StopConnectThread(pal::kInfinite);
    if (connected_)
        DisconnectCamera(Origin::IfConnected);
    if (window_)
        window_->Unregister();
    initialised_ = false;
    WaitCallbackThreads(timing().callbackDrain);
    return 0;
}

void App::ShutdownAtUnload()
{
    // Set first: from here on StartConnectAttempt and CallOnNewThread return without starting
    // anything.
    unloading_ = true;
    StopConnectThread(pal::Millis(2000));
    if (connected_)
        DisconnectCamera(Origin::IfConnected);
    WaitCallbackThreads(pal::Millis(2000));
}

// ---- callback threads ---------------------------------------------------------

void App::CallOnNewThread(const std::atomic<IntCallback> &slot, int state)
{
    if (unloading_)
        return;
    {
        // Counted before the thread exists, so that a waiter cannot miss one that is about to run.
        std::lock_guard lock(callbackMutex_);
        ++callbackThreads_;
    }
    try {
        // slot is captured by reference, so it has to outlive the thread. It is read on the new
        // thread, and a callback cleared by then is not called.
        std::thread([this, &slot, state] {
            t_callbackThread = true;
            if (IntCallback callback = slot.load())
                callback(state);
            std::lock_guard lock(callbackMutex_);
            --callbackThreads_;
            callbackCv_.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        std::lock_guard lock(callbackMutex_);
        --callbackThreads_;
    }
}

bool App::WaitCallbackThreads(pal::Millis timeout)
{
    // A callback that calls in here is itself counted, and without this allowance it would wait
    // for its own end until the timeout.
    const int self = t_callbackThread ? 1 : 0;
    std::unique_lock lock(callbackMutex_);
    return callbackCv_.wait_for(lock, timeout, [&] { return callbackThreads_ <= self; });
}

// ---- buttons and scans --------------------------------------------------------

bool App::StartButtonPolling()
{
    ReadButtonRegister();
    // A failed first read has dropped the connection already.
    if (!connected_)
        return false;
    // One release is kept, so a release made while the thread is busy ends its next wait. The
    // thread holds its own reference, as DisconnectCamera takes the member away.
    auto semaphore = std::make_shared<pal::Semaphore>(0, 1);
    {
        std::lock_guard lock(connMutex_);
        buttonSemaphore_ = semaphore;
    }
    pollThread_.start([this, semaphore](const pal::StopToken &) { ButtonPollThread(semaphore); });
    return true;
}

void App::ButtonPollThread(std::shared_ptr<pal::Semaphore> semaphore)
{
    t_pollThread = true;
    if (semaphore->wait(timing().firstPoll))
        return;
    for (;;) {
        const int status = ReadButtonRegister();
        // The status counts only with 0x40 set. 0x43 reads as scan pressed and function released,
        // 0x40 as scan released and function pressed.
        if (status > 0 && (status & 0x40)) {
            const bool scanPressed = status & 0x01;
            const bool functionPressed = !(status & 0x02);
            // One change is handled a round. A function change seen together with a scan change is
            // not stored, so the next poll reports it.
            if (scanPressed != lastScanPressed_) {
                lastScanPressed_ = scanPressed;
                if (scanPressed) {
                    CallOnNewThread(scanButtonCallback, 0);
                    if (!appScanStarter)
                        ScanBegin();
                } else {
                    CallOnNewThread(scanButtonCallback, 1);
                    ScanEnd();
                }
            } else if (functionPressed != lastFunctionPressed_) {
                lastFunctionPressed_ = functionPressed;
                CallOnNewThread(functionButtonCallback, functionPressed ? 0 : 1);
            }
        }
        if (semaphore->wait(timing().poll))
            return;
    }
}

bool App::ScanBegin()
{
    std::shared_ptr<VideoRenderer> r = renderer();
    if (!r)
        return false;
    r->setJpegMode(jpegMode);
    if (r->ScanBegin() != 0)
        return false;
    // Set only after the renderer accepted the scan. DisconnectCamera uses the flag to close a
    // scan left open.
    scanning_ = true;
    CallOnNewThread(scanInfoCallback, 0);
    return true;
}

bool App::ScanEnd()
{
    std::shared_ptr<VideoRenderer> r;
    {
        std::lock_guard lock(connMutex_);
        if (!selected_)
            return false;
        r = renderer_;
    }
    if (!r)
        return false;
    r->ScanEnd();
    CallOnNewThread(scanInfoCallback, 1);
    scanning_ = false;
    return true;
}

bool App::OnPollThread()
{
    return t_pollThread;
}

} // namespace nesto
