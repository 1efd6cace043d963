// The rings' CPU copy of a profile: texels of four half floats from level 0 of a texture container,
// never past that level or the file, and nothing from a file that is not such a container; the fine
// structure's coarser levels made from it.

#include "NbtxWriter.hpp"
#include "data/resources/HalfTexels.hpp"
#include "giants/RingAssets.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace giants {
namespace {

/// A container of `width` x `height` texels whose texel i holds (i, 0.5, -2, 1) as half floats.
std::vector<std::uint8_t> profile(std::uint32_t width, std::uint32_t height, std::uint32_t format = 115) {
    return nbtx::encode(nbtx::mipChain(format, 8, width, height, 2, [&](std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint16_t i = std::uint16_t(level == 0 ? y * width + x : 999);
        // i as a half: small integers are exact (exponent from the highest bit).
        std::uint16_t h = 0;
        if (i > 0) {
            int e = 0;
            while ((i >> (e + 1)) != 0) ++e;
            h = std::uint16_t((e + 15) << 10 | ((i << (10 - e)) & 0x3ff));
        }
        const std::uint16_t values[4] = {h, 0x3800, 0xc000, 0x3c00};
        std::memcpy(t, values, 8);
    }));
}

TEST(RingReader, ReadsLevelZeroTexels) {
    const auto file = profile(8, 2);
    auto texels = data::readHalf4(file.data(), file.size(), 100);
    ASSERT_EQ(texels.size(), 16u); // level 0 only, however many are asked for
    EXPECT_EQ(texels[0], glm::vec4(0, 0.5f, -2, 1));
    EXPECT_EQ(texels[13], glm::vec4(13, 0.5f, -2, 1));
    EXPECT_EQ(data::readHalf4(file.data(), file.size(), 3).size(), 3u);
    EXPECT_TRUE(data::readHalf4(file.data(), file.size(), 0).empty());
    EXPECT_TRUE(data::readHalf4(file.data(), file.size(), -5).empty());
}

TEST(RingReader, RefusesWhatIsNotAHalfFloatContainer) {
    // 40 bytes: the header and a level record, no texel; 48 bytes: one.
    const auto file = profile(1, 1);
    EXPECT_TRUE(data::readHalf4(file.data(), 40, 10).empty());
    EXPECT_EQ(data::readHalf4(file.data(), 48, 10).size(), 1u);
    // A file cut short gives what it holds.
    EXPECT_EQ(data::readHalf4(profile(8, 2).data(), 40 + 5 * 8 + 3, 100).size(), 5u);

    auto wrongMagic = profile(4, 1);
    wrongMagic[0] = 'X';
    EXPECT_TRUE(data::readHalf4(wrongMagic.data(), wrongMagic.size(), 4).empty());
    const auto wrongFormat = profile(4, 1, 70);
    EXPECT_TRUE(data::readHalf4(wrongFormat.data(), wrongFormat.size(), 4).empty());
    // A level that claims fewer bytes than the file holds: its texels only, not the next level's.
    auto shortLevel = profile(4, 1);
    shortLevel[24] = 16;
    EXPECT_EQ(data::readHalf4(shortLevel.data(), shortLevel.size(), 100).size(), 2u);

    testing_support::TempFolder folder;
    EXPECT_TRUE(data::readHalf4(folder.path() / "missing.nbt", 4).empty());
}

TEST(RingFineLevels, EachLevelMeansPairsOfTheOneBelowDownToOneTexel) {
    const auto texel = [](float v) { return glm::vec4(v, 1, 0, 2 * v); };
    const struct {
        std::vector<float> texels;
        std::vector<float> levels; // first components, level after level
    } cases[] = {
        {{}, {}},
        {{3}, {3}},
        {{0, 1, 2, 3}, {0, 1, 2, 3, 0.5f, 2.5f, 1.5f}},
        // An odd count keeps its last texel as it is on the level above.
        {{0, 2, 4, 6, 8}, {0, 2, 4, 6, 8, 1, 5, 8, 3, 8, 5.5f}},
    };
    for (const auto& c : cases) {
        std::vector<glm::vec4> in;
        for (float v : c.texels) in.push_back(texel(v));
        const auto levels = ringFineLevels(in);
        ASSERT_EQ(levels.size(), c.levels.size()) << c.texels.size() << " texels";
        for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i], texel(c.levels[i])) << i;
    }
}

TEST(RingConfig, FromPlanetJsonElseRingsJson) {
    testing_support::TempFolder folder;
    // A "rings" object without its profile: the rings.json beside it is read.
    folder.write("planet.json", R"({"id": "s", "rings": {"innerRadius": 1, "outerRadius": 2}})");
    folder.write("rings.json", R"({"innerRadius": 3, "outerRadius": 4, "profile": "p.nbt", "fineCount": 5000})");
    auto c = readRingsConfig(folder.path());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->innerRadius, 3);
    EXPECT_EQ(c->fineCount, 5000);
    folder.write("planet.json", R"({"rings": {"innerRadius": 5, "outerRadius": 6, "profile": "q.nbt"}})");
    EXPECT_EQ(readRingsConfig(folder.path())->innerRadius, 5);
    folder.write("planet.json", "not json");
    EXPECT_EQ(readRingsConfig(folder.path())->innerRadius, 3);
    folder.write("rings.json", R"({"innerRadius": "3"})");
    EXPECT_FALSE(readRingsConfig(folder.path()));
}

} // namespace
} // namespace giants
