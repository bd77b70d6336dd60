// The connection to the camera pen: the notification window that hears its
// arrival and removal, discovery among the video-input devices, binding and
// the extension unit's node, the capture graph, and the teardown.
#include "driver.h"

#include "timing.h"

#include "pal/devices.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

namespace nesto {

namespace {

const char *const kCameraIdentity = "VID_0A93&PID_010C";
const char *const kCameraSecondIdentity = "VID_05A9&PID_7740";
const char *const kUsbPenIdentity = "VID_0A93&PID_0202";

// The sensor's registers set once a connection stands.
struct SensorWrite {
    int bank, reg, value;
};
constexpr SensorWrite kSensorSetUp[] = {
    {0, 0xE6, 0x16}, {1, 0x00, 0x00}, {1, 0x0C, 0x92}, {1, 0x13, 0xC2}, {1, 0x10, 0xF7}};

// The text is cut to limit characters before it is converted, so an identity that lies beyond the
// limit, or is cut through by it, is not found.
std::string upperCased(const std::string &text, size_t limit)
{
    std::string out = text.substr(0, std::min(text.size(), limit));
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// ---- the notification window ------------------------------------------------

WMReceiver::~WMReceiver()
{
    Unregister();
}

// A second call while registered keeps the existing handle. A handle of zero counts as failure and
// leaves the window unregistered.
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
    // Cleared before the handle is given back, so that a broadcast that still comes in is ignored
    // by OnDeviceChange.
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

// ---- connection ---------------------------------------------------------------

void App::StartConnectAttempt()
{
    {
        // The test and the setting of connectRunning_ share one lock, so two arrivals at once
        // cannot both start an attempt. The lock ends before start is called, because the thread
        // joined there may still need connMutex_ for its last steps.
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
    // The flag falls as soon as the connection stands, while the thread still starts the button
    // poll and sets up the sensor. Only the finished thread shows that this is over.
    std::lock_guard thread(connectThreadMutex_);
    return !connectThread_.finished();
}

void App::StopConnectThread(pal::Millis timeout)
{
    std::lock_guard thread(connectThreadMutex_);
    connectThread_.requestStop();
    connectThread_.join(timeout);
}

// Returns the camera's position in the list, where 0 is a valid find, or -1 when it is absent or
// the token was stopped during the wait.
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
    // The loop runs on after a match, so the last one wins: matches at 1 and 3 give 3.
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

// Negative means failure. 0 is node 0, but also the answer when nothing is selected or no node has
// the wanted type. Without a selection source_ stays empty, and ConnectThread fails on that
// instead.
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
    // The first bind is not counted: bindRetries of 3 gives up to four tries, with a wait before
    // each repeat.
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
        // The objects are moved out under the lock and stopped after it, so that Stop and Teardown
        // run without holding connMutex_. Both are null when the attempt failed before the graph
        // was made.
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
        renderer =
            std::make_shared<VideoRenderer>(dumpFileCallback.load(), fileFrameCallback.load(), imageCallback.load());
        renderer->setJpegMode(jpegMode);
        renderer->setStreamCallback(streamCallback.load());
        {
            // Stored before the graph is built up, so that ConnectFailed finds both and takes them
            // down if a later step fails.
            std::lock_guard lock(connMutex_);
            graph_ = graph;
            renderer_ = renderer;
        }
        ok = graph->AddRenderer(renderer, "dest") && graph->RenderStream() && graph->Stop() && graph->Run();
    }
    // Held to the end of the method, so another thread's DisconnectCamera waits until polling has
    // been started. The mutex is recursive, which lets a failed first button read disconnect on
    // this same thread.
    std::unique_lock transition(transitionMutex_);
    if (!ok || token.stopRequested()) {
        ConnectFailed();
        finish();
        return;
    }
    {
        // From here on an arrival that follows a loss of this connection starts a new attempt.
        std::lock_guard lock(connMutex_);
        // Both flags change under one lock, so StartConnectAttempt cannot find neither of them set
        // and begin a second attempt.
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
    if (OnPollThread()) {
        // Another thread tearing the connection down waits for this thread to end.
        if (!transition.try_lock())
            return 0;
    } else {
        transition.lock();
    }
    // Tested only once the lock is held: a second caller that waited for a running teardown finds
    // connected_ cleared and leaves. An Explicit call goes on and reports state 1 even without a
    // connection.
    if (origin == Origin::IfConnected && !connected_)
        return 0;
    // The connection's objects are taken at once, so that an attempt that
    // starts meanwhile keeps its own.
    std::shared_ptr<pal::Semaphore> semaphore;
    std::shared_ptr<VideoRenderer> renderer;
    std::shared_ptr<pal::camera::FilterGraph> graph;
    std::shared_ptr<pal::camera::CaptureFilter> source;
    {
        // With selected_ cleared, App::ScanEnd returns false, so a scan still open is closed below
        // through the local renderer.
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
    // Wakes the poll thread from its wait, which makes it return. The join below relies on this.
    if (semaphore)
        semaphore->release();
    if (!OnPollThread())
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
    // The teardown must not run on a thread that it has to end. The 0 returned in this case comes
    // before the disconnection is done.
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
    // The identity found earliest in the name decides, so a name that holds the USB pen's identity
    // first is ignored. hit is compared by address below, which works because it is either null or
    // one of these same constants.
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

// The caller gets its own reference, so the renderer object lives on through the call even if a
// disconnection clears the field meanwhile.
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

} // namespace nesto
