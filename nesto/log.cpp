/*
 * Appends the driver's log lines to one file, filtered by a level the host sets. A single State,
 * created on first use, holds the level and the path, and its mutex is taken by every function
 * that touches them, so a write finishes before the path can change or the file be deleted.
 */
#include "log.h"

#include "pal/logfile.h"
#include "pal/system.h"

#include <mutex>
#include <unistd.h>

namespace nesto::log {

namespace {

struct State {
    std::mutex lock;
    int level = 0;
    std::string path;
};

// Never destroyed: driver threads may still log while the process exits.
State &state()
{
    static State *s = new State;
    return *s;
}

static_assert(kError == 1 && kSupport == 2 && kDebug == 3, "the levels of pal::LogLine");

} // namespace

void write(int level, const char *text)
{
    State &s = state();
    std::lock_guard lock(s.lock);
    // A larger number is more detail: at level 1 only kError (1) passes, at level 3 kDebug (3)
    // still does, and at level 0 even kError is dropped before a path is chosen.
    if (level > s.level)
        return;
    // Until the start fixes the path, lines go beside the host's executable.
    if (s.path.empty())
        s.path = (pal::ProgramFilesFolder() / "KorviNesto.log").string();
    pal::AppendToLogFile(s.path, pal::LogLine(level, text ? text : ""), kMaxLogSize);
}

void SetApiLevel(int value)
{
    int level;
    switch (value) {
    case 0:
        level = 3;
        break;
    case 1:
        level = 1;
        break;
    case 2:
        level = 0;
        break;
    default:
        return;
    }
    State &s = state();
    std::lock_guard lock(s.lock);
    s.level = level;
}

int Level()
{
    State &s = state();
    std::lock_guard lock(s.lock);
    return s.level;
}

void SetPath(const std::string &path)
{
    State &s = state();
    std::lock_guard lock(s.lock);
    s.path = path;
}

std::string Path()
{
    State &s = state();
    std::lock_guard lock(s.lock);
    return s.path;
}

void DeleteFile()
{
    State &s = state();
    std::lock_guard lock(s.lock);
    // The path is kept, so the next line goes to the same place.
    if (!s.path.empty())
        ::unlink(s.path.c_str());
}

namespace test {
void Reset()
{
    State &s = state();
    std::lock_guard lock(s.lock);
    s.level = 0;
    s.path.clear();
}
} // namespace test

} // namespace nesto::log
