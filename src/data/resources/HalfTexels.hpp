#pragma once

#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace data {

/// The first `count` texels of level 0 of a texture container (NBTX, TextureLoader.hpp) of four half
/// floats a texel (RGBA16Float), widened to floats: a CPU copy of a small table the GPU also samples.
/// A file that is not such a container gives none; the copy never reaches past level 0's bytes or
/// the file's end, and a count of 0 or less reads nothing. Any thread.
std::vector<glm::vec4> readHalf4(const std::filesystem::path& file, std::int64_t count);
/// The same over a file's bytes.
std::vector<glm::vec4> readHalf4(const std::uint8_t* bytes, std::size_t size, std::int64_t count);

} // namespace data
