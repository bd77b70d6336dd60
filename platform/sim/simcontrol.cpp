#include "sim/simcontrol.h"

#include "pal/devices.h"
#include "pal/simulation.h"
#include "sim/bootloader.h"
#include "sim/busbackend.h"
#include "sim/simcamerapen.h"
#include "sim/usbpen.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pal::sim::control {

namespace {

using pal::camera::SimCameraPen;
using pal::sim::UsbPen;

constexpr size_t kMaxLine = 4096;
// After a failing accept (for example with no descriptors left).
constexpr int kAcceptRetryMs = 100;
// The version of the pen that a flashed boot loader comes back as ("3.00").
constexpr uint16_t kFlashedPenVersion = 0x0300;
// A client that sends nothing for this long is dropped.
constexpr int kIdleMs = 10000;
// The camera pen's frame period, and its button status register.
constexpr std::chrono::microseconds kCameraFramePeriod{8333};
constexpr uint8_t kCameraButtonsIdle = 0x42; // valid, function button up, scan button up
constexpr uint8_t kCameraScanDown = 0x01;
constexpr uint8_t kCameraFunctionUp = 0x02;
// How long a camera play waits for the camera to stream and for the driver
// to see the scan button (its first button poll comes 2 s after connecting).
constexpr pal::Millis kCameraWait{6000};

// Splits camera frames, each behind its 4-byte little-endian length; false
// when the bytes do not end on a frame.
bool splitFrames(const std::string &payload, std::vector<std::string_view> *frames)
{
    size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4)
            return false;
        const auto *p = reinterpret_cast<const uint8_t *>(payload.data() + at);
        const size_t length = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
        at += 4;
        if (length == 0 || length > payload.size() - at)
            return false;
        frames->emplace_back(payload.data() + at, length);
        at += length;
    }
    return !frames->empty();
}

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The socket's directory must be this user's own and closed to others; an
// existing path may only be a stale socket of this user, which is removed.
bool checkPath(const std::string &path, std::string *error)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "the socket path is empty or too long";
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        *error = errnoText(dir.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *error = "the directory " + dir + " is not this user's own with mode 0700";
        return false;
    }
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *error = errnoText(path.c_str());
        return false;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = path + " exists and is not a socket of this user";
        return false;
    }
    // A socket that still answers belongs to a running program.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (probe >= 0)
        ::close(probe);
    if (live) {
        *error = path + " is in use by another program";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        *error = errnoText(path.c_str());
        return false;
    }
    return true;
}

// A word of a command as it may be echoed in an answer.
std::string printable(const std::string &word)
{
    return word.size() > 64 ? word.substr(0, 64) + "..." : word;
}

bool parseNumber(const std::string &text, unsigned long max, unsigned long *out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > max)
        return false;
    *out = value;
    return true;
}

class Server {
public:
    bool start(const std::string &path, std::string *error)
    {
        std::lock_guard lock(lifecycle_);
        if (running_) {
            *error = "already listening at " + path_;
            return false;
        }
        if (!checkPath(path, error))
            return false;
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        // The socket is made closed to others from the start.
        const mode_t mask = ::umask(0177);
        const bool bound = listenFd_ >= 0 && stopFd_ >= 0 &&
                           ::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::umask(mask);
        if (!bound || ::listen(listenFd_, 4) != 0) {
            *error = errnoText("the control socket");
            closeFds();
            return false;
        }
        path_ = path;
        running_ = true;
        // The bus exists before the stop is registered, so that at exit the
        // stop runs before the bus goes.
        pal::DeviceBus::instance();
        static const bool registered = (std::atexit([] { Stop(); }), true);
        (void)registered;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        std::lock_guard lock(lifecycle_);
        if (!running_)
            return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::unlink(path_.c_str());
        closeFds();
        running_ = false;
    }

private:
    void closeFds()
    {
        if (listenFd_ >= 0)
            ::close(listenFd_);
        if (stopFd_ >= 0)
            ::close(stopFd_);
        listenFd_ = stopFd_ = -1;
    }

    // Waits up to timeoutMs for a stop; true when it came.
    bool pollStop(int timeoutMs)
    {
        pollfd fd{stopFd_, POLLIN, 0};
        return ::poll(&fd, 1, timeoutMs) > 0;
    }

    // Waits until fd is readable; false on a stop or after the timeout.
    bool waitReadable(int fd, int timeoutMs)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP));
        }
    }

    void serve()
    {
        while (waitReadable(listenFd_, -1)) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // A failure that lasts (no descriptors left) would otherwise
                // be retried at once, again and again.
                if (errno != EINTR && errno != ECONNABORTED)
                    pollStop(kAcceptRetryMs);
                continue;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid())
                converse(client);
            else
                reply(client, "error refused: another user");
            ::close(client);
        }
    }

    // Reads exactly size bytes behind what buffer already holds.
    bool readExactly(int fd, std::string &buffer, size_t size)
    {
        char chunk[65536];
        while (buffer.size() < size) {
            if (!waitReadable(fd, kIdleMs))
                return false;
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - buffer.size()));
            if (n <= 0)
                return false;
            buffer.append(chunk, size_t(n));
        }
        return true;
    }

    void converse(int fd)
    {
        std::string pending;
        char chunk[4096];
        for (;;) {
            size_t end;
            while ((end = pending.find('\n')) == std::string::npos && pending.size() <= kMaxLine) {
                if (!waitReadable(fd, kIdleMs))
                    return;
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0)
                    return;
                pending.append(chunk, size_t(n));
            }
            // Every line counts, also one whose end came in the same read.
            if (end == std::string::npos || end > kMaxLine) {
                reply(fd, "error line too long");
                return;
            }
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back(); // a line ended with CR LF
            if (std::any_of(line.begin(), line.end(), [](char c) {
                    const auto u = static_cast<unsigned char>(c);
                    return (u < 0x20 && c != ' ' && c != '\t') || u >= 0x7F;
                })) {
                reply(fd, "error not a command: control or non-ASCII bytes in the line");
                return;
            }
            std::vector<std::string> words;
            std::istringstream in(line);
            for (std::string w; in >> w;)
                words.push_back(w);
            std::string payload;
            const bool cameraPlay = words.size() >= 2 && words[0] == "camera" && words[1] == "play";
            if (cameraPlay)
                words.erase(words.begin());
            if (!words.empty() && words[0] == "play") {
                unsigned long length = 0;
                const bool hold = cameraPlay && words.size() == 4 && words[3] == "hold";
                if ((words.size() != 3 && !hold) || !parseNumber(words[2], kMaxRecording, &length)) {
                    reply(fd, cameraPlay ? "error usage: camera play fast|real LENGTH [hold], then the frames"
                                         : "error usage: play fast|real LENGTH, then the bytes");
                    return;
                }
                payload.swap(pending);
                if (payload.size() > length) {
                    pending = payload.substr(length);
                    payload.resize(length);
                }
                if (!readExactly(fd, payload, length))
                    return;
            }
            const bool hold = cameraPlay && words.size() == 4;
            if (!reply(fd, cameraPlay ? playCamera(words[1], payload, hold) : execute(words, payload)))
                return;
        }
    }

    static bool reply(int fd, const std::string &text)
    {
        const std::string line = text + "\n";
        return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    }

    std::string execute(const std::vector<std::string> &w, const std::string &payload)
    {
        auto &bus = pal::DeviceBus::instance();
        if (w.empty())
            return "error empty command";
        takeReturnedPens();
        const std::string &verb = w[0];
        if (verb == "plug" && w.size() >= 2 && w[1] == "pen") {
            pal::sim::UsbPenConfig config;
            if (w.size() == 4 && w[2] == "--product") {
                unsigned long product = 0;
                if (!parseNumber(w[3], 0xFFFF, &product))
                    return "error bad product id " + w[3];
                config.productId = uint16_t(product);
            } else if (w.size() != 2) {
                return "error usage: plug pen [--product ID]";
            }
            auto pen = UsbPen::create(config);
            bus.plug(pen);
            pen_ = pen;
            plugged_.push_back(pen);
            return "ok";
        }
        if (verb == "plug" && w.size() == 2 && w[1] == "bootloader") {
            // The library flashes it; the new firmware comes up as a pen.
            pal::sim::UsbPenConfig flashed;
            flashed.bcdDevice = kFlashedPenVersion;
            auto loader = pal::sim::BootLoader::create({.comeBackAs = flashed});
            bus.plug(loader);
            plugged_.push_back(loader);
            return "ok";
        }
        if (verb == "plug" && w.size() == 2 && w[1] == "camera") {
            auto camera = SimCameraPen::create();
            camera->plug();
            camera_ = camera;
            cameraButtons_ = kCameraButtonsIdle;
            plugged_.push_back(camera);
            return "ok";
        }
        if (verb == "unplug" && w.size() == 1) {
            while (!plugged_.empty() && !plugged_.back()->plugged())
                plugged_.pop_back();
            if (plugged_.empty())
                return "error nothing plugged";
            auto device = plugged_.back();
            plugged_.pop_back();
            if (device == pen_)
                pen_.reset();
            if (device == camera_)
                camera_.reset();
            bus.unplug(device);
            return "ok";
        }
        if (verb == "plug" || verb == "unplug")
            return "error usage: plug pen [--product ID] | plug bootloader | plug camera | unplug";
        if (verb == "camera")
            return cameraButton(w);

        // The command is checked whole before it is asked of the pen.
        unsigned long level = 0, charging = 0;
        if (verb == "play") {
            if (w[1] != "fast" && w[1] != "real")
                return "error the pace is fast or real";
            if (payload.empty())
                return "error an empty scan: nothing to play";
        } else if (verb == "press" || verb == "release") {
            if (w.size() != 2 || (w[1] != "scan" && w[1] != "fn"))
                return "error usage: press|release scan|fn";
        } else if (verb == "battery") {
            if (w.size() != 3 || !parseNumber(w[1], 0xFFFFFFFFul, &level) || !parseNumber(w[2], 1, &charging))
                return "error usage: battery LEVEL 0|1";
        } else {
            return "error unknown command: " + printable(verb);
        }

        std::shared_ptr<UsbPen> pen = pen_;
        if (!pen || !pen->plugged())
            return "error no pen plugged";
        if (verb == "play") {
            const auto *bytes = reinterpret_cast<const uint8_t *>(payload.data());
            if (!pen->play(std::span(bytes, payload.size()),
                           w[1] == "fast" ? UsbPen::Pace::Fast : UsbPen::Pace::Recorded))
                return "error not a recorded scan of whole pen messages";
        } else if (verb == "battery") {
            pen->battery(uint32_t(level), uint32_t(charging));
        } else {
            const auto button = w[1] == "scan" ? UsbPen::Button::Scan : UsbPen::Button::Function;
            if (verb == "press")
                pen->press(button);
            else
                pen->release(button);
        }
        return "ok";
    }

    // A boot loader that has been flashed comes back as a pen: from then on
    // that pen is the one plugged in its place.
    void takeReturnedPens()
    {
        for (auto &device : plugged_) {
            const auto loader = std::dynamic_pointer_cast<pal::sim::BootLoader>(device);
            if (!loader || loader->plugged())
                continue;
            if (auto pen = loader->returnedPen()) {
                device = pen;
                pen_ = pen;
            }
        }
    }

    std::shared_ptr<SimCameraPen> pluggedCamera() const { return camera_ && camera_->plugged() ? camera_ : nullptr; }

    std::string cameraButton(const std::vector<std::string> &w)
    {
        if (w.size() != 3 || (w[1] != "press" && w[1] != "release") || (w[2] != "scan" && w[2] != "fn"))
            return "error usage: camera press|release scan|fn | camera play fast|real LENGTH";
        const auto camera = pluggedCamera();
        if (!camera)
            return "error no camera pen plugged";
        // The scan button's bit is set while it is down, the function
        // button's while it is up.
        const bool press = w[1] == "press";
        if (w[2] == "scan")
            cameraButtons_ =
                press ? uint8_t(cameraButtons_ | kCameraScanDown) : uint8_t(cameraButtons_ & ~kCameraScanDown);
        else
            cameraButtons_ =
                press ? uint8_t(cameraButtons_ & ~kCameraFunctionUp) : uint8_t(cameraButtons_ | kCameraFunctionUp);
        // Answered once the driver has read the new state: a press and a
        // release in a row then never fall between two of its polls.
        const auto changed = std::chrono::steady_clock::now();
        camera->setButtons(cameraButtons_);
        if (!camera->waitButtonRead(changed, kCameraWait))
            return "error the driver did not read the buttons";
        return "ok";
    }

    std::string playCamera(const std::string &pace, const std::string &payload, bool hold)
    {
        if (pace != "fast" && pace != "real")
            return "error the pace is fast or real";
        std::vector<std::string_view> frames;
        if (!splitFrames(payload, &frames))
            return "error not a sequence of camera frames, each behind its length";
        const auto camera = pluggedCamera();
        if (!camera)
            return "error no camera pen plugged";
        if (!camera->waitStreaming(true, kCameraWait))
            return "error the camera pen is not streaming (the driver has not connected it)";
        const auto pressed = std::chrono::steady_clock::now();
        cameraButtons_ = uint8_t(cameraButtons_ | kCameraScanDown);
        camera->setButtons(cameraButtons_);
        const bool seen = camera->waitButtonRead(pressed, kCameraWait);
        std::string result = "ok";
        if (!seen) {
            result = "error the driver did not read the scan button";
        } else {
            // The driver starts the scan right after the read that saw the button.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto due = std::chrono::steady_clock::now();
            for (const std::string_view frame : frames) {
                if (pace == "real") {
                    std::this_thread::sleep_until(due);
                    due += kCameraFramePeriod;
                }
                const auto *bytes = reinterpret_cast<const uint8_t *>(frame.data());
                if (camera->deliverSample(std::span(bytes, frame.size())) < 0) {
                    result = "error the camera pen stopped streaming";
                    break;
                }
            }
        }
        // Held: the scan goes on until the button is let go or the pen pulled out.
        if (hold && result == "ok")
            return result;
        const auto released = std::chrono::steady_clock::now();
        cameraButtons_ = uint8_t(cameraButtons_ & ~kCameraScanDown);
        camera->setButtons(cameraButtons_);
        if (result == "ok" && !camera->waitButtonRead(released, kCameraWait))
            result = "error the driver did not read the scan button";
        return result;
    }

    std::mutex lifecycle_;
    bool running_ = false;
    std::string path_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    // Used on the server's thread only.
    std::vector<std::shared_ptr<pal::Device>> plugged_;
    std::shared_ptr<UsbPen> pen_;
    std::shared_ptr<SimCameraPen> camera_;
    uint8_t cameraButtons_ = kCameraButtonsIdle;
};

// Never destroyed: it is stopped before the bus goes (see Server::start).
Server &server()
{
    static Server *s = new Server;
    return *s;
}

} // namespace

bool Start(const std::string &path, std::string *error)
{
    std::string ignored;
    if (!server().start(path, error ? error : &ignored))
        return false;
    // The camera pens of this process are the simulated ones from now on.
    pal::camera::UseBackend(pal::camera::DeviceBusBackend());
    return true;
}

void Stop()
{
    server().stop();
}

} // namespace pal::sim::control

// The entry points that the pen library finds by name.
extern "C" {

int korvi_sim_start_control(const char *path, char *error, size_t size)
{
    std::string reason;
    if (pal::sim::control::Start(path ? path : "", &reason))
        return 1;
    if (error && size > 0)
        std::snprintf(error, size, "%s", reason.c_str());
    return 0;
}

void korvi_sim_stop_control(void)
{
    pal::sim::control::Stop();
}

} // extern "C"

static_assert(std::is_same_v<decltype(&korvi_sim_start_control), pal::simulation::StartControlFunc>);
static_assert(std::is_same_v<decltype(&korvi_sim_stop_control), pal::simulation::StopControlFunc>);
