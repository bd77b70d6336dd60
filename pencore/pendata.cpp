/*
 * Allocates and frees scan recordings, which are reached through a one-pointer heap cell, and
 * works out missing frames from their time deltas.
 */
#include "pendata.h"

#include <new>

namespace korvi {

PenDataHandle NewPenData()
{
    PenData *data = new (std::nothrow) PenData;
    if (!data)
        return nullptr;
    PenDataHandle handle = new (std::nothrow) PenData *(data);
    if (!handle)
        delete data;
    return handle;
}

void FreePenData(PenDataHandle handle)
{
    if (!handle)
        return;
    delete *handle;
    delete handle;
}

int CountFrameGaps(const PenData &data)
{
    // One frame period of the pen: 83 frames a second.
    constexpr double period = 1000000.0 / 83.0;
    int counters[10] = {};
    for (int32_t delta : data.timeDeltas) {
        // Rounds to the nearest whole frame period, about 12048 us: 24000 gives 1.99 + 0.5, so bin
        // 2, which stands for one gap.
        int bin = static_cast<int>(delta / period + 0.5);
        if (bin >= 10)
            bin = 9;
        if (bin > 0)
            ++counters[bin];
    }
    int gaps = 0;
    for (int bin = 2; bin <= 9; ++bin)
        if (counters[bin] != 0)
            gaps += bin - 1;
    return gaps;
}

} // namespace korvi
