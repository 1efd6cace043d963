#pragma once

#include "platform/foundation/Error.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace data {

/// Reads the program's texture container (NBTX) into GPU textures, converts height tiles into
/// height-and-gradient textures and makes the two placeholder textures.
///
/// The container, all integers unsigned 32-bit little-endian: a 24-byte header ("NBTX", a word no
/// reader interprets, width, height, pixel format number, level count), then one record per level,
/// largest first: byte count, row pitch, width, height, the level's texel data (rows from the top,
/// each starting at a multiple of the row pitch), padded with 0 to 15 bytes to a multiple of 16.
///
/// Every operation keeps no state and may run on any thread.
namespace TextureLoader {

/// The reader's own errors; their text in log lines is the case name.
enum class LoaderError { badMagic = 0, badHeader = 1, textureCreation = 2 };

/// The error thrown for a `LoaderError` (domain "TextureLoader.LoaderError", the case's number as its
/// code and its name as its description). File-system failures are thrown as `platform::Error` of
/// domain "POSIX" with the system's text.
class Error : public platform::Error {
public:
    explicit Error(LoaderError error);
    LoaderError error() const noexcept { return error_; }

private:
    LoaderError error_;
};

/// The device's texture size limit: 16384 texels on a device of family 3 or later, else 8192, and never
/// above what the device itself reports.
int maxTextureSize(const gpu::Device& device);

/// Loads a container into a 2D texture capped by the device's size limit: while level 0 is larger than
/// the limit, the largest levels are dropped (at least one level always stays), which is logged. The
/// label defaults to the file name. Timed into the hitch log as "texture <file name>".
std::shared_ptr<gpu::Texture> load(const std::filesystem::path& url, gpu::Device& device,
                                   const std::optional<std::string>& label);
/// The same with the caller's cap `maxSize` (texels, against the larger side; 0 or less keeps only the
/// last level); the device limit still applies, and the dropping is not logged.
std::shared_ptr<gpu::Texture> load(const std::filesystem::path& url, gpu::Device& device,
                                   const std::optional<std::string>& label, std::int64_t maxSize);

/// Converts an R16Unorm container (every level) into an RGBA16Float texture of height − 0.5 and the
/// height's derivatives per unit of texture coordinate (central differences that wrap at the edges).
/// Labelled "<file name> +grad". Not timed and not capped.
std::shared_ptr<gpu::Texture> loadHeightGradientTile(const std::filesystem::path& url, gpu::Device& device);

/// A `size` × `size`/2 R16Unorm texture with a fixed relief pattern, with its chain of levels (each the
/// pattern at its own size).
std::shared_ptr<gpu::Texture> makePlaceholderHeight(gpu::Device& device, int size);
/// A `size` × `size`/2 RGBA8Unorm_sRGB checkerboard of 32-texel squares (140, 86, 63) and (102, 63, 45),
/// with its chain of levels (squares half as wide at each).
std::shared_ptr<gpu::Texture> makePlaceholderColor(gpu::Device& device, int size);

/// The parts of the reader that need no GPU, exposed for the tests and the fuzz target.
namespace detail {

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = 0;
    std::uint32_t levelCount = 0;
};
/// The header of the first 24 bytes (`length` of them available): fewer throws `badHeader`, another
/// magic `badMagic`, a zero width, height or level count `badHeader`.
Header parseHeader(const std::uint8_t* bytes, std::size_t length);

/// How many of the largest levels to drop so that the kept level 0 fits `limit`, keeping at least one
/// level; `width` and `height` become the kept level 0's size.
std::uint32_t levelsToDrop(std::uint32_t& width, std::uint32_t& height, std::uint32_t levelCount, std::int64_t limit);

/// The bytes a record occupies: 16 + its byte count rounded up to a multiple of 16.
std::uint64_t recordSpan(std::uint32_t byteCount);

/// One level's copy: its data at `offset` in the buffer.
struct LevelCopy {
    std::size_t offset = 0;
    std::uint32_t byteCount = 0;
    std::uint32_t rowPitch = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
/// Checks the `count` records at the start of `buffer` (of `length` bytes) for a
/// texture of `format` whose level 0 is `width` × `height`, and returns where each level's copy reads.
/// Throws `badHeader` when a record or its data runs past the buffer, when a level's rows (row pitch ×
/// (rows − 1) + the bytes of one row, in block rows for compressed formats) need more than its byte
/// count, when the row pitch is smaller than one row, or when the record's size is not its level's
/// (so that the file holds every texel of the texture made from it and a copy never reads outside the
/// level's own bytes). Unknown formats throw `textureCreation`.
std::vector<LevelCopy> planLevels(const std::uint8_t* buffer, std::size_t length, std::uint32_t count,
                                  gpu::PixelFormat format, std::uint32_t width, std::uint32_t height);

/// One image of a texture array read from a whole container: its header and where each level's copy
/// reads. The caller passes the file followed by `arrayPadding` zero bytes, so that a last level up to
/// that much shorter than its record claims still loads (its missing bytes read as zeros). Every record
/// is checked as `planLevels` does before anything is copied; a header whose level count exceeds the
/// texture's full chain throws `textureCreation`.
struct ArraySlice {
    Header header;
    std::vector<LevelCopy> levels;
};
constexpr std::size_t arrayPadding = 65536;
ArraySlice planArraySlice(const std::uint8_t* padded, std::size_t paddedLength);

/// The header a height tile needs: a whole header (else `badMagic`), pixel format 20, width and
/// height at least 2 and at least one level (else `badHeader`).
Header parseHeightTileHeader(const std::uint8_t* file, std::size_t length);

/// The height-gradient texels of the level whose record starts at `position` in a whole height-tile
/// file (advanced past the record): four 16-bit floats per texel, rows of 8 × width bytes. Throws
/// `badHeader` when the record or its data runs past the file, when its row pitch or byte count is too
/// small for its rows, or when its size exceeds the level's (`levelWidth` × `levelHeight`) or, for the
/// first level (`first`), differs from it.
struct GradientLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> texels;
};
GradientLevel heightGradientLevel(const std::uint8_t* file, std::size_t length, std::size_t& position,
                                  std::uint32_t levelWidth, std::uint32_t levelHeight, bool first);

/// The number of levels of a full mipmap chain of a `width` × `height` texture: a texture cannot have
/// more.
std::uint32_t fullChainLength(std::uint32_t width, std::uint32_t height);

/// The size of mipmap level `level` of a texture whose level 0 is `size` texels wide.
inline std::uint32_t levelSize(std::uint32_t size, std::uint32_t level) {
    const std::uint32_t s = level < 32 ? size >> level : 0;
    return s ? s : 1;
}

} // namespace detail
} // namespace TextureLoader
} // namespace data
