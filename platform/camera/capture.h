// The capture-graph stand-in: video-input devices, capture filters with
// their topology and node property requests, and a small filter graph that
// connects a source to a renderer and streams samples into it.
//
// Where the devices come from is the business of a capture backend: the
// Video4Linux backend (the real camera pen, found through udev, its extension
// unit reached through the video-class driver) or the simulation's
// device-bus backend (the simulated camera pens, sim/busbackend.h). One
// backend is active at a time; it is chosen in one place (ActiveBackend
// below), and everything in this header goes to the active one.
//
// Enumeration lists the video-input devices in the backend's order and names
// each by a display name "@device:pnp:<path>\global" whose path carries the
// USB identity ("vid_0a93&pid_010c"). Binding a device gives a capture filter.
// A graph holds one source and one renderer: connecting them offers the
// source's media types to the renderer's CheckMediaType in order and sets the
// first one it takes; running it makes the source call the renderer's
// DoRenderSample for every frame, on the source's streaming thread.
//
// Arrival and removal of USB devices come as device-change messages of the
// USB device interface class to the windows registered through
// RegisterDeviceNotification below, on the windows' own threads.
#pragma once

#include "pal/devices.h"
#include "pal/guid.h"
#include "pal/messages.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pal::camera {

// The video-input device category (the class of a camera's capture interface).
inline constexpr Guid kVideoInputCategory{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Node types of a capture filter's topology.
inline constexpr Guid kNodeTypeDevSpecific{
    0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr Guid kNodeTypeCameraTerminal{
    0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr Guid kNodeTypeVideoProcessing{
    0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr Guid kNodeTypeOther{}; // a unit of no type the driver knows

// Flags of a node property request.
enum : uint32_t {
    kKsPropertyGet = 0x00000001,
    kKsPropertySet = 0x00000002,
    kKsPropertyTopology = 0x10000000, // addressed to a topology node
};

// The head of a node property request.
struct KsNodeProperty {
    Guid set;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t nodeId = 0;
    uint32_t reserved = 0;
};

enum class FormatType { VideoInfo, Other };
enum class Subtype { Mjpg, Rgb24, Rgb32, Argb32, Yuy2 };

struct MediaType {
    FormatType format = FormatType::VideoInfo;
    Subtype subtype = Subtype::Mjpg;
    int width = 320;
    int height = 240;
    friend bool operator==(const MediaType &, const MediaType &) = default;
};

// One frame as the graph hands it to the renderer; the bytes are valid
// during the call only.
struct MediaSample {
    const uint8_t *data = nullptr;
    size_t size = 0;
    // When the source captured the frame, in microseconds of its own clock;
    // -1 when it does not say.
    int64_t timestampUs = -1;
};

// What a renderer at the end of a graph implements.
class VideoRendererBase {
public:
    virtual ~VideoRendererBase() = default;
    // 0 takes the type, anything else refuses it.
    virtual int CheckMediaType(const MediaType *type) = 0;
    // The type the graph settled on; 0 on success.
    virtual int SetMediaType(const MediaType *type) = 0;
    // One frame, on the streaming thread; 0 on success.
    virtual int DoRenderSample(const MediaSample *sample) = 0;
};

// A bound camera.
class CaptureFilter {
public:
    virtual ~CaptureFilter() = default;
    // The node types of the filter's topology in node order; nullopt when the
    // filter has no topology information or its node count cannot be read.
    virtual std::optional<std::vector<Guid>> TopologyNodeTypes() = 0;
    // A node property request with its data buffer (size bytes, read for a
    // set and written for a get); false when the request failed.
    virtual bool KsProperty(const KsNodeProperty &property, uint8_t *data, uint32_t size, uint32_t *returned) = 0;
    // The formats the filter's output offers, in order of preference.
    virtual std::vector<MediaType> MediaTypes() = 0;
    // Starts or stops streaming frames of the type into the renderer.
    virtual bool StartStreaming(const MediaType &type, std::shared_ptr<VideoRendererBase> renderer) = 0;
    // Returns once no frame is being handed over any more (a frame handed
    // over on the calling thread itself may still be in progress).
    virtual void StopStreaming() = 0;
};

// A device on the bus that can be bound as a capture filter.
class CaptureDevice : public Device {
public:
    // The path of its video-input interface.
    virtual std::string captureInterfacePath() const = 0;
    // Null when the device cannot be bound now.
    virtual std::shared_ptr<CaptureFilter> Bind() = 0;
};

struct VideoInputDevice {
    std::string displayName; // "@device:pnp:<interface path>\global"
    std::string path;        // the interface path
    std::string location;    // where the backend finds the device again (its own form)
};

// Where capture devices come from.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The video-input devices in the backend's order; nullopt when the
    // enumeration fails.
    virtual std::optional<std::vector<VideoInputDevice>> EnumerateVideoInputs() = 0;
    // Binds a device of the enumeration; null when it is gone or refuses.
    virtual std::shared_ptr<CaptureFilter> BindToFilter(const VideoInputDevice &device) = 0;
    // Arrival and removal of USB devices, as device-change messages of the
    // USB device interface class to the window; 0 on failure.
    virtual NotificationHandle RegisterDeviceNotification(const HiddenWindow &window) = 0;
    virtual bool UnregisterDeviceNotification(NotificationHandle handle) = 0;
};

// The Video4Linux backend: video-capture nodes found through udev.
std::shared_ptr<CaptureBackend> Video4LinuxBackend();
// Makes the backend the active one (null: back to the default). The
// simulation control chooses the device bus; tests choose what they test.
void UseBackend(std::shared_ptr<CaptureBackend> backend);
// The active backend: the one chosen with UseBackend, else Video4Linux.
std::shared_ptr<CaptureBackend> ActiveBackend();

// The active backend's calls (a notification handle goes back to the
// backend that made it).
std::optional<std::vector<VideoInputDevice>> EnumerateVideoInputs();
std::shared_ptr<CaptureFilter> BindToFilter(const VideoInputDevice &device);
NotificationHandle RegisterDeviceNotification(const HiddenWindow &window);
bool UnregisterDeviceNotification(NotificationHandle handle);

// A graph of one source and one renderer; its calls may come from any thread.
class FilterGraph {
public:
    // Null when the graph cannot be made (a test fault).
    static std::unique_ptr<FilterGraph> Create();
    ~FilterGraph();
    FilterGraph(const FilterGraph &) = delete;
    FilterGraph &operator=(const FilterGraph &) = delete;

    bool AddSourceFilter(std::shared_ptr<CaptureFilter> source, const std::string &name);
    bool AddRenderer(std::shared_ptr<VideoRendererBase> renderer, const std::string &name);
    // Connects the source to the renderer: the first of the source's media
    // types that CheckMediaType takes is passed to SetMediaType.
    bool RenderStream();
    bool Run();
    // Stops streaming; a stopped graph can run again.
    bool Stop();
    bool running() const;
    std::optional<MediaType> connectedType() const;

private:
    FilterGraph() = default;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<CaptureFilter> source_;
    std::shared_ptr<VideoRendererBase> renderer_;
    std::optional<MediaType> connected_;
    bool running_ = false;
};

namespace test {
enum class GraphStep { Create, AddSource, AddRenderer, Render, Run };
// The next count times the step is taken, it fails.
void FailGraphStep(GraphStep step, int count = 1);
void ClearGraphFaults();
} // namespace test

} // namespace pal::camera
