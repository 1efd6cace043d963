// The sample cruise's probe label: the probe is far too small to see for most of the site, so its label
// must mark its own anchor until the model is large enough to show where it points.

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SpaceModelSpec.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/foundation/Json.hpp"
#include "space/SpaceLabelPlan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

const std::filesystem::path worldRoot = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/solar_system";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CraftLabelAnchor, TheCruiseProbeLabelAlwaysPointsAtSomethingVisible) {
    const data::MoonOrbits moons(worldRoot / "ephem/moon_orbits.json");
    data::Ephemeris ephemeris(worldRoot / "ephem", moons);
    const auto manifest = platform::json::decode<data::PlanetManifest>(fileText(worldRoot / "planet.json"));
    const auto tour = platform::json::decode<data::Tour>(fileText(worldRoot / "tour.json"));
    const data::Tour::Site* site = nullptr;
    for (const auto& s : tour.sites)
        if (s.id == "cruise") site = &s;
    ASSERT_TRUE(site && site->space && manifest.space);
    const auto scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *manifest.space, site->pois,
                                                          1715299200.0, ephemeris);
    // What the model pass publishes for the probe once it is prepared (its 100-fold scale makes it a
    // disc of a few hundred metres): the label then knows when the model itself is in sight.
    data::SpaceModelRegistry::publishRadius("probe1", 150);

    space::SpaceLabelPlan plan(scene, site->pois, {});
    plan.build();
    std::size_t probe = plan.specs().size();
    for (std::size_t i = 0; i < plan.specs().size(); ++i)
        if (plan.specs()[i].id == "probe") probe = i;
    ASSERT_LT(probe, plan.specs().size()) << plan.describe();

    int shown = 0;
    for (double t = 0; t <= scene->duration(); t += 0.5) {
        const auto input = scene->frameInput(t, 16.0 / 9.0, 1, 1, false).space;
        const auto geoms = plan.frame(input.tdb, input.camera, input.bodies, nullptr, nullptr);
        for (const auto& state : plan.states(input, true)) {
            if (state.id != "probe") continue;
            ++shown;
            ASSERT_TRUE(geoms[probe]) << t;
            // A model under half a pixel is culled: a label without its own marker points at nothing.
            const bool modelInSight = geoms[probe]->discPx >= 2;
            EXPECT_TRUE(state.anchorStyle == overlay::LabelState::AnchorStyle::marker || modelInSight)
                << "at " << t << " s the probe is " << geoms[probe]->discPx << " px and its label has no marker";
        }
    }
    EXPECT_GT(shown, 0) << plan.describe();
}

} // namespace
