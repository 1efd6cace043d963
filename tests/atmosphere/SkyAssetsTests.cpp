// What the sky keeps of its folder: the constants of sky.json, the star catalogue and the Earth maps,
// with the summary line.

#include "SkyTestSupport.hpp"

#include "support/LogCapture.hpp"

namespace atmosphere {
namespace {

using testing::SkyTest;
using testing::star;
using testing::starFile;

const char* const fullSkyJson = R"({"earthCloudAlbedo": 0.5, "moonMeanCode": 0.24, "earthAlbedoScale": 2,
                                    "sunV": -26.0, "earthLightsRadiance": 1e-5})";

TEST_F(SkyTest, SkyJsonIsTakenWholeOrNotAtAll) {
    struct Case {
        const char* what;
        std::optional<std::string> text;
        double sunV;
        double albedoScale;
    };
    // The file's -26.0 and 2 differ from the defaults -26.76 and 4, so a value taken from a
    // rejected file would show. In the case with one key missing both checked keys are present and
    // valid, which rules out reading key by key.
    const Case cases[] = {
        {"all five keys", fullSkyJson, -26.0, 2},
        {"no file", std::nullopt, -26.76, 4},
        {"one key missing keeps every default",
         R"({"earthCloudAlbedo": 0.5, "moonMeanCode": 0.24, "earthAlbedoScale": 2, "sunV": -26.0})", -26.76, 4},
        {"a text where a number belongs", R"({"earthCloudAlbedo": 0.5, "moonMeanCode": "0.24", "earthAlbedoScale": 2,
           "sunV": -26.0, "earthLightsRadiance": 1e-5})", -26.76, 4},
        {"broken JSON", "{\"sunV\": ", -26.76, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the file of the previous case must go first; otherwise
        // the case without a file would read the old one.
        std::filesystem::remove(folder.path() / "sky.json");
        if (c.text) folder.write("sky.json", *c.text);
        const auto sky = makeSky();
        ASSERT_TRUE(sky);
        EXPECT_EQ(sky->assets.sunV, c.sunV);
        EXPECT_EQ(sky->assets.earthAlbedoScale, c.albedoScale);
    }
}

TEST_F(SkyTest, TheSummaryLineCountsTheStarsAndNamesTheEarthMaps) {
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    auto broken = star(0, 0, 1);
    broken.x = nan;
    struct Case {
        const char* what;
        std::optional<std::string> stars;
        bool day, aux;
        std::int64_t count;
        const char* line;
    };
    // The catalogue counts whole or not at all: one NaN among two stars gives 0, not 1, and 60
    // bytes cannot hold two records of 32 bytes each. The maps are reported as loaded only when
    // both are there, whatever the catalogue holds.
    const Case cases[] = {
        {"three stars, both maps", starFile({star(0, 0, 0), star(1, 1, 1), star(2, 2, 2)}), true, true, 3,
         "sky assets: 3 stars, Earth textures loaded"},
        {"an empty catalogue, the day map only", starFile({}, 0), true, false, 0,
         "sky assets: 0 stars, Earth textures missing"},
        {"a star that is not a number", starFile({star(0, 0, 0), broken}), false, true, 0,
         "sky assets: 0 stars, Earth textures missing"},
        {"a truncated file", starFile({star(0, 0, 0), star(1, 1, 1)}).substr(0, 60), true, true, 0,
         "sky assets: 0 stars, Earth textures loaded"},
        {"no catalogue", std::nullopt, false, false, 0, "sky assets: 0 stars, Earth textures missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* file : {"stars.bin", "earth_day.nbt", "earth_aux.nbt"}) std::filesystem::remove(folder.path() / file);
        if (c.stars) folder.write("stars.bin", *c.stars);
        if (c.day) folder.write("earth_day.nbt", testing::plainMap(40, 80, 160));
        if (c.aux) folder.write("earth_aux.nbt", testing::plainMap(0, 0, 0));
        // The capture has to exist before the sky is made, because the summary line is logged
        // while the assets load.
        testing_support::LogCapture log;
        const auto sky = makeSky();
        ASSERT_TRUE(sky);
        EXPECT_EQ(sky->starCount, c.count);
        // Without stars there is no buffer at all, not one of length 0, so code that uses the
        // buffer must allow for null.
        EXPECT_EQ(sky->starBuffer != nullptr, c.count > 0);
        if (sky->starBuffer) {
            EXPECT_EQ(sky->starBuffer->length(), std::size_t(c.count) * 32);
        }
        // The prefix must occur once and the full text once, which together show that the expected
        // line is the only summary written.
        EXPECT_EQ(log.systemContaining("sky assets:").size(), 1u);
        EXPECT_EQ(log.systemContaining(c.line).size(), 1u);
    }
}

} // namespace
} // namespace atmosphere
