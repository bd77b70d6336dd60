#include "pal/logfile.h"

#include "pal/sync.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pal {

namespace {

const char *levelName(int level)
{
    switch (level) {
    case 1:
        return "ERROR";
    case 2:
        return "SUPPORT";
    case 3:
        return "DEBUG";
    default:
        return "NONE";
    }
}

} // namespace

std::string LogLine(int level, std::string_view text)
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[Thread 0x%x][%s] ", CurrentThreadId(), levelName(level));
    std::string line = prefix;
    line += text;
    line += '\n';
    return line;
}

bool AppendToLogFile(const std::filesystem::path &path, std::string_view text, long maxBytes)
{
    // Not blocking: a named pipe in the file's place must not hold up the caller.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (st.st_size > maxBytes)
        (void)!::ftruncate(fd, 0);
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    ::close(fd);
    return left == 0;
}

} // namespace pal
