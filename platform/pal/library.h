// Loading a shared library by name, to learn whether it is there.
#pragma once

#include <string>

namespace pal {

// The library's handle, or null when it cannot be loaded (it is searched
// the way the dynamic loader searches names without a folder).
void *LoadLibrary(const std::string &name);
void FreeLibrary(void *library);

namespace test {
// Makes LoadLibrary of this name succeed without loading anything (or, with
// false, behave normally again).
void ProvideLibrary(const std::string &name, bool provide);
} // namespace test

} // namespace pal
