// Feeds arbitrary bytes to the texture container reader's checks, the way a load walks a file: the
// header, the level dropping for a large and a tiny size limit, the skipped records, the plan of the
// kept levels, then a read of every row the level copies would read; the same plan and reads of an
// array slice over the zero-padded bytes; the height-gradient conversion of every level; and the CPU
// copy of a table of half-float texels. Loader errors are expected; a crash or a sanitizer report is a finding.

#include "data/resources/HalfTexels.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/gpu/PixelFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace detail = data::TextureLoader::detail;

volatile unsigned sink;

std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

/// Reads the first and last byte of every row that the copies of `copies` would read from `base`.
void readRows(const std::uint8_t* base, const std::vector<detail::LevelCopy>& copies, gpu::PixelFormat format) {
    const auto info = gpu::formatInfo(format);
    unsigned sum = 0;
    for (const auto& c : copies) {
        const std::uint64_t rowBytes = gpu::bytesPerRow(format, c.width);
        const std::uint64_t rows = (std::uint64_t(c.height) + info->blockHeight - 1) / info->blockHeight;
        for (std::uint64_t row = 0; row < rows; ++row) {
            const std::uint8_t* start = base + c.offset + row * c.rowPitch;
            sum += start[0] + start[rowBytes - 1];
        }
    }
    sink = sum;
}

void readAsAnArraySlice(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint8_t> padded(bytes, bytes + size);
    padded.resize(size + detail::arrayPadding, 0);
    try {
        const auto slice = detail::planArraySlice(padded.data(), padded.size());
        readRows(padded.data(), slice.levels, gpu::PixelFormat(slice.header.pixelFormat));
    } catch (const data::TextureLoader::Error&) {
    }
}

void readAsTheLoaderDoes(const std::uint8_t* bytes, std::size_t size, std::int64_t limit) {
    try {
        const auto header = detail::parseHeader(bytes, size);
        std::uint32_t width = header.width, height = header.height;
        const std::uint32_t dropped = detail::levelsToDrop(width, height, header.levelCount, limit);
        std::uint64_t offset = 24;
        for (std::uint32_t i = 0; i < dropped; ++i) {
            if (offset + 16 > size) return;
            offset += detail::recordSpan(word(bytes + offset));
        }
        if (offset > size) return;
        const auto format = gpu::PixelFormat(header.pixelFormat);
        const auto copies = detail::planLevels(bytes + offset, size - std::size_t(offset), header.levelCount - dropped,
                                               format, width, height);
        readRows(bytes + offset, copies, format);
    } catch (const data::TextureLoader::Error&) {
    }
}

void convertHeights(const std::uint8_t* bytes, std::size_t size) {
    try {
        const auto header = detail::parseHeightTileHeader(bytes, size);
        std::size_t position = 24;
        for (std::uint32_t level = 0; level < header.levelCount && level < 32; ++level) {
            const auto converted = detail::heightGradientLevel(bytes, size, position, detail::levelSize(header.width, level),
                                                               detail::levelSize(header.height, level), level == 0);
            sink = converted.texels.empty() ? 0u : converted.texels.back();
        }
    } catch (const data::TextureLoader::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    readAsTheLoaderDoes(bytes, size, 16384);
    readAsTheLoaderDoes(bytes, size, 4);
    readAsAnArraySlice(bytes, size);
    convertHeights(bytes, size);
    const auto texels = data::readHalf4(bytes, size, std::int64_t(1) << 40);
    sink = unsigned(texels.size());
    return 0;
}
