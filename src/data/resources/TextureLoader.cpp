/*
 * Turns texture files into GPU textures and draws placeholder textures for when there are none. A
 * file is a 24-byte header followed by level records, largest first, each a 16-byte record header
 * and its texels padded to a multiple of 16 bytes. A plain load parses the header, drops leading
 * levels over the size limit, maps the rest, checks every kept record, and only then makes the
 * texture and copies the levels. The height-gradient load shares these checks but reads the whole
 * file and converts it to half floats first. File loads report failure by throwing, while the
 * placeholder makers return nullptr.
 */
#include "data/resources/TextureLoader.hpp"

#include "data/resources/LoadTiming.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/RegularFile.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace data::TextureLoader {

namespace {

// Four magic bytes, four bytes that are not examined here, then four 32-bit words at 8, 12, 16 and
// 20.
constexpr std::size_t headerSize = 24;
// Four words: byte count, row pitch, width and height of the level that follows.
constexpr std::size_t recordHeaderSize = 16;

const char* caseName(LoaderError error) {
    switch (error) {
    case LoaderError::badMagic: return "badMagic";
    case LoaderError::badHeader: return "badHeader";
    case LoaderError::textureCreation: return "textureCreation";
    }
    // Reached only by a value outside the named cases. Without a default label the compiler can
    // still warn when a new case is not handled above.
    return "?";
}

[[noreturn]] void fail(LoaderError error) { throw Error(error); }

// Must directly follow the failed call. `errno` is copied first because later library calls may
// overwrite it.
[[noreturn]] void failWithErrno() {
    const int code = errno;
    throw platform::Error("POSIX", code, std::strerror(code));
}

// Joins four bytes with the lowest first, so it works at any alignment and on any host byte order:
// 01 02 00 00 gives 513. The caller must have checked that four bytes are there.
std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

/// A regular file opened for reading, closed on every path (a failed close is ignored).
class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(platform::regular_file::open(path)) {
        // Throwing here leaves the object unconstructed, so the destructor does not run and never
        // closes a negative descriptor.
        if (fd_ < 0) failWithErrno();
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    /// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) const {
        std::size_t done = 0;
        while (done < length) {
            // `pread` takes its own offset and leaves the file position alone, so reads may come
            // in any order. It may return less than asked, hence the loop.
            const ssize_t n = ::pread(fd_, into + done, length - done, off_t(offset + done));
            if (n == 0) break;
            if (n < 0) {
                // A signal that arrived before any byte was read is no failure; the same range is
                // asked for again.
                if (errno == EINTR) continue;
                failWithErrno();
            }
            done += std::size_t(n);
        }
        return done;
    }

    int descriptor() const { return fd_; }

    std::uint64_t size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) failWithErrno();
        return std::uint64_t(st.st_size);
    }

private:
    int fd_;
};

/// The bytes of a file from an offset to its end. The file is mapped rather than copied: the level
/// copies then read the file's pages straight into the texture. Every copy is checked to stay within
/// its level's bytes, so nothing is ever read past the end.
class MappedTail {
public:
    MappedTail(const File& file, std::uint64_t offset) {
        const std::uint64_t size = file.size();
        // Nothing left to map: the data stays null and the length 0, and `planLevels` then refuses
        // the first record before reading from it. A mapping of length zero would be an error of
        // its own.
        if (size <= offset) return;
        const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
        // `mmap` accepts only offsets that are multiples of the page size, so the mapping starts
        // at the page holding `offset`. With 4096-byte pages, offset 5000 gives start 4096, and
        // `data_` lies 904 bytes into the mapping.
        const std::uint64_t start = offset & ~(page - 1);
        if (size - start > std::uint64_t(SIZE_MAX)) fail(LoaderError::badHeader);
        mapLength_ = std::size_t(size - start);
        // `MAP_POPULATE` has the kernel read the pages in now, rather than one fault at a time
        // during the level copies.
        void* base = ::mmap(nullptr, mapLength_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), off_t(start));
        if (base == MAP_FAILED) failWithErrno();
        base_ = static_cast<std::uint8_t*>(base);
        data_ = base_ + (offset - start);
        length_ = std::size_t(size - offset);
    }
    ~MappedTail() {
        // Unmapping needs the page-aligned base and the full mapped length, not `data_` and
        // `length_`. An empty tail has no mapping to release.
        if (base_) ::munmap(base_, mapLength_);
    }
    MappedTail(const MappedTail&) = delete;
    MappedTail& operator=(const MappedTail&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t length() const { return length_; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t mapLength_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
};

/// Whether `rows` rows of `rowBytes` bytes, `pitch` bytes apart, lie within `byteCount` bytes
/// (pitch × (rows − 1) + rowBytes ≤ byteCount, without overflow).
bool rowsFit(std::uint64_t pitch, std::uint64_t rows, std::uint64_t rowBytes, std::uint64_t byteCount) {
    // Besides refusing overlapping rows, this keeps the subtraction below from wrapping.
    if (pitch < rowBytes || rowBytes > byteCount) return false;
    // Dividing avoids a product that could overflow. The last row needs no padding: 4 rows of 100
    // bytes at pitch 128 need 484 bytes, and (484 − 100) / 3 = 128 fits, while 483 bytes give 127
    // and are refused.
    return rows <= 1 || (byteCount - rowBytes) / (rows - 1) >= pitch;
}

std::string fileName(const std::filesystem::path& url) { return url.filename().string(); }

std::shared_ptr<gpu::Texture> loadBody(const std::filesystem::path& url, gpu::Device& device,
                                       const std::optional<std::string>& label, std::optional<std::int64_t> maxSize) {
    const File file(url);
    std::uint8_t head[headerSize];
    // The read fills `head` before `parseHeader` runs, since it is one of its arguments. A file
    // shorter than the header is refused there by the returned count.
    const detail::Header header = detail::parseHeader(head, file.readAt(0, head, headerSize));

    const std::int64_t deviceLimit = maxTextureSize(device);
    // A caller's limit can only lower the device's, never raise it.
    const std::int64_t limit = maxSize ? std::min(*maxSize, deviceLimit) : deviceLimit;
    std::uint32_t width = header.width, height = header.height;
    // Also shrinks `width` and `height` in place to the size of the first kept level; everything
    // below relies on those reduced sizes.
    const std::uint32_t dropped = detail::levelsToDrop(width, height, header.levelCount, limit);
    // Logged only when the caller set no limit, because with one, smaller textures are what was
    // asked for.
    if (dropped > 0 && !maxSize)
        platform::Log::system(platform::stringf("%s exceeds max texture size, dropping %u mip level(s)",
                                                fileName(url).c_str(), dropped));

    // Only the record headers of dropped levels are read.
    std::uint64_t offset = headerSize;
    // Each step moves on by at least 16 bytes, so a false level count soon runs past the end of
    // the file, where the short read ends the loop with an error.
    for (std::uint32_t i = 0; i < dropped; ++i) {
        std::uint8_t record[recordHeaderSize];
        if (file.readAt(offset, record, recordHeaderSize) < recordHeaderSize) fail(LoaderError::badHeader);
        offset += detail::recordSpan(word(record));
    }
    const MappedTail buffer(file, offset);

    // Every kept level is checked against the file's bytes before anything is made on the GPU, so that a
    // header claiming more than the file holds never reserves a texture of the claimed size.
    const std::uint32_t levels = header.levelCount - dropped;
    // `levelsToDrop` leaves at least one level, so `levels` is never 0. This check bounds it to at
    // most 32 before any record is planned.
    if (levels > detail::fullChainLength(width, height)) fail(LoaderError::textureCreation);
    // The number is taken from the file unchecked; `planLevels` refuses a format that `formatInfo`
    // does not know.
    const auto format = gpu::PixelFormat(header.pixelFormat);
    const auto copies = detail::planLevels(buffer.data(), buffer.length(), levels, format, width, height);

    auto descriptor = gpu::TextureDescriptor::texture2D(format, width, height, false);
    descriptor.mipmapLevelCount = levels;
    descriptor.usage = gpu::TextureUsage::shaderRead;
    descriptor.storageMode = gpu::StorageMode::shared;
    descriptor.label = label.value_or(fileName(url));
    auto texture = device.makeTexture(descriptor);
    if (!texture) fail(LoaderError::textureCreation);
    // Level 0 of the texture is the first kept level of the file. A smaller level's record may
    // cover only the top left part of its level, and the rest is not written here.
    for (std::uint32_t level = 0; level < levels; ++level) {
        const detail::LevelCopy& c = copies[level];
        texture->replaceRegion(gpu::Region::make2D(0, 0, c.width, c.height), level, buffer.data() + c.offset,
                               c.rowPitch);
    }
    return texture;
}

std::shared_ptr<gpu::Texture> timedLoad(const std::filesystem::path& url, gpu::Device& device,
                                        const std::optional<std::string>& label, std::optional<std::int64_t> maxSize) {
    // The qualifier matters: inside this namespace the plain name means this very function.
    return data::timedLoad([&] { return "texture " + fileName(url); }, 0,
                           [&] { return loadBody(url, device, label, maxSize); });
}

} // namespace

int maxTextureSize(const gpu::Device& device) {
    // The device's own figure counts only when it is nonzero and below the rule: 4096 gives 4096,
    // while 0 or 32768 gives the rule's value.
    const int rule = device.supportsFamily(3) ? 16384 : 8192;
    const auto limit = device.maxTextureSize();
    return limit > 0 && limit < std::uint32_t(rule) ? int(limit) : rule;
}

Error::Error(LoaderError error)
    : platform::Error("TextureLoader.LoaderError", static_cast<int>(error), caseName(error)), error_(error) {}

std::shared_ptr<gpu::Texture> load(const std::filesystem::path& url, gpu::Device& device,
                                   const std::optional<std::string>& label) {
    return timedLoad(url, device, label, std::nullopt);
}

// Drops leading levels until the larger side is at most `maxSize`, as far as the file has levels:
// a 1024 × 512 file with a full chain and a limit of 256 loses two levels and becomes 256 × 128.
std::shared_ptr<gpu::Texture> load(const std::filesystem::path& url, gpu::Device& device,
                                   const std::optional<std::string>& label, std::int64_t maxSize) {
    return timedLoad(url, device, label, maxSize);
}

// Unlike `load`, this applies no size limit and drops no levels.
std::shared_ptr<gpu::Texture> loadHeightGradientTile(const std::filesystem::path& url, gpu::Device& device) {
    const File file(url);
    const std::uint64_t size = file.size();
    if (size > std::uint64_t(SIZE_MAX)) fail(LoaderError::badHeader);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // Shrinks the buffer to what was really read, in case the file became shorter after its size
    // was taken; the checks below use this length.
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    const detail::Header header = detail::parseHeightTileHeader(bytes.data(), bytes.size());
    // Bounds the level count before it is used to reserve memory.
    if (header.levelCount > detail::fullChainLength(header.width, header.height)) fail(LoaderError::textureCreation);

    // Every level is read and converted before the texture is made (see loadBody).
    std::vector<detail::GradientLevel> converted;
    converted.reserve(header.levelCount);
    // `heightGradientLevel` moves this on to the next record, so the levels must be converted in
    // file order.
    std::size_t position = headerSize;
    for (std::uint32_t level = 0; level < header.levelCount; ++level)
        converted.push_back(detail::heightGradientLevel(bytes.data(), bytes.size(), position,
                                                        detail::levelSize(header.width, level),
                                                        detail::levelSize(header.height, level), level == 0));

    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, header.width, header.height, false);
    descriptor.mipmapLevelCount = header.levelCount;
    descriptor.usage = gpu::TextureUsage::shaderRead;
    descriptor.storageMode = gpu::StorageMode::shared;
    descriptor.label = fileName(url) + " +grad";
    auto texture = device.makeTexture(descriptor);
    if (!texture) fail(LoaderError::textureCreation);
    for (std::uint32_t level = 0; level < header.levelCount; ++level) {
        const detail::GradientLevel& c = converted[level];
        // Rows are tightly packed, with four 16-bit channels making 8 bytes a texel.
        texture->replaceRegion(gpu::Region::make2D(0, 0, c.width, c.height), level, c.texels.data(),
                               std::size_t(8) * c.width);
    }
    return texture;
}

std::shared_ptr<gpu::Texture> makePlaceholderHeight(gpu::Device& device, int size) {
    // The texture is twice as wide as high, so a size below 2 would give a height of 0.
    if (size < 2) return nullptr;
    const auto width = std::uint32_t(size), height = std::uint32_t(size / 2);
    // A chain of levels, as the layers have: a CPU rasteriser compiles its kernels and pipelines for the
    // kinds of image bound, and a world without layers binds this one in every slot.
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Unorm, width, height, true);
    descriptor.usage = gpu::TextureUsage::shaderRead;
    descriptor.label = "placeholder height";
    auto texture = device.makeTexture(descriptor);
    if (!texture) return nullptr;
    for (std::uint32_t level = 0; level < texture->mipmapLevelCount(); ++level) {
        const std::uint32_t w = std::max(width >> level, 1u), h = std::max(height >> level, 1u);
        std::vector<std::uint16_t> texels(std::size_t(w) * h);
        for (std::uint32_t i = 0; i < h; ++i) {
            // Angles follow the position as a fraction of the level's size, so every level samples
            // the same pattern. Rows span about half a turn and columns about a full one; `e` has
            // whole factors below, so the left and right edges nearly meet.
            const double b = double(i) / double(h) * 3.14159;
            for (std::uint32_t j = 0; j < w; ++j) {
                const double e = double(j) / double(w) * 6.283;
                const double v = std::cos(4 * b) * (std::sin(3 * e) * 0.25) + 0.5 + std::sin(7 * b + 11 * e) * 0.12 +
                                 std::sin(29 * e - 17 * b) * 0.06;
                // The waves add up to at most 0.43 either side of 0.5, so `v` stays within 0.07
                // and 0.93. The clamps matter if the amplitudes grow, as converting an
                // out-of-range double to an integer is undefined.
                texels[std::size_t(i) * w + j] = v <= 0 ? 0 : std::uint16_t(std::min(v, 1.0) * 65535.0);
            }
        }
        texture->replaceRegion(gpu::Region::make2D(0, 0, w, h), level, texels.data(), std::size_t(2) * w);
    }
    return texture;
}

std::shared_ptr<gpu::Texture> makePlaceholderColor(gpu::Device& device, int size) {
    if (size < 2) return nullptr;
    const auto width = std::uint32_t(size), height = std::uint32_t(size / 2);
    // A chain of levels, as the layers have (see the heights').
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm_sRGB, width, height, true);
    descriptor.usage = gpu::TextureUsage::shaderRead;
    descriptor.label = "placeholder color";
    auto texture = device.makeTexture(descriptor);
    if (!texture) return nullptr;
    for (std::uint32_t level = 0; level < texture->mipmapLevelCount(); ++level) {
        const std::uint32_t w = std::max(width >> level, 1u), h = std::max(height >> level, 1u);
        // The squares halve with the level, 32 texels, then 16, down to 1 at level 5, so the
        // pattern keeps its place across these levels.
        const std::uint32_t square = std::max(32u >> level, 1u);
        std::vector<std::uint8_t> texels(std::size_t(w) * h * 4);
        for (std::uint32_t i = 0; i < h; ++i)
            for (std::uint32_t j = 0; j < w; ++j) {
                // The conversions below cut off fractions: light squares become 140, 86, 63 and
                // dark ones 102, 63, 45.
                const double r = (i / square + j / square) % 2 == 0 ? 140.25 : 102.0;
                std::uint8_t* t = &texels[(std::size_t(i) * w + j) * 4];
                t[0] = std::uint8_t(r);
                t[1] = std::uint8_t(r * 0.62);
                t[2] = std::uint8_t(r * 0.45);
                t[3] = 255;
            }
        texture->replaceRegion(gpu::Region::make2D(0, 0, w, h), level, texels.data(), std::size_t(4) * w);
    }
    return texture;
}

namespace detail {

Header parseHeader(const std::uint8_t* bytes, std::size_t length) {
    // Must come before the magic is compared, which would otherwise read past a short buffer. A
    // short file is thus `badHeader` here, whereas `parseHeightTileHeader` calls it `badMagic`.
    if (length < headerSize) fail(LoaderError::badHeader);
    if (std::memcmp(bytes, "NBTX", 4) != 0) fail(LoaderError::badMagic);
    Header h{word(bytes + 8), word(bytes + 12), word(bytes + 16), word(bytes + 20)};
    // Callers count on at least one level and on sides that are not zero.
    if (h.width == 0 || h.height == 0 || h.levelCount == 0) fail(LoaderError::badHeader);
    return h;
}

// Returns how many leading levels to skip and halves the sizes to match. The last level is always
// kept, so the result may still exceed the limit: 16384 × 8192 with two levels and a limit of 4096
// drops one and stays at 8192 × 4096.
std::uint32_t levelsToDrop(std::uint32_t& width, std::uint32_t& height, std::uint32_t levelCount, std::int64_t limit) {
    std::uint32_t dropped = 0;
    const auto larger = [&] { return std::int64_t(std::max(width, height)); };
    if (limit < larger() && levelCount >= 2) {
        do {
            // Once both sizes are 1 nothing changes any more: a limit below 1 drops every level but the
            // last, at once rather than one by one through a level count of up to four billion.
            if (width == 1 && height == 1) return levelCount - 1;
            // Halves rounding down but never reaches 0: 5 becomes 2, and both 2 and 1 become 1.
            width = std::max(width, 3u) / 2;
            height = std::max(height, 3u) / 2;
            ++dropped;
        } while (limit < larger() && dropped < levelCount - 1);
    }
    return dropped;
}

// Levels from the full size down to 1 × 1, following the larger side: 1024 × 512 gives 11. A
// 32-bit size gives at most 32.
std::uint32_t fullChainLength(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    for (std::uint32_t size = std::max(width, height); size > 1; size /= 2) ++levels;
    return levels;
}

/// Whether a level record of `recordWidth` × `recordHeight` fits its level of `levelWidth` × `levelHeight`.
bool recordFits(std::uint32_t recordWidth, std::uint32_t recordHeight, std::uint32_t levelWidth,
                std::uint32_t levelHeight, bool first) {
    if (first) return recordWidth == levelWidth && recordHeight == levelHeight;
    return recordWidth != 0 && recordHeight != 0 && recordWidth <= levelWidth && recordHeight <= levelHeight;
}

// Bytes from one record to the next, with the data rounded up to a multiple of 16: 100 bytes take
// 16 + 112 = 128. Widening before adding 15 keeps counts near the 32-bit maximum from wrapping.
std::uint64_t recordSpan(std::uint32_t byteCount) { return recordHeaderSize + ((std::uint64_t(byteCount) + 15) & ~std::uint64_t(15)); }

// Walks the records and checks each one without touching its texels. The returned offsets count
// from `buffer`, not from the start of the file.
std::vector<LevelCopy> planLevels(const std::uint8_t* buffer, std::size_t length, std::uint32_t count,
                                  gpu::PixelFormat format, std::uint32_t width, std::uint32_t height) {
    const auto info = gpu::formatInfo(format);
    if (!info) fail(LoaderError::textureCreation);
    std::vector<LevelCopy> copies;
    // Capped so that a huge `count` reserves little before the records have proved it.
    copies.reserve(std::min<std::size_t>(count, 32));
    std::uint64_t p = 0;
    for (std::uint32_t level = 0; level < count; ++level) {
        if (p + recordHeaderSize > length) fail(LoaderError::badHeader);
        LevelCopy c;
        c.byteCount = word(buffer + p);
        c.rowPitch = word(buffer + p + 4);
        c.width = word(buffer + p + 8);
        c.height = word(buffer + p + 12);
        c.offset = std::size_t(p + recordHeaderSize);
        // Added in 64 bits, so a large byte count cannot wrap round and pass.
        if (c.offset + std::uint64_t(c.byteCount) > length) fail(LoaderError::badHeader);
        // The copy must stay within the level and within the level's own bytes. The first level must fill
        // the texture: it decides what is made on the GPU, so a header can never claim more than the file
        // holds. Smaller levels may be smaller than halving gives, as files have always been read.
        if (!recordFits(c.width, c.height, levelSize(width, level), levelSize(height, level), level == 0))
            fail(LoaderError::badHeader);
        const std::uint64_t rowBytes = gpu::bytesPerRow(format, c.width);
        // Block-compressed formats store rows of blocks, rounded up: a height of 10 with blocks 4
        // high has 3 rows. The pitch is the distance between those rows.
        const std::uint64_t rows = (std::uint64_t(c.height) + info->blockHeight - 1) / info->blockHeight;
        if (!rowsFit(c.rowPitch, rows, rowBytes, c.byteCount)) fail(LoaderError::badHeader);
        copies.push_back(c);
        // May land past the end when the last record lacks its padding. That is accepted, as the
        // position is only checked if another level follows.
        p += recordSpan(c.byteCount);
    }
    return copies;
}

ArraySlice planArraySlice(const std::uint8_t* padded, std::size_t paddedLength) {
    ArraySlice slice;
    slice.header = parseHeader(padded, paddedLength);
    const Header& h = slice.header;
    if (h.levelCount > fullChainLength(h.width, h.height)) fail(LoaderError::textureCreation);
    // The subtraction cannot wrap, because `parseHeader` has refused anything shorter than the
    // header.
    slice.levels = planLevels(padded + headerSize, paddedLength - headerSize, h.levelCount,
                              gpu::PixelFormat(h.pixelFormat), h.width, h.height);
    // `planLevels` counted from behind the header; callers get offsets from the start of `padded`.
    for (LevelCopy& c : slice.levels) c.offset += headerSize;
    return slice;
}

Header parseHeightTileHeader(const std::uint8_t* file, std::size_t length) {
    if (length < headerSize || std::memcmp(file, "NBTX", 4) != 0) fail(LoaderError::badMagic);
    Header h{word(file + 8), word(file + 12), word(file + 16), word(file + 20)};
    // Stricter than `parseHeader`: the conversion reads two bytes a height, so only `r16Unorm` is
    // accepted.
    if (h.pixelFormat != std::uint32_t(gpu::PixelFormat::r16Unorm) || h.width < 2 || h.height < 2 || h.levelCount == 0)
        fail(LoaderError::badHeader);
    return h;
}

// Converts the record at `position` and moves `position` past it, padding included. If a check
// throws, `position` is unchanged.
GradientLevel heightGradientLevel(const std::uint8_t* file, std::size_t length, std::size_t& position,
                                  std::uint32_t levelWidth, std::uint32_t levelHeight, bool first) {
    const std::uint64_t p = position;
    if (p + recordHeaderSize > length) fail(LoaderError::badHeader);
    const std::uint32_t byteCount = word(file + p), pitch = word(file + p + 4);
    const std::uint32_t W = word(file + p + 8), H = word(file + p + 12);
    const std::uint64_t data = p + recordHeaderSize;
    if (data + byteCount > length) fail(LoaderError::badHeader);
    if (!recordFits(W, H, levelWidth, levelHeight, first)) fail(LoaderError::badHeader);
    // Together with the check of `byteCount` against the file, this keeps every row read below
    // inside the buffer.
    if (!rowsFit(pitch, H, 2ull * W, byteCount)) fail(LoaderError::badHeader);

    std::vector<float> heights(std::size_t(W) * H);
    for (std::uint32_t y = 0; y < H; ++y) {
        const std::uint8_t* row = file + data + std::uint64_t(y) * pitch;
        // Each height is two bytes, low byte first, scaled to the range 0 to 1.
        for (std::uint32_t x = 0; x < W; ++x)
            heights[std::size_t(y) * W + x] = float(std::uint16_t(row[2 * x] | row[2 * x + 1] << 8)) / 65535.0f;
    }
    GradientLevel out{W, H, std::vector<std::uint16_t>(std::size_t(W) * H * 4)};
    const auto h = [&](std::uint32_t x, std::uint32_t y) { return heights[std::size_t(y) * W + x]; };
    // Neighbours lie two texels apart, so multiplying their difference by half the size gives the
    // slope per tile length, whatever the level. At width 256 a difference of 0.01 gives 1.28; the
    // same slope at width 128 differs by 0.02 and gives 1.28 again.
    const float halfW = float(W) / 2.0f, halfH = float(H) / 2.0f;
    for (std::uint32_t y = 0; y < H; ++y) {
        // Neighbours wrap round to the opposite edge, so the gradients continue across the seam
        // where the tile repeats. In a level one texel high, both are the texel itself and the
        // slope is 0.
        const std::uint32_t up = y == 0 ? H - 1 : y - 1, down = y + 1 == H ? 0 : y + 1;
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint32_t left = x == 0 ? W - 1 : x - 1, right = x + 1 == W ? 0 : x + 1;
            std::uint16_t* t = &out.texels[(std::size_t(y) * W + x) * 4];
            // Stored around zero, from −0.5 to 0.5, followed by the slopes along x and y.
            t[0] = glm::packHalf1x16(h(x, y) - 0.5f);
            t[1] = glm::packHalf1x16(halfW * (h(right, y) - h(left, y)));
            t[2] = glm::packHalf1x16(halfH * (h(x, down) - h(x, up)));
            t[3] = 0;
        }
    }
    position = std::size_t(p + recordSpan(byteCount));
    return out;
}

} // namespace detail
} // namespace data::TextureLoader
