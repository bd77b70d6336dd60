// The Video4Linux backend: the video-capture nodes that udev knows, bound as
// capture filters through the video-class driver.
//
// Discovery lists the capture nodes of subsystem video4linux in udev's order
// (metadata and output nodes are left out) and names each after the USB
// device it belongs to, so that the camera pen's identity stands in the name.
// A bound node's topology is the VideoControl units of the USB descriptors;
// an extension unit is a device-specific node, and a node property request
// to it is a control query of the video-class driver (the property id is the
// control selector). Streaming takes user-pointer buffers (the node's own
// memory is never mapped), dequeues them on a streaming thread and hands
// each frame to the renderer with its timestamp. Arrival and removal of USB
// devices come from a udev monitor and are broadcast as device-change
// messages of the USB device interface class.
//
// A node that fails (unplugged: ENODEV, or any other error) ends its stream;
// the filter stays usable for the calls that tell the driver it is gone.
#include "camera/capture.h"
#include "camera/uvcdescriptors.h"

#include "pal/error.h"

#include <libudev.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace pal::camera {

namespace {

constexpr uint32_t kBufferCount = 4;
constexpr uint32_t kMaxBuffers = 32;
constexpr int kMaxFormats = 64;
constexpr int kPreferredWidth = 320;
constexpr int kPreferredHeight = 240;
constexpr uint32_t kFramesPerSecond = 120;
// How long the streaming thread waits for the node to report a done buffer
// before it asks anyway: a node that reports readiness is waited for long,
// one that does not (a test bed's node) is asked often.
constexpr int kReadyWaitMs = 200;
constexpr int kUnreportedWaitMs = 4;

int xioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

struct UdevDeleter {
    void operator()(udev *u) const { udev_unref(u); }
    void operator()(udev_device *d) const { udev_device_unref(d); }
    void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
    void operator()(udev_monitor *m) const { udev_monitor_unref(m); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string text(const char *s)
{
    return s ? s : "";
}

// A hexadecimal sysfs or udev value ("0a93", "10c"); -1 when there is none.
long hexValue(const std::string &s)
{
    if (s.empty())
        return -1;
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 16);
    return end && *end == '\0' && v >= 0 && v <= 0xFFFF ? v : -1;
}

std::string format(const char *fmt, auto... args)
{
    char out[256];
    std::snprintf(out, sizeof out, fmt, args...);
    return out;
}

struct UsbIdentity {
    long vendor = -1, product = -1;
};

std::string usbPart(const UsbIdentity &id)
{
    return id.vendor >= 0 && id.product >= 0 ? format("vid_%04lx&pid_%04lx", id.vendor, id.product) : "";
}

bool hasCaptureCaps(const v4l2_capability &cap)
{
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Whether the node captures video: udev's word for it where udev has looked
// (so that no camera of another program is opened for the question), else
// the node's own answer.
bool isCaptureNode(udev_device *device, const std::string &node)
{
    const char *caps = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES");
    if (caps)
        return std::strstr(caps, ":capture:") != nullptr;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    const bool capture = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && hasCaptureCaps(cap);
    ::close(fd);
    return capture;
}

std::optional<std::vector<uint8_t>> readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > (1u << 20)) // no device has descriptors of this size
            break;
    }
    ::close(fd);
    return out;
}

std::optional<Subtype> subtypeOf(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
        return Subtype::Mjpg;
    case V4L2_PIX_FMT_YUYV:
        return Subtype::Yuy2;
    case V4L2_PIX_FMT_BGR24:
        return Subtype::Rgb24;
    default:
        return std::nullopt;
    }
}

uint32_t pixelFormatOf(Subtype subtype)
{
    switch (subtype) {
    case Subtype::Mjpg:
        return V4L2_PIX_FMT_MJPEG;
    case Subtype::Yuy2:
        return V4L2_PIX_FMT_YUYV;
    case Subtype::Rgb24:
        return V4L2_PIX_FMT_BGR24;
    default:
        return 0;
    }
}

Guid nodeType(const UvcUnit &unit)
{
    switch (unit.kind) {
    case UvcUnit::Kind::CameraTerminal:
        return kNodeTypeCameraTerminal;
    case UvcUnit::Kind::Processing:
        return kNodeTypeVideoProcessing;
    case UvcUnit::Kind::Extension:
        return kNodeTypeDevSpecific;
    default:
        return kNodeTypeOther;
    }
}

// ---- a bound node -----------------------------------------------------------

struct Buffer {
    void *data = nullptr;
    size_t size = 0;
};

// The open node with its buffers; shared by the filter and its streaming
// thread, so that the node stays open, and the buffers allocated, until both
// are done with it. The buffers are freed only after the node is closed: the
// driver holds on to user memory until then.
struct Node {
    int fd = -1;
    int stopFd = -1;
    std::vector<Buffer> buffers;
    std::vector<Buffer> retired;
    ~Node()
    {
        if (fd >= 0)
            ::close(fd);
        if (stopFd >= 0)
            ::close(stopFd);
        for (const Buffer &b : buffers)
            std::free(b.data);
        for (const Buffer &b : retired)
            std::free(b.data);
    }
};

class V4l2Filter : public CaptureFilter {
public:
    V4l2Filter(std::shared_ptr<Node> node, std::optional<std::vector<UvcUnit>> units)
        : node_(std::move(node)), units_(std::move(units))
    {
    }

    ~V4l2Filter() override
    {
        StopStreaming();
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach(); // it ends as soon as the frame it hands over returns
            else
                thread_.join();
        }
    }

    std::optional<std::vector<Guid>> TopologyNodeTypes() override
    {
        if (!units_)
            return std::nullopt;
        std::vector<Guid> types;
        for (const UvcUnit &unit : *units_)
            types.push_back(nodeType(unit));
        return types;
    }

    bool KsProperty(const KsNodeProperty &property, uint8_t *data, uint32_t size, uint32_t *returned) override
    {
        if (returned)
            *returned = 0;
        const bool set = property.flags == (kKsPropertyTopology | kKsPropertySet);
        const bool get = property.flags == (kKsPropertyTopology | kKsPropertyGet);
        if ((!set && !get) || !data || size == 0 || size > 0xFFFF || property.id > 0xFF || !units_ ||
            property.nodeId >= units_->size()) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        const UvcUnit &unit = (*units_)[property.nodeId];
        if (unit.kind != UvcUnit::Kind::Extension || !(unit.guid == property.set)) {
            SetLastError(kErrorInvalidFunction);
            return false;
        }
        uvc_xu_control_query query{};
        query.unit = unit.id;
        query.selector = uint8_t(property.id);
        query.query = set ? UVC_SET_CUR : UVC_GET_CUR;
        query.size = uint16_t(size);
        query.data = data;
        if (xioctl(node_->fd, UVCIOC_CTRL_QUERY, &query) < 0) {
            SetLastError(errno == ENODEV ? kErrorDeviceNotConnected : kErrorGenFailure);
            return false;
        }
        if (returned && get)
            *returned = size;
        return true;
    }

    std::vector<MediaType> MediaTypes() override
    {
        std::vector<MediaType> types;
        for (int i = 0; i < kMaxFormats; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = uint32_t(i);
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(node_->fd, VIDIOC_ENUM_FMT, &desc) < 0)
                break;
            const auto subtype = subtypeOf(desc.pixelformat);
            if (!subtype)
                continue;
            // The size the driver expects first, then the node's other sizes.
            std::vector<std::pair<int, int>> sizes;
            bool preferred = false;
            for (int k = 0; k < kMaxFormats; ++k) {
                v4l2_frmsizeenum size{};
                size.index = uint32_t(k);
                size.pixel_format = desc.pixelformat;
                if (xioctl(node_->fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0)
                    break;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    const int w = int(size.discrete.width), h = int(size.discrete.height);
                    if (w == kPreferredWidth && h == kPreferredHeight)
                        preferred = true;
                    else
                        sizes.emplace_back(w, h);
                } else {
                    const auto &s = size.stepwise;
                    preferred = preferred || (s.min_width <= kPreferredWidth && kPreferredWidth <= s.max_width &&
                                              s.min_height <= kPreferredHeight && kPreferredHeight <= s.max_height);
                    break;
                }
            }
            if (preferred)
                types.push_back({FormatType::VideoInfo, *subtype, kPreferredWidth, kPreferredHeight});
            for (const auto &[w, h] : sizes)
                types.push_back({FormatType::VideoInfo, *subtype, w, h});
        }
        return types;
    }

    bool StartStreaming(const MediaType &type, std::shared_ptr<VideoRendererBase> renderer) override
    {
        std::lock_guard lock(mutex_);
        if (streaming_ || !renderer || type.format != FormatType::VideoInfo)
            return false;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join(); // a stream that ended by itself, or was stopped from its own thread
        const int fd = node_->fd;
        const uint32_t pixelFormat = pixelFormatOf(type.subtype);
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = uint32_t(type.width);
        fmt.fmt.pix.height = uint32_t(type.height);
        fmt.fmt.pix.pixelformat = pixelFormat;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (pixelFormat == 0 || xioctl(fd, VIDIOC_S_FMT, &fmt) < 0)
            return false;
        if (fmt.fmt.pix.pixelformat != pixelFormat || int(fmt.fmt.pix.width) != type.width ||
            int(fmt.fmt.pix.height) != type.height)
            return false; // the node would stream another format than the renderer took
        // The frame rate is asked for; a node that keeps its own still streams.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = 1;
        parm.parm.capture.timeperframe.denominator = kFramesPerSecond;
        if (xioctl(fd, VIDIOC_S_PARM, &parm) < 0 && errno == ENODEV)
            return false;

        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_USERPTR;
        if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0 || request.count > kMaxBuffers)
            return false;
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        size_t size = fmt.fmt.pix.sizeimage != 0 ? fmt.fmt.pix.sizeimage : size_t(type.width) * size_t(type.height) * 3;
        size = (size + page - 1) / page * page;
        if (!provideBuffers(request.count, size, page)) {
            releaseBuffers();
            return false;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            if (!queueBuffer(*node_, i)) {
                releaseBuffers();
                return false;
            }
        }
        int bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_STREAMON, &bufferType) < 0) {
            releaseBuffers();
            return false;
        }
        uint64_t drain = 0;
        while (::read(node_->stopFd, &drain, sizeof drain) > 0) {}
        stop_ = std::make_shared<std::atomic<bool>>(false);
        streaming_ = true;
        if (thread_.joinable())
            thread_.detach(); // this very thread, which stopped its stream: it ends once it returns
        try {
            thread_ = std::thread(streamLoop, node_, std::move(renderer), request.count, stop_);
        } catch (const std::system_error &) {
            streaming_ = false;
            streamOff();
            return false;
        }
        return true;
    }

    void StopStreaming() override
    {
        std::unique_lock lock(mutex_);
        if (!streaming_)
            return;
        *stop_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(node_->stopFd, &one, sizeof one);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        // From the streaming thread itself (a renderer that stops its graph)
        // the thread ends once the frame it hands over returns; it is joined
        // by the next start or by the filter's end.
        streamOff();
        streaming_ = false;
    }

private:
    bool provideBuffers(uint32_t count, size_t size, size_t page)
    {
        std::vector<Buffer> &buffers = node_->buffers;
        if (buffers.size() >= count && !buffers.empty() && buffers.front().size >= size)
            return true;
        for (const Buffer &b : buffers)
            node_->retired.push_back(b);
        buffers.clear();
        for (uint32_t i = 0; i < count; ++i) {
            void *p = nullptr;
            if (::posix_memalign(&p, page, size) != 0)
                return false;
            std::memset(p, 0, size);
            buffers.push_back({p, size});
        }
        return true;
    }

    static bool queueBuffer(const Node &node, uint32_t index)
    {
        const Buffer &b = node.buffers[index];
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_USERPTR;
        buffer.index = index;
        buffer.m.userptr = reinterpret_cast<unsigned long>(b.data);
        buffer.length = uint32_t(b.size);
        return xioctl(node.fd, VIDIOC_QBUF, &buffer) == 0;
    }

    // The driver lets go of every buffer (failures: the node has gone, and
    // the buffers stay until it is closed).
    void releaseBuffers()
    {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_USERPTR;
        xioctl(node_->fd, VIDIOC_REQBUFS, &request);
    }

    void streamOff()
    {
        int bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(node_->fd, VIDIOC_STREAMOFF, &bufferType);
        releaseBuffers();
    }

    // The streaming thread: it holds what it uses, so that it may outlive
    // the filter when the filter ends on this thread.
    static void streamLoop(std::shared_ptr<Node> node, std::shared_ptr<VideoRendererBase> renderer, uint32_t count,
                           std::shared_ptr<std::atomic<bool>> stop)
    {
        const std::atomic<bool> &stop_ = *stop;
        bool reportsReady = false;
        while (!stop_) {
            pollfd fds[2] = {{node->fd, POLLIN, 0}, {node->stopFd, POLLIN, 0}};
            const int r = ::poll(fds, 2, reportsReady ? kReadyWaitMs : kUnreportedWaitMs);
            if (stop_)
                return;
            if (r > 0 && (fds[0].revents & POLLIN))
                reportsReady = true;
            // Every buffer that is done, in the driver's order.
            for (;;) {
                v4l2_buffer buffer{};
                buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buffer.memory = V4L2_MEMORY_USERPTR;
                if (xioctl(node->fd, VIDIOC_DQBUF, &buffer) < 0) {
                    if (errno == EAGAIN)
                        break;
                    return; // unplugged (ENODEV) or failed: the stream ends
                }
                if (buffer.index >= count || buffer.index >= node->buffers.size())
                    return; // not one of ours
                const Buffer &b = node->buffers[buffer.index];
                if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.bytesused > 0 && buffer.bytesused <= b.size) {
                    MediaSample sample{static_cast<const uint8_t *>(b.data), buffer.bytesused,
                                       int64_t(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec};
                    renderer->DoRenderSample(&sample);
                }
                if (stop_)
                    return;
                if (!queueBuffer(*node, buffer.index))
                    return;
            }
        }
    }

    const std::shared_ptr<Node> node_;
    const std::optional<std::vector<UvcUnit>> units_;
    std::mutex mutex_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    bool streaming_ = false;
};

// ---- discovery, binding, notification ----------------------------------------

UsbIdentity identityOf(udev_device *usbDevice)
{
    UsbIdentity id;
    if (usbDevice) {
        id.vendor = hexValue(text(udev_device_get_sysattr_value(usbDevice, "idVendor")));
        id.product = hexValue(text(udev_device_get_sysattr_value(usbDevice, "idProduct")));
    }
    return id;
}

// "\\?\usb#vid_0a93&pid_010c&mi_00#1-2#{video-input class}" for a USB camera.
std::string captureInterfacePath(udev_device *node)
{
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    udev_device *intf = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface");
    const std::string category = kVideoInputCategory.toString();
    if (!usb)
        return "\\\\?\\v4l#" + text(udev_device_get_sysname(node)) + "#" + category;
    std::string id = usbPart(identityOf(usb));
    const long number = intf ? hexValue(text(udev_device_get_sysattr_value(intf, "bInterfaceNumber"))) : -1;
    if (number >= 0)
        id += format("&mi_%02lx", number);
    return "\\\\?\\usb#" + id + "#" + text(udev_device_get_sysname(usb)) + "#" + category;
}

// The units of the node's VideoControl interface; nullopt when the
// descriptors of its USB device cannot be read.
std::optional<std::vector<UvcUnit>> unitsOf(udev_device *node)
{
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    if (!usb)
        return std::vector<UvcUnit>{};
    const auto descriptors = readFile(text(udev_device_get_syspath(usb)) + "/descriptors");
    if (!descriptors)
        return std::nullopt;
    std::vector<UvcUnit> all = ParseVideoControlUnits(*descriptors);
    udev_device *intf = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface");
    const long number = intf ? hexValue(text(udev_device_get_sysattr_value(intf, "bInterfaceNumber"))) : -1;
    std::vector<UvcUnit> own;
    for (const UvcUnit &unit : all)
        if (unit.interfaceNumber == number)
            own.push_back(unit);
    return own.empty() ? all : own;
}

// The name of a USB device in arrival and removal notices; the identity
// comes from the event itself, since a removed device is gone from sysfs.
std::string usbDevicePath(udev_device *device)
{
    UsbIdentity id;
    const std::string product = text(udev_device_get_property_value(device, "PRODUCT"));
    unsigned vendor = 0, model = 0;
    if (std::sscanf(product.c_str(), "%x/%x/", &vendor, &model) == 2 && vendor <= 0xFFFF && model <= 0xFFFF) {
        id.vendor = long(vendor);
        id.product = long(model);
    } else {
        id.vendor = hexValue(text(udev_device_get_property_value(device, "ID_VENDOR_ID")));
        id.product = hexValue(text(udev_device_get_property_value(device, "ID_MODEL_ID")));
    }
    const std::string part = usbPart(id);
    return "\\\\?\\usb#" + (part.empty() ? "" : part + "#") + text(udev_device_get_sysname(device)) + "#" +
           kUsbDeviceInterfaceClass.toString();
}

class Video4Linux : public CaptureBackend {
public:
    std::optional<std::vector<VideoInputDevice>> EnumerateVideoInputs() override
    {
        UdevPtr<udev> u(udev_new());
        if (!u)
            return std::nullopt;
        UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
        if (!e || udev_enumerate_add_match_subsystem(e.get(), "video4linux") < 0 ||
            udev_enumerate_scan_devices(e.get()) < 0)
            return std::nullopt;
        std::vector<VideoInputDevice> out;
        udev_list_entry *entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
        {
            const char *syspath = udev_list_entry_get_name(entry);
            UdevPtr<udev_device> device(udev_device_new_from_syspath(u.get(), syspath));
            if (!device)
                continue;
            const std::string node = text(udev_device_get_devnode(device.get()));
            if (node.empty() || !isCaptureNode(device.get(), node))
                continue;
            const std::string path = captureInterfacePath(device.get());
            out.push_back({"@device:pnp:" + path + "\\global", path, syspath});
        }
        return out;
    }

    std::shared_ptr<CaptureFilter> BindToFilter(const VideoInputDevice &device) override
    {
        UdevPtr<udev> u(udev_new());
        UdevPtr<udev_device> d(u ? udev_device_new_from_syspath(u.get(), device.location.c_str()) : nullptr);
        const std::string nodePath = d ? text(udev_device_get_devnode(d.get())) : "";
        if (nodePath.empty()) {
            SetLastError(kErrorDeviceNotConnected);
            return nullptr;
        }
        auto node = std::make_shared<Node>();
        node->fd = ::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (node->fd < 0) {
            SetLastError(errno == EBUSY ? kErrorSharingViolation : kErrorDeviceNotConnected);
            return nullptr;
        }
        v4l2_capability cap{};
        if (xioctl(node->fd, VIDIOC_QUERYCAP, &cap) < 0 || !hasCaptureCaps(cap)) {
            SetLastError(kErrorDeviceNotConnected);
            return nullptr;
        }
        node->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (node->stopFd < 0)
            return nullptr;
        return std::make_shared<V4l2Filter>(std::move(node), unitsOf(d.get()));
    }

    NotificationHandle RegisterDeviceNotification(const HiddenWindow &window) override
    {
        const NotificationHandle handle = pal::RegisterDeviceNotification(window, kUsbDeviceInterfaceClass);
        if (handle == 0)
            return 0;
        std::lock_guard lock(mutex_);
        handles_.insert(handle);
        if (handles_.size() == 1)
            startMonitor();
        return handle;
    }

    bool UnregisterDeviceNotification(NotificationHandle handle) override
    {
        const bool ok = pal::UnregisterDeviceNotification(handle);
        std::lock_guard lock(mutex_);
        if (handles_.erase(handle) != 0 && handles_.empty())
            stopMonitor();
        return ok;
    }

private:
    // The monitor's socket is made here, so that no event after the
    // registration is missed; the thread only reads it.
    void startMonitor()
    {
        UdevPtr<udev> u(udev_new());
        UdevPtr<udev_monitor> monitor(u ? udev_monitor_new_from_netlink(u.get(), "udev") : nullptr);
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor.get()) < 0)
            return; // no hot-plug: the pen is still found when it is there at the start
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (stopFd_ < 0)
            return;
        try {
            monitorThread_ = std::thread(
                [u = std::move(u), monitor = std::move(monitor), stop = stopFd_] { monitorLoop(monitor.get(), stop); });
        } catch (const std::system_error &) {
            ::close(stopFd_);
            stopFd_ = -1;
        }
    }

    void stopMonitor()
    {
        if (!monitorThread_.joinable())
            return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
        monitorThread_.join();
        ::close(stopFd_);
        stopFd_ = -1;
    }

    static void monitorLoop(udev_monitor *monitor, int stop)
    {
        const int fd = udev_monitor_get_fd(monitor);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            UdevPtr<udev_device> device(udev_monitor_receive_device(monitor));
            if (!device)
                continue;
            const std::string action = text(udev_device_get_action(device.get()));
            uint32_t event;
            if (action == "add")
                event = kDeviceArrival;
            else if (action == "remove")
                event = kDeviceRemoveComplete;
            else
                continue;
            BroadcastDeviceInterfaceChange(event, kUsbDeviceInterfaceClass, usbDevicePath(device.get()));
        }
    }

    std::mutex mutex_;
    std::set<NotificationHandle> handles_;
    std::thread monitorThread_;
    int stopFd_ = -1;
};

} // namespace

std::shared_ptr<CaptureBackend> Video4LinuxBackend()
{
    // Never destroyed: a registration may outlive every static of the process.
    static const auto *backend = new std::shared_ptr<CaptureBackend>(std::make_shared<Video4Linux>());
    return *backend;
}

} // namespace pal::camera
