// Code-line parsing over arbitrary bytes, with the invariants that always hold.
#include "codeline.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    Codeline line;
    const int result = line.parse(text);
    if (result < 0 || result > 2 || line.type < 0 || line.type > 16)
        __builtin_trap();
    if ((result == 1) != (line.type == 0))
        __builtin_trap();
    if (result == 0 && !line.checkDigitsValid())
        __builtin_trap();
    // Normalising twice changes nothing more.
    if (Codeline::normalise(line.codeline) != line.codeline && result != 1)
        __builtin_trap();
    line.groupedReference();
    line.formattedParticipant(false);
    line.formattedParticipant(true);
    return 0;
}
