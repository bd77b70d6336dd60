// Resources compiled into a program or library as byte arrays.
//
// korvi_add_resource(target TYPE BINARY ID 1013 FILE image.bin) in CMake turns
// the file into an array at build time and registers it under its type and
// id; FindResource hands out the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pal {

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id);

namespace detail {
// Called by the generated sources at load time.
struct ResourceRegistration {
    ResourceRegistration(const char *type, int id, const uint8_t *data, size_t size);
};
} // namespace detail

namespace test {
// Replaces a resource (or, with nullopt, makes it missing) until cleared.
void OverrideResource(std::string_view type, int id, std::optional<std::vector<uint8_t>> bytes);
void ClearResourceOverrides();
} // namespace test

} // namespace pal
