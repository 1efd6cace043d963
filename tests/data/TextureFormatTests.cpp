// The texture container's layout rules, without a GPU.

#include "data/resources/TextureLoader.hpp"

#include "NbtxWriter.hpp"
#include "TextureFixtures.hpp"

#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <cstring>

namespace data {
namespace {

namespace detail = TextureLoader::detail;
using TextureLoader::LoaderError;
using testing_data::errorOf;
using testing_data::rgbaChain;

TEST(TextureFormat, HeaderErrors) {
    auto bytes = nbtx::encode(rgbaChain(4, 4, 1));
    // The header is 24 bytes, so 23 is one too few. The two readers report this differently:
    // badHeader here, badMagic for height tiles.
    EXPECT_EQ(errorOf([&] { detail::parseHeader(bytes.data(), 23); }), LoaderError::badHeader);
    EXPECT_EQ(errorOf([&] { detail::parseHeightTileHeader(bytes.data(), 23); }), LoaderError::badMagic);
    for (std::size_t field : {8u, 12u, 20u}) {
        // A fresh copy each turn leaves one zeroed field at a time, and leaves `bytes` intact for
        // the magic check below.
        auto broken = bytes;
        std::memset(&broken[field], 0, 4);
        EXPECT_EQ(errorOf([&] { detail::parseHeader(broken.data(), broken.size()); }), LoaderError::badHeader) << field;
    }
    bytes[0] = 'X';
    EXPECT_EQ(errorOf([&] { detail::parseHeader(bytes.data(), bytes.size()); }), LoaderError::badMagic);
    // The height-tile reader wants R16Unorm and at least 2 x 2.
    auto tile = nbtx::encode(rgbaChain(4, 4, 1));
    // The 4 x 4 size is large enough, so it is the RGBA format that gets this tile refused.
    EXPECT_EQ(errorOf([&] { detail::parseHeightTileHeader(tile.data(), tile.size()); }), LoaderError::badHeader);
}

TEST(TextureFormat, LevelsAreDroppedUntilTheLimitFits) {
    struct Case {
        std::uint32_t w, h, levels;
        std::int64_t limit;
        std::uint32_t dropped, keptW, keptH;
    };
    const Case cases[] = {
        {16384, 8192, 15, 8192, 1, 8192, 4096}, // one level over the device limit
        {64, 32, 7, 0, 6, 1, 1},                 // a cap of 0 keeps only the last level
        {64, 32, 7, -5, 6, 1, 1},
        {64, 32, 7, 16, 2, 16, 8},
        {64, 32, 7, 64, 0, 64, 32},
        {65, 32, 1, 16, 0, 65, 32}, // a single level is never dropped
        {3, 2, 2, 1, 1, 1, 1},      // 3 and 2 both halve to 1
        {1, 5, 3, 2, 1, 1, 2},
        {64, 32, 3, 1, 2, 16, 8},   // at least one level stays, even above the limit
        {64, 32, 0xffffffffu, 0, 0xfffffffeu, 1, 1}, // an absurd level count, dropped in one step
    };
    for (const Case& c : cases) {
        // levelsToDrop writes the kept size back into w and h, so it gets copies. For 64 x 32 with
        // limit 16 it drops 64 and 32 and leaves 16 x 8; odd sides round down, 5 to 2, and no side
        // goes below 1.
        std::uint32_t w = c.w, h = c.h;
        EXPECT_EQ(detail::levelsToDrop(w, h, c.levels, c.limit), c.dropped) << c.w << "x" << c.h << " limit " << c.limit;
        EXPECT_EQ(w, c.keptW);
        EXPECT_EQ(h, c.keptH);
    }
}

TEST(TextureFormat, LevelPlansStayInsideEachLevelsBytes) {
    const auto image = rgbaChain(8, 4, 3);
    const auto file = nbtx::encode(image);
    // Level records follow the 24-byte header, and the planned offsets count from here, not from
    // the start of the file.
    const std::uint8_t* records = file.data() + 24;
    const std::size_t length = file.size() - 24;
    const auto plan = detail::planLevels(records, length, 3, gpu::PixelFormat::rgba8Unorm, 8, 4);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].offset, 16u);
    // Each record has 16 bytes ahead of its texels. Level 0 takes 4 rows of 8 x 4 = 32 bytes, 128
    // in all, so the texels of level 1 start at 16 + 128 + 16 = 160.
    EXPECT_EQ(plan[1].offset, 16u + 128 + 16);
    EXPECT_EQ(plan[2].width, 2u);
    EXPECT_EQ(plan[2].height, 1u);

    // The last level's data may end without padding, but a file cut inside it is rejected.
    const std::size_t lastEnd = plan[2].offset + plan[2].byteCount;
    EXPECT_NO_THROW(detail::planLevels(records, lastEnd, 3, gpu::PixelFormat::rgba8Unorm, 8, 4));
    EXPECT_EQ(errorOf([&] { detail::planLevels(records, lastEnd - 1, 3, gpu::PixelFormat::rgba8Unorm, 8, 4); }),
              LoaderError::badHeader);
    // Only three records exist, so a header that promises a fourth must fail rather than read past
    // the end.
    EXPECT_EQ(errorOf([&] { detail::planLevels(records, length, 4, gpu::PixelFormat::rgba8Unorm, 8, 4); }),
              LoaderError::badHeader);

    struct Broken {
        const char* what;
        std::function<void(nbtx::Image&)> change;
        gpu::PixelFormat format = gpu::PixelFormat::rgba8Unorm;
    };
    // Each entry spoils one thing in a valid 8 x 4 chain. Pitch 64 needs 3 x 64 + 32 = 224 bytes
    // where the level has 128; pitch 16 is under the 32 bytes of a row; and width 5 exceeds level
    // 1, which is 4 x 2.
    const Broken broken[] = {
        {"rows reach past the byte count", [](nbtx::Image& i) { i.levels[0].rowPitch = 64; }},
        {"row pitch below one row", [](nbtx::Image& i) { i.levels[0].rowPitch = 16; }},
        {"record wider than the level", [](nbtx::Image& i) { i.levels[1].width = 5; }},
        {"record taller than the level", [](nbtx::Image& i) { i.levels[0].height = 5; }},
        {"first record narrower than the texture", [](nbtx::Image& i) { i.levels[0].width = 4; }},
        {"first record shorter than the texture", [](nbtx::Image& i) { i.levels[0].height = 2; }},
        {"empty record", [](nbtx::Image& i) { i.levels[2].height = 0; }},
        {"unknown format", [](nbtx::Image&) {}, gpu::PixelFormat(9999)},
    };
    for (const Broken& b : broken) {
        auto changed = image;
        b.change(changed);
        const auto bytes = nbtx::encode(changed);
        // A format the loader doesn't know is reported as textureCreation, since the file's layout
        // itself is intact.
        const LoaderError expected =
            b.format == gpu::PixelFormat(9999) ? LoaderError::textureCreation : LoaderError::badHeader;
        EXPECT_EQ(errorOf([&] { detail::planLevels(bytes.data() + 24, bytes.size() - 24, 3, b.format, 8, 4); }), expected)
            << b.what;
    }

    // Later levels may be smaller than halving gives: only the first level decides the texture's size.
    auto smaller = image;
    smaller.levels[1].height = 1;
    const auto smallerFile = nbtx::encode(smaller);
    EXPECT_NO_THROW(detail::planLevels(smallerFile.data() + 24, smallerFile.size() - 24, 3, gpu::PixelFormat::rgba8Unorm, 8, 4));

    // Compressed formats count rows of blocks: a BC1 8 x 8 level is 2 rows of 16 bytes.
    nbtx::Image bc1{8, 8, 130, {{8, 8, 16, std::vector<std::uint8_t>(32)}}};
    auto bc1File = nbtx::encode(bc1);
    // Counting texel rows instead would ask for 8 x 16 = 128 bytes and refuse this valid 32-byte
    // level.
    EXPECT_NO_THROW(detail::planLevels(bc1File.data() + 24, bc1File.size() - 24, 1, gpu::PixelFormat::bc1_rgba, 8, 8));
    // One byte short of the two block rows.
    bc1.levels[0].data.resize(31);
    bc1File = nbtx::encode(bc1);
    EXPECT_EQ(errorOf([&] { detail::planLevels(bc1File.data() + 24, bc1File.size() - 24, 1, gpu::PixelFormat::bc1_rgba, 8, 8); }),
              LoaderError::badHeader);
}

/// A one-level R16Unorm tile with heights from `value`.
std::vector<std::uint8_t> heightTile(std::uint32_t w, std::uint32_t h, const std::function<std::uint16_t(std::uint32_t, std::uint32_t)>& value) {
    return nbtx::encode(nbtx::mipChain(20, 2, w, h, 1, [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint16_t v = value(x, y);
        // Low byte first: 49151, which is 0xBFFF, is stored as FF BF.
        t[0] = std::uint8_t(v), t[1] = std::uint8_t(v >> 8);
    }));
}

// Texels are stored row by row as four half floats, so with width 8 channel 1 of texel (3, 1) is
// at (1 x 8 + 3) x 4 + 1 = 45. Channel 0 holds the height minus 0.5 and channel 1 the slope along
// x; `c` must be 0 to 3.
float channel(const detail::GradientLevel& level, std::uint32_t x, std::uint32_t y, int c) {
    return glm::unpackHalf1x16(level.texels[(std::size_t(y) * level.width + x) * 4 + std::size_t(c)]);
}

TEST(TextureFormat, HeightGradientOfAFlatAndOfAWrappingRampTile) {
    const auto flat = heightTile(4, 4, [](std::uint32_t, std::uint32_t) { return std::uint16_t(49151); });
    // Goes in as the start of the level record, just past the header, and comes back as the end of
    // the level, here the end of the file.
    std::size_t position = 24;
    const auto f = detail::heightGradientLevel(flat.data(), flat.size(), position, 4, 4, true);
    EXPECT_EQ(position, flat.size());
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            // 49151 / 65535 is about 0.75, so about 0.25 is stored; the tolerance covers rounding
            // to half floats. The slopes are exactly 0 because equal neighbours cancel.
            EXPECT_NEAR(channel(f, x, y, 0), 49151.0 / 65535.0 - 0.5, 1e-3);
            EXPECT_EQ(channel(f, x, y, 1), 0.0f);
            EXPECT_EQ(channel(f, x, y, 2), 0.0f);
            EXPECT_EQ(channel(f, x, y, 3), 0.0f);
        }

    // h = x / 8 along x: inside, the gradient is W/2 * 2/8 = 1 per unit of texture coordinate; the first
    // and last columns reach across the edge to the other side.
    const auto ramp = heightTile(8, 2, [](std::uint32_t x, std::uint32_t) { return std::uint16_t(x * 8192); });
    // The first call moved the position to the end of its tile, so it has to be set back for the
    // new one.
    position = 24;
    const auto r = detail::heightGradientLevel(ramp.data(), ramp.size(), position, 8, 2, true);
    const double step = 8192.0 / 65535.0;
    EXPECT_NEAR(channel(r, 3, 1, 1), 4 * 2 * step, 1e-2);
    // Column 0 takes column 7 as its left neighbour: 4 x (0.125 - 0.875) = -3. Column 7 takes
    // column 0 as its right one: 4 x (0 - 0.75) = -3. Without wrapping, neither would show this
    // steep fall.
    EXPECT_NEAR(channel(r, 0, 0, 1), 4 * (1 * step - 7 * step), 1e-2);
    EXPECT_NEAR(channel(r, 7, 0, 1), 4 * (0 * step - 6 * step), 1e-2);
    EXPECT_EQ(channel(r, 3, 1, 2), 0.0f);
}

TEST(TextureFormat, HeightGradientRejectsShortRows) {
    auto tile = heightTile(4, 4, [](std::uint32_t x, std::uint32_t) { return std::uint16_t(x); });
    std::size_t position = 24;
    EXPECT_EQ(errorOf([&] { detail::heightGradientLevel(tile.data(), tile.size() - 1, position, 4, 4, true); }),
              LoaderError::badHeader);
    // The record is 4 wide, so asking for a 2 x 4 level must fail although enough bytes are there.
    EXPECT_EQ(errorOf([&] { detail::heightGradientLevel(tile.data(), tile.size(), position, 2, 4, true); }),
              LoaderError::badHeader);
    // The row pitch is at byte 4 of the record, low byte first, so writing one byte is enough for
    // values below 256.
    tile[24 + 4] = 6; // row pitch 6 < 2 x 4
    EXPECT_EQ(errorOf([&] { detail::heightGradientLevel(tile.data(), tile.size(), position, 4, 4, true); }),
              LoaderError::badHeader);
    // 12 passes the check against a single row, so only the check of the total size can refuse it.
    // The last row counts without padding, hence 3 full pitches plus 8 bytes.
    tile[24 + 4] = 12; // 12 x 3 + 8 = 44 > 32 bytes
    EXPECT_EQ(errorOf([&] { detail::heightGradientLevel(tile.data(), tile.size(), position, 4, 4, true); }),
              LoaderError::badHeader);
}

TEST(TextureFormat, FullMipChainLengths) {
    struct Case {
        std::uint32_t w, h, levels;
    };
    // The longer side sets the length, halved and rounded down until it is 1: 5, 2, 1 gives 3
    // levels, where rounding up would give 4. The widest 32-bit side gives 32, so the count must
    // not depend on a power of two above it fitting in 32 bits.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{8, 4, 4}, Case{5, 3, 3}, Case{16384, 8192, 15},
                          Case{65536, 1, 17}, Case{0xffffffffu, 1, 32}})
        EXPECT_EQ(detail::fullChainLength(c.w, c.h), c.levels) << c.w << "x" << c.h;
}

} // namespace
} // namespace data
