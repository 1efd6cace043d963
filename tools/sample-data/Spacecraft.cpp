// The spacecraft: the model files (a lander, a rover, a probe with a dish and a flag on a pole) and a
// Moon site whose camera stands on the mare beside the lander and its rover.

#include "Relief.hpp"
#include "SampleRootWriters.hpp"

#include "SpacecraftShapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace sample {

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

Json siteLayer(SampleRoot& root, const std::string& site, const std::string& layer) {
    for (const Json& s : root.json("moon/tour.json")["sites"])
        if (s["id"] == site && s.contains("layers"))
            for (const Json& l : s["layers"])
                if (l["id"] == layer) return l;
    throw std::logic_error("sample data: no layer " + layer + " at moon/" + site);
}

constexpr double moonMetresPerDeg = 1737400 * std::numbers::pi / 180;

/// The lowest and the highest ground a layer over `region` gives on a square of `half` metres each way
/// around a point (sampled on a 9 x 9 grid).
std::pair<double, double> groundRange(const Relief& relief, const Region& region, double lon, double lat, double half) {
    const double metresPerLonDeg = moonMetresPerDeg * std::cos(lat * std::numbers::pi / 180);
    double low = 1e9, high = -1e9;
    for (int j = -4; j <= 4; ++j)
        for (int i = -4; i <= 4; ++i) {
            const double h = groundAt(relief, region, 512, 512, lon + i * half / 4 / metresPerLonDeg,
                                      lat + j * half / 4 / moonMetresPerDeg);
            low = std::min(low, h);
            high = std::max(high, h);
        }
    return {low, high};
}

/// Where the craft stand: the spot of the middle of the mare whose ground lies least below the highest
/// ground a kilometre around it. The program measures the ground under a camera as the highest it
/// finds around it, a kilometre each way at first: a camera a few metres over a crater floor would be
/// taken for one below the ground.
struct Spot {
    double lon, lat;
    double highest; ///< the highest ground a kilometre around
};

Spot landingSpot(const Relief& relief, const Region& region) {
    Spot best{};
    double lowest = 1e9;
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 24; ++i) {
            const double lon = region.west + region.wide * (0.3 + 0.4 * i / 23.0);
            const double lat = region.north - region.tall * (0.3 + 0.4 * j / 23.0);
            const double high = groundRange(relief, region, lon, lat, 1000).second;
            const double depth = high - groundRange(relief, region, lon, lat, 40).first;
            if (depth < lowest) lowest = depth, best = {lon, lat, high};
        }
    return best;
}

} // namespace

void addSpacecraft(SampleRoot& root) {
    root.bytes("models/lander.nbm", bytesOf(nbm::lander()));
    root.bytes("models/rover.nbm", bytesOf(nbm::rover()));
    root.bytes("models/probe.nbm", bytesOf(nbm::probe()));
    root.bytes("models/flag_pole.nbm", bytesOf(nbm::flagPole()));

    // The lander stands on the mare of the plain's detail layer, the rover a few metres to its right.
    // The camera hovers over the ground some thirty metres south-west of it and drifts closer, looking
    // down at the craft with the horizon at the top of the frame. It is placed after
    // the writer that raises the cameras, which keeps cameras high above the ground.
    const Json layer = siteLayer(root, "plain", "plain_detail");
    const Relief relief = reliefOf("moon", root.json("moon/planet.json"));
    const Spot spot = landingSpot(relief, regionOf(layer));
    const double lon = spot.lon, lat = spot.lat, metresPerDeg = moonMetresPerDeg;
    const double craftGround = groundRange(relief, regionOf(layer), lon, lat, 2).second;
    // `below` is how far under the view's centre the lander shows, in degrees; the camera looks down at
    // it however high the ground around lifts the camera, but never so steeply that the horizon leaves
    // the top of the frame.
    const auto key = [&](double t, double east, double north, double heading, double below) {
        const double keyLon = lon + east / (metresPerDeg * std::cos(lat * std::numbers::pi / 180));
        const double keyLat = lat + north / metresPerDeg;
        // Over the highest ground around, and the global layer's under it.
        const double ground = std::max(spot.highest, groundAt(relief, Region{}, 512, 256, keyLon, keyLat));
        const double alt = std::ceil(ground) + 6;
        const double down = std::atan2(alt - craftGround - 1.5, std::hypot(east, north)) * 180 / std::numbers::pi;
        const double pitch = std::max(std::round(below - down), -23.0);
        return Json{{"t", t}, {"lon", keyLon}, {"lat", keyLat}, {"alt", alt}, {"heading", heading}, {"pitch", pitch}};
    };
    Json site = Json::parse(R"({
      "id": "landing", "name": "Landing Site", "description": "A lander and its rover on the mare.",
      "sun": {"azimuth": 120, "elevation": 12},
      "pois": [],
      "spacecraft": [
        {"id": "lander", "model": "lander", "heading": 30, "state": "mission", "name": "Lander"},
        {"id": "rover", "model": "rover", "heading": 200, "state": "mission", "offset": 0.02, "name": "Rover"}
      ]
    })");
    // The rover six metres east and three south of the lander.
    const double metresPerLonDeg = metresPerDeg * std::cos(lat * std::numbers::pi / 180);
    site["spacecraft"][0]["lon"] = lon;
    site["spacecraft"][0]["lat"] = lat;
    site["spacecraft"][1]["lon"] = lon + 6 / metresPerLonDeg;
    site["spacecraft"][1]["lat"] = lat - 3 / metresPerDeg;
    site["layers"] = Json::array({layer});
    site["keyframes"] = Json::array({key(0, -18, -25, 35, 8), key(12, -11, -17, 33, 10)});
    root.json("moon/tour.json")["sites"].push_back(std::move(site));
}

} // namespace sample
