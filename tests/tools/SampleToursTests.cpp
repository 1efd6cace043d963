// The sample data's tours where the demo's root takes the Earth's colours from the public map.

#include "SampleRoot.hpp"
#include "SampleRootWriters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sample {
namespace {

const Json& siteOf(SampleRoot& root, const std::string& id) {
    for (const Json& site : root.json("earth/tour.json")["sites"])
        if (site["id"] == id) return site;
    ADD_FAILURE() << "no site " << id;
    static const Json none;
    return none;
}

/// The open sea of the public map: blue above both red and green.
bool sea(const std::array<double, 3>& linear) { return linear[2] > linear[0] && linear[2] > linear[1]; }

} // namespace

// The camera of the "coast" site (a plain of grassland, its card says) and the ground it looks at, out
// to 20 km along its heading at either keyframe, lie on the public map's land; the synthetic root,
// whose Earth has no sea, keeps the site where its tests know it.
TEST(SampleTours, TheDemosOpenPlainLooksOverLandOnThePublicMap) {
    SampleRoot demo(true);
    const Imagery* map = demo.imagery("earth");
    if (!map) GTEST_SKIP() << "the public Earth map is not installed";
    addTours(demo);
    constexpr double earthRadius = 6371000, toRad = std::numbers::pi / 180;
    for (const Json& key : siteOf(demo, "coast")["keyframes"]) {
        const double lon = key["lon"].get<double>(), lat = key["lat"].get<double>();
        const double heading = key["heading"].get<double>() * toRad;
        for (double metres = 0; metres <= 20000; metres += 2000) {
            const double north = metres * std::cos(heading), east = metres * std::sin(heading);
            const double pLat = lat + north / earthRadius / toRad;
            const double pLon = lon + east / (earthRadius * std::cos(lat * toRad)) / toRad;
            const auto colour = map->at(pLon, pLat, 0.05);
            EXPECT_FALSE(sea(colour)) << "at t " << key["t"] << ", " << metres << " m out (" << pLon << ", " << pLat
                                      << "): " << colour[0] << " " << colour[1] << " " << colour[2];
        }
    }

    SampleRoot synthetic(false);
    addTours(synthetic);
    EXPECT_EQ(siteOf(synthetic, "coast")["keyframes"][0]["lon"], -120.5);
    EXPECT_EQ(siteOf(synthetic, "coast")["keyframes"][0]["lat"], 34.4);
}

} // namespace sample
