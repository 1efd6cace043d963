// Keeps the camera of every terrain site above the sample ground: the relief is synthetic, so an
// altitude written for a real place may lie inside its hills, where no ground is drawn at all.

#include "Relief.hpp"
#include "SampleRootWriters.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace sample {

namespace {

/// The height a camera keeps over the highest ground it passes, in metres.
constexpr double clearance = 150;

/// The highest ground any layer of the world or the site gives at a point, as the layer's texels hold
/// it (the sizes are those the textures are written with).
double groundAt(const Relief& relief, const Json& layers, double lonDeg, double latDeg) {
    double highest = relief.low();
    for (const Json& layer : layers) {
        if (!layer.contains("height")) continue;
        const Region r = regionOf(layer);
        const double east = lonDeg - r.west - 360 * std::floor((lonDeg - r.west) / 360);
        if (east > r.wide || latDeg > r.north || latDeg < r.north - r.tall) continue;
        const LayerTexels texels = layerTexels(relief, layer);
        highest = std::max(highest, highestGroundAround(relief, r, texels.width, texels.height, r.west + east, latDeg));
    }
    return highest;
}

/// The highest ground on the straight way between two keyframes.
double groundBetween(const Relief& relief, const Json& layers, const Json& a, const Json& b) {
    constexpr int steps = 64;
    double highest = relief.low();
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double lon = a["lon"].get<double>() + (b["lon"].get<double>() - a["lon"].get<double>()) * t;
        const double lat = a["lat"].get<double>() + (b["lat"].get<double>() - a["lat"].get<double>()) * t;
        highest = std::max(highest, groundAt(relief, layers, lon, lat));
    }
    return highest;
}

void raiseKeyframes(const Relief& relief, const Json& worldLayers, Json& stop) {
    Json& keyframes = stop["keyframes"];
    if (!keyframes.is_array() || keyframes.empty()) return;
    Json layers = worldLayers;
    for (const Json& layer : stop.value("layers", Json::array())) layers.push_back(layer);
    std::vector<double> ground(keyframes.size(), relief.low());
    ground[0] = groundBetween(relief, layers, keyframes[0], keyframes[0]);
    for (std::size_t i = 0; i + 1 < keyframes.size(); ++i) {
        const double way = groundBetween(relief, layers, keyframes[i], keyframes[i + 1]);
        ground[i] = std::max(ground[i], way);
        ground[i + 1] = std::max(ground[i + 1], way);
    }
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        Json& key = keyframes[i];
        const double lowest = std::ceil(ground[i] + clearance);
        if (key.value("alt", 0.0) < lowest) key["alt"] = lowest;
    }
}

} // namespace

void keepCamerasAboveGround(SampleRoot& root) {
    std::vector<std::pair<std::string, std::string>> tours;
    for (const auto& [path, document] : root.documents()) {
        const auto slash = path.find('/');
        if (slash != std::string::npos && path.substr(slash + 1) == "planet.json" && document.contains("tour"))
            tours.emplace_back(path.substr(0, slash), document["tour"].get<std::string>());
    }
    for (const auto& [world, tourFile] : tours) {
        const Json manifest = root.json(world + "/planet.json");
        const bool terrain = manifest.value("kind", std::string("terrain")) == "terrain";
        if (!terrain || !root.documents().contains(world + "/" + tourFile)) continue;
        const Relief relief = reliefOf(world, manifest);
        const Json layers = manifest.value("layers", Json::array());
        for (Json& stop : root.json(world + "/" + tourFile)["sites"])
            if (!stop.contains("space")) raiseKeyframes(relief, layers, stop);
    }
}

} // namespace sample
