#include "data/DataRoot.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/astronomy/PathInterpolator.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "data/decoders/Tour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

const fs::path kSampleRoot = fs::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";

std::string read(const fs::path& path) {
    auto text = data::readWholeFile(path);
    EXPECT_TRUE(text) << path;
    return text.value_or("");
}

/// The heights of a surface layer at full resolution, as the program reads its 16-bit texture.
class LayerGround {
public:
    LayerGround(const data::PlanetManifest::Layer& layer, const fs::path& folder) : layer_(layer) {
        const std::string bytes = read(folder / layer.height.value_or(""));
        const auto word = [&](std::size_t at) {
            std::uint32_t w = 0;
            if (at + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 4);
            return w;
        };
        // A 24-byte header, then level 0's record: byte count, row pitch, width, height, texels.
        EXPECT_EQ(bytes.substr(0, 4), "NBTX");
        width_ = word(32), height_ = word(36);
        const std::uint32_t pitch = word(28);
        texels_.resize(std::size_t(width_) * height_);
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x) {
                const std::size_t at = 40 + std::size_t(y) * pitch + 2 * x;
                if (at + 2 > bytes.size()) continue;
                texels_[std::size_t(y) * width_ + x] = (std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8) / 65535.0;
            }
    }

    /// The ground height in metres at a point the layer covers, interpolated between its texels.
    std::optional<double> at(double lonDeg, double latDeg) const {
        const double west = layer_.originDeg[0], north = layer_.originDeg[1];
        const double wide = layer_.sizeDeg[0], tall = layer_.sizeDeg[1];
        const double east = lonDeg - west - 360 * std::floor((lonDeg - west) / 360);
        if (width_ == 0 || height_ == 0 || east > wide || latDeg > north || latDeg < north - tall) return std::nullopt;
        const double u = east / wide * width_ - 0.5, v = (north - latDeg) / tall * height_ - 0.5;
        const auto texel = [&](double x, double y) {
            const auto cx = std::uint32_t(std::clamp(x, 0.0, double(width_ - 1)));
            const auto cy = std::uint32_t(std::clamp(y, 0.0, double(height_ - 1)));
            return texels_[std::size_t(cy) * width_ + cx];
        };
        const double x0 = std::floor(u), y0 = std::floor(v), fx = u - x0, fy = v - y0;
        const double top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
        const double bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
        return (top * (1 - fy) + bottom * fy) * layer_.heightScale.value_or(1.0) + layer_.heightOffset.value_or(0.0);
    }

private:
    data::PlanetManifest::Layer layer_;
    std::uint32_t width_ = 0, height_ = 0;
    std::vector<double> texels_;
};

} // namespace

// Every terrain site's camera flies above the sample ground all along its path: inside the hills the
// ground is not drawn at all. The highest layer under the camera counts (the site's own and the
// world's), with a margin for the ground's finer detail; the landing site's camera stands a few metres
// over the ground beside the craft.
TEST(SampleData, EveryTerrainSitesCameraStaysAboveItsGround) {
    const auto catalog = data::BodyCatalog::load(kSampleRoot, data::ReleaseGate{});
    int checked = 0;
    for (const auto& body : catalog.bodies) {
        const auto folder = data::DataRoot::worldFolder(kSampleRoot, body.id);
        ASSERT_TRUE(folder);
        const auto manifest = platform::json::decode<data::PlanetManifest>(read(*folder / "planet.json"));
        if (manifest.isGiant() || manifest.isStar() || manifest.isSpace() || manifest.isMeshBody()) continue;
        const auto tour = platform::json::decode<data::Tour>(read(*data::safeJoin(*folder, manifest.tour)));
        for (const auto& site : tour.sites) {
            if (site.keyframes.empty() || site.space) continue;
            std::vector<LayerGround> layers;
            const std::vector<data::PlanetManifest::Layer> none;
            for (const auto* list : {&manifest.layers, site.layers ? &*site.layers : &none})
                for (const auto& layer : *list)
                    if (layer.height) layers.emplace_back(layer, *folder);
            const data::PathInterpolator path(site.keyframes);
            const double margin = body.id == "moon" && site.id == "landing" ? 2 : 50;
            for (double t = 0; t <= site.duration(); t += 0.25) {
                const data::CameraPose pose = path.pose(t);
                double ground = manifest.minHeight;
                for (const auto& layer : layers)
                    ground = std::max(ground, layer.at(pose.lonDeg, pose.latDeg).value_or(ground));
                EXPECT_GT(pose.altitude, ground + margin) << body.id << "/" << site.id << " at " << t << " s";
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// The crests of Titan's dune field lie closer in some places and farther apart in others, as a real
// field's do: walking north to south along meridians of the field, the gaps between one crest and the
// next spread by more than a sixth of their mean, and the wide ones are half as wide again as the narrow. Evenly
// spaced crests (a spread of a few per cent) read as a ploughed field.
TEST(SampleData, TitansDuneCrestsLieAtUnevenSpacings) {
    const auto folder = data::DataRoot::worldFolder(kSampleRoot, "titan");
    ASSERT_TRUE(folder);
    const auto tour = platform::json::decode<data::Tour>(read(*folder / "tour.json"));
    const auto site = std::find_if(tour.sites.begin(), tour.sites.end(), [](const auto& s) { return s.id == "dunes"; });
    ASSERT_NE(site, tour.sites.end());
    ASSERT_TRUE(site->layers && !site->layers->empty());
    const data::PlanetManifest::Layer& layer = site->layers->front();
    const LayerGround ground(layer, *folder);
    std::vector<double> gaps; // kilometres
    constexpr double stepDeg = 0.002, kmPerDeg = 2574.73 * std::numbers::pi / 180;
    for (double lon = layer.originDeg[0] + 0.3; lon < layer.originDeg[0] + layer.sizeDeg[0] - 0.2; lon += 0.5) {
        std::vector<double> heights;
        for (double lat = layer.originDeg[1] - 0.2; lat > layer.originDeg[1] - layer.sizeDeg[1] + 0.2; lat -= stepDeg)
            heights.push_back(ground.at(lon, lat).value_or(0));
        // A crest: the highest sample within 600 m on either side, standing 40 m over the lowest there.
        const int reach = int(std::lround(0.6 / (stepDeg * kmPerDeg)));
        std::optional<std::size_t> last;
        for (std::size_t i = std::size_t(reach); i + std::size_t(reach) < heights.size(); ++i) {
            const auto from = heights.begin() + std::ptrdiff_t(i) - reach, to = heights.begin() + std::ptrdiff_t(i) + reach + 1;
            if (heights[i] < *std::max_element(from, to) || heights[i] - *std::min_element(from, to) < 40) continue;
            if (last && i - *last > std::size_t(reach)) gaps.push_back(double(i - *last) * stepDeg * kmPerDeg);
            last = i;
        }
    }
    ASSERT_GT(gaps.size(), 100u);
    double sum = 0, squares = 0;
    for (const double g : gaps) sum += g, squares += g * g;
    const double mean = sum / double(gaps.size()), spread = std::sqrt(squares / double(gaps.size()) - mean * mean);
    std::sort(gaps.begin(), gaps.end());
    const double narrow = gaps[gaps.size() / 10], wide = gaps[gaps.size() * 9 / 10];
    EXPECT_GT(spread / mean, 0.18) << "mean gap " << mean << " km";
    EXPECT_GT(wide / narrow, 1.5) << "tenth " << narrow << " km, ninth tenth " << wide << " km";
}

// The generated sample data root decodes completely and holds a world of every kind.
TEST(SampleData, EveryWorldAndTourDecodes) {
    const auto catalog = data::BodyCatalog::load(kSampleRoot, data::ReleaseGate{});
    ASSERT_EQ(catalog.ids().size(), 11u);
    EXPECT_EQ(catalog.systemTitle("moon"), "Earth system");

    std::set<std::string> kinds;
    bool earth = false, clouds = false, spaceSite = false;
    for (const auto& body : catalog.bodies) {
        const auto folder = data::DataRoot::worldFolder(kSampleRoot, body.id);
        ASSERT_TRUE(folder);
        const auto manifest = platform::json::decode<data::PlanetManifest>(read(*folder / "planet.json"));
        EXPECT_EQ(manifest.id, body.id);
        kinds.insert(manifest.isGiant() ? "giant" : manifest.isStar() ? "star" : manifest.isSpace() ? "space"
                     : manifest.isMeshBody() ? "mesh" : "terrain");
        earth = earth || manifest.earth.has_value();
        clouds = clouds || manifest.clouds.has_value();

        const auto tourPath = data::safeJoin(*folder, manifest.tour);
        ASSERT_TRUE(tourPath);
        const auto tour = platform::json::decode<data::Tour>(read(*tourPath));
        EXPECT_EQ(tour.planet, body.id);
        ASSERT_FALSE(tour.sites.empty());
        for (const auto& site : tour.sites) {
            if (!site.sequenceOnly.value_or(false)) {
                EXPECT_GT(site.duration(), 0) << body.id << "/" << site.id;
            }
            spaceSite = spaceSite || site.space.has_value();
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"terrain", "giant", "star", "space", "mesh"}));
    EXPECT_TRUE(earth);
    EXPECT_TRUE(clouds);
    EXPECT_TRUE(spaceSite);

    const auto scenes = data::SceneCatalog::build(kSampleRoot, data::ReleaseGate{});
    ASSERT_EQ(scenes.size(), 11u);
    EXPECT_EQ(scenes[1].bodyId, "moon");
    EXPECT_EQ(scenes[1].scenes, (std::vector<data::SceneCatalog::Scene>{{"rim", "Crater Rim", "{au:moon} from the Sun"},
                                                                         {"plain", "Mare Plain", ""},
                                                                         {"landing", "Landing Site", ""}}));
}

// A site may give its Sun twice: as an azimuth and elevation over its first keyframe, and as the sky's
// direction, which wins. Where a sample site gives both, they are one Sun.
TEST(SampleData, ASitesSkySunIsTheSunItsSunBlockAsksFor) {
    int checked = 0;
    const auto catalog = data::BodyCatalog::load(kSampleRoot, data::ReleaseGate{});
    for (const auto& body : catalog.bodies) {
        const auto folder = data::DataRoot::worldFolder(kSampleRoot, body.id);
        ASSERT_TRUE(folder);
        const auto manifest = platform::json::decode<data::PlanetManifest>(read(*folder / "planet.json"));
        const auto tourPath = data::safeJoin(*folder, manifest.tour);
        ASSERT_TRUE(tourPath);
        for (const auto& site : platform::json::decode<data::Tour>(read(*tourPath)).sites) {
            if (!site.sun || !site.sky || site.sky->sunDir.size() != 3 || site.keyframes.empty()) continue;
            const auto enu = data::CameraMath::enuBasis(site.keyframes.front().lon, site.keyframes.front().lat);
            const glm::dvec3 sun = glm::normalize(glm::dvec3(site.sky->sunDir[0], site.sky->sunDir[1], site.sky->sunDir[2]));
            constexpr double toDeg = 180 / std::numbers::pi;
            const double elevation = std::asin(glm::dot(sun, enu.up)) * toDeg;
            const double azimuth = std::atan2(glm::dot(sun, enu.east), glm::dot(sun, enu.north)) * toDeg;
            EXPECT_NEAR(elevation, site.sun->elevation, 0.5) << body.id << "/" << site.id;
            EXPECT_NEAR(std::remainder(azimuth - site.sun->azimuth, 360.0), 0, 0.5) << body.id << "/" << site.id;
            ++checked;
        }
    }
    EXPECT_GE(checked, 1);
}

namespace {

/// Every string under `node` that names a data file by its extension.
void fileNamesIn(const nlohmann::ordered_json& node, std::vector<std::string>& names) {
    static const std::string kinds[] = {".nbt", ".nbmb", ".nbm", ".raw", ".json"};
    if (node.is_string()) {
        const auto& text = node.get_ref<const std::string&>();
        for (const auto& kind : kinds)
            if (text.size() > kind.size() && text.ends_with(kind)) names.push_back(text);
    }
    if (node.is_structured())
        for (const auto& child : node) fileNamesIn(child, names);
}

} // namespace

// The catalogue is read as written, never through the folder fallback (which would put every world in
// one group, name it after its folder and hand every moon to the Sun): it decodes, and it lists every
// world folder of the root once, with a group and a system the catalogue knows.
TEST(SampleData, TheCatalogueDecodesAndListsEveryWorldOnceWithItsGroupAndSystem) {
    const auto file = data::decodeFile<data::BodyCatalog::File>(kSampleRoot / "bodies.json");
    ASSERT_TRUE(file) << "bodies.json does not decode";

    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(kSampleRoot))
        if (fs::exists(entry.path() / "planet.json")) folders.insert(entry.path().filename().string());
    std::multiset<std::string> listed;
    for (const auto& body : file->bodies) listed.insert(body.id);
    EXPECT_EQ(listed, (std::multiset<std::string>(folders.begin(), folders.end())));

    const auto catalog = data::BodyCatalog::load(kSampleRoot, data::ReleaseGate{});
    EXPECT_EQ(catalog.bodies, file->bodies);
    for (const auto& body : catalog.bodies) {
        SCOPED_TRACE(body.id);
        EXPECT_FALSE(body.group.empty());
        EXPECT_NE(body.group, "Worlds");
        EXPECT_TRUE(body.system == "sun" || catalog.body(body.system)) << body.system;
    }
    // Moons belong to their planets, and the title of their system says so.
    EXPECT_EQ(catalog.systemTitle("titan"), "Saturn system");
    EXPECT_EQ(catalog.systemTitle("io"), "Jupiter system");
    EXPECT_EQ(catalog.body("saturn").value_or(data::BodyCatalog::Body{}).name, "Saturn");

    // The scene catalogue groups the worlds as the catalogue does.
    const auto scenes = data::SceneCatalog::build(kSampleRoot, data::ReleaseGate{});
    ASSERT_EQ(scenes.size(), catalog.bodies.size());
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        EXPECT_EQ(scenes[i].bodyId, catalog.bodies[i].id);
        EXPECT_EQ(scenes[i].bodyName, catalog.bodies[i].name);
        EXPECT_EQ(scenes[i].group, catalog.bodies[i].group);
    }
}

// Every world's manifest and every site of its tour decode with the program's readers, and every data
// file they name lies in the world's folder (spacecraft models in the root's models folder).
TEST(SampleData, EverySiteDecodesAndEveryFileItNamesExists) {
    const auto catalog = data::BodyCatalog::load(kSampleRoot, data::ReleaseGate{});
    ASSERT_FALSE(catalog.bodies.empty());
    for (const auto& body : catalog.bodies) {
        SCOPED_TRACE(body.id);
        const auto folder = data::DataRoot::worldFolder(kSampleRoot, body.id);
        ASSERT_TRUE(folder);
        const std::string manifestText = read(*folder / "planet.json");
        const auto manifest = platform::json::decode<data::PlanetManifest>(manifestText);
        const auto tourPath = data::safeJoin(*folder, manifest.tour);
        ASSERT_TRUE(tourPath);
        const std::string tourText = read(*tourPath);
        const auto tour = platform::json::decode<data::Tour>(tourText);
        ASSERT_FALSE(tour.sites.empty());

        std::vector<std::string> names;
        for (const auto* text : {&manifestText, &tourText}) fileNamesIn(nlohmann::ordered_json::parse(*text), names);
        for (const auto& name : names) {
            const auto path = data::safeJoin(*folder, name);
            EXPECT_TRUE(path && fs::is_regular_file(*path)) << name;
        }
        for (const auto& site : tour.sites)
            for (const auto& craft : site.spacecraft.value_or(std::vector<data::Tour::Spacecraft>{}))
                EXPECT_TRUE(fs::is_regular_file(kSampleRoot / "models" / (craft.model + ".nbm")))
                    << site.id << ": " << craft.model;
    }
}
