// The model file reader: the header's rules, the 64-bit table and level arithmetic, the level
// ranges that must stay inside the file, and a header that must agree with the vertices it bounds.

#include "data/resources/ModelMesh.hpp"

#include "data/decoders/LittleEndian.hpp"

#include "NbmWriter.hpp"
#include "SpacecraftShapes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

namespace {

// The span does not own the bytes. It is valid while the string lives and is not resized, so the
// tests make a new view after changing a file.
std::span<const std::byte> view(const std::string& bytes) { return std::as_bytes(std::span(bytes.data(), bytes.size())); }

/// A file with one level of three vertices and one triangle, its box from (-1, -2, 0) to (3, 2, 4).
std::string triangleFile() {
    nbm::Level level;
    // The file comes to 172 bytes: a 48-byte header, one 16-byte table entry, three 32-byte vertex
    // records and three 4-byte indices. The offsets in the tests below are counted from this
    // layout.
    level.vertices = {{{-1, -2, 0}}, {{3, 2, 0}}, {{0, 0, 4}}};
    level.indices = {0, 1, 2};
    return nbm::write({level});
}

TEST(ModelFile, AcceptsAWrittenFileAndReadsItsHeaderAndTable) {
    const std::string bytes = triangleFile();
    const auto layout = data::parseModelFile(view(bytes));
    // Stops the test before the empty result would be dereferenced.
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->lods.size(), 1u);
    // The vertices follow the header and the single table entry: 48 + 16 = 64.
    EXPECT_EQ(layout->lods[0].vertexOffset, 64);
    EXPECT_EQ(layout->lods[0].vertexCount, 3);
    EXPECT_EQ(layout->lods[0].indexOffset, 64 + 3 * 32);
    EXPECT_EQ(layout->lods[0].indexCount, 3);
    data::ModelMesh mesh;
    mesh.boundsMin = layout->boundsMin;
    mesh.boundsMax = layout->boundsMax;
    // The centre is the midpoint of the two corners: ((-1 + 3) / 2, (-2 + 2) / 2, (0 + 4) / 2).
    EXPECT_EQ(mesh.centre(), glm::vec3(1, 0, 2));
}

TEST(ModelFile, RefusesBrokenHeadersAndLevelsOutsideTheFile) {
    const std::string good = triangleFile();
    // The first table entry starts right behind the header. It holds four 32-bit numbers: vertex
    // offset at +0, vertex count at +4, index offset at +8 and index count at +12.
    const std::size_t level = 48;
    struct Case {
        const char* what;
        std::function<void(std::string&)> breakIt;
    };
    // Some large numbers would look harmless in 32-bit arithmetic: 0x40000001 indices of 4 bytes
    // wrap to 4 bytes, 0x08000000 vertices of 32 bytes wrap to 0, and 2^32 - 1 table entries of 16
    // bytes behind the header wrap to an end at byte 32. An index offset of 3000000000 would turn
    // negative as a signed 32-bit number. The last row sets the third index to 3, where 0 to 2 are
    // valid.
    const Case cases[] = {
        {"47 bytes", [](std::string& b) { b.resize(47); }},
        {"magic's last byte", [](std::string& b) { b[3] = '2'; }},
        {"version 2", [](std::string& b) { nbm::putU32(b, 4, 2); }},
        {"no levels", [](std::string& b) { nbm::putU32(b, 8, 0); }},
        {"48 bytes with one level", [](std::string& b) { b.resize(48); }},
        {"a table past the end (lodCount 2^32 - 1)", [](std::string& b) { nbm::putU32(b, 8, 0xffffffffu); }},
        {"index offset not a multiple of 4", [&](std::string& b) { nbm::putU32(b, level + 8, 161); }},
        {"indices past the end", [&](std::string& b) { nbm::putU32(b, level + 12, 4); }},
        {"index count wrapping 32 bits", [&](std::string& b) { nbm::putU32(b, level + 12, 0x40000001u); }},
        {"index offset past 2^31", [&](std::string& b) { nbm::putU32(b, level + 8, 3000000000u); }},
        {"vertices past the end", [&](std::string& b) { nbm::putU32(b, level, std::uint32_t(b.size()) - 64); }},
        {"vertex count past the end", [&](std::string& b) { nbm::putU32(b, level + 4, 0x08000000u); }},
        {"an index at the vertex count", [&](std::string& b) { nbm::putU32(b, 160 + 8, 3); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, because the change is made in place and must not carry over
        // to the next one.
        std::string bytes = good;
        c.breakIt(bytes);
        EXPECT_FALSE(data::parseModelFile(view(bytes))) << c.what;
    }
}

TEST(ModelFile, RefusesAHeaderWhoseBoxOrRadiusCannotPlaceTheModel) {
    // bit_cast hands over the exact bits, so NaN and -0 reach the file unchanged.
    const auto putF32 = [](std::string& b, std::size_t at, float value) {
        nbm::putU32(b, at, std::bit_cast<std::uint32_t>(value));
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The lower corner's x, y and z lie at 16, 20 and 24, the upper corner's at 28, 32 and 36, and
    // the radius follows at 40.
    const std::size_t lowerX = 16, upperZ = 36, radius = 40;
    // NaN makes ordered comparisons false, so a check written as radius <= 0 would let it pass. -0
    // equals 0, so a check for radius < 0 would let that pass.
    const struct {
        const char* what;
        std::size_t at;
        float value;
    } cases[] = {
        {"radius NaN", radius, nan},          {"radius +inf", radius, inf},
        {"radius 0", radius, 0.0f},           {"radius -0", radius, -0.0f},
        {"radius -2", radius, -2.0f},         {"lower corner's x NaN", lowerX, nan},
        {"lower corner's x -inf", lowerX, -inf}, {"upper corner's z +inf", upperZ, inf},
    };
    for (const auto& c : cases) {
        std::string bytes = triangleFile();
        putF32(bytes, c.at, c.value);
        EXPECT_FALSE(data::parseModelFile(view(bytes))) << c.what;
    }
    // A radius rounded down by a millimetre still places the model.
    std::string rounded = triangleFile();
    // The first two vertices lie sqrt(2^2 + 2^2 + 2^2) = sqrt(12) from the centre, so this radius
    // falls just short of them. The check needs some slack, or rounding in a header would refuse a
    // good file.
    putF32(rounded, radius, std::sqrt(12.0f) - 1e-3f);
    EXPECT_TRUE(data::parseModelFile(view(rounded)));
}

void putF32(std::string& bytes, std::size_t at, float value) {
    nbm::putU32(bytes, at, std::bit_cast<std::uint32_t>(value));
}

/// A file of two levels, each the triangle of `triangleFile` (box (-1, -2, 0) to (3, 2, 4), centre
/// (1, 0, 2), its corners 3.46 m from the centre), level 1's with a fourth vertex no index names.
std::string twoLevelFile() {
    nbm::Level level;
    level.vertices = {{{-1, -2, 0}}, {{3, 2, 0}}, {{0, 0, 4}}};
    level.indices = {0, 1, 2};
    nbm::Level coarse = level;
    // This is vertex 3, while the indices stop at 2. It gives the next test a record that can be
    // spoiled without changing a triangle.
    coarse.vertices.push_back({{0, 0, 0}});
    return nbm::write({level, coarse});
}

TEST(ModelFile, AHeaderThatDisagreesWithWhatLevelZeroDrawsOrALevelWithAVertexBeyondNumbersIsRefused) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Header fields, then each level's entry and its first vertex record.
    const std::size_t lowerX = 16, upperX = 28, upperZ = 36, radius = 40;
    // The header and two 16-byte entries end at 80. Level 0 then takes 96 bytes of vertices and 12
    // of indices, so level 1's vertices start at 188. Within a record the position is at +0, the
    // normal at +12 and the texture coordinate at +24.
    const std::size_t level0 = 48, level1 = 64, vertices0 = 80, vertices1 = 80 + 3 * 32 + 3 * 4;
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        bool accepted;
    };
    // The radius may be generous within limits: 6.93, twice the needed 3.46, passes and 1e30 does
    // not. The box from -19 to 21 keeps its centre at 1, so comparing centres alone would miss it;
    // the one from 99 to 103 keeps its width of 4, so comparing sizes alone would miss that. A
    // position or normal that is not finite is refused where an index names its vertex.
    const Case cases[] = {
        {"as written", [](std::string&) {}, true},
        {"radius 1e-30", [&](std::string& b) { putF32(b, radius, 1e-30f); }, false},
        {"radius half the farthest corner's distance", [&](std::string& b) { putF32(b, radius, 1.73f); }, false},
        {"radius 1e30", [&](std::string& b) { putF32(b, radius, 1e30f); }, false},
        {"radius 3e38", [&](std::string& b) { putF32(b, radius, 3e38f); }, false},
        {"radius the box's whole diagonal", [&](std::string& b) { putF32(b, radius, 6.93f); }, true},
        {"upper corner's z at 1e30", [&](std::string& b) { putF32(b, upperZ, 1e30f); }, false},
        {"lower corner's x at -1e30", [&](std::string& b) { putF32(b, lowerX, -1e30f); }, false},
        {"box ten times as wide", [&](std::string& b) { putF32(b, lowerX, -19); putF32(b, upperX, 21); }, false},
        {"box 100 m away from the vertices",
         [&](std::string& b) { putF32(b, lowerX, 99); putF32(b, upperX, 103); }, false},
        {"box a millimetre inside the vertices",
         [&](std::string& b) { putF32(b, lowerX, -0.999f); putF32(b, upperZ, 3.999f); }, true},
        {"level 0 with no index", [&](std::string& b) { nbm::putU32(b, level0 + 12, 0); }, false},
        {"level 0 with two indices", [&](std::string& b) { nbm::putU32(b, level0 + 12, 2); }, false},
        {"level 0's vertices all NaN",
         [&](std::string& b) {
             // Spoils the three position floats of all three vertices. NaN is neither below nor
             // above a corner, so a check that looks for points outside the box would not notice
             // them.
             for (std::size_t v = 0; v < 3; ++v)
                 for (std::size_t c = 0; c < 3; ++c) putF32(b, vertices0 + 32 * v + 4 * c, nan);
         },
         false},
        {"a normal of level 0 +inf", [&](std::string& b) { putF32(b, vertices0 + 32 + 12, inf); }, false},
        {"a vertex of level 1 NaN", [&](std::string& b) { putF32(b, vertices1 + 32 + 4, nan); }, false},
        {"a texture coordinate of level 0 NaN, which nothing reads",
         [&](std::string& b) { putF32(b, vertices0 + 24, nan); }, true},
        {"a NaN record of level 1 that no index names", [&](std::string& b) { putF32(b, vertices1 + 3 * 32, nan); },
         true},
    };
    for (const Case& c : cases) {
        std::string bytes = twoLevelFile();
        // Compares the offset worked out by hand, 188, with the one in the written table. If the
        // layout changes, the test stops here instead of spoiling the wrong bytes.
        ASSERT_EQ(data::u32At(view(bytes), level1), vertices1);
        c.change(bytes);
        EXPECT_EQ(bool(data::parseModelFile(view(bytes))), c.accepted) << c.what;
    }
}

TEST(ModelFile, TheSampleSpacecraftAreAccepted) {
    // The pairs live in the list until the loop ends, so the bytes outlast the views taken from
    // them.
    for (const auto& [name, bytes] : {std::pair{"lander", nbm::lander()}, std::pair{"rover", nbm::rover()},
                                      std::pair{"probe", nbm::probe()}, std::pair{"flag pole", nbm::flagPole()}})
        EXPECT_TRUE(data::parseModelFile(view(bytes))) << name;
}

TEST(ModelFile, ALevelAskedForBeyondTheTableIsTheLastOne) {
    data::ModelMesh mesh;
    mesh.lods = {{64, 3, 160, 3}};
    // Comparing addresses shows that level() returns a reference into `lods`, not a copy. With one
    // entry, 1 is clamped down to 0 and -1 is clamped up to it.
    EXPECT_EQ(&mesh.level(1), &mesh.lods[0]);
    EXPECT_EQ(&mesh.level(-1), &mesh.lods[0]);
}

TEST(ModelFile, ModelNamesStayInsideTheModelsFolder) {
    EXPECT_EQ(data::modelPath("/root", "lander"), std::filesystem::path("/root/models/lander.nbm"));
    // Joining an absolute path with operator/ replaces the root, and ".." climbs out of the
    // folder, so such names give no path. "a/b" is refused as well, although it would stay below
    // the folder, and so is an empty name.
    for (const char* name : {"../lander", "/etc/passwd", "a/b", "", ".."})
        EXPECT_FALSE(data::modelPath("/root", name)) << name;
}

} // namespace
