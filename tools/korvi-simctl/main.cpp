// korvi-simctl: drives the simulated pen of a running program.
//
// The program's pen library listens on the socket that KORVI_SIM_CONTROL
// names (only when that variable is set); this tool sends it one command and
// prints the answer when it is an error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxRecording = 64u << 20;

const char *const kUsage =
    "usage: korvi-simctl [--socket PATH] COMMAND\n"
    "  plug pen [--product ID]       plug in a simulated USB pen (ID decimal or 0x hex)\n"
    "  plug bootloader               plug in a simulated boot loader\n"
    "  unplug                        pull out the device plugged last\n"
    "  play SCAN.dat [--pace real|fast]\n"
    "                                the pen sends a recorded scan (default: at its real pace)\n"
    "  press scan|fn, release scan|fn\n"
    "  battery LEVEL CHARGING        the pen reports its battery (CHARGING 0 or 1)\n"
    "The socket is the one KORVI_SIM_CONTROL names, unless --socket is given.\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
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

// The command line for the program and, for play, the bytes behind it.
bool buildRequest(const std::vector<std::string> &args, std::string *request)
{
    if (args.empty())
        return false;
    const std::string &verb = args[0];
    if (verb == "play") {
        if (args.size() != 2 && !(args.size() == 4 && args[2] == "--pace"))
            return false;
        const std::string pace = args.size() == 4 ? args[3] : "real";
        if (pace != "real" && pace != "fast")
            return false;
        std::ifstream in(args[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "korvi-simctl: cannot read %s\n", args[1].c_str());
            std::exit(1);
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() > kMaxRecording) {
            std::fprintf(stderr, "korvi-simctl: %s is larger than a recorded scan can be\n", args[1].c_str());
            std::exit(1);
        }
        *request = "play " + pace + " " + std::to_string(bytes.size()) + "\n" + bytes;
        return true;
    }
    const bool known = (verb == "plug" && args.size() == 2 && (args[1] == "pen" || args[1] == "bootloader")) ||
                       (verb == "plug" && args.size() == 4 && args[1] == "pen" && args[2] == "--product") ||
                       (verb == "unplug" && args.size() == 1) ||
                       ((verb == "press" || verb == "release") && args.size() == 2) ||
                       (verb == "battery" && args.size() == 3);
    if (!known)
        return false;
    std::string line;
    for (const std::string &a : args) {
        if (a.find_first_of(" \t\r\n") != std::string::npos)
            return false;
        line += (line.empty() ? "" : " ") + a;
    }
    *request = line + "\n";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socketPath;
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
    if (!buildRequest(args, &request))
        return usage();
    if (socketPath.empty()) {
        std::fputs("korvi-simctl: no socket: set KORVI_SIM_CONTROL or give --socket\n", stderr);
        return 1;
    }

    sockaddr_un address{};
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
