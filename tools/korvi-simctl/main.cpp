// korvi-simctl: drives the simulated pens of a running program.
//
// The program's pen library listens on the socket that KORVI_SIM_CONTROL
// names (only when that variable is set); this tool sends it one command and
// prints the answer when it is an error.
#include "pensim/camera.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// 67,108,864 bytes. It bounds the file in readScan and the frames with their length prefixes in
// buildCameraPlay, not the command line before them.
constexpr size_t kMaxRecording = 64u << 20;

// clang-format off
const char *const kUsage =
    "usage: korvi-simctl [--socket PATH] COMMAND\n"
    "  plug pen [--product ID]       plug in a simulated USB pen (ID decimal or 0x hex)\n"
    "  plug bootloader               plug in a simulated boot loader; once the library has\n"
    "                                flashed it, it comes back as a pen (version 3.00)\n"
    "  unplug                        pull out the device plugged last\n"
    "  play SCAN.dat [--pace real|fast]\n"
    "                                the pen sends a recorded scan (default: at its real pace)\n"
    "  press scan|fn, release scan|fn\n"
    "  battery LEVEL CHARGING        the pen reports its battery (CHARGING 0 or 1)\n"
    "  plug camera                   plug in a simulated camera pen\n"
    "  camera press scan|fn, camera release scan|fn\n"
    "  camera play [--text TEXT] [--scenario NAME] [--seed N] [--pace real|fast] [--hold]\n"
    "                                the camera pen sweeps over a printed line (default: a\n"
    "                                code line made from the seed, scenario easy, real pace);\n"
    "                                with --hold its scan button stays down afterwards\n"
    "The socket is the one KORVI_SIM_CONTROL names, unless --socket is given.\n";
// clang-format on

int usage()
{
    // Exit code 2 means a command line that was not understood; failures while carrying out a
    // command exit with 1.
    std::fputs(kUsage, stderr);
    return 2;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // send() may take only part of the data, hence the loop. With MSG_NOSIGNAL a closed
        // connection comes back as an error that run() can print, where SIGPIPE would end the tool
        // silently.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// camera play: the camera frames of a simulated sweep, each behind its
// 4-byte little-endian length.
bool buildCameraPlay(const std::vector<std::string> &args, std::string *request)
{
    std::string text, scenario = "easy", pace = "real";
    unsigned long seed = 1;
    bool hold = false;
    // Starts behind "camera play" and steps over an option and its value together.
    for (size_t i = 2; i < args.size(); i += 2) {
        if (args[i] == "--hold") {
            hold = true;
            // With the loop's own step of 2 this moves on by one: --hold at index 2 makes i 1,
            // then 3.
            i -= 1; // an option without a value
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        const std::string &option = args[i], &value = args[i + 1];
        if (option == "--text") {
            text = value;
        } else if (option == "--scenario") {
            scenario = value;
        } else if (option == "--pace" && (value == "real" || value == "fast")) {
            pace = value;
        } else if (option == "--seed") {
            char *end = nullptr;
            // strtoul sets errno on overflow but does not clear it on success, so an older error
            // would look like one of this number.
            errno = 0;
            seed = std::strtoul(value.c_str(), &end, 10);
            // strtoul alone is too lenient: it wraps "-1" to a huge value, and for an empty string
            // end already points at the closing zero. Above 0xFFFFFFFF the cast to 32 bits below
            // would cut the seed, turning 4294967296 into 0.
            if (errno != 0 || *end != '\0' || value.empty() || value[0] == '-' || seed > 0xFFFFFFFFul)
                return false;
        } else {
            return false;
        }
    }
    std::vector<std::vector<uint8_t>> frames;
    try {
        frames = pensim::cameraFrames(
            pensim::simulate(pensim::scenario(scenario, pensim::Style::Camera, uint32_t(seed), text)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvi-simctl: cannot simulate the sweep: %s\n", e.what());
        // Exits here because returning false would make run() print the usage, although the
        // command line was well formed.
        std::exit(1);
    }
    // Collected apart from the command line, which has to state their total size before the first
    // of them.
    std::string bytes;
    for (const auto &frame : frames) {
        const uint32_t n = uint32_t(frame.size());
        // A frame of 300 bytes (0x12C) gets the prefix 2C 01 00 00.
        const char length[4] = {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
        bytes.append(length, 4);
        bytes.append(reinterpret_cast<const char *>(frame.data()), frame.size());
    }
    if (bytes.size() > kMaxRecording) {
        std::fputs("korvi-simctl: the sweep is longer than a camera play can be\n", stderr);
        std::exit(1);
    }
    *request = "camera play " + pace + " " + std::to_string(bytes.size()) + (hold ? " hold" : "") + "\n" + bytes;
    return true;
}

// Reads a recorded scan: a regular file of at most kMaxRecording bytes, not
// empty. Says why on the standard error when it cannot.
bool readScan(const std::string &path, std::string *bytes)
{
    // Returns false in every case, so that callers can print the reason and fail in one statement.
    const auto refuse = [&](const std::string &why) {
        std::fprintf(stderr, "korvi-simctl: cannot read %s: %s\n", path.c_str(), why.c_str());
        return false;
    };
    // Opening does not wait: a FIFO or a device is refused before it is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(std::strerror(errno));
    // Asks about the open descriptor, not the path, so the checks apply to the very file that is
    // read below.
    struct stat st {};
    // Empty as long as nothing is wrong. It takes the errno text at once, before close() can
    // change errno.
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (uint64_t(st.st_size) > kMaxRecording)
        why = "larger than a recorded scan can be (64 MiB)";
    if (!why.empty()) {
        ::close(fd);
        return refuse(why);
    }
    // At most one byte beyond the limit, should the file grow meanwhile.
    bytes->resize(size_t(st.st_size) + 1);
    // The spare byte lets an unchanged file end without growing the buffer: for 1000 bytes the
    // buffer has 1001, the first full read leaves room for one, and the next read returns 0.
    size_t got = 0;
    for (;;) {
        // A full buffer means that the file has grown since fstat(). The size doubles up to one
        // byte over the limit; once that byte is filled, the file is known to be too large and
        // reading stops.
        if (got == bytes->size()) {
            if (got > kMaxRecording)
                break;
            bytes->resize(std::min<size_t>(got * 2, kMaxRecording + 1));
        }
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // Cuts off the unused rest, so that the size announced in the request is the number of bytes
    // really read.
    bytes->resize(got);
    if (why.empty() && got > kMaxRecording)
        why = "larger than a recorded scan can be (64 MiB)";
    if (why.empty() && got == 0)
        why = "it is empty, not a recorded scan";
    // With a reason set, refuse() prints it and its false becomes the result.
    return why.empty() || refuse(why);
}

// The command line for the program and, for play, the bytes behind it.
bool buildRequest(const std::vector<std::string> &args, std::string *request)
{
    if (args.empty())
        return false;
    const std::string &verb = args[0];
    // Comes first because it takes options and carries frames; the other camera commands are plain
    // lines and pass through the list below.
    if (verb == "camera" && args.size() >= 2 && args[1] == "play")
        return buildCameraPlay(args, request);
    if (verb == "play") {
        if (args.size() != 2 && !(args.size() == 4 && args[2] == "--pace"))
            return false;
        const std::string pace = args.size() == 4 ? args[3] : "real";
        if (pace != "real" && pace != "fast")
            return false;
        std::string bytes;
        // readScan has already said why, so the tool ends here without the usage text.
        if (!readScan(args[1], &bytes))
            std::exit(1);
        *request = "play " + pace + " " + std::to_string(bytes.size()) + "\n" + bytes;
        return true;
    }
    // Only the command words and the number of arguments are checked. Button names, the product ID
    // and the battery values go out as given, and the program's answer decides on them.
    const bool known =
        (verb == "plug" && args.size() == 2 && (args[1] == "pen" || args[1] == "bootloader" || args[1] == "camera")) ||
        (verb == "camera" && args.size() == 3 && (args[1] == "press" || args[1] == "release")) ||
        (verb == "plug" && args.size() == 4 && args[1] == "pen" && args[2] == "--product") ||
        (verb == "unplug" && args.size() == 1) || ((verb == "press" || verb == "release") && args.size() == 2) ||
        (verb == "battery" && args.size() == 3);
    if (!known)
        return false;
    std::string line;
    for (const std::string &a : args) {
        // Spaces separate the words and a newline ends the command, so white space within an
        // argument would change its meaning: battery "5 0" 1 would arrive with three values.
        if (a.find_first_of(" \t\r\n") != std::string::npos)
            return false;
        line += (line.empty() ? "" : " ") + a;
    }
    *request = line + "\n";
    return true;
}

int run(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socketPath;
    // --socket counts only as the first argument and wins over the environment. Once it is
    // removed, the command is at args[0] in both cases.
    if (args.size() >= 2 && args[0] == "--socket") {
        socketPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (const char *env = std::getenv("KORVI_SIM_CONTROL")) {
        socketPath = env;
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string request;
    // Built before connecting, so a wrong command or an unreadable recording is reported even when
    // no program is listening.
    if (!buildRequest(args, &request))
        return usage();
    if (socketPath.empty()) {
        std::fputs("korvi-simctl: no socket: set KORVI_SIM_CONTROL or give --socket\n", stderr);
        return 1;
    }

    sockaddr_un address{};
    // The path must leave room for its closing zero, which memcpy does not copy; it comes from the
    // zeroed address. With the 108 bytes of Linux the longest path is 107.
    if (socketPath.size() >= sizeof address.sun_path) {
        std::fputs("korvi-simctl: the socket path is too long\n", stderr);
        return 1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "korvi-simctl: cannot reach %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (!sendAll(fd, request.data(), request.size())) {
        std::fprintf(stderr, "korvi-simctl: sending failed: %s\n", std::strerror(errno));
        return 1;
    }
    std::string answer;
    char c;
    // The answer is one line, read byte by byte up to its newline. A closed connection or a read
    // error ends it too, and if nothing came before, it is reported as "no answer".
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        answer += c;
    }
    ::close(fd);
    if (answer == "ok")
        return 0;
    std::fprintf(stderr, "korvi-simctl: %s\n", answer.empty() ? "no answer" : answer.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Whatever fails (memory, too) ends with its reason, never with an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvi-simctl: %s\n", e.what());
        return 1;
    }
}
