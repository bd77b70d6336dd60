#include "imglib_alloc.h"

#include <atomic>
#include <cstdlib>

#include <malloc.h>

namespace {
std::atomic<long> fail_countdown{0};
std::atomic<long> allocations{0};
std::atomic<size_t> in_use{0};
std::atomic<size_t> peak{0};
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
    void *block = std::malloc(size ? size : 1);
    if (block) {
        const size_t bytes = malloc_usable_size(block);
        const size_t now = in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        size_t high = peak.load(std::memory_order_relaxed);
        while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {}
    }
    return block;
}

void imglib_free(void *block)
{
    if (block)
        in_use.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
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

size_t imglib_alloc_bytes_in_use(void)
{
    return in_use.load(std::memory_order_relaxed);
}

size_t imglib_alloc_peak_bytes(void)
{
    return peak.load(std::memory_order_relaxed);
}

void imglib_alloc_reset_peak(void)
{
    peak.store(in_use.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
