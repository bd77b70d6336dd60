/*
 * Routes camera calls to one active capture backend and runs a small graph that streams a source's
 * frames into a renderer. Enumeration, binding and notification go through ActiveBackend, which
 * falls back to Video4Linux while none is chosen. A graph is built in order: source and renderer
 * in either order, then RenderStream, then Run. The chosen backend, the notification handles and
 * the injected test faults are process-wide, each group behind its own mutex, while each graph
 * guards its own state.
 */
#include "camera/capture.h"

#include "pal/error.h"

#include <array>
#include <map>
#include <mutex>

namespace pal::camera {

namespace {

struct GraphFaults {
    std::mutex mutex;
    // Indexed by the value of GraphStep, so the size must grow with that enum.
    std::array<int, 5> remaining{};
};

GraphFaults &faults()
{
    static GraphFaults f;
    return f;
}

// Uses up one armed failure per call. With a count of 2, two calls return true and the third
// returns false.
bool stepFails(test::GraphStep step)
{
    GraphFaults &f = faults();
    std::lock_guard lock(f.mutex);
    int &n = f.remaining[size_t(step)];
    if (n <= 0)
        return false;
    --n;
    return true;
}

// The active backend, and which backend made each notification handle (a
// handle goes back to its own backend also after a switch).
struct Selection {
    std::mutex mutex;
    std::shared_ptr<CaptureBackend> chosen;
    std::map<NotificationHandle, std::shared_ptr<CaptureBackend>> handles;
};

Selection &selection()
{
    static Selection *s = new Selection; // used until the very end of the process
    return *s;
}

} // namespace

void UseBackend(std::shared_ptr<CaptureBackend> backend)
{
    Selection &s = selection();
    std::lock_guard lock(s.mutex);
    s.chosen = std::move(backend);
}

// Returns a shared pointer, so a caller's backend stays alive after the lock is dropped, even if
// UseBackend replaces it meanwhile.
std::shared_ptr<CaptureBackend> ActiveBackend()
{
    {
        Selection &s = selection();
        std::lock_guard lock(s.mutex);
        if (s.chosen)
            return s.chosen;
    }
    return Video4LinuxBackend();
}

std::optional<std::vector<VideoInputDevice>> EnumerateVideoInputs()
{
    return ActiveBackend()->EnumerateVideoInputs();
}

std::shared_ptr<CaptureFilter> BindToFilter(const VideoInputDevice &device)
{
    return ActiveBackend()->BindToFilter(device);
}

NotificationHandle RegisterDeviceNotification(const HiddenWindow &window)
{
    auto backend = ActiveBackend();
    const NotificationHandle handle = backend->RegisterDeviceNotification(window);
    if (handle != 0) {
        Selection &s = selection();
        std::lock_guard lock(s.mutex);
        // Records the backend that made the handle, not whichever is active by now.
        s.handles[handle] = std::move(backend);
    }
    return handle;
}

bool UnregisterDeviceNotification(NotificationHandle handle)
{
    std::shared_ptr<CaptureBackend> backend;
    {
        Selection &s = selection();
        std::lock_guard lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end()) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        // The entry goes before the backend is called, outside the lock. A second call with the
        // same handle therefore fails with kErrorInvalidHandle, whatever the backend answered.
        backend = std::move(it->second);
        s.handles.erase(it);
    }
    return backend->UnregisterDeviceNotification(handle);
}

std::unique_ptr<FilterGraph> FilterGraph::Create()
{
    if (stepFails(test::GraphStep::Create))
        return nullptr;
    return std::unique_ptr<FilterGraph>(new FilterGraph);
}

FilterGraph::~FilterGraph()
{
    Stop();
}

bool FilterGraph::AddSourceFilter(std::shared_ptr<CaptureFilter> source, const std::string &)
{
    std::lock_guard lock(mutex_);
    // The fault check comes last, so a call refused for a null or second source does not use up an
    // armed failure.
    if (!source || source_ || stepFails(test::GraphStep::AddSource))
        return false;
    source_ = std::move(source);
    return true;
}

bool FilterGraph::AddRenderer(std::shared_ptr<VideoRendererBase> renderer, const std::string &)
{
    std::lock_guard lock(mutex_);
    if (!renderer || renderer_ || stepFails(test::GraphStep::AddRenderer))
        return false;
    renderer_ = std::move(renderer);
    return true;
}

bool FilterGraph::RenderStream()
{
    std::lock_guard lock(mutex_);
    if (!source_ || !renderer_ || connected_ || stepFails(test::GraphStep::Render))
        return false;
    for (const MediaType &type : source_->MediaTypes()) {
        if (renderer_->CheckMediaType(&type) != 0)
            continue;
        // A type that passed the check but fails here ends the attempt; later types are not tried,
        // and connected_ stays empty.
        if (renderer_->SetMediaType(&type) != 0)
            return false;
        connected_ = type;
        return true;
    }
    return false;
}

bool FilterGraph::Run()
{
    std::lock_guard lock(mutex_);
    // Tested before running_, so an armed failure also hits a graph that is already running.
    if (!connected_ || stepFails(test::GraphStep::Run))
        return false;
    if (running_)
        return true;
    if (!source_->StartStreaming(*connected_, renderer_))
        return false;
    running_ = true;
    return true;
}

bool FilterGraph::Stop()
{
    std::lock_guard lock(mutex_);
    if (!running_)
        return true;
    // The mutex stays held until the source has stopped, so other threads' calls on this graph
    // wait until then.
    source_->StopStreaming();
    running_ = false;
    return true;
}

bool FilterGraph::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

std::optional<MediaType> FilterGraph::connectedType() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

namespace test {
void FailGraphStep(GraphStep step, int count)
{
    GraphFaults &f = faults();
    std::lock_guard lock(f.mutex);
    // Replaces what is left of an earlier count rather than adding to it; zero or less disarms the
    // step.
    f.remaining[size_t(step)] = count;
}

void ClearGraphFaults()
{
    GraphFaults &f = faults();
    std::lock_guard lock(f.mutex);
    f.remaining.fill(0);
}
} // namespace test

} // namespace pal::camera
