// The driver's log: one file, "KorviNesto.log", silent until the host sets
// a level. Lines are "[Thread 0x%x][LEVEL] text"; every line opens the file
// for appending and closes it again under one lock (a new file with mode
// 0600, never through a symbolic link), and a file grown over 1,000,000
// bytes is emptied before the next line.
#pragma once

#include <string>

namespace nesto::log {

enum : int { kError = 1, kSupport = 2, kDebug = 3 };
inline constexpr long kMaxLogSize = 1000000;

// Writes the line when level is at most the configured level.
void write(int level, const char *text);
// The host's setting: 0 all lines (level 3), 1 errors only (level 1), 2 none
// (level 0); other values change nothing.
void SetApiLevel(int value);
int Level();
// The log file (beside the host's executable until the start fixes it);
// deleting it is part of the driver's start.
void SetPath(const std::string &path);
std::string Path();
void DeleteFile();

namespace test {
void Reset(); // level 0, no path
} // namespace test

} // namespace nesto::log
