/*
 * Routes text to a main, a support or a time-trace file, each append made while holding one shared
 * lock. core_log and core_logf both end in writeLine, which picks the file and applies the level
 * setting to the main log. A path stays empty until SetLogFolder names a folder or the first write
 * to that file falls back to the executable's folder.
 */
#include "corelog.h"

#include "pal/error.h"
#include "pal/logfile.h"
#include "pal/system.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace korvi::corelog {

namespace {

struct LogState {
    std::mutex lock;
    int level = 0;
    std::string mainPath;
    std::string supportPath;
    std::string timeTracePath;
    // Atomic because SupportLogStr reads it without the lock; the gate therefore runs unlocked and
    // may itself log.
    std::atomic<bool (*)()> supportGate{nullptr};
};

// Never destroyed: threads may still log while the process exits.
LogState &state()
{
    static LogState *s = new LogState;
    return *s;
}

static_assert(kLogError == 1 && kLogSupport == 2 && kLogDebug == 3, "the levels of pal::LogLine");

std::string besideExecutable(const char *fileName)
{
    return (pal::ProgramFilesFolder() / fileName).string();
}

// Appends one line; a file that cannot be opened loses it.
void writeTo(const std::string &path, const std::string &line)
{
    pal::AppendToLogFile(path, line, kMaxLogSize);
}

} // namespace

void writeLine(int level, const char *text)
{
    if (!text)
        text = "";
    LogState &s = state();
    std::lock_guard lock(s.lock);
    // Handled ahead of the level check, so support lines are written even at setting 0.
    if (level == kLogSupport) {
        if (s.supportPath.empty())
            s.supportPath = besideExecutable("SupportKorviCore.log");
        writeTo(s.supportPath, pal::LogLine(level, text));
        return;
    }
    // At setting 1 an error (1) passes and a debug line (3) is dropped; at the initial 0 only raw
    // text passes.
    if (level != kLogRaw && level > s.level)
        return;
    if (s.mainPath.empty())
        s.mainPath = besideExecutable("KorviCore.log");
    writeTo(s.mainPath, level == kLogRaw ? std::string(text) : pal::LogLine(level, text));
}

int SetApiLogLevel(int value)
{
    int setting;
    switch (value) {
    case 0:
        setting = 3;
        break;
    case 1:
        setting = 1;
        break;
    case 3:
        setting = 0;
        break;
    default:
        return 0;
    }
    LogState &s = state();
    std::lock_guard lock(s.lock);
    s.level = setting;
    return 0;
}

int SetLogFolder(const char *folder)
{
    struct stat st {};
    if (!folder || ::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
        return 1;
    if (::access(folder, R_OK | W_OK) == 0) {
        const std::string base = std::string(folder) + "/";
        LogState &s = state();
        // All three paths change under one hold of the lock, so no writer sees a mix of old and
        // new folders.
        std::lock_guard lock(s.lock);
        s.mainPath = base + "KorviCore.log";
        s.supportPath = base + "SupportKorviCore.log";
        s.timeTracePath = base + kTimeTraceFile;
    }
    return 0;
}

void WriteTimeTraceText(const std::string &lines)
{
    LogState &s = state();
    std::lock_guard lock(s.lock);
    if (s.timeTracePath.empty())
        s.timeTracePath = besideExecutable(kTimeTraceFile);
    writeTo(s.timeTracePath, lines);
}

void SupportLogStr(const char *text)
{
    // Loaded once, so the null test and the call use the same pointer even if SetSupportLogGate
    // swaps it in between.
    auto gate = state().supportGate.load();
    if (gate && gate())
        writeLine(kLogSupport, text);
}

void SetSupportLogGate(bool (*enabled)())
{
    state().supportGate = enabled;
}

void LogLastErrorText()
{
    const uint32_t code = pal::GetLastError();
    writeLine(kLogError, pal::ErrorText(code).c_str());
}

int SetOcrLanguages(const char *)
{
    return 2;
}

int LevelSetting()
{
    LogState &s = state();
    std::lock_guard lock(s.lock);
    return s.level;
}

// Empty until SetLogFolder succeeds or a first main-log line is written; a line dropped by its
// level does not fill it in.
std::string MainLogPath()
{
    LogState &s = state();
    std::lock_guard lock(s.lock);
    return s.mainPath;
}

std::string SupportLogPath()
{
    LogState &s = state();
    std::lock_guard lock(s.lock);
    return s.supportPath;
}

std::string TimeTracePath()
{
    LogState &s = state();
    std::lock_guard lock(s.lock);
    return s.timeTracePath;
}

namespace test {
void Reset()
{
    LogState &s = state();
    std::lock_guard lock(s.lock);
    s.level = 0;
    s.mainPath.clear();
    s.supportPath.clear();
    s.timeTracePath.clear();
    s.supportGate = nullptr;
}
} // namespace test

} // namespace korvi::corelog

void core_log(int level, const char *text)
{
    korvi::corelog::writeLine(level, text);
}

void core_logf(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // n leaves out the terminator: "%d" with 42 gives n = 2, and the second pass may write 3
    // bytes, the last being the string's own null. A formatting error (negative n) logs empty
    // text.
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    korvi::corelog::writeLine(level, text.c_str());
}
