/*
 * Loads the simulation library from the folder of the module that holds this code, resolves its
 * two entry points and starts its control server on the socket path from the environment. The stop
 * function is published after a successful start, so StopControl does nothing before that or after
 * a refusal.
 */
#include "pal/simulation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace pal::simulation {

namespace {

std::atomic<StopControlFunc> g_stop{nullptr};

// The simulation library beside the platform library, never from a search path.
std::string libraryPath()
{
    // The address of a function in this module leads dladdr to the file the module was loaded
    // from.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&StartControlFromEnvironment), &info) == 0 || !info.dli_fname)
        return KORVI_SIM_LIBRARY;
    return (std::filesystem::path(info.dli_fname).parent_path() / KORVI_SIM_LIBRARY).string();
}

// Loads the simulation and starts its control server; false with the reason.
bool start(const char *socketPath, std::string *error)
{
    const std::string path = libraryPath();
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = ::dlerror();
        *error = "the simulation cannot be loaded: " + std::string(reason ? reason : path);
        return false;
    }
    // Both entry points are checked before either is called, so a server that could not be stopped
    // is not started.
    const auto startControl = reinterpret_cast<StartControlFunc>(::dlsym(library, kStartControlEntry));
    const auto stopControl = reinterpret_cast<StopControlFunc>(::dlsym(library, kStopControlEntry));
    if (!startControl || !stopControl) {
        *error = path + " is not the simulation: its entry points are missing";
        return false;
    }
    char reason[512] = {};
    if (!startControl(socketPath, reason, sizeof reason)) {
        *error = reason;
        return false;
    }
    g_stop = stopControl;
    return true;
}

} // namespace

void StartControlFromEnvironment()
{
    static std::once_flag once;
    // A refusal or an unset variable uses up the one run too, so later calls do not try again.
    std::call_once(once, [] {
        const char *socketPath = std::getenv(kControlVariable);
        if (!socketPath)
            return;
        std::string error;
        if (!start(socketPath, &error))
            std::fprintf(stderr, "%s refused: %s\n", kControlVariable, error.c_str());
    });
}

void StopControl()
{
    if (const StopControlFunc stop = g_stop.load())
        stop();
}

} // namespace pal::simulation
