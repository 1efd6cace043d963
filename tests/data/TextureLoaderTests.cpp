// The texture container reader on the GPU (llvmpipe): what lands in the textures.

#include "data/resources/TextureLoader.hpp"

#include "NbtxWriter.hpp"
#include "TextureFixtures.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/UnusualFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace data {
namespace {

using TextureLoader::LoaderError;
using testing_data::rgbaChain;
using testing_data::errorOf;

// Opens a device whose capability profile is capped at maxFamily. The huge-file test passes 2 to
// get a lower texture size limit than the default gives. A failure is recorded with EXPECT because
// ASSERT can't be used in a function that returns a value, so callers must still check for null.
std::shared_ptr<gpu::Device> openDevice(int maxFamily = 7) {
    gpu::DeviceOptions options;
    gpu::CapabilityProfile profile;
    profile.maxFamily = maxFamily;
    options.profile = profile;
    std::string failure;
    auto device = gpu::Device::createSystemDefault(options, &failure);
    EXPECT_TRUE(device) << failure;
    return device;
}

class TextureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // device without checking it.
        device = openDevice();
        ASSERT_TRUE(device);
    }

    // Encodes the image and puts it in this test's own folder. The view is given an explicit
    // length because the container holds zero bytes, which would end a C string early.
    std::filesystem::path write(const std::string& name, const nbtx::Image& image) {
        const auto bytes = nbtx::encode(image);
        return folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    testing_support::TempFolder folder;
    std::shared_ptr<gpu::Device> device;
    testing_support::LogCapture log;
};

// Reads one texel of a four-byte format; the row pitch of 4 is just that texel. A failed read is
// recorded here, but the calling test goes on.
std::array<std::uint8_t, 4> texel(const gpu::Texture& t, std::uint32_t level, std::uint32_t x, std::uint32_t y) {
    std::array<std::uint8_t, 4> out{};
    EXPECT_TRUE(t.getBytes(out.data(), 4, 0, gpu::Region::make2D(x, y, 1, 1), level));
    return out;
}

TEST_F(TextureLoaderTest, EveryLevelComesFromTheFile) {
    auto image = rgbaChain(64, 32, 7);
    image.levels[1].rowPitch = 160; // a padded row pitch (32 texels of 4 bytes in 160-byte rows)
    // Only the first channel of this level is filled in below and the rest stays 0, which is why
    // the check on level 1 looks at element 0 alone.
    image.levels[1].data.assign(160 * 16, 0);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) image.levels[1].data[y * 160 + x * 4] = std::uint8_t(x + y);
    const auto path = write("moon_c.nbt", image);
    const auto texture = TextureLoader::load(path, *device, std::nullopt);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), 64u);
    EXPECT_EQ(texture->height(), 32u);
    EXPECT_EQ(texture->mipmapLevelCount(), 7u);
    EXPECT_EQ(texture->pixelFormat(), gpu::PixelFormat::rgba8Unorm);
    EXPECT_EQ(texture->label(), "moon_c.nbt");
    // The fixture's texels hold x, y, 10 + level and 255, so the third byte tells which file level
    // a texel came from: 10 here, 16 at level 6.
    EXPECT_EQ(texel(*texture, 0, 63, 31), (std::array<std::uint8_t, 4>{63, 31, 10, 255}));
    // This catches a reader that ignores the padding. Texel (5, 7) lies at byte 7 * 160 + 20 =
    // 1140 and holds 12. With tight 128-byte rows the reader would take byte 916, which is x = 29
    // in row 5 and holds 34.
    EXPECT_EQ(texel(*texture, 1, 5, 7)[0], 12);
    EXPECT_EQ(texel(*texture, 6, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 16, 255}));
    EXPECT_TRUE(log.lines().empty());
    // Without a label the texture takes the file's name, as checked above; a given label replaces
    // it.
    EXPECT_EQ(TextureLoader::load(path, *device, "named")->label(), "named");
}

TEST_F(TextureLoaderTest, TheCapDropsLevelsSilently) {
    const auto path = write("sky.nbt", rgbaChain(64, 32, 7));
    struct Case {
        std::int64_t maxSize;
        std::uint32_t width, levels;
    };
    // A cap of 16 drops the 64 and 32 wide levels and leaves five, so the third byte of the new
    // level 0 is 10 + 2 = 12. Zero and negative caps still leave the last 1 x 1 level, and a cap
    // above the file's size drops nothing.
    for (const Case& c : {Case{0, 1, 1}, Case{-3, 1, 1}, Case{16, 16, 5}, Case{1000000, 64, 7}}) {
        const auto texture = TextureLoader::load(path, *device, std::nullopt, c.maxSize);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->width(), c.width) << c.maxSize;
        EXPECT_EQ(texture->mipmapLevelCount(), c.levels) << c.maxSize;
        // Level 0 of the texture is the file's first kept level.
        EXPECT_EQ(texel(*texture, 0, 0, 0)[2], 10 + (7 - c.levels)) << c.maxSize;
    }
    // A cap the caller asked for is not logged, unlike levels dropped for the device's limit in
    // the next test.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TextureLoaderTest, TheDeviceLimitDropsTheLargestLevelOfAHugeFile) {
    // 16384 x 8192 R8 with 15 levels, level 0 left as a hole in a sparse file; marks in level 1.
    const auto path = folder.path() / "huge.nbt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Encoding an image without levels yields just the 24-byte header. The level count at byte 20
    // is then set by hand, so the 128 MiB of level 0 never has to be built in memory.
    std::vector<std::uint8_t> bytes = nbtx::encode({16384, 8192, 10, {}});
    bytes[20] = 15;
    std::uint64_t offset = 0;
    // Writes at offset without moving it, so the loop below advances it itself. A failed ASSERT
    // leaves only this lambda, not the test.
    const auto put = [&](const std::vector<std::uint8_t>& b) {
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off_t(offset)), ssize_t(b.size()));
    };
    put(bytes);
    offset = 24;
    std::uint32_t w = 16384, h = 8192;
    for (int level = 0; level < 15; ++level) {
        // With one byte per texel the texel count is also the byte count. The largest, 16384 *
        // 8192 = 2^27, fits in 32 bits.
        const std::uint32_t count = w * h;
        // Each level starts with four 32-bit numbers, low byte first. The width is written twice
        // because with one-byte texels the row pitch equals it.
        std::vector<std::uint8_t> record(16);
        for (int i = 0; i < 4; ++i) {
            record[i] = std::uint8_t(count >> (8 * i));
            record[4 + i] = std::uint8_t(w >> (8 * i));
            record[8 + i] = std::uint8_t(w >> (8 * i));
            record[12 + i] = std::uint8_t(h >> (8 * i));
        }
        put(record);
        if (level == 1) {
            // offset is moved into this level's texels for the two marks and then put back, or the
            // next record would land in the wrong place. The marks are the last texel of the first
            // row and texel 3 of the last row, so a wrong start or a wrong row pitch would miss at
            // least one of them.
            std::uint64_t at = offset;
            offset = at + 16 + 8191;
            put({77});
            offset = at + 16 + std::uint64_t(4095) * 8192 + 3;
            put({99});
            offset = at;
        }
        // Skips the 16-byte record and the texels rounded up to a multiple of 16: the 2 x 1 level
        // has 2 bytes and takes up 16.
        offset += 16 + ((std::uint64_t(count) + 15) & ~std::uint64_t(15));
        // The height reaches 1 a level before the width does, so each side is held at 1 on its
        // own.
        w = std::max(w / 2, 1u), h = std::max(h / 2, 1u);
    }
    // Extends the file over the last level's texels, which were never written. Without this it
    // would end right after the last record, like the cut files that are refused below.
    ASSERT_EQ(::ftruncate(fd, off_t(offset)), 0);
    ::close(fd);

    const auto small = openDevice(2);
    ASSERT_TRUE(small);
    const auto texture = TextureLoader::load(path, *small, std::nullopt);
    ASSERT_TRUE(texture);
    EXPECT_THAT(log.lines(), ::testing::ElementsAre("Nimbrel: huge.nbt exceeds max texture size, dropping 1 mip level(s)"));
    EXPECT_EQ(texture->width(), 8192u);
    EXPECT_EQ(texture->height(), 4096u);
    EXPECT_EQ(texture->mipmapLevelCount(), 14u);
    std::uint8_t value = 0;
    // Level 1 of the file is now level 0 of the texture, so the marks are looked up there.
    ASSERT_TRUE(texture->getBytes(&value, 1, 0, gpu::Region::make2D(8191, 0, 1, 1), 0));
    EXPECT_EQ(value, 77);
    ASSERT_TRUE(texture->getBytes(&value, 1, 0, gpu::Region::make2D(3, 4095, 1, 1), 0));
    EXPECT_EQ(value, 99);
}

TEST_F(TextureLoaderTest, BrokenFilesThrowTheirErrors) {
    const auto good = nbtx::encode(rgbaChain(8, 8, 4));
    const auto file = [&](const std::string& name, std::vector<std::uint8_t> bytes) {
        return folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    // The last level is one 4-byte texel padded to 16 bytes, so taking off 14 leaves half a texel.
    // Taking off 12 or fewer would remove only padding.
    const auto cut = file("cut.nbt", std::vector<std::uint8_t>(good.begin(), good.end() - 14)); // 2 bytes into the last level
    EXPECT_EQ(errorOf([&] { TextureLoader::load(cut, *device, std::nullopt); }), LoaderError::badHeader);
    const auto headerOnly = file("header.nbt", std::vector<std::uint8_t>(good.begin(), good.begin() + 24));
    EXPECT_EQ(errorOf([&] { TextureLoader::load(headerOnly, *device, std::nullopt); }), LoaderError::badHeader);
    // One byte short of a full header. The two loaders report the same bytes differently:
    // badHeader from load, badMagic from the height tile loader.
    const auto short23 = file("short.nbt", std::vector<std::uint8_t>(good.begin(), good.begin() + 23));
    EXPECT_EQ(errorOf([&] { TextureLoader::load(short23, *device, std::nullopt); }), LoaderError::badHeader);
    EXPECT_EQ(errorOf([&] { TextureLoader::loadHeightGradientTile(short23, *device); }), LoaderError::badMagic);
    auto unknown = good;
    // The number is stored low byte first: 0x0f + 0x27 * 256 = 9999. The rest of the file stays
    // valid, so the format alone is at fault.
    unknown[16] = 0x0f, unknown[17] = 0x27; // pixel format 9999
    const auto unknownFormat = file("unknown.nbt", unknown);
    EXPECT_EQ(errorOf([&] { TextureLoader::load(unknownFormat, *device, std::nullopt); }), LoaderError::textureCreation);
    auto tooMany = good;
    // The file still holds only four levels, yet the expected error is textureCreation and not the
    // badHeader of a file that ends early.
    tooMany[20] = 9; // more levels than 8 x 8 has
    const auto tooManyLevels = file("levels.nbt", tooMany);
    EXPECT_EQ(errorOf([&] { TextureLoader::load(tooManyLevels, *device, std::nullopt); }), LoaderError::textureCreation);

    try {
        // errorOf compares loader errors, so this case is caught by hand. Returning normally and
        // throwing a loader error both fail the test; only a platform error with ENOENT passes.
        TextureLoader::load(folder.path() / "missing.nbt", *device, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const TextureLoader::Error&) {
        ADD_FAILURE() << "a missing file is a file-system error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.description(), "No such file or directory");
    }
}

TEST_F(TextureLoaderTest, AHeaderClaimingMoreThanTheFileHoldsMakesNoTexture) {
    // A valid 64 x 64 file of a few kilobytes whose header claims 65536 x 65536: without the check the
    // loader dropped two levels and made a 16384 x 16384 texture around the file's small levels.
    auto bytes = nbtx::encode(rgbaChain(64, 64, 7));
    // Width and height sit at bytes 8 and 12, low byte first, so 0, 0, 1, 0 reads as 65536.
    for (const std::size_t at : {8u, 12u}) bytes[at] = 0, bytes[at + 1] = 0, bytes[at + 2] = 1, bytes[at + 3] = 0;
    const auto path = folder.write("liar.nbt", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(errorOf([&] { TextureLoader::load(path, *device, std::nullopt); }), LoaderError::badHeader);
    // The cap of 64 equals the file's real size, and the false header must be refused all the
    // same.
    EXPECT_EQ(errorOf([&] { TextureLoader::load(path, *device, std::nullopt, 64); }), LoaderError::badHeader);

    auto height = nbtx::encode(nbtx::mipChain(20, 2, 8, 8, 4, [](auto, auto, auto, auto*) {}));
    // Byte 10 is the third byte of the width, so setting it adds 65536 to the 8 already there. The
    // texels don't matter, which is why the callback above writes nothing.
    height[10] = 1; // 65544 wide
    const auto heightPath = folder.write("liar_h.nbt", std::string_view(reinterpret_cast<const char*>(height.data()), height.size()));
    EXPECT_EQ(errorOf([&] { TextureLoader::loadHeightGradientTile(heightPath, *device); }), LoaderError::badHeader);
}

TEST_F(TextureLoaderTest, AFolderPipeOrDeviceInPlaceOfTheFileIsAFileSystemError) {
    // Opening a pipe for reading normally blocks until a writer appears, so the guard is in place
    // before the first load.
    testing_support::HangGuard guard;
    for (const auto kind : testing_support::unusualKinds()) {
        SCOPED_TRACE(testing_support::name(kind));
        const auto path = folder.path() / "odd.nbt";
        testing_support::placeUnusual(path, kind);
        for (const bool height : {false, true}) {
            try {
                if (height)
                    TextureLoader::loadHeightGradientTile(path, *device);
                else
                    TextureLoader::load(path, *device, std::nullopt);
                ADD_FAILURE() << "loaded";
            } catch (const TextureLoader::Error&) {
                ADD_FAILURE() << "a file-system error is passed on as such";
            } catch (const platform::Error& error) {
                // One check serves each kind of file, so it looks at the error's domain and not at
                // a particular code.
                EXPECT_EQ(error.domain(), "POSIX");
            }
        }
    }
}

TEST_F(TextureLoaderTest, EachLoadIsTimedWhenTheHitchLogIsOn) {
    const auto path = write("timed.nbt", rgbaChain(4, 4, 1));
    render::HitchLog::testing::reset(true);
    TextureLoader::load(path, *device, std::nullopt);
    TextureLoader::loadHeightGradientTile(write("h.nbt", nbtx::mipChain(20, 2, 4, 4, 1, [](auto, auto, auto, auto*) {})),
                                          *device);
    const auto events = render::HitchLog::testing::events();
    // The hitch log is shared by the whole process. It is switched off before the checks because a
    // failed ASSERT would return early and leave it on for later tests; the events were copied
    // first.
    render::HitchLog::testing::reset(false);
    // Two files were loaded but one event is expected, for load; the height tile adds none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], ::testing::MatchesRegex("m texture timed\\.nbt [0-9]+\\.[0-9]ms"));
}

TEST_F(TextureLoaderTest, HeightGradientTileReadsBackAsHalfFloats) {
    const auto path = write("dt_h.nbt", nbtx::mipChain(20, 2, 8, 4, 3, [](std::uint32_t, std::uint32_t x, std::uint32_t, std::uint8_t* t) {
        // The heights rise by 8192 per texel along x and are flat along y. The largest, 7 * 8192 =
        // 57344, still fits in 16 bits.
        const std::uint16_t v = std::uint16_t(x * 8192);
        t[0] = std::uint8_t(v), t[1] = std::uint8_t(v >> 8);
    }));
    const auto texture = TextureLoader::loadHeightGradientTile(path, *device);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->pixelFormat(), gpu::PixelFormat::rgba16Float);
    EXPECT_EQ(texture->mipmapLevelCount(), 3u);
    EXPECT_EQ(texture->label(), "dt_h.nbt +grad");
    std::array<std::uint16_t, 4> t{};
    // A texel is four half floats, hence 8 bytes per row. The first holds the height less 0.5, the
    // second the slope along x (0x3c00 is 1.0) and the third the slope along y, which is 0 here.
    ASSERT_TRUE(texture->getBytes(t.data(), 8, 0, gpu::Region::make2D(3, 2, 1, 1), 0));
    EXPECT_EQ(t[0], 0xb000u); // 24576 / 65535 - 0.5 = -0.125 (within half precision)
    EXPECT_EQ(t[1], 0x3c00u); // 4 * 2 * 8192 / 65535 = 1.0001
    EXPECT_EQ(t[2], 0u);
}

TEST_F(TextureLoaderTest, Placeholders) {
    const auto height = TextureLoader::makePlaceholderHeight(*device, 512);
    ASSERT_TRUE(height);
    EXPECT_EQ(height->width(), 512u);
    EXPECT_EQ(height->height(), 256u);
    EXPECT_EQ(height->pixelFormat(), gpu::PixelFormat::r16Unorm);
    std::uint16_t h = 0;
    ASSERT_TRUE(height->getBytes(&h, 2, 0, gpu::Region::make2D(0, 0, 1, 1), 0));
    // 32767 / 65535 is just under 0.5, the middle of the stored range.
    EXPECT_EQ(h, 32767);

    const auto color = TextureLoader::makePlaceholderColor(*device, 512);
    ASSERT_TRUE(color);
    EXPECT_EQ(color->height(), 256u);
    EXPECT_EQ(color->pixelFormat(), gpu::PixelFormat::rgba8Unorm_sRGB);
    EXPECT_EQ(texel(*color, 0, 0, 0), (std::array<std::uint8_t, 4>{140, 86, 63, 255}));
    // The pattern is a checkerboard with squares 32 texels wide: one step along x changes the
    // colour, and a step along both axes changes it back.
    EXPECT_EQ(texel(*color, 0, 32, 0), (std::array<std::uint8_t, 4>{102, 63, 45, 255}));
    EXPECT_EQ(texel(*color, 0, 32, 32), (std::array<std::uint8_t, 4>{140, 86, 63, 255}));

    // Each level holds the pattern at its own size: a level a sampler reads is never left empty.
    EXPECT_EQ(height->mipmapLevelCount(), 10u);
    EXPECT_EQ(color->mipmapLevelCount(), 10u);
    ASSERT_TRUE(height->getBytes(&h, 2, 0, gpu::Region::make2D(0, 0, 1, 1), 3));
    EXPECT_EQ(h, 32767);
    EXPECT_EQ(texel(*color, 3, 0, 0), (std::array<std::uint8_t, 4>{140, 86, 63, 255}));
    // At level 3 the squares have shrunk with the image, 32 / 8 = 4 texels, so the second colour
    // starts at x = 4.
    EXPECT_EQ(texel(*color, 3, 4, 0), (std::array<std::uint8_t, 4>{102, 63, 45, 255}));
}

} // namespace
} // namespace data
