// Writes the firmware image the pen library carries for its boot loader.
//
// The real pen firmware is not part of this source tree. This image has the
// format the download checks (a trailer pointer at offset 20 and the 8-byte
// trailer it points at) and a plainly recognisable body, so that it can be
// flashed into the simulated boot loader and told apart from any real image.
// Its trailer carries the placeholder kind, not that of pen firmware: the pen
// library gives it to the simulated boot loader only.
//
// Usage: makefirmware OUTPUT
#include "firmwareimage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void putU32(std::vector<uint8_t> &image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[at + size_t(i)] = uint8_t(value >> (8 * i));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    // Three chunks of 1024 bytes and a short last one: the usual download.
    constexpr size_t kSize = 3200;
    constexpr size_t kTrailer = kSize - 8;
    std::vector<uint8_t> image(kSize);
    const char magic[] = "KORVI PLACEHOLDER F"; // 19 characters and a NUL: offsets 0-19
    std::memcpy(image.data(), magic, sizeof magic);
    putU32(image, korvi::firmwareimage::kTrailerPointerOffset, uint32_t(kTrailer));
    const char note[] = "Placeholder image for the simulated boot loader. This is not pen firmware.";
    std::memcpy(image.data() + 24, note, sizeof note);
    for (size_t i = 24 + sizeof note; i < kTrailer; ++i)
        image[i] = uint8_t(i * 7 + 3);
    putU32(image, kTrailer, korvi::firmwareimage::kTrailerMarker);
    putU32(image, kTrailer + 4, korvi::firmwareimage::kPlaceholderKind);

    FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
