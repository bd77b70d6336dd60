// Gives this test program, and every program it starts, a one-process guard
// of the pen library of their own (KORVI_GUARD_SCOPE), so that another
// program of the user, a running tray program or a parallel test run, never
// holds the pen a test initialises. Define one at namespace scope:
//
//     const PrivateGuard privateGuard("camera-tests");
#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

class PrivateGuard {
public:
    explicit PrivateGuard(const char *what) : scope_(std::string(what) + "-" + std::to_string(::getpid()))
    {
        ::setenv("KORVI_GUARD_SCOPE", scope_.c_str(), 1);
    }
    const std::string &scope() const { return scope_; }

private:
    std::string scope_;
};
