// The one lock that serialises every entry point of ZaltoOcr.
#pragma once

#include <mutex>

namespace ZaltoOcr::detail {
std::mutex &lock();
}
