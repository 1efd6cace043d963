// The "giant" and "rings" blocks as the disc pass reads them: strict types, absent keys, and one
// failure line that drops both blocks.

#include "giants/GiantConfig.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

namespace giants {
namespace {

GiantManifest read(const std::string& json, testing_support::LogCapture& log) {
    testing_support::TempFolder folder;
    folder.write("planet.json", json);
    log.clear();
    return readGiantManifest(folder.path() / "planet.json", "gas");
}

TEST(GiantConfig, WholeDecodeFailsOnAnyFaultAndDropsBothBlocks) {
    testing_support::LogCapture log;
    const std::string rings = R"("rings": {"innerRadius": 7e7, "outerRadius": 1.4e8, "profile": "lit.nbt"})";
    struct Case {
        const char* what;
        std::string giant;
    };
    const Case faults[] = {
        {"a layer without id", R"({"layers": [{"color": "c.nbt"}]})"},
        {"coverage as a number", R"({"layers": [{"id": "a", "color": "c.nbt", "coverage": 1}]})"},
        {"a vortex without period", R"({"vortices": [{"lon": 0, "lat": 0, "semiLonDeg": 1, "semiLatDeg": 1}]})"},
        {"a wind block without u", R"({"wind": {"latStepDeg": 2}})"},
        {"a text for a number", R"({"minnaertK": "0.9"})"},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.what);
        const auto m = read(R"({"id": "gas", "giant": )" + c.giant + ", " + rings + "}", log);
        EXPECT_FALSE(m.giant);
        EXPECT_FALSE(m.rings);
        ASSERT_EQ(log.systemContaining("giant block of gas unreadable (").size(), 1u);
        EXPECT_NE(log.systemContaining("); defaults").size(), 0u);
    }
    // A rings block without its profile drops the giant block too.
    const auto m = read(R"({"giant": {"minnaertK": 0.8}, "rings": {"innerRadius": 1, "outerRadius": 2}})", log);
    EXPECT_FALSE(m.giant || m.rings);
    EXPECT_EQ(log.systemContaining("unreadable").size(), 1u);
    // An unreadable file is logged the same way.
    log.clear();
    EXPECT_FALSE(readGiantManifest("/nonexistent/planet.json", "gas").giant);
    EXPECT_EQ(log.systemContaining("giant block of gas unreadable").size(), 1u);
}

TEST(GiantConfig, AbsentBlocksAndKeysStayAbsentWithoutALogLine) {
    testing_support::LogCapture log;
    auto m = read(R"({"id": "gas", "radius": 7e7})", log);
    EXPECT_FALSE(m.giant || m.rings);
    EXPECT_TRUE(log.system().empty());

    // Rings without a giant block are used; null counts as absent.
    m = read(R"({"giant": null, "rings": {"innerRadius": 7e7, "outerRadius": 1.4e8, "profile": "p", "tauScale": null}})",
             log);
    EXPECT_FALSE(m.giant);
    ASSERT_TRUE(m.rings);
    EXPECT_EQ(m.rings->profile, "p");
    EXPECT_FALSE(m.rings->tauScale);
    EXPECT_TRUE(log.system().empty());

    // A polar layer needs no extent; unknown keys are ignored.
    m = read(R"({"giant": {"layers": [{"id": "n", "kind": "polarSouth", "color": "n.nbt", "extra": [1]}],
                           "enhanced": {"minnaertK": 0.7}}})",
             log);
    ASSERT_TRUE(m.giant && m.giant->layers);
    EXPECT_EQ(m.giant->layers->front().kind, "polarSouth");
    EXPECT_FALSE(m.giant->layers->front().originDeg);
    EXPECT_EQ(m.giant->enhanced->minnaertK, 0.7);
    EXPECT_FALSE(m.giant->minnaertK);
}

TEST(GiantConfig, ListsNeedThreeNumbers) {
    EXPECT_EQ(firstThree(std::vector<double>{0.1, 0.2}, {0.18, 0.18, 0.18}).r, 0.18);
    EXPECT_EQ(firstThree(std::vector<double>{0.1, 0.2, 0.3, 0.4}, {0, 0, 0}).b, 0.3);
    EXPECT_EQ(firstThree(std::nullopt, {0.6, 0.8, 1.0}).g, 0.8);
}

} // namespace
} // namespace giants
