// Callbacks for fuzzing the scan image library: they check that scans open
// and close in order (scan start, scan stop, image done, with one context),
// that codes and button states are in range, and that an image is as large
// as it says; at exit, that no thread and no block of the library's heap is
// left. A broken rule traps.
#pragma once

#include "imagelib.h"
#include "imglib_alloc.h"

#include <dirent.h>
#include <unistd.h>

namespace fuzzcb {

// The open scan's context; scan stop comes first, image done last.
inline int open_context = -1;
inline bool stopped = false;
inline int next_context = 0;

inline int image_done(ScanImage *image, int context, int code)
{
    if (context != open_context || !stopped || code < 0 || code > 10)
        __builtin_trap();
    if (image->p_image) {
        if (image->width <= 0 || image->height <= 0 || image->byte_size != image->height * image->byte_width ||
            image->byte_width < (image->width + 7) / 8)
            __builtin_trap();
        unsigned sum = 0; // every byte must be there to read
        for (int i = 0; i < image->byte_size; ++i)
            sum += image->p_image[i];
        if (sum == 0xFFFFFFFFu)
            __builtin_trap();
    }
    open_context = -1;
    scan_image_destroy(&image);
    return 0;
}
inline void coord(int, int, int, int) {}
inline void button(int, int state)
{
    if (state < 0 || state > 2)
        __builtin_trap();
}
inline int scan_start()
{
    if (open_context != -1 && !stopped)
        __builtin_trap(); // the previous scan was never stopped
    open_context = ++next_context;
    stopped = false;
    return open_context;
}
inline void scan_stop(int context)
{
    if (context != open_context || stopped)
        __builtin_trap();
    stopped = true;
}
inline void text(const char *, int, int) {}

// Threads of this process right now.
inline int thread_count()
{
    int n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Whether the threads are down to at most limit: a thread that has been
// joined may still be listed for a moment while it leaves, one that is
// still running never leaves.
inline bool threads_down_to(int limit)
{
    for (int wait = 0; wait < 1000; ++wait) {
        if (thread_count() <= limit)
            return true;
        usleep(1000);
    }
    return false;
}

// What the process held before init: after exit the library leaves no
// thread and no block of its heap behind.
inline int threads_before = 0;
inline size_t bytes_before = 0;

// Starts the library with these callbacks and no scan open.
inline void init()
{
    open_context = -1;
    threads_before = thread_count();
    bytes_before = imglib_alloc_bytes_in_use();
    if (imglib_init(IMGLIB_VERSION, image_done, coord, button, scan_start, scan_stop, text, text) != SCAN_OK)
        __builtin_trap();
}

// Stops the library; its result, after checking that nothing stayed behind.
inline int exit()
{
    const int code = imglib_exit();
    if (imglib_alloc_bytes_in_use() != bytes_before || !threads_down_to(threads_before))
        __builtin_trap();
    return code;
}

} // namespace fuzzcb
