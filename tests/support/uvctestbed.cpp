/*
 * Simulates a USB video camera with an extension unit on top of umockdev, so that a program using
 * V4L2 and the UVC driver's ioctls can run without hardware. TestBed::plug builds the sysfs
 * entries and attaches an ioctl handler to the device nodes; the handler passes requests to
 * Camera::handle, which answers from the camera's state and forwards extension unit transfers to
 * the simulated pen. The test drives the same state from its side with play, sweep, failNext and
 * unplug, so both sides take mutex_. A program sees the devices only when started with
 * TestBed::environment.
 */
#include "uvctestbed.h"

#include <umockdev.h>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace uvctest {

namespace {

constexpr uint32_t kMaxBuffers = 8;
constexpr uint8_t kButtonsRegister = 0x22;
constexpr uint8_t kScanButton = 0x01;

// USB descriptors are little-endian, so the low byte goes first: 0x0201 is stored as 01 02.
void put16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The first three fields are written little-endian and the last eight bytes as they stand, so a
// data1 of 0x0F3F95DC becomes DC 95 3F 0F.
void putGuid(Bytes &b, const pal::Guid &g)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(g.data1 >> (8 * i)));
    put16(b, g.data2);
    put16(b, g.data3);
    b.insert(b.end(), g.data4.begin(), g.data4.end());
}

std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The result is cut to 511 characters, so text of unbounded length, such as the descriptor dump in
// plug, is appended directly instead.
std::string fmt(const char *f, auto... args)
{
    char out[512];
    std::snprintf(out, sizeof out, f, args...);
    return out;
}

} // namespace

// Builds the device descriptor followed by one configuration, as the kernel's "descriptors"
// attribute holds them. The leading byte of a descriptor is its own length, so adding or removing
// a field means changing that number too.
Bytes Descriptors(const CameraSpec &spec)
{
    Bytes d = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64};
    put16(d, spec.vendor);
    put16(d, spec.product);
    put16(d, 0x0100);
    d.insert(d.end(), {1, 2, 0, 1});

    // Bytes 2 and 3 are the total length of the configuration, left zero here and filled in at the
    // end when the size is known.
    Bytes c = {9, 2, 0, 0, 2, 1, 0, 0x80, 250};
    // Interface association, then the VideoControl interface.
    c.insert(c.end(), {8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2});
    c.insert(c.end(), {9, 4, 0, 0, 1, 0x0E, 0x01, 0, 2});
    // The units are collected apart from the configuration because the header that precedes them
    // must state their total size.
    Bytes units;
    // Camera terminal 1.
    units.insert(units.end(), {18, 0x24, 0x02, 1});
    put16(units, 0x0201);
    units.insert(units.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0E, 0, 0});
    // Processing unit 2.
    units.insert(units.end(), {13, 0x24, 0x05, 2, 1, 0, 0, 3, 0x7F, 0x15, 0, 0, 0});
    // Id of the unit whose output feeds the next one. With both extension units present the chain
    // runs 2, 6, spec.unitId, output terminal; with neither, the output terminal is fed by
    // processing unit 2.
    uint8_t source = 2;
    auto extension = [&](uint8_t id, const pal::Guid &guid) {
        units.insert(units.end(), {27, 0x24, 0x06, id});
        putGuid(units, guid);
        units.insert(units.end(), {2, 1, source, 2, 0x03, 0x00, 0});
        source = id;
    };
    if (spec.otherExtensionUnit)
        extension(6, pal::Guid{0x0F3F95DC, 0x2632, 0x4C4E, {0x92, 0xC9, 0xA0, 0x47, 0x82, 0xF4, 0x3B, 0xC8}});
    if (spec.extensionUnit)
        extension(spec.unitId, spec.unitGuid);
    // Output terminal 3, fed by the last unit.
    units.insert(units.end(), {9, 0x24, 0x03, 3});
    put16(units, 0x0101);
    units.insert(units.end(), {0, source, 0});
    Bytes header = {13, 0x24, 0x01, 0x00, 0x01};
    // The length covers this 13-byte header and the units after it. With both extension units that
    // is 13 + 18 + 13 + 27 + 27 + 9 = 107.
    put16(header, uint16_t(13 + units.size()));
    header.insert(header.end(), {0x00, 0x6C, 0xDC, 0x02, 1, 1});
    c.insert(c.end(), header.begin(), header.end());
    c.insert(c.end(), units.begin(), units.end());
    // Its interrupt endpoint, then the VideoStreaming interface.
    c.insert(c.end(), {7, 5, 0x83, 3, 16, 0, 6});
    c.insert(c.end(), {9, 4, 1, 0, 0, 0x0E, 0x02, 0, 0});
    c.insert(c.end(), {14, 0x24, 0x01, 1, 0, 0, 0x81, 0, 3, 0, 0, 0, 1, 0});
    // Must come after the last insertion into c. With both extension units the configuration is
    // 163 bytes, stored as A3 00.
    c[2] = uint8_t(c.size());
    c[3] = uint8_t(c.size() >> 8);
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

// Returns the variables without setting them: a preload library takes effect only when a process
// starts, so they have to be handed to a program being launched.
std::map<std::string, std::string> PreloadEnvironment()
{
    std::string preload = "libumockdev-preload.so.0";
    // A value that already names the library is kept unchanged, so nested launches do not add it
    // twice. Any other value is kept behind it, separated by a colon.
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
        preload = std::strstr(old, "libumockdev-preload") ? std::string(old) : preload + ":" + old;
    std::map<std::string, std::string> env{{"LD_PRELOAD", preload}};
#if defined(__SANITIZE_ADDRESS__)
    // The preload library comes before the sanitizer's runtime.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // An option already given by the user wins; otherwise ours is joined to the existing ones with
    // a colon.
    if (options.find("verify_asan_link_order") == std::string::npos)
        options += std::string(options.empty() ? "" : ":") + "verify_asan_link_order=0";
    env["ASAN_OPTIONS"] = options;
#endif
#if defined(__SANITIZE_THREAD__)
    // What the test bed's own threads do, the sanitizer cannot follow.
    std::string tsan = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    // UVCTEST_TSAN_SUPPRESSIONS has to be a string literal, since it is joined to the text before
    // it at compile time.
    if (tsan.find("suppressions=") == std::string::npos)
        tsan += std::string(tsan.empty() ? "" : ":") + "suppressions=" UVCTEST_TSAN_SUPPRESSIONS;
    env["TSAN_OPTIONS"] = tsan;
#endif
    return env;
}

// Judges by the environment variable alone, which tells a test whether it was started with the
// variables of PreloadEnvironment.
bool UnderTestBed()
{
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// ---- the camera's nodes -------------------------------------------------------

struct Camera::Node {
    Camera *camera;
    bool metadata;
};

Camera::Camera(CameraSpec spec, std::shared_ptr<pal::camera::SimCameraPen> pen)
    : spec_(std::move(spec)), pen_(std::move(pen))
{
}

// Lets the next `after` matching calls through, then fails `count` of them with err. With after 2
// and count 1, the third call fails and the fourth works again. A second call for the same request
// replaces the first setting, and requests on the metadata node neither fail nor count.
void Camera::failNext(unsigned long request, int err, int count, int after)
{
    std::lock_guard lock(mutex_);
    faults_[request] = {err, count, after};
}

// Returns a copy, so the test can look through it while the program goes on calling. Requests to
// the metadata node are not recorded.
std::vector<Call> Camera::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t Camera::callCount(unsigned long request) const
{
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.request == request; }));
}

int Camera::opens() const
{
    std::lock_guard lock(mutex_);
    return opens_;
}

int Camera::metadataOpens() const
{
    std::lock_guard lock(mutex_);
    return metadataOpens_;
}

Camera::StreamState Camera::streamState() const
{
    std::lock_guard lock(mutex_);
    return stream_;
}

bool Camera::plugged() const
{
    std::lock_guard lock(mutex_);
    return plugged_;
}

// frames_ and due_ grow in step and keep the frames already delivered; nextFrame_ is the index of
// the next one to hand out.
void Camera::play(std::vector<Frame> frames, bool realPace)
{
    std::lock_guard lock(mutex_);
    auto due = std::chrono::steady_clock::now();
    // While frames are still waiting, new ones are not due before the last of them, so due times
    // never run backwards and the order holds.
    if (nextFrame_ < due_.size())
        due = std::max(due, due_.back());
    for (Frame &f : frames) {
        frames_.push_back(std::move(f));
        // 8333 microseconds apart is about 120 frames a second, the rate VIDIOC_S_PARM reports.
        // The first frame is due one interval after the start; without realPace the whole batch is
        // due at once.
        if (realPace)
            due += std::chrono::microseconds(8333);
        due_.push_back(due);
    }
}

void Camera::play(const std::vector<Bytes> &frames, bool realPace)
{
    std::vector<Frame> out;
    for (const Bytes &b : frames)
        out.push_back({b});
    play(std::move(out), realPace);
}

size_t Camera::framesPending() const
{
    std::lock_guard lock(mutex_);
    return frames_.size() - nextFrame_;
}

// Polls without holding mutex_ while it sleeps, since handle needs the lock to take frames. Gives
// up early when the camera is unplugged, but returns true if nothing was pending to begin with.
bool Camera::waitFramesTaken(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (framesPending() > 0) {
        if (std::chrono::steady_clock::now() > deadline || !plugged())
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Plays one scan as a user would make it: button down, frames, button up. The timeout applies to
// each wait separately, so the whole call can last several times as long.
bool Camera::sweep(const std::vector<Bytes> &frames, const std::function<bool()> &scanBegun,
                   std::chrono::milliseconds timeout)
{
    // Noted before the button changes, so that a read coming straight after the change is not
    // taken for an earlier one.
    const auto pressed = std::chrono::steady_clock::now();
    // Changes the scan bit alone and leaves the other button bits as they are.
    pen_->setButtons(uint8_t(pen_->reg(0, kButtonsRegister) | kScanButton));
    if (!pen_->waitButtonRead(pressed, timeout))
        return false;
    // Frames wait until the program reports that its scan has begun, so that the first ones are
    // not taken before it is ready for them.
    if (scanBegun) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!scanBegun()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    } else {
        // The driver begins the scan right after the read that saw the button.
        std::this_thread::sleep_for(20ms);
    }
    play(frames);
    // The result is kept rather than returned at once, so that the button is released even when
    // frames were left over.
    const bool taken = waitFramesTaken(timeout);
    const auto released = std::chrono::steady_clock::now();
    pen_->setButtons(uint8_t(pen_->reg(0, kButtonsRegister) & ~kScanButton));
    // The wait stands first because && would skip it after a failed delivery, and the release
    // would then go unobserved.
    return pen_->waitButtonRead(released, timeout) && taken;
}

void Camera::connected(bool metadata)
{
    std::lock_guard lock(mutex_);
    ++(metadata ? metadataOpens_ : opens_);
}

// Answers one ioctl. Each path ends in exactly one call of answer, which completes the request;
// data meant for the program must be written before that.
bool Camera::handle(void *clientPointer, bool metadata)
{
    auto *client = static_cast<UMockdevIoctlClient *>(clientPointer);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The blocks resolved for this request, released together in answer. The first is the ioctl's
    // own argument, so resolved.back() still means that argument when a case follows a pointer
    // inside it.
    std::vector<UMockdevIoctlData *> resolved;
    auto resolve = [&](UMockdevIoctlData *data, size_t offset, size_t size) -> uint8_t * {
        UMockdevIoctlData *child = umockdev_ioctl_data_resolve(data, offset, size, nullptr);
        if (!child)
            return nullptr;
        resolved.push_back(child);
        return child->data;
    };

    std::unique_lock lock(mutex_);
    // Expects mutex_ to be held, because it appends to calls_. A non-zero err reaches the program
    // as a return value of -1 with errno set to it.
    auto answer = [&](int err) {
        if (!metadata)
            calls_.push_back({request, err});
        umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
        for (UMockdevIoctlData *d : resolved)
            g_object_unref(d);
        return true;
    };
    if (!plugged_)
        return answer(ENODEV);
    // A fault set up for the request; a dequeue counts only when it would take a frame.
    auto faulted = [&](int *err) {
        auto fault = faults_.find(request);
        if (metadata || fault == faults_.end())
            return false;
        if (fault->second.after > 0) {
            --fault->second.after;
            return false;
        }
        if (fault->second.count <= 0)
            return false;
        --fault->second.count;
        *err = fault->second.err;
        return true;
    };
    int err = 0;
    // A dequeue is left out here and checked in its own case: a program polling for frames gets
    // many EAGAIN answers, and these would otherwise use up the fault before a frame was due.
    if (request != VIDIOC_DQBUF && faulted(&err))
        return answer(err);
    // The request number itself encodes the size of its argument; a request that encodes none is
    // read as an int.
    auto *top = resolve(arg, 0, _IOC_SIZE(request) ? _IOC_SIZE(request) : sizeof(int));
    if (!top)
        return answer(EFAULT);

    if (request == VIDIOC_QUERYCAP) {
        auto *cap = reinterpret_cast<v4l2_capability *>(top);
        std::memset(cap, 0, sizeof *cap);
        std::strncpy(reinterpret_cast<char *>(cap->driver), "uvcvideo", sizeof cap->driver - 1);
        std::strncpy(reinterpret_cast<char *>(cap->card), spec_.name.c_str(), sizeof cap->card - 1);
        std::strncpy(reinterpret_cast<char *>(cap->bus_info), "usb-0000:00:14.0-1", sizeof cap->bus_info - 1);
        cap->version = 0x060100;
        // The capabilities field is the same on both nodes, so device_caps is what tells the
        // capture node from the metadata node.
        cap->device_caps = (metadata ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING;
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        return answer(0);
    }
    // Beyond QUERYCAP the metadata node supports nothing, so the cases below deal with the capture
    // node alone.
    if (metadata)
        return answer(ENOTTY);

    switch (request) {
    case VIDIOC_ENUM_FMT: {
        auto *desc = reinterpret_cast<v4l2_fmtdesc *>(top);
        // Index 0 is MJPEG and 1 is YUYV; EINVAL on index 2 is how a V4L2 enumeration ends.
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index > 1)
            return answer(EINVAL);
        // Saved first, because clearing the structure would wipe the index that has to be
        // returned.
        const uint32_t index = desc->index;
        std::memset(desc, 0, sizeof *desc);
        desc->index = index;
        desc->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        desc->pixelformat = index == 0 ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
        desc->flags = index == 0 ? V4L2_FMT_FLAG_COMPRESSED : 0;
        return answer(0);
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *size = reinterpret_cast<v4l2_frmsizeenum *>(top);
        // YUYV has the single size 320x240. A format the camera lacks gets an empty list, so its
        // enumeration ends at index 0.
        const std::vector<std::pair<int, int>> sizes = size->pixel_format == V4L2_PIX_FMT_MJPEG ? spec_.mjpegSizes
                                                       : size->pixel_format == V4L2_PIX_FMT_YUYV
                                                           ? std::vector<std::pair<int, int>>{{320, 240}}
                                                           : std::vector<std::pair<int, int>>{};
        if (size->index >= sizes.size())
            return answer(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = uint32_t(sizes[size->index].first);
        size->discrete.height = uint32_t(sizes[size->index].second);
        return answer(0);
    }
    case VIDIOC_S_FMT:
    case VIDIOC_G_FMT: {
        auto *f = reinterpret_cast<v4l2_format *>(top);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return answer(EINVAL);
        // Setting stores the new format and then goes on into the reply shared with G_FMT, so the
        // program reads back what was really chosen.
        if (request == VIDIOC_S_FMT) {
            if (stream_.streaming)
                return answer(EBUSY);
            // As the driver does: a format or size it lacks becomes one it has.
            uint32_t pixel = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
            std::pair<int, int> size = pixel == V4L2_PIX_FMT_MJPEG && !spec_.mjpegSizes.empty()
                                           ? spec_.mjpegSizes.front()
                                           : std::pair<int, int>{320, 240};
            const std::pair<int, int> asked{int(f->fmt.pix.width), int(f->fmt.pix.height)};
            if (pixel == V4L2_PIX_FMT_MJPEG &&
                std::find(spec_.mjpegSizes.begin(), spec_.mjpegSizes.end(), asked) != spec_.mjpegSizes.end())
                size = asked;
            stream_.pixelFormat = pixel;
            stream_.width = size.first;
            stream_.height = size.second;
            // Two bytes a pixel, for MJPEG as well: 320x240 gives 153600. VIDIOC_QBUF refuses
            // buffers shorter than this.
            sizeImage_ = uint32_t(size.first * size.second * 2);
        }
        std::memset(&f->fmt, 0, sizeof f->fmt);
        f->fmt.pix.width = uint32_t(stream_.width);
        f->fmt.pix.height = uint32_t(stream_.height);
        f->fmt.pix.pixelformat = stream_.pixelFormat;
        f->fmt.pix.field = V4L2_FIELD_NONE;
        f->fmt.pix.bytesperline = stream_.pixelFormat == V4L2_PIX_FMT_YUYV ? uint32_t(stream_.width * 2) : 0;
        f->fmt.pix.sizeimage = sizeImage_;
        f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
        return answer(0);
    }
    case VIDIOC_S_PARM: {
        auto *p = reinterpret_cast<v4l2_streamparm *>(top);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return answer(EINVAL);
        // Keeps the rate asked for so that a test can check it through streamState; the reply is
        // 1/120 whatever was asked.
        stream_.frameNumerator = p->parm.capture.timeperframe.numerator;
        stream_.frameDenominator = p->parm.capture.timeperframe.denominator;
        std::memset(&p->parm, 0, sizeof p->parm);
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = {1, 120};
        p->parm.capture.readbuffers = 0;
        return answer(0);
    }
    case VIDIOC_REQBUFS: {
        auto *r = reinterpret_cast<v4l2_requestbuffers *>(top);
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return answer(EINVAL);
        // The camera's memory cannot be mapped into the program here: only
        // buffers of the program's own memory are taken.
        if (r->memory != V4L2_MEMORY_USERPTR)
            return answer(EINVAL);
        if (stream_.streaming)
            return answer(EBUSY);
        // The count is lowered to 8 at most and written back, so the program must use the returned
        // number. Earlier buffers and the queue are dropped, and a count of 0 just frees them.
        r->count = std::min(r->count, kMaxBuffers);
        stream_.memory = r->memory;
        buffers_.clear();
        queued_.clear();
        stream_.buffersQueued = 0;
        for (uint32_t i = 0; i < r->count; ++i)
            buffers_[i] = {0, 0};
        r->capabilities = V4L2_BUF_CAP_SUPPORTS_USERPTR;
        return answer(0);
    }
    case VIDIOC_QBUF: {
        auto *b = reinterpret_cast<v4l2_buffer *>(top);
        // Refuses an index that was not requested, a null address, a buffer too small for the
        // current format, and a buffer that is already queued.
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_USERPTR || !buffers_.count(b->index) ||
            b->m.userptr == 0 || b->length < sizeImage_ ||
            std::find(queued_.begin(), queued_.end(), b->index) != queued_.end())
            return answer(EINVAL);
        buffers_[b->index] = {b->m.userptr, b->length};
        queued_.push_back(b->index);
        stream_.buffersQueued = int(queued_.size());
        return answer(0);
    }
    case VIDIOC_DQBUF: {
        auto *b = reinterpret_cast<v4l2_buffer *>(top);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_USERPTR || !stream_.streaming)
            return answer(EINVAL);
        // Never blocks: with no queued buffer, no frame left, or a frame not yet due, the program
        // is told to try again.
        if (queued_.empty() || nextFrame_ >= frames_.size() || std::chrono::steady_clock::now() < due_[nextFrame_])
            return answer(EAGAIN);
        if (faulted(&err))
            return answer(err);
        // Buffers are filled in the order they were queued. Once taken, a buffer has to be queued
        // again before it can receive another frame.
        const uint32_t index = queued_.front();
        queued_.erase(queued_.begin());
        stream_.buffersQueued = int(queued_.size());
        const Frame &frame = frames_[nextFrame_];
        const int k = int(nextFrame_++);
        const auto [address, length] = buffers_[index];
        // A frame longer than the buffer is cut to fit: 200000 bytes into a buffer of 153600
        // copies 153600.
        const size_t n = std::min(frame.bytes.size(), size_t(length));
        std::memset(b, 0, sizeof *b);
        b->index = index;
        b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b->memory = V4L2_MEMORY_USERPTR;
        // Has to be restored after the memset and before the copy below, which finds the program's
        // memory through this very field.
        b->m.userptr = address;
        b->length = length;
        // A frame may claim a size other than what was copied, which lets a test show the program
        // a wrong bytesused; a negative value means the true count.
        b->bytesused = frame.bytesused >= 0 ? uint32_t(frame.bytesused) : uint32_t(n);
        b->flags = frame.flags | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        b->field = V4L2_FIELD_NONE;
        b->sequence = uint32_t(sequence_++);
        // timestampOf is split as microseconds: 2500000 becomes 2 seconds and 500000 microseconds.
        b->timestamp.tv_sec = timestampOf(k) / 1000000;
        b->timestamp.tv_usec = timestampOf(k) % 1000000;
        if (n > 0) {
            uint8_t *memory = resolve(resolved.back(), offsetof(v4l2_buffer, m.userptr), n);
            if (!memory)
                return answer(EFAULT);
            std::memcpy(memory, frame.bytes.data(), n);
        }
        return answer(0);
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*reinterpret_cast<int *>(top) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return answer(EINVAL);
        stream_.streaming = request == VIDIOC_STREAMON;
        // Stopping returns the queued buffers to the program, as V4L2 does. They stay registered,
        // but must be queued again before the next start.
        if (!stream_.streaming) {
            queued_.clear();
            stream_.buffersQueued = 0;
        }
        return answer(0);
    }
    case UVCIOC_CTRL_QUERY: {
        auto *q = reinterpret_cast<uvc_xu_control_query *>(top);
        // The checks go from unit to selector to query to size, so the errno shows which part of
        // the request was wrong: ENOENT, EINVAL or ENOBUFS.
        if (!spec_.extensionUnit || q->unit != spec_.unitId)
            return answer(ENOENT);
        if (q->selector != 2)
            return answer(ENOENT);
        if (q->query != UVC_SET_CUR && q->query != UVC_GET_CUR)
            return answer(EINVAL);
        if (q->size != 64)
            return answer(ENOBUFS);
        uint8_t *data = resolve(resolved.back(), offsetof(uvc_xu_control_query, data), q->size);
        if (!data)
            return answer(EFAULT);
        const bool set = q->query == UVC_SET_CUR;
        const uint16_t size = q->size;
        // The pen answers as the USB transfer would: a refused request is a stall.
        lock.unlock();
        // Runs without mutex_, so the test can still query the camera while the pen works. The
        // lock is taken again before answer, which writes to calls_.
        const bool ok = pen_->extensionUnitRequest(set, data, size);
        lock.lock();
        return answer(ok ? 0 : EPIPE);
    }
    default:
        return answer(ENOTTY);
    }
}

// ---- the test bed ---------------------------------------------------------------

TestBed::TestBed() : bed_(umockdev_testbed_new()) {}

// unplug still needs the bed, so it runs first. The handlers are released last, after the bed they
// were attached to.
TestBed::~TestBed()
{
    for (auto &camera : cameras_)
        if (camera->plugged())
            unplug(*camera);
    g_object_unref(bed_);
    for (void *handler : handlers_)
        g_object_unref(handler);
}

std::string TestBed::root() const
{
    gchar *dir = umockdev_testbed_get_root_dir(bed_);
    std::string out = dir ? dir : "";
    g_free(dir);
    return out;
}

// UMOCKDEV_DIR points the preload library of a started program at this bed's own device tree.
std::map<std::string, std::string> TestBed::environment() const
{
    auto env = PreloadEnvironment();
    env["UMOCKDEV_DIR"] = root();
    return env;
}

// Returns null when umockdev rejects the device description. Without a pen given, the camera gets
// a new simulated one.
std::shared_ptr<Camera> TestBed::plug(CameraSpec spec, std::shared_ptr<pal::camera::SimCameraPen> pen)
{
    if (!pen)
        pen = pal::camera::SimCameraPen::create();
    auto camera = std::shared_ptr<Camera>(new Camera(std::move(spec), std::move(pen)));
    const CameraSpec &s = camera->spec_;
    const int port = nextPort_++;
    const int capture = nextNode_;
    // Two numbers are used up even without a metadata node, so the capture nodes of successive
    // cameras are always two apart.
    nextNode_ += 2;
    const std::string usb = fmt("/devices/pci0000:00/0000:00:14.0/usb1/1-%d", port);
    camera->usbPath_ = "/sys" + usb;
    // For port 1 this ends in usb1/1-1/1-1:1.0, the kernel's naming for interface 0 of
    // configuration 1.
    camera->interfacePath_ = camera->usbPath_ + fmt("/1-%d:1.0", port);
    camera->capturePath_ = camera->interfacePath_ + fmt("/video4linux/video%d", capture);
    camera->metadataPath_ = camera->interfacePath_ + fmt("/video4linux/video%d", capture + 1);
    camera->captureNode_ = fmt("/dev/video%d", capture);
    camera->metadataNode_ = fmt("/dev/video%d", capture + 1);

    // The handlers first, so that the nodes answer from their first open on.
    auto attach = [&](const std::string &node, bool metadata) {
        UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
        // Owned by the "handle-ioctl" connection, whose destroy callback deletes it. The
        // "client-connected" connection below only borrows it and must not free it as well.
        auto *target = new Camera::Node{camera.get(), metadata};
        g_signal_connect_data(
            handler, "handle-ioctl",
            G_CALLBACK(+[](UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) -> gboolean {
                auto *n = static_cast<Camera::Node *>(data);
                return n->camera->handle(client, n->metadata);
            }),
            target, +[](gpointer data, GClosure *) { delete static_cast<Camera::Node *>(data); }, GConnectFlags(0));
        g_signal_connect(handler, "client-connected",
                         G_CALLBACK(+[](UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer data) {
                             auto *n = static_cast<Camera::Node *>(data);
                             n->camera->connected(n->metadata);
                         }),
                         target);
        umockdev_testbed_attach_ioctl(bed_, node.c_str(), handler, nullptr);
        handlers_.push_back(handler);
    };
    attach(camera->captureNode_, false);
    if (s.metadataNode)
        attach(camera->metadataNode_, true);

    // The same path as interfacePath_ but without /sys, which the device description leaves out.
    const std::string intf = usb + fmt("/1-%d:1.0", port);
    // A description in umockdev's own format: P is the path, N the node, E a udev property, A a
    // sysfs attribute and H a binary one in hex. A blank line ends a device, and parents come
    // before their children.
    std::string text;
    text += "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    text += fmt("E: PRODUCT=%x/%x/100\n", s.vendor, s.product);
    text += fmt("A: idVendor=%04x\nA: idProduct=%04x\nA: product=%s\n", s.vendor, s.product, s.name.c_str());
    if (s.descriptors)
        text += "H: descriptors=" + hex(Descriptors(s)) + "\n";
    text += "\n";
    text += "P: " + intf +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\nA: bInterfaceClass=0e\n\n";
    auto node = [&](int n, const char *caps, int index) {
        text += fmt("P: %s/video4linux/video%d\nN: video%d\nE: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/video%d\n",
                    intf.c_str(), n, n, n);
        // Can be left out to test how a program tells the nodes apart without this udev property.
        if (s.capabilitiesProperty)
            text += fmt("E: ID_V4L_CAPABILITIES=%s\n", caps);
        text += fmt("A: dev=81:%d\nA: index=%d\nA: name=%s\n\n", n, index, s.name.c_str());
    };
    node(capture, ":capture:", 0);
    if (s.metadataNode)
        node(capture + 1, ":", 1);
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(bed_, text.c_str(), &error)) {
        g_error_free(error);
        return nullptr;
    }
    cameras_.push_back(camera);
    return camera;
}

// Does nothing for a camera already unplugged, so a test may unplug one that the destructor would
// otherwise handle.
void TestBed::unplug(Camera &camera)
{
    {
        std::lock_guard lock(camera.mutex_);
        if (!camera.plugged_)
            return;
        // Cleared before the remove events go out, so a program reacting to them already gets
        // ENODEV from its open nodes. The lock ends with this block and is not held during the
        // umockdev calls.
        camera.plugged_ = false;
    }
    // Ordered from the nodes up to the USB device, so children go before their parents.
    std::vector<std::string> paths;
    if (camera.spec_.metadataNode)
        paths.push_back(camera.metadataPath_);
    paths.insert(paths.end(), {camera.capturePath_, camera.interfacePath_, camera.usbPath_});
    // Events for the whole camera are sent while its devices still exist in the tree; the entries
    // are removed only afterwards.
    for (const std::string &p : paths)
        umockdev_testbed_uevent(bed_, p.c_str(), "remove");
    for (const std::string &p : paths)
        umockdev_testbed_remove_device(bed_, p.c_str());
}

} // namespace uvctest
