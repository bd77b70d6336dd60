// The trailer of a firmware image for the pen's boot loader: the u32 at
// offset 20 points at it (its two lowest bits cleared), and it holds the
// trailer marker and the image kind. Shared by the download and by the tool
// that makes the placeholder image at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvi::firmwareimage {

inline constexpr size_t kTrailerPointerOffset = 20;
inline constexpr uint32_t kNoTrailer = 0xFEDEBEDA;
inline constexpr uint32_t kTrailerMarker = 0xFA1AFFE1;
// The kind of pen firmware.
inline constexpr uint32_t kPenFirmwareKind = 0x43020500;
// The kind of the placeholder this source tree makes in place of pen
// firmware: only the simulated boot loader is given it.
inline constexpr uint32_t kPlaceholderKind = 0x48434C50; // "PLCH"

} // namespace korvi::firmwareimage
