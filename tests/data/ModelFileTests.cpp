// The model file reader: the header's rules, the 64-bit table and level arithmetic, and the level
// ranges that must stay inside the file.

#include "data/resources/ModelMesh.hpp"

#include "NbmWriter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

namespace {

std::span<const std::byte> view(const std::string& bytes) { return std::as_bytes(std::span(bytes.data(), bytes.size())); }

/// A file with one level of three vertices and one triangle, its box from (-1, -2, 0) to (3, 2, 4).
std::string triangleFile() {
    nbm::Level level;
    level.vertices = {{{-1, -2, 0}}, {{3, 2, 0}}, {{0, 0, 4}}};
    level.indices = {0, 1, 2};
    return nbm::write({level});
}

TEST(ModelFile, AcceptsAWrittenFileAndReadsItsHeaderAndTable) {
    const std::string bytes = triangleFile();
    const auto layout = data::parseModelFile(view(bytes));
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->lods.size(), 1u);
    EXPECT_EQ(layout->lods[0].vertexOffset, 64);
    EXPECT_EQ(layout->lods[0].vertexCount, 3);
    EXPECT_EQ(layout->lods[0].indexOffset, 64 + 3 * 32);
    EXPECT_EQ(layout->lods[0].indexCount, 3);
    data::ModelMesh mesh;
    mesh.boundsMin = layout->boundsMin;
    mesh.boundsMax = layout->boundsMax;
    EXPECT_EQ(mesh.centre(), glm::vec3(1, 0, 2));
}

TEST(ModelFile, RefusesBrokenHeadersAndLevelsOutsideTheFile) {
    const std::string good = triangleFile();
    const std::size_t level = 48;
    struct Case {
        const char* what;
        std::function<void(std::string&)> breakIt;
    };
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
        std::string bytes = good;
        c.breakIt(bytes);
        EXPECT_FALSE(data::parseModelFile(view(bytes))) << c.what;
    }
}

TEST(ModelFile, RefusesAHeaderWhoseBoxOrRadiusCannotPlaceTheModel) {
    const auto putF32 = [](std::string& b, std::size_t at, float value) {
        nbm::putU32(b, at, std::bit_cast<std::uint32_t>(value));
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::size_t lowerX = 16, upperZ = 36, radius = 40;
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
    // A tiny radius still places the model.
    std::string tiny = triangleFile();
    putF32(tiny, radius, 1e-3f);
    EXPECT_TRUE(data::parseModelFile(view(tiny)));
}

TEST(ModelFile, ALevelAskedForBeyondTheTableIsTheLastOne) {
    data::ModelMesh mesh;
    mesh.lods = {{64, 3, 160, 3}};
    EXPECT_EQ(&mesh.level(1), &mesh.lods[0]);
    EXPECT_EQ(&mesh.level(-1), &mesh.lods[0]);
}

TEST(ModelFile, ModelNamesStayInsideTheModelsFolder) {
    EXPECT_EQ(data::modelPath("/root", "lander"), std::filesystem::path("/root/models/lander.nbm"));
    for (const char* name : {"../lander", "/etc/passwd", "a/b", "", ".."})
        EXPECT_FALSE(data::modelPath("/root", name)) << name;
}

} // namespace
