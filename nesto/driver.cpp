#include "driver.h"

#include "log.h"
#include "settings.h"
#include "timing.h"

#include "pal/devices.h"
#include "pal/system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace nesto {

namespace {

thread_local bool t_pollThread = false;
thread_local bool t_callbackThread = false;

// The extension unit's one property: a 64-byte buffer of a register request.
constexpr pal::Guid kXuPropertySet{0xDD880F8A, 0x1CBA, 0x4954, {0x8A, 0x25, 0xF7, 0x87, 0x59, 0x67, 0xF0, 0xF7}};
constexpr uint32_t kXuPropertyId = 2;
constexpr uint32_t kXuBufferSize = 64;

constexpr uint8_t kButtonRegister = 0x22;
constexpr uint8_t kEepromAddressHigh = 0xB1;
constexpr uint8_t kEepromAddressLow = 0xB2;
constexpr uint8_t kEepromData = 0xB3;
constexpr uint8_t kEepromDataRead = 0xB4;
constexpr uint8_t kEepromCommand = 0xB8;
constexpr int kIdentityStatus = 0x3012;
constexpr int kSerialStart = 0x3018;
constexpr int kVersionStart = 0x30AC;

const char *const kCameraIdentity = "VID_0A93&PID_010C";
const char *const kCameraSecondIdentity = "VID_05A9&PID_7740";
const char *const kUsbPenIdentity = "VID_0A93&PID_0202";

struct SensorWrite {
    int bank, reg, value;
};
constexpr SensorWrite kSensorSetUp[] = {{0, 0xE6, 0x16}, {1, 0x00, 0x00}, {1, 0x0C, 0x92}, {1, 0x13, 0xC2}, {1, 0x10, 0xF7}};

std::string upperCased(const std::string &text, size_t limit)
{
    std::string out = text.substr(0, std::min(text.size(), limit));
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool validIdentityByte(uint8_t b)
{
    return (b >= 0x30 && b <= 0x39) || (b >= 0x40 && b <= 0x46);
}

// Stops the driver when the library is unloaded or the process ends; made
// after the platform's own objects, so that it goes before them.
struct UnloadGuard {
    ~UnloadGuard() { App::instance().ShutdownAtUnload(); }
};

} // namespace

// ---- the notification window ------------------------------------------------

WMReceiver::~WMReceiver()
{
    Unregister();
}

bool WMReceiver::Register()
{
    if (registered_)
        return true;
    handle_ = pal::camera::RegisterDeviceNotification(*this);
    registered_ = handle_ != 0;
    return registered_;
}

void WMReceiver::Unregister()
{
    registered_ = false;
    if (handle_ != 0) {
        pal::camera::UnregisterDeviceNotification(handle_);
        handle_ = 0;
    }
}

bool WMReceiver::OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data)
{
    if (!registered_ || !data)
        return true;
    if ((event != pal::kDeviceArrival && event != pal::kDeviceRemoveComplete) ||
        data->deviceType != pal::kDeviceTypeInterface)
        return true;
    app_.OnDeviceChange(event, data->name);
    return true;
}

// ---- life cycle ---------------------------------------------------------------

App &App::instance()
{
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
        std::lock_guard lock(callbackMutex_);
        ++callbackThreads_;
    }
    try {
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
    const int self = t_callbackThread ? 1 : 0;
    std::unique_lock lock(callbackMutex_);
    return callbackCv_.wait_for(lock, timeout, [&] { return callbackThreads_ <= self; });
}

// ---- connection ---------------------------------------------------------------

void App::StartConnectAttempt()
{
    {
        std::lock_guard lock(connMutex_);
        if (connected_ || connectRunning_ || unloading_)
            return;
        connectRunning_ = true;
    }
    // An earlier connect thread has ended or is finishing its last steps: start joins it.
    std::lock_guard thread(connectThreadMutex_);
    connectThread_.start([this](const pal::StopToken &token) { ConnectThread(token); });
}

bool App::connectAttemptRunning() const
{
    {
        std::lock_guard lock(connMutex_);
        if (connectRunning_)
            return true;
    }
    std::lock_guard thread(connectThreadMutex_);
    return !connectThread_.finished();
}

void App::StopConnectThread(pal::Millis timeout)
{
    std::lock_guard thread(connectThreadMutex_);
    connectThread_.requestStop();
    connectThread_.join(timeout);
}

int App::FindCameraDevice(const pal::StopToken &token)
{
    productId_ = 0;
    if (!token.sleepFor(timing().discoverySettle))
        return -1;
    auto devices = pal::camera::EnumerateVideoInputs();
    std::vector<pal::camera::VideoInputDevice> list;
    if (devices)
        for (auto &device : *devices) {
            if (int(list.size()) >= kDeviceListSize)
                break;
            list.push_back(std::move(device));
        }
    int result = -1;
    std::optional<pal::camera::VideoInputDevice> selected;
    for (size_t k = 0; k < list.size(); ++k) {
        // At most 199 characters of the name, upper-cased.
        if (upperCased(list[k].displayName, 199).find(kCameraIdentity) != std::string::npos) {
            selected = list[k];
            result = int(k);
        }
    }
    std::lock_guard lock(connMutex_);
    deviceList_ = std::move(list);
    if (selected) {
        selected_ = std::move(selected);
        productId_ = kProductId;
    }
    return result;
}

int App::FindExtensionUnitNode(const pal::StopToken &token)
{
    std::optional<pal::camera::VideoInputDevice> device;
    {
        std::lock_guard lock(connMutex_);
        device = selected_;
        source_.reset();
    }
    if (!device)
        return 0;
    const Timing t = timing();
    if (!token.sleepFor(t.bindSettle))
        return -1;
    std::shared_ptr<pal::camera::CaptureFilter> filter = pal::camera::BindToFilter(*device);
    for (int retry = 0; !filter && retry < t.bindRetries; ++retry) {
        if (!token.sleepFor(t.bindRetry))
            return -1;
        filter = pal::camera::BindToFilter(*device);
    }
    std::optional<std::vector<pal::Guid>> nodes;
    if (filter)
        nodes = filter->TopologyNodeTypes();
    if (!nodes) {
        std::lock_guard lock(connMutex_);
        selected_.reset();
        connected_ = false;
        productId_ = 0;
        node_ = -1;
        return -1;
    }
    std::lock_guard lock(connMutex_);
    source_ = filter;
    for (size_t i = 0; i < nodes->size(); ++i)
        if ((*nodes)[i] == pal::camera::kNodeTypeDevSpecific) {
            node_ = int(i);
            return int(i);
        }
    return 0;
}

void App::ConnectFailed()
{
    std::shared_ptr<pal::camera::FilterGraph> graph;
    std::shared_ptr<VideoRenderer> renderer;
    {
        std::lock_guard lock(connMutex_);
        graph = std::move(graph_);
        renderer = std::move(renderer_);
        source_.reset();
        selected_.reset();
        connected_ = false;
        productId_ = 0;
        node_ = -1;
    }
    if (graph)
        graph->Stop();
    if (renderer)
        renderer->Teardown();
}

void App::ConnectThread(const pal::StopToken &token)
{
    auto finish = [this] {
        std::lock_guard lock(connMutex_);
        connectRunning_ = false;
    };
    const Timing t = timing();
    int found = -1;
    for (int attempt = 0; attempt < t.discoveryTries && !token.stopRequested(); ++attempt) {
        found = FindCameraDevice(token);
        if (found >= 0 || !token.sleepFor(t.discoveryRetry))
            break;
    }
    if (found < 0 || token.stopRequested() || FindExtensionUnitNode(token) < 0) {
        ConnectFailed();
        finish();
        return;
    }

    std::shared_ptr<pal::camera::FilterGraph> graph = pal::camera::FilterGraph::Create();
    std::shared_ptr<pal::camera::CaptureFilter> source;
    {
        std::lock_guard lock(connMutex_);
        source = source_;
    }
    bool ok = graph && source && graph->AddSourceFilter(source, "src");
    std::shared_ptr<VideoRenderer> renderer;
    if (ok) {
        renderer = std::make_shared<VideoRenderer>(dumpFileCallback.load(), fileFrameCallback.load(),
                                                   imageCallback.load());
        renderer->setJpegMode(jpegMode);
        renderer->setStreamCallback(streamCallback.load());
        {
            std::lock_guard lock(connMutex_);
            graph_ = graph;
            renderer_ = renderer;
        }
        ok = graph->AddRenderer(renderer, "dest") && graph->RenderStream() && graph->Stop() && graph->Run();
    }
    std::unique_lock transition(transitionMutex_);
    if (!ok || token.stopRequested()) {
        ConnectFailed();
        finish();
        return;
    }
    {
        // From here on an arrival that follows a loss of this connection starts a new attempt.
        std::lock_guard lock(connMutex_);
        connected_ = true;
        connectRunning_ = false;
    }
    CallOnNewThread(penConnectCallback, 0);
    if (StartButtonPolling()) {
        SensorSetUp();
        eepromJustWritten_ = true;
    }
}

void App::SensorSetUp()
{
    for (const SensorWrite &w : kSensorSetUp)
        WriteXuRegister(w.bank, w.reg, w.value);
}

int App::DisconnectCamera(Origin origin)
{
    std::unique_lock transition(transitionMutex_, std::defer_lock);
    if (t_pollThread) {
        // Another thread tearing the connection down waits for this thread to end.
        if (!transition.try_lock())
            return 0;
    } else {
        transition.lock();
    }
    if (origin == Origin::IfConnected && !connected_)
        return 0;
    // The connection's objects are taken at once, so that an attempt that
    // starts meanwhile keeps its own.
    std::shared_ptr<pal::Semaphore> semaphore;
    std::shared_ptr<VideoRenderer> renderer;
    std::shared_ptr<pal::camera::FilterGraph> graph;
    std::shared_ptr<pal::camera::CaptureFilter> source;
    {
        std::lock_guard lock(connMutex_);
        connected_ = false;
        node_ = -1;
        semaphore = std::move(buttonSemaphore_);
        selected_.reset();
        productId_ = 0;
        renderer = std::move(renderer_);
        graph = std::move(graph_);
        source = std::move(source_);
    }
    if (semaphore)
        semaphore->release();
    if (!t_pollThread)
        pollThread_.join();
    if (scanning_ && renderer) {
        renderer->ScanEnd();
        CallOnNewThread(scanInfoCallback, 1);
        scanning_ = false;
    }
    // No frame may reach the renderer while it is being torn down.
    if (graph)
        graph->Stop();
    if (renderer)
        renderer->Teardown();
    renderer.reset();
    graph.reset();
    source.reset();
    CallOnNewThread(penConnectCallback, 1);
    return 0;
}

int App::DisconnectPen()
{
    if (VideoRenderer::onWorkerThread()) {
        std::thread([this] { DisconnectCamera(Origin::Explicit); }).detach();
        return 0;
    }
    return DisconnectCamera(Origin::Explicit);
}

void App::OnDeviceChange(uint32_t event, const std::string &name)
{
    const std::string upper = upperCased(name, 254);
    const char *hit = nullptr;
    for (size_t pos = 0; pos < upper.size() && !hit; ++pos)
        for (const char *identity : {kCameraIdentity, kCameraSecondIdentity, kUsbPenIdentity})
            if (upper.compare(pos, std::strlen(identity), identity) == 0) {
                hit = identity;
                break;
            }
    if (hit != kCameraIdentity && hit != kCameraSecondIdentity)
        return;
    if (event == pal::kDeviceArrival)
        StartConnectAttempt();
    else if (event == pal::kDeviceRemoveComplete && connected_)
        DisconnectCamera(Origin::IfConnected);
}

std::shared_ptr<VideoRenderer> App::renderer() const
{
    std::lock_guard lock(connMutex_);
    return renderer_;
}

std::shared_ptr<pal::camera::FilterGraph> App::graph() const
{
    std::lock_guard lock(connMutex_);
    return graph_;
}

// ---- extension unit -----------------------------------------------------------

bool App::XuRequest(bool set, uint8_t *data)
{
    std::shared_ptr<pal::camera::CaptureFilter> filter;
    {
        std::lock_guard lock(connMutex_);
        filter = source_;
    }
    const int node = node_;
    if (!filter || node < 0)
        return false;
    pal::camera::KsNodeProperty property{kXuPropertySet, kXuPropertyId,
                                         pal::camera::kKsPropertyTopology |
                                             (set ? pal::camera::kKsPropertySet : pal::camera::kKsPropertyGet),
                                         uint32_t(node), 0};
    uint32_t returned = 0;
    return filter->KsProperty(property, data, kXuBufferSize, &returned);
}

bool App::WriteXuRegister(int bank, int reg, int value)
{
    if (node_ < 0)
        return true;
    std::lock_guard lock(xuMutex_);
    uint8_t data[kXuBufferSize] = {};
    data[0] = uint8_t(bank);
    data[1] = uint8_t(reg);
    data[3] = uint8_t(value);
    return XuRequest(true, data);
}

bool App::ReadXuRegister(int bank, int reg, uint8_t *value)
{
    if (node_ < 0)
        return false;
    std::lock_guard lock(xuMutex_);
    uint8_t data[kXuBufferSize] = {};
    data[0] = uint8_t(bank + 0x80);
    data[1] = uint8_t(reg);
    if (!XuRequest(true, data))
        return false;
    std::memset(data, 0, sizeof data);
    if (!XuRequest(false, data))
        return false;
    if (value)
        *value = data[3];
    return true;
}

int App::ReadButtonRegister()
{
    if (node_ < 0)
        return -4;
    std::unique_lock lock(xuMutex_);
    uint8_t data[kXuBufferSize] = {};
    data[0] = 0x80;
    data[1] = kButtonRegister;
    if (!XuRequest(true, data)) {
        lock.unlock();
        node_ = -1;
        DisconnectCamera(Origin::IfConnected);
        return -3;
    }
    std::memset(data, 0, sizeof data);
    if (!XuRequest(false, data)) {
        node_ = -1;
        return -2;
    }
    return data[3];
}

bool App::WriteEepromByte(int address, int value)
{
    std::lock_guard lock(xuMutex_);
    WriteXuRegister(0, kEepromAddressHigh, address >> 8);
    WriteXuRegister(0, kEepromAddressLow, address);
    WriteXuRegister(0, kEepromData, value);
    WriteXuRegister(0, kEepromCommand, 1);
    uint8_t status = 0;
    for (int poll = 0; poll < 3; ++poll) {
        ReadXuRegister(0, kEepromCommand, &status);
        if (status == 0) {
            eepromJustWritten_ = true;
            return true;
        }
    }
    return false;
}

bool App::ReadEepromByte(int address, uint8_t *value)
{
    const Timing t = timing();
    if (eepromJustWritten_.exchange(false))
        pal::Sleep(t.eepromSettle);
    std::lock_guard lock(xuMutex_);
    WriteXuRegister(0, kEepromAddressHigh, address >> 8);
    WriteXuRegister(0, kEepromAddressLow, address);
    WriteXuRegister(0, kEepromCommand, 2);
    uint8_t status = 0;
    for (int poll = 0; poll < 3; ++poll) {
        ReadXuRegister(0, kEepromCommand, &status);
        if (status == 0) {
            ReadXuRegister(0, kEepromDataRead, value);
            return true;
        }
        pal::Sleep(t.eepromPoll);
    }
    return false;
}

int App::ReadIdentity(bool serial, char **out)
{
    char *text = static_cast<char *>(std::calloc(13, 1));
    if (!text)
        return 1;
    uint8_t status = 0;
    if (!ReadEepromByte(kIdentityStatus, &status)) {
        std::free(text);
        return 1;
    }
    if ((status & 0x80) || (serial && !(status & 0x01))) {
        std::free(text);
        return 4;
    }
    const int start = serial ? kSerialStart : kVersionStart;
    for (int i = 0; i < 12; ++i) {
        int bad = 0;
        for (;;) {
            uint8_t byte = 0;
            if (!ReadEepromByte(start + i, &byte)) {
                std::free(text);
                return 1;
            }
            if (validIdentityByte(byte)) {
                text[i] = char(byte);
                break;
            }
            if (++bad >= 10) {
                std::free(text);
                return 1;
            }
        }
    }
    *out = text;
    return 0;
}

// ---- buttons and scans --------------------------------------------------------

bool App::StartButtonPolling()
{
    ReadButtonRegister();
    // A failed first read has dropped the connection already.
    if (!connected_)
        return false;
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
        if (status > 0 && (status & 0x40)) {
            const bool scanPressed = status & 0x01;
            const bool functionPressed = !(status & 0x02);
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

} // namespace nesto
