#include "pal/library.h"

#include <dlfcn.h>
#include <mutex>
#include <set>

namespace pal {

namespace {
struct Provided {
    std::mutex mutex;
    std::set<std::string> names;
};
Provided &provided()
{
    static Provided *p = new Provided;
    return *p;
}
// The handle of a library that a test provides: never passed to the loader.
char g_providedHandle;
} // namespace

void *LoadLibrary(const std::string &name)
{
    {
        Provided &p = provided();
        std::lock_guard lock(p.mutex);
        if (p.names.count(name))
            return &g_providedHandle;
    }
    return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeLibrary(void *library)
{
    if (library && library != &g_providedHandle)
        ::dlclose(library);
}

namespace test {
void ProvideLibrary(const std::string &name, bool provide)
{
    Provided &p = provided();
    std::lock_guard lock(p.mutex);
    if (provide)
        p.names.insert(name);
    else
        p.names.erase(name);
}
} // namespace test

} // namespace pal
