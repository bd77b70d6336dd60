// Heap of the scan image library. Every block the library hands on (frames,
// queue entries, images, settings records) comes from here and goes back
// through imglib_free. Tests can make one chosen allocation fail to reach
// every out-of-memory path.
#pragma once

#include <cstddef>

// A block of at least size bytes (a zero size still gives a block), or null.
void *imglib_alloc(size_t size);
void imglib_free(void *block);

// Makes the nth allocation from now fail once (1 = the next one); 0 cancels.
void imglib_alloc_fail_nth(long nth);
// Allocations requested since the process started, failed ones included.
long imglib_alloc_count(void);

// Bytes of the library's heap in use now, and the most in use since the last
// reset: what a scan needs.
size_t imglib_alloc_bytes_in_use(void);
size_t imglib_alloc_peak_bytes(void);
void imglib_alloc_reset_peak(void);
