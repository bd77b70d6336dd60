// A program run by a test, with its standard input and output on pipes.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts a program with pipes on its standard input and output, so that a test can hold a
// line-by-line dialogue with it. The constructor spawns it, output is gathered in a buffer that is
// handed out one line at a time, and the process is reaped once, by an explicit end or by the
// destructor. Check that it started before talking to it.
extern char **environ;

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv)
    {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. With a copy of its own
        // input's write end, the child would never see end of input. The duplicates on 0 and 1 do
        // not inherit the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // The path is used as given, without a PATH search.
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildProcess()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        // A reaped pid may already belong to another process, so it must not be signalled.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (stdout_ >= 0)
            ::close(stdout_);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }

    void write(const std::string &text) { ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size())); }
    // The next output line without its line end; "" after the time-out or at the end.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        // A fixed deadline, so output arriving in small pieces does not extend the wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                // Text after the line end stays for the next call.
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{stdout_, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the deadline check.
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            buffer_.append(chunk, size_t(n));
        }
    }
    // Ends its input and waits for it; its exit status.
    int finish()
    {
        ::close(stdin_);
        stdin_ = -1;
        return wait();
    }
    void kill()
    {
        ::kill(pid_, SIGKILL);
        wait();
    }

private:
    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
        // The raw waitpid status: exit code 3 arrives as 768, so use WEXITSTATUS for the code.
        return status;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};
