#pragma once

// Little-endian fields of the binary files the data root holds, read from a span of their bytes. The
// caller has checked that `at` and the field's width lie inside the span.

#include <glm/vec3.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace data {

inline std::uint16_t u16At(std::span<const std::byte> b, std::size_t at) {
    return std::uint16_t(std::uint16_t(b[at]) | std::uint16_t(b[at + 1]) << 8);
}

inline std::uint32_t u32At(std::span<const std::byte> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

inline float f32At(std::span<const std::byte> b, std::size_t at) { return std::bit_cast<float>(u32At(b, at)); }

inline glm::vec3 vec3At(std::span<const std::byte> b, std::size_t at) {
    return {f32At(b, at), f32At(b, at + 4), f32At(b, at + 8)};
}

} // namespace data
