/*
 * Finds capture devices on the device bus, binds one by its interface path and connects it to a
 * renderer through a small graph. The calls build on each other: both ends are added, RenderStream
 * settles the media type, and Run hands that type and the renderer to the source. From then on the
 * source feeds the renderer directly; the graph keeps only the state needed to stop it. Fault
 * counters shared by all graphs let a test make a chosen step fail.
 */
#include "camera/capture.h"

#include "pal/error.h"

#include <array>
#include <mutex>

namespace pal::camera {

namespace {

struct GraphFaults {
    std::mutex mutex;
    // One counter per GraphStep, indexed by the enumerator's value (Create 0 to Run 4), so a new
    // step needs a larger array.
    std::array<int, 5> remaining{};
};

GraphFaults &faults()
{
    static GraphFaults f;
    return f;
}

// Uses up one pending fault: after a count of 2, two calls return true and the third false.
// Callers test it last in their conditions, so a call refused for another reason leaves the count
// alone.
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

std::shared_ptr<CaptureDevice> deviceWithPath(const std::string &path)
{
    for (const auto &device : DeviceBus::instance().devices()) {
        auto capture = std::dynamic_pointer_cast<CaptureDevice>(device);
        if (capture && capture->captureInterfacePath() == path)
            return capture;
    }
    return nullptr;
}

} // namespace

std::optional<std::vector<VideoInputDevice>> EnumerateVideoInputs()
{
    auto set = GetDeviceInterfaces(kVideoInputCategory);
    if (!set)
        return std::nullopt;
    std::vector<VideoInputDevice> out;
    for (size_t i = 0; i < set->count(); ++i) {
        std::string path;
        if (!set->interfacePath(i, &path))
            continue;
        out.push_back({"@device:pnp:" + path + "\\global", path});
    }
    return out;
}

std::shared_ptr<CaptureFilter> BindToFilter(const VideoInputDevice &device)
{
    auto capture = deviceWithPath(device.path);
    if (!capture || !capture->plugged()) {
        SetLastError(kErrorDeviceNotConnected);
        return nullptr;
    }
    return capture->Bind();
}

std::unique_ptr<FilterGraph> FilterGraph::Create()
{
    if (stepFails(test::GraphStep::Create))
        return nullptr;
    return std::unique_ptr<FilterGraph>(new FilterGraph);
}

FilterGraph::~FilterGraph()
{
    // Ends the stream before the members go, since the source was given a shared pointer to the
    // renderer and could go on feeding it.
    Stop();
}

bool FilterGraph::AddSourceFilter(std::shared_ptr<CaptureFilter> source, const std::string &)
{
    std::lock_guard lock(mutex_);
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
        // A refusal here ends the attempt without offering later types; connected_ stays empty, so
        // Run keeps failing.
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
    // Replaces a count still pending instead of adding to it.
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
