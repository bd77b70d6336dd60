/*
 * Keeps a process-wide table of handle counts keyed by name. Opening a name again yields the same
 * object, and the entry goes when its last handle closes. One registry lock guards both table and
 * counts.
 */
#include "named_mutex.h"

#include <map>
#include <mutex>
#include <string>

struct NamedMutex {
    std::string name;
    int handles = 0;
};

namespace {
std::mutex registry_lock;
std::map<std::string, NamedMutex> &registry()
{
    static std::map<std::string, NamedMutex> mutexes;
    return mutexes;
}
} // namespace

NamedMutex *named_mutex_open(const char *name)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    NamedMutex &m = registry()[name ? name : ""];
    m.name = name ? name : "";
    ++m.handles;
    // Map nodes do not move, so this pointer stays valid while other names come and go.
    return &m;
}

bool named_mutex_release(NamedMutex *)
{
    // Nobody ever takes it, so there is never an owner to release.
    return false;
}

void named_mutex_close(NamedMutex *mutex)
{
    if (!mutex)
        return;
    std::lock_guard<std::mutex> guard(registry_lock);
    if (--mutex->handles <= 0)
        registry().erase(mutex->name);
}

int named_mutex_open_handles(const char *name)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    const auto it = registry().find(name);
    return it == registry().end() ? 0 : it->second.handles;
}
