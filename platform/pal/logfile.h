// The log files of the pen library and the camera pen driver: one form of a
// line and one way of appending it, so that both logs read and behave alike.
// Which lines a log takes, and in which file, is each library's own business.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pal {

// "[Thread 0x<calling thread's id>][<LEVEL>] text" and a line end; the level
// is 1 ERROR, 2 SUPPORT or 3 DEBUG (NONE for any other value).
std::string LogLine(int level, std::string_view text);

// Appends text to a log file, opened for this write only: a new file is made
// with mode 0600; a symbolic link, or anything but a regular file, in its
// place is not written through. A file longer than maxBytes is emptied
// first. False when nothing was written.
bool AppendToLogFile(const std::filesystem::path &path, std::string_view text, long maxBytes);

} // namespace pal
