/*
 * Finds the program's and the user's folders from environment variables, the password database,
 * /proc/self/exe and the folder layout, and creates private folders where needed. Environment
 * paths count when they are absolute and are passed over otherwise. The public layout functions
 * hand the executable's folder to their counterparts in the test namespace, which hold the actual
 * rules. The roaming folder override is guarded by a mutex.
 */
#include "pal/system.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pal {

namespace {
std::mutex g_mutex;
// Kept apart from g_override because an override of nullopt means that there is no folder, which
// differs from having no override.
bool g_overridden = false;
std::optional<fs::path> g_override;
std::atomic<bool> g_windows2000{false};

std::optional<fs::path> homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return fs::path(home);
    struct passwd pw {};
    struct passwd *result = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the user has no entry, so result must be checked. The strings
    // lie in buffer, and the returned path copies them before it goes out of scope.
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return std::nullopt;
}

// The build tree is laid out like an installation folder: Config/ beside the programs.
bool holdsData(const fs::path &programs)
{
    std::error_code ec;
    return fs::is_directory(programs / "Config", ec);
}
} // namespace

std::optional<fs::path> RoamingDataFolder()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_overridden)
            return g_override;
    }
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return fs::path(xdg);
    if (auto home = homeFolder())
        return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> RoamingPath(std::string_view relative)
{
    auto base = RoamingDataFolder();
    if (!base)
        return std::nullopt;
    fs::path result = *base;
    size_t start = 0;
    // The bound includes size() so that the last part is handled too. For "a\b/" the parts are
    // "a", "b" and an empty one at offset 4; start then becomes 5 and ends the loop.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        // Refusing the whole path here keeps the result below the base folder.
        if (part == "." || part == "..")
            return std::nullopt;
        if (!part.empty())
            result /= std::string(part);
        start = end + 1;
    }
    return result;
}

bool CreateFolders(const fs::path &folder)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::path built;
    for (const auto &part : folder) {
        built /= part;
        if (fs::is_directory(built, ec))
            continue;
        // Another process may create the folder between the check and mkdir; the second check
        // accepts that as success.
        if (::mkdir(built.c_str(), 0700) != 0 && !fs::is_directory(built, ec))
            return false;
    }
    return fs::is_directory(folder, ec);
}

fs::path ExecutablePath()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path ExecutableFolder()
{
    return ExecutablePath().parent_path();
}

fs::path InstallationFolder()
{
    return test::InstallationFolderOf(ExecutableFolder());
}

fs::path ProgramFilesFolder()
{
    return test::ProgramFilesFolderOf(ExecutableFolder());
}

bool IsWindows2000()
{
    return g_windows2000.load();
}

namespace test {

fs::path InstallationFolderOf(const fs::path &programs)
{
    if (holdsData(programs))
        return programs;
    // lexically_normal folds ".." parts as text, without following symbolic links.
    const fs::path installed = (programs / KORVI_DATA_FROM_BIN).lexically_normal();
    std::error_code ec;
    if (fs::is_directory(installed, ec))
        return installed;
    return programs;
}

fs::path ProgramFilesFolderOf(const fs::path &programs)
{
    if (holdsData(programs))
        return programs;
    fs::path state;
    const char *xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') {
        state = xdg;
    } else if (auto home = homeFolder()) {
        state = *home / ".local" / "state";
    } else {
        return programs;
    }
    const fs::path folder = state / "zalto";
    // When the state folder cannot be made, callers still get the program folder.
    return CreateFolders(folder) ? folder : programs;
}

void SetRoamingDataFolder(std::optional<fs::path> folder)
{
    std::lock_guard lock(g_mutex);
    g_overridden = true;
    g_override = std::move(folder);
}

void ResetRoamingDataFolder()
{
    std::lock_guard lock(g_mutex);
    g_overridden = false;
    g_override.reset();
}

void SetWindows2000(bool on)
{
    g_windows2000 = on;
}

} // namespace test

} // namespace pal
