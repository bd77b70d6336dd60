#include "imglib_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> fail_countdown{0};
std::atomic<long> allocations{0};
} // namespace

void *imglib_alloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    long left = fail_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1)
                return nullptr;
            break;
        }
    }
    return std::malloc(size ? size : 1);
}

void imglib_free(void *block)
{
    std::free(block);
}

void imglib_alloc_fail_nth(long nth)
{
    fail_countdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

long imglib_alloc_count(void)
{
    return allocations.load(std::memory_order_relaxed);
}
