// A recorded scan fed to this program's own copy of the scan image library,
// message by message: what the library itself makes of the scan.
#pragma once

#include "imagelib.h"

#include <cstdint>
#include <vector>

inline void feedImageLibrary(const std::vector<uint8_t> &dat, imglib_image_done_cb done)
{
    static const imglib_scan_start_cb start = [] { return 7; };
    static const imglib_scan_stop_cb stop = [](int) {};
    if (imglib_init(IMGLIB_VERSION, done, nullptr, nullptr, start, stop, nullptr, nullptr) != SCAN_OK)
        return;
    for (size_t at = 0; at < dat.size();) {
        int consumed = 0;
        if (imglib_process(dat.data() + at, dat.size() - at, &consumed) != SCAN_OK || consumed == 0)
            break;
        at += size_t(consumed);
    }
    imglib_exit();
}
