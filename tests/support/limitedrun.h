// A tool run by a test as a process of its own, within a memory and a time
// limit, with what it wrote and how it ended.
//
// The memory limit is the address space (RLIMIT_AS) in a normal build. Under
// AddressSanitizer or ThreadSanitizer, whose shadow memory needs far more
// address space than the program ever uses, it is the sanitizer's own limit on
// the resident size (hard_rss_limit_mb), which ends the program when it is
// passed.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace limitedrun {

#if defined(__SANITIZE_ADDRESS__)
constexpr const char *kSanitizerOptions = "ASAN_OPTIONS";
#elif defined(__SANITIZE_THREAD__)
constexpr const char *kSanitizerOptions = "TSAN_OPTIONS";
#else
constexpr const char *kSanitizerOptions = nullptr;
#endif

struct Result {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // when the program exited
    int signal = 0;    // when a signal ended it
    std::string out, err;

    // Ended by itself, neither killed by a signal nor stopped at the time-out.
    bool exited() const { return started && !timedOut && signal == 0; }
    std::string describe() const
    {
        // clang-format off
        std::string how = !started    ? "not started"
                          : timedOut  ? "stopped after the time-out"
                          : signal    ? "ended by signal " + std::to_string(signal)
                                      : "exit " + std::to_string(exitCode);
        // clang-format on
        return how + "\nstderr:\n" + err.substr(0, 4000);
    }
};

struct Limits {
    size_t memoryMiB = 512;
    std::chrono::milliseconds timeout{30000};
};

// Runs argv[0] (a path) with the environment of this process, changed by
// env (NAME=VALUE sets, NAME= with nothing after it removes), feeding it
// input on its standard input.
inline Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}, Limits limits = {},
                  const std::string &input = {})
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string &entry : env) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        if (eq + 1 == entry.size())
            vars.erase(entry.substr(0, eq));
        else
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (kSanitizerOptions) {
        std::string &options = vars[kSanitizerOptions];
        options += (options.empty() ? "" : ":") + std::string("hard_rss_limit_mb=") + std::to_string(limits.memoryMiB);
    }
    std::vector<std::string> envStrings;
    for (const auto &[name, value] : vars)
        envStrings.push_back(name + "=" + value);
    std::vector<char *> envp, args;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string &a : argvCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    Result result;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return result;
    const rlim_t bytes = rlim_t(limits.memoryMiB) << 20;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!kSanitizerOptions) {
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    result.started = true;

    size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        // A program that ends without reading all of it must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    const auto until = std::chrono::steady_clock::now() + limits.timeout;
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        const int n = ::poll(fds, inFd >= 0 ? 3 : 2, int(left.count()));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
            if (put > 0)
                written += size_t(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size();
            if (written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {inFd, out[0], err[0]})
        if (fd >= 0)
            ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!result.timedOut) {
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace limitedrun
