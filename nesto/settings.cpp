/*
 * Holds the process-wide settings as atomics that are read without a lock, and the data folder as
 * a string under its own mutex.
 */
#include "settings.h"

#include <mutex>

namespace nesto {

namespace {
std::mutex &folderMutex()
{
    static std::mutex m;
    return m;
}
std::string &folder()
{
    static std::string f;
    return f;
}
} // namespace

Settings &settings()
{
    static Settings *s = new Settings;
    return *s;
}

std::string DataFolder()
{
    std::lock_guard lock(folderMutex());
    // The copy is made before the lock is released, so SetDataFolder cannot change the string
    // meanwhile.
    return folder();
}

void SetDataFolder(const std::string &f)
{
    std::lock_guard lock(folderMutex());
    folder() = f;
}

namespace test {
void ResetSettings()
{
    Settings &s = settings();
    s.streamFrames = true;
    s.alwaysDump = false;
    s.diagnostics = false;
    s.keepBlackAndWhite = false;
    s.keepColour = false;
    s.bwWidth = 240;
    s.bwHeight = 176;
}
} // namespace test

} // namespace nesto
