// The recording of one USB scan, owned by the host through a handle: a heap
// cell of one pointer that holds the PenData.
#pragma once

#include "KorviCore.h"

#include <cstdint>
#include <vector>

struct PenData {
    std::vector<int32_t> timeDeltas;
    std::vector<int32_t> frameInfo[4];
    std::vector<int32_t> framePeriods;
    uint16_t minRunLength = 0;
    uint16_t maxRunLength = 0;
    uint16_t averageRunLength = 0;
    uint16_t frameCount = 0;
    std::vector<uint8_t> data; // pen messages back to back
};

namespace korvi {

// A new handle and PenData; null when either cannot be allocated.
PenDataHandle NewPenData();
// Frees the PenData and its handle cell.
void FreePenData(PenDataHandle handle);

// The number of frames missing in the recorded time deltas.
int CountFrameGaps(const PenData &data);

} // namespace korvi
