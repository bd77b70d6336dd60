// Splitting a recorded scan (pen messages back to back) as the simulated pen
// plays it: whole messages only, nothing read past the end.
#include "sim/penmessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> block(data, size);
    const auto messages = pal::sim::SplitRecordedScan(block);
    if (!messages)
        return 0;
    size_t at = 0;
    for (const auto &m : *messages) {
        // An array-typed debug text with count 0 ends before its count byte,
        // so a message's length is only known with what follows it.
        if (m.empty() || pal::sim::PenMessageLength(block.subspan(at)) != m.size())
            __builtin_trap();
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i] != data[at + i])
                __builtin_trap();
        at += m.size();
    }
    if (at != size)
        __builtin_trap();
    return 0;
}
