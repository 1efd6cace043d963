// Every name a data file gives for another file (a texture, a table, a track, a world's folder) becomes
// a path only inside the folder the name is relative to (data/decoders/SafePath.hpp). For each key that
// names a file, its real loader is handed the name of a good file that lies outside the data root,
// reached by ".." or by an absolute path: it must not read it, and must behave exactly as for a missing
// file (the same result and the same log lines), while the same file inside its folder loads. A file a
// scene needs that is not there or cannot be used is named in the log, once.
//
// A loader that takes a file name from a data file for a key not listed in `rows()` gets a row there.

#include "atmosphere/AuroraRenderer.hpp"
#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyPlanets.hpp"
#include "data/DataRoot.hpp"
#include "data/ReleaseGate.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "data/decoders/WorldFiles.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/CometRenderer.hpp"
#include "giants/GiantAssets.hpp"
#include "giants/RingAssets.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/StarAssets.hpp"
#include "space/StarRenderer.hpp"
#include "space/StarSpacePass.hpp"
#include "support/LogCapture.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"
#include "tour/MusicTracks.hpp"
#include "tour/TourController.hpp"

#include "NbmWriter.hpp"
#include "NbmbWriter.hpp"
#include "NbtxWriter.hpp"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The folder the tests of the process work in: the data root "root" and, beside it, the good files the
/// names reach out to. The data root of the process is fixed once, before the first test.
class OutsideFolderEnvironment : public ::testing::Environment {
public:
    static const fs::path& top() { return top_; }
    static fs::path root() { return top_ / "root"; }

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nimbrel-names-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        top_ = pattern;
        fs::create_directories(root());
        platform::Defaults::setArguments({"-dataRoot", root().string()});
        ASSERT_EQ(data::DataRoot::url(), root());
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(top_, error);
    }

private:
    static inline fs::path top_;
};

::testing::Environment* const outsideFolder = ::testing::AddGlobalTestEnvironment(new OutsideFolderEnvironment);

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

/// `text` with its placeholder NAME replaced by `name`.
std::string naming(std::string text, const std::string& name) {
    if (const auto at = text.find("NAME"); at != std::string::npos) text.replace(at, 4, name);
    return text;
}

/// A good texture container for every reader here: R16Unorm (what the height tiles need), 8 x 8 texels,
/// four levels.
std::string goodTexture() {
    const auto bytes = nbtx::encode(nbtx::mipChain(20, 2, 8, 8, 4, [](std::uint32_t l, std::uint32_t x, std::uint32_t y,
                                                                      std::uint8_t* t) {
        t[0] = std::uint8_t(16 * x + l);
        t[1] = std::uint8_t(16 * y);
    }));
    return {bytes.begin(), bytes.end()};
}

// ---- The documents -------------------------------------------------------------------------------

std::string siteJson(const std::string& extra = "") {
    return R"({"id":"s","name":"S","description":"","pois":[],
               "keyframes":[{"t":0,"lon":0,"lat":0,"alt":8000,"heading":0,"pitch":-40},
                            {"t":2,"lon":0.1,"lat":0,"alt":8000,"heading":0,"pitch":-40}])" +
           extra + "}";
}

std::string tourJson(const std::string& siteExtra = "") {
    return R"({"planet":"w","sites":[)" + siteJson(siteExtra) + "]}";
}

std::string planetJson(const std::string& extra = "", const std::string& layers = "[]",
                       const std::string& tour = "tour.json") {
    return R"({"id":"w","name":"W","radius":1000000,"flattening":0,"minHeight":-1000,"maxHeight":1000,"tour":)" +
           quoted(tour) + R"(,"layers":)" + layers + extra + "}";
}

/// A world of its own at `folder`: its manifest (with rings of the good texture, for a body of a sky),
/// its tour and the good texture.
void makeWorld(const fs::path& folder) {
    write(folder / "planet.json",
          planetJson(R"(,"rings":{"innerRadius":7.4e7,"outerRadius":1.4e8,"profile":"good.nbt"})"));
    write(folder / "tour.json", tourJson());
    write(folder / "good.nbt", goodTexture());
}

/// A star block that names `name` at the key `under` and the good texture everywhere else.
std::string starBlock(const std::string& under, const std::string& name) {
    const auto n = [&](const char* key) { return quoted(under == key ? name : "good.nbt"); };
    const std::string basis = R"("basis":[[0,1,0],[-1,0,0],[0,0,1]])";
    return R"({"epoch":"2024-05-10T12:00:00Z","wlMax":1,"limbDarkening":[],"lut":)" + n("lut") +
           R"(,"whiteLight":[{"texture":)" + n("whiteLight") + R"(,"originDeg":[-180,-90],"sizeDeg":[360,180],"global":true},
                             {"texture":)" + n("whiteLightDetail") + R"(,"originDeg":[0,0],"sizeDeg":[10,10]}],
             "filaments":{"texture":)" + n("filaments") + R"(,"originDeg":[-180,-90],"sizeDeg":[360,180]},
             "channels":[{"id":"uv","name":"UV","range":[0,1],"display":[0,1],"scaleHeight":1,"lutRow":0,
                          "layers":[{"texture":)" + n("channelLayer") + R"(,"originDeg":[0,0],"sizeDeg":[40,20]}],
                          "sheets":{"sheet":{"texture":)" + n("channelSheet") + R"(,"rect":[-2,-1,4,2],)" + basis + R"(}}}],
             "sequences":[{"id":"seq","channel":"uv","frames":[)" + n("sequence") + R"(],"times":[0],
                           "originDeg":[10,20],"sizeDeg":[32,16]}],
             "granulation":{"frames":[)" + n("granulation") + R"(],"tileKm":1000,"frameSeconds":20},
             "filtered":{"halpha":{"name":"H","texture":)" + n("halpha") + R"(,"rect":[-2,-1,4,2],)" + basis + R"(,
                                   "encodeMax":1,"displayCentre":0.5,"displayContrast":1,"offLimbGain":1,
                                   "colour":[1,0,0]}}})";
}

// ---- What the loaders run with ---------------------------------------------------------------------

/// The device, the data root and the log of one attempt, for the rows' loaders.
struct Context {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    const testing_support::LogCapture* log = nullptr;

    static fs::path root() { return OutsideFolderEnvironment::root(); }

    /// Writes world "w" (its manifest with `extra` and `layers`, its tour with `siteExtra`, the good
    /// texture "good.nbt") and reads it as the tour does.
    std::optional<data::WorldFiles> world(const std::string& extra, const std::string& siteExtra = "",
                                                         const std::string& layers = "[]") const {
        write(root() / "w/planet.json", planetJson(extra, layers));
        write(root() / "w/tour.json", tourJson(siteExtra));
        write(root() / "w/good.nbt", goodTexture());
        std::string error;
        auto files = data::WorldFiles::read("w", error);
        EXPECT_TRUE(files) << error;
        return files;
    }
    std::shared_ptr<data::PlanetResources> resources(const std::string& extra, const std::string& layers = "[]") const {
        const auto files = world(extra, "", layers);
        return files ? data::PlanetResources::make(files->manifest, files->folder, device) : nullptr;
    }
    /// Waits for `done` while the main queue runs (background loads end there or on their own queues).
    static bool waitFor(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done, 60); }
    bool logged(const std::string& text) const { return log && !log->systemContaining(text).empty(); }
};

/// Writes the data that names `name` at the row's key and runs its real loader; whether the file was
/// read. `said` takes an error the loader reports rather than logs.
using Load = std::function<bool(const Context& context, const std::string& name, std::string& said)>;

/// One key of a data file that names a file.
struct NamedFile {
    const char* id;        // the test's name
    const char* key;       // the document and the key the name is written at
    const char* folder;    // the folder the name is relative to, in the data root
    const char* file;      // the good file the name points at
    const char* suffix;    // what the loader adds to the name
    bool worldFolder;      // the name is of a world's folder, not of a file
    Load load;
};

// The test's name only: the discovered tests' names must stay plain words (the key is in the trace).
void PrintTo(const NamedFile& row, std::ostream* os) { *os << row.id; }

// ---- The loaders ------------------------------------------------------------------------------------

/// A layer whose every texture is good but the one its `keys` name.
std::string layer(const std::string& keys) {
    return R"([{"id":"l","originDeg":[-180,-90],"sizeDeg":[360,180],"global":true,)" + keys + "}]";
}

Load layerTexture(const std::string& keys, bool enhanced, std::shared_ptr<gpu::Texture> data::LoadedLayer::*texture) {
    return [=](const Context& c, const std::string& name, std::string&) {
        const auto resources = c.resources("", layer(naming(keys, quoted(name))));
        if (!resources) return false;
        resources->setEnhanced(enhanced);
        return !resources->globalLayers().empty() && resources->globalLayers()[0].*texture != nullptr;
    };
}

Load cloudTexture() {
    return [](const Context& c, const std::string& name, std::string&) {
        const auto resources = c.resources(R"(,"clouds":{"texture":)" + quoted(name) + "}");
        return resources && resources->cloudTexture();
    };
}

Load cloudNoise() {
    return [](const Context& c, const std::string& name, std::string&) {
        const auto resources = c.resources(R"(,"clouds":{"noiseTexture":)" + quoted(name) + "}");
        return resources && resources->cloudNoise();
    };
}

Load detailTile(const std::string& key) {
    return [=](const Context& c, const std::string& name, std::string&) {
        std::string json = R"(,"detail":{)";
        for (const char* k : {"terrainHeight", "terrainAlbedo", "regolithHeight", "regolithAlbedo"})
            json += quoted(k) + ":" + quoted(key == k ? name : "good.nbt") + (std::string(k) == "regolithAlbedo" ? "" : ",");
        const auto resources = c.resources(json + "}");
        return resources && resources->detailTiles();
    };
}

/// The Earth's texture named in the manifest's Earth block (`inSite` false) or in the site's.
Load earthTexture(const std::string& keys, bool inSite) {
    return [=](const Context& c, const std::string& name, std::string&) {
        const std::string block = naming(keys, quoted(name));
        const auto files = inSite ? c.world(R"(,"earth":{})", R"(,"earth":)" + block) : c.world(R"(,"earth":)" + block);
        if (!files) return false;
        atmosphere::EarthEffects earth(render::PipelineFactory(c.device, c.library), gpu::PixelFormat::rgba16Float, gpu::PixelFormat::invalid,
                                       atmosphere::EarthEffects::Settings{});
        earth.preload(files->manifest, files->folder, files->tour.sites);
        std::shared_ptr<gpu::Texture> loaded;
        EXPECT_TRUE(Context::waitFor([&] {
            loaded = earth.texture(name);
            return loaded || c.logged("earth texture " + name + " failed");
        }));
        return loaded != nullptr;
    };
}

/// The Sun's images of a world's star block, as the Sun world draws them.
Load worldStar(const std::string& under, const std::function<bool(const space::StarAssets&)>& loaded) {
    return [=](const Context& c, const std::string& name, std::string&) {
        const auto resources = c.resources(R"(,"kind":"star","star":)" + starBlock(under, name));
        const auto assets = resources ? space::buildStarAssets(*resources, *c.device) : nullptr;
        return assets && loaded(*assets);
    };
}

/// The Sun's images as the space scenes draw them, from the data root's "sun" world.
Load spaceSun(const std::string& under, const std::function<bool(const space::StarAssets&)>& loaded) {
    return [=](const Context& c, const std::string& name, std::string&) {
        write(Context::root() / "sun/planet.json", R"({"star":)" + starBlock(under, name) + "}");
        write(Context::root() / "sun/good.nbt", goodTexture());
        const auto assets = space::StarSpacePass::load(c.device.get());
        return assets && loaded(*assets);
    };
}

// The sky bodies: one body due north of the camera, lit from the east.

using SkyBody = data::Tour::Sky::Body;

SkyBody skyBody(const std::string& name, double distanceM, double radiusKm) {
    SkyBody b;
    b.name = name;
    b.positionM = {0, distanceM, 0};
    b.radiusKm = radiusKm;
    b.sunDir = {1, 0, 0};
    b.bodyToFrame = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return b;
}

constexpr double pixelAngle = 0.001;
/// A body 1e9 m away at an angular radius of 0.03 rad: a disc on which a texel of the good texture (8
/// texels around) covers many pixels, so that its close-up is wanted.
const double largeRadiusKm = 1e9 * std::sin(0.03) / 1000;

/// Looking north from the origin with a 60 degree field of view (reversed depth, as the sky's).
glm::dmat4 lookingNorth() {
    const glm::dmat4 view = glm::lookAt(glm::dvec3(0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1));
    glm::dmat4 p(0.0);
    const double g = 1 / std::tan(std::numbers::pi / 6);
    p[0][0] = g, p[1][1] = g, p[3][2] = 1, p[2][3] = -1;
    return p * view;
}

/// The sky bodies over the data root's "sky" folder with `bodiesJson` as its bodies file.
std::unique_ptr<atmosphere::SkyPlanets> skyPlanets(const Context& c, const std::string& bodiesJson) {
    write(Context::root() / "sky/bodies.json", bodiesJson);
    write(Context::root() / "sky/bodies/good.nbt", goodTexture());
    auto planets = atmosphere::SkyPlanets::make(render::PipelineFactory(c.device, c.library), gpu::PixelFormat::rgba8Unorm,
                                                gpu::PixelFormat::depth32Float, Context::root() / "sky",
                                                atmosphere::SkyPlanets::Switches{});
    EXPECT_TRUE(planets);
    return planets;
}

void prepare(atmosphere::SkyPlanets& planets, const SkyBody& body, bool enhanced, bool closeups) {
    data::Tour::Sky sky;
    sky.bodies = {body};
    planets.prepare(&sky, "w", glm::dmat3(1.0), glm::dvec3(0), lookingNorth(), pixelAngle, enhanced, std::nullopt,
                    closeups);
}

Load skyTexture(const std::string& key, bool enhanced) {
    return [=](const Context& c, const std::string& name, std::string&) {
        auto planets = skyPlanets(c, R"({"bodies":{"moon":{)" + quoted(key) + ":" + quoted(name) + "}}}");
        if (!planets) return false;
        prepare(*planets, skyBody("moon", 1e9, largeRadiusKm), enhanced, false);
        return planets->frame.size() == 1 &&
               (std::uint32_t(planets->frame[0].record.misc.x) & gpu::NBSkyBodyFlags::textured) != 0;
    };
}

/// A close-up (relative to the data root) of a body whose map is the good texture.
Load skyCloseup(const std::string& mapKey, const std::string& key, bool enhanced) {
    return [=](const Context& c, const std::string& name, std::string&) {
        auto planets = skyPlanets(c, R"({"bodies":{"moon":{)" + quoted(mapKey) + R"(:"good.nbt",)" + quoted(key) + ":" +
                                         quoted(name) + "}}}");
        if (!planets) return false;
        prepare(*planets, skyBody("moon", 1e9, largeRadiusKm), enhanced, true);
        EXPECT_TRUE(Context::waitFor([&] { return c.logged("sky close-up " + name + " "); }));
        return planets->holdsCloseup(name);
    };
}

/// The rings of a body of the sky, from the "rings" block of its world's manifest.
Load skyRings(const std::string& ringKeys, bool unlit) {
    return [=](const Context& c, const std::string& name, std::string&) {
        write(Context::root() / "ringed/planet.json",
              R"({"rings":{"innerRadius":7.4e7,"outerRadius":1.4e8,)" + naming(ringKeys, quoted(name)) + "}}");
        write(Context::root() / "ringed/good.nbt", goodTexture());
        auto planets = skyPlanets(c, R"({"bodies":{}})");
        if (!planets) return false;
        SkyBody ringed = skyBody("ringed", 2e9, 6e4);
        ringed.rings = true;
        prepare(*planets, ringed, false, false);
        if (planets->frame.size() != 1) return false;
        const auto& f = planets->frame[0];
        return unlit ? f.ringsUnlit && f.ringsUnlit != f.ringsLit : f.ringsLit != nullptr;
    };
}

/// The rings of a sky body whose name is the world folder they are read from.
Load skyRingsWorld() {
    return [](const Context& c, const std::string& name, std::string&) {
        auto planets = skyPlanets(c, R"({"bodies":{}})");
        if (!planets) return false;
        SkyBody ringed = skyBody(name, 2e9, 6e4);
        ringed.rings = true;
        prepare(*planets, ringed, false, false);
        return planets->frame.size() == 1 && planets->frame[0].ringsLit != nullptr;
    };
}

// The giant worlds' blocks, as the giant renderer and the ring renderer read them.

const char* const giantLayerExtent = R"("originDeg":[0,0],"sizeDeg":[10,10])";

/// The giant's assets of a world whose manifest has `extra`; `enhanced` chooses the enhanced look.
Load giantAssets(const std::string& extra, bool enhanced,
                 const std::function<bool(const giants::GiantAssets&)>& loaded) {
    return [=](const Context& c, const std::string& name, std::string&) {
        const auto resources = c.resources(naming(extra, quoted(name)));
        if (!resources) return false;
        resources->setEnhanced(enhanced);
        const auto assets = giants::buildGiantAssets(*resources, *c.device);
        return assets && loaded(*assets);
    };
}

/// The ring renderer's assets from a "rings" block naming the good texture but at the key `under`.
Load ringAssets(const std::string& under, const std::function<bool(const giants::RingAssets&)>& loaded) {
    return [=](const Context& c, const std::string& name, std::string&) {
        const auto n = [&](const char* key) { return quoted(under == key ? name : "good.nbt"); };
        const auto resources = c.resources(R"(,"rings":{"innerRadius":7.4e7,"outerRadius":1.4e8,"profile":)" +
                                           n("profile") + R"(,"unlitProfile":)" + n("unlitProfile") +
                                           R"(,"fineProfile":)" + n("fineProfile") + "}");
        const auto assets = resources ? giants::loadRingAssets(*resources, *c.device) : nullptr;
        return assets && loaded(*assets);
    };
}

// A mesh world's levels and the spacecraft models of a site.

/// The levels of a mesh world whose one level is `name`, as the mesh-body renderer builds them.
Load meshLevel() {
    return [](const Context& c, const std::string& name, std::string&) {
        const auto resources = c.resources(R"(,"kind":"mesh","mesh":{"lods":[{"file":)" + quoted(name) + "}]}");
        if (!resources) return false;
        terrain::MeshBodyRenderer renderer(render::PipelineFactory(c.device, c.library), gpu::PixelFormat::rgba16Float,
                                           gpu::PixelFormat::depth32Float);
        renderer.preload(*resources);
        return c.logged("mesh body w: 1 level(s)");
    };
}

/// A site's spacecraft of the model `name` (`models/<name>.nbm`), as the model renderer reads it: a model
/// it cannot read is logged.
Load spacecraftModel() {
    return [](const Context& c, const std::string& name, std::string&) {
        terrain::ModelRenderer renderer(render::PipelineFactory(c.device, c.library), gpu::PixelFormat::rgba16Float,
                                        gpu::PixelFormat::depth32Float);
        data::Tour::Spacecraft craft;
        craft.id = "craft";
        craft.model = name;
        renderer.setSite(std::vector<data::Tour::Spacecraft>{craft});
        renderer.waitForBackgroundWork();
        return !c.logged("model " + name + " unavailable");
    };
}

/// A site's comet whose images are the good texture but at `under` ("wide" or "inner"), in the sky of
/// world "w", as the comet renderer loads them.
Load cometImage(const std::string& under) {
    return [=](const Context& c, const std::string& name, std::string&) {
        const auto files = c.world("");
        auto renderer = giants::CometRenderer::make(render::PipelineFactory(c.device, c.library), gpu::PixelFormat::rgba16Float,
                                                    gpu::PixelFormat::depth32Float);
        EXPECT_TRUE(renderer);
        if (!files || !renderer) return false;
        const auto n = [&](const char* key) { return quoted(under == key ? name : "good.nbt"); };
        render::FrameInput input;
        input.comet = std::make_shared<const data::CometSky>(platform::json::decode<data::CometSky>(
            R"({"id":"c","centre":[1,0,0],"axisX":[0,1,0],"axisY":[0,0,1],"scale":1,"dustColour":[1,1,1],
                "gasColour":[1,1,1],"ionColour":[1,1,1],"wide":{"file":)" + n("wide") + R"(,"rect":[0,1,0,1]},
                "inner":{"file":)" + n("inner") + R"(,"rect":[0,1,0,1]}})"));
        auto sky = std::make_shared<data::Tour::Sky>();
        sky->icrfToBody = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        input.sky = sky;
        EXPECT_TRUE(Context::waitFor([&] {
            renderer->prepare(input, files->manifest, 1.0, glm::vec4(0), std::nullopt);
            return renderer->loadedKey() || c.logged("comet textures missing");
        }));
        return renderer->loadedKey().has_value();
    };
}

// The aurora's maps under "cme" of the data root, named by a site's aurora block.

std::string auroraMap(const std::string& texture) {
    return R"({"texture":)" + quoted(texture) + R"(,"window":[-180,-90,360,180],"columnKRAtCode1":1,
              "greenShare":1,"blueRatio":0,"footprintAltitude":110000,"shell":[85000,450000],
              "magneticPole":[80.8,-72.6],"profiles":{}})";
}

/// The map `map` (`cme/<map>.json`, written as `document` unless empty) as the aurora renderer reads it.
Load auroraMapNamed(const std::string& map, const std::string& document) {
    return [=](const Context& c, const std::string& name, std::string&) {
        write(Context::root() / "cme/good.nbt", goodTexture());
        if (!document.empty()) write(Context::root() / "cme" / (map + ".json"), naming(document, name));
        auto renderer = atmosphere::AuroraRenderer::make(render::PipelineFactory(c.device, c.library), gpu::PixelFormat::rgba16Float,
                                                         gpu::PixelFormat::depth32Float, atmosphere::aurora::Settings{},
                                                         Context::root());
        EXPECT_TRUE(renderer);
        const auto* loaded = renderer ? renderer->map(map.empty() ? name : map) : nullptr;
        return loaded && loaded->texture;
    };
}

constexpr double may2024 = 1715299200; // 2024-05-10T00:00:00Z as Unix seconds

/// The ephemeris tables a space scene loads, named in a world's space block (`manifestJson`) or in its
/// space site (`siteJson`).
Load ephemerisTable(const std::string& manifestJson, const std::string& siteJson) {
    return [=](const Context&, const std::string& name, std::string&) {
        data::MoonOrbits noMoons;
        data::Ephemeris ephemeris(Context::root() / "ephem", noMoons);
        data::SpaceScene scene("site", platform::json::decode<data::SpaceSite>(naming(siteJson, name)),
                               platform::json::decode<data::SpaceManifest>(naming(manifestJson, name)), {}, may2024,
                               ephemeris);
        return !ephemeris.segmentsFor("probe").empty();
    };
}

Load musicTrack() {
    return [](const Context&, const std::string& name, std::string&) {
        const fs::path resources = Context::root() / "resources";
        write(resources / "music_tracks.json", R"({"tracks":[{"id":"t","file":)" + quoted(name) +
                                                   R"(,"title":"T","artist":"A","worlds":["all"],"seconds":10}]})");
        // A lookup that checks nothing itself: the track list must keep the name inside.
        const tour::ResourceLookup lookup = [&](const std::string& file) -> std::optional<fs::path> {
            const fs::path path = resources / file;
            if (!fs::exists(path)) return std::nullopt;
            return path;
        };
        return !tour::MusicTracks::load(lookup).empty();
    };
}

void writeCatalogue(const std::string& id) {
    write(Context::root() / "bodies.json",
          R"({"bodies":[{"id":)" + quoted(id) + R"(,"name":"W","system":"sun","group":"G"}]})");
}

Load sceneCatalogueWorld() {
    return [](const Context&, const std::string& name, std::string&) {
        writeCatalogue(name);
        return !data::SceneCatalog::build(Context::root(), data::ReleaseGate{}).empty();
    };
}

Load tourWorld() {
    return [](const Context&, const std::string& name, std::string& said) {
        return data::WorldFiles::read(name, said).has_value();
    };
}

void writeWorldWithTour(const std::string& tour) {
    write(Context::root() / "w/planet.json", planetJson("", "[]", tour));
    writeCatalogue("w");
}

Load sceneCatalogueTour() {
    return [](const Context&, const std::string& name, std::string&) {
        writeWorldWithTour(name);
        return !data::SceneCatalog::build(Context::root(), data::ReleaseGate{}).empty();
    };
}

Load tourFile() {
    return [](const Context&, const std::string& name, std::string& said) {
        writeWorldWithTour(name);
        return data::WorldFiles::read("w", said).has_value();
    };
}

using Assets = space::StarAssets;
using Layer = data::LoadedLayer;

/// Every key of the data files that names a file or a world's folder, with its loader: one row per key
/// (a key read by two loaders has a row for each). A new key that names a file gets its row here.
std::vector<NamedFile> rows() {
    const char* nbt = "outside.nbt";
    const std::string strata = R"({"strata":{"table":NAME,"zMin":0,"zMax":1,"ref":[0,0],"dip":[0,0],"base":0}})";
    return {
        // A world's manifest, read by its resources.
        {"LayerHeight", "planet.json layers[].height", "w", nbt, "", false, layerTexture(R"("height":NAME)", true, &Layer::height)},
        {"LayerColor", "planet.json layers[].color", "w", nbt, "", false, layerTexture(R"("color":NAME)", true, &Layer::color)},
        {"LayerResidual", "planet.json layers[].residual", "w", nbt, "", false,
         layerTexture(R"("color":"good.nbt","residualScale":1,"residual":NAME)", true, &Layer::residual)},
        {"LayerRealColor", "planet.json layers[].real.color", "w", nbt, "", false,
         layerTexture(R"("color":"good.nbt","real":{"color":NAME})", false, &Layer::color)},
        {"LayerEnhancedColor", "planet.json layers[].enhanced.color", "w", nbt, "", false,
         layerTexture(R"("color":"good.nbt","enhanced":{"color":NAME})", true, &Layer::color)},
        {"CloudsTexture", "planet.json clouds.texture", "w", nbt, "", false, cloudTexture()},
        {"CloudsNoiseTexture", "planet.json clouds.noiseTexture", "w", "outside.raw", "", false, cloudNoise()},
        {"DetailTerrainHeight", "planet.json detail.terrainHeight", "w", nbt, "", false, detailTile("terrainHeight")},
        {"DetailTerrainAlbedo", "planet.json detail.terrainAlbedo", "w", nbt, "", false, detailTile("terrainAlbedo")},
        {"DetailRegolithHeight", "planet.json detail.regolithHeight", "w", nbt, "", false, detailTile("regolithHeight")},
        {"DetailRegolithAlbedo", "planet.json detail.regolithAlbedo", "w", nbt, "", false, detailTile("regolithAlbedo")},
        // The Earth's textures, from the manifest and from a site of the tour.
        {"EarthClouds", "planet.json earth.clouds", "w", nbt, "", false, earthTexture(R"({"clouds":NAME})", false)},
        {"EarthNightLights", "planet.json earth.nightLights", "w", nbt, "", false, earthTexture(R"({"nightLights":NAME})", false)},
        {"SiteEarthClouds", "tour.json sites[].earth.clouds", "w", nbt, "", false, earthTexture(R"({"clouds":NAME})", true)},
        {"SiteEarthNightLights", "tour.json sites[].earth.nightLights", "w", nbt, "", false,
         earthTexture(R"({"nightLights":NAME})", true)},
        {"SiteEarthStrataTable", "tour.json sites[].earth.strata.table", "w", nbt, "", false, earthTexture(strata, true)},
        // A star world's images.
        {"StarWhiteLight", "planet.json star.whiteLight[].texture", "w", nbt, "", false,
         worldStar("whiteLight", [](const Assets& a) { return a.wl.size() == 2; })},
        {"StarFilaments", "planet.json star.filaments.texture", "w", nbt, "", false,
         worldStar("filaments", [](const Assets& a) { return a.filaments.has_value(); })},
        {"StarChannelLayer", "planet.json star.channels[].layers[].texture", "w", nbt, "", false,
         worldStar("channelLayer", [](const Assets& a) { return !a.channels.at("uv").layers.empty(); })},
        {"StarChannelSheet", "planet.json star.channels[].sheets.<id>.texture", "w", nbt, "", false,
         worldStar("channelSheet", [](const Assets& a) { return !a.channels.at("uv").sheets.empty(); })},
        {"StarSequenceFrame", "planet.json star.sequences[].frames[]", "w", nbt, "", false,
         worldStar("sequence", [](const Assets& a) { return a.sequences.contains("seq"); })},
        {"StarGranulationFrame", "planet.json star.granulation.frames[]", "w", nbt, "", false,
         worldStar("granulation", [](const Assets& a) { return a.granulation != nullptr; })},
        {"StarLut", "planet.json star.lut", "w", nbt, "", false,
         worldStar("lut", [](const Assets& a) { return a.lut != nullptr; })},
        // The Sun of the space scenes, from the data root's Sun world.
        {"SpaceSunWhiteLight", "sun/planet.json star.whiteLight[].texture (the global layer)", "sun", nbt, "", false,
         spaceSun("whiteLight", [](const Assets&) { return true; })},
        {"SpaceSunWhiteLightDetail", "sun/planet.json star.whiteLight[].texture (the detail layer)", "sun", nbt, "", false,
         spaceSun("whiteLightDetail", [](const Assets& a) { return a.wl.size() == 2; })},
        {"SpaceSunHAlpha", "sun/planet.json star.filtered.halpha.texture", "sun", nbt, "", false,
         spaceSun("halpha", [](const Assets& a) { return a.halpha.has_value(); })},
        {"SpaceSunLut", "sun/planet.json star.lut", "sun", nbt, "", false,
         spaceSun("lut", [](const Assets&) { return true; })},
        // A giant world's clouds, noise cube and rings, as the giant renderer draws them.
        {"GiantLayerColor", "planet.json giant.layers[].color", "w", nbt, "", false,
         giantAssets(std::string(R"(,"giant":{"layers":[{"id":"a","color":NAME,)") + giantLayerExtent + "}]}", false,
                     [](const giants::GiantAssets& a) { return a.layers.size() == 1; })},
        {"GiantLayerEnhancedColor", "planet.json giant.layers[].enhancedColor", "w", nbt, "", false,
         giantAssets(std::string(R"(,"giant":{"layers":[{"id":"a","color":"absent.nbt","enhancedColor":NAME,)") +
                         giantLayerExtent + "}]}",
                     true, [](const giants::GiantAssets& a) { return a.layers.size() == 1; })},
        {"GiantNoise", "planet.json giant.noise", "w", "outside.raw", "", false,
         giantAssets(R"(,"giant":{"noise":NAME})", false, [](const giants::GiantAssets& a) { return a.noise != nullptr; })},
        {"GiantRingsProfile", "planet.json rings.profile (the giant's disc)", "w", nbt, "", false,
         giantAssets(R"(,"rings":{"innerRadius":7.4e7,"outerRadius":1.4e8,"profile":NAME})", false,
                     [](const giants::GiantAssets& a) { return a.ringLit != nullptr; })},
        {"GiantRingsUnlitProfile", "planet.json rings.unlitProfile (the giant's disc)", "w", nbt, "", false,
         giantAssets(R"(,"rings":{"innerRadius":7.4e7,"outerRadius":1.4e8,"profile":"good.nbt","unlitProfile":NAME})",
                     false, [](const giants::GiantAssets& a) { return a.ringUnlit != nullptr; })},
        {"RingsProfile", "planet.json rings.profile (the ring renderer)", "w", nbt, "", false,
         ringAssets("profile", [](const giants::RingAssets& a) { return a.profile != nullptr; })},
        {"RingsUnlitProfile", "planet.json rings.unlitProfile (the ring renderer)", "w", nbt, "", false,
         ringAssets("unlitProfile", [](const giants::RingAssets& a) { return a.unlit != nullptr; })},
        {"RingsFineProfile", "planet.json rings.fineProfile (the ring renderer)", "w", nbt, "", false,
         ringAssets("fineProfile", [](const giants::RingAssets& a) { return a.fine != nullptr; })},
        // A mesh world's levels and the site's spacecraft.
        {"MeshLevelFile", "planet.json mesh.lods[].file", "w", "outside.nbmb", "", false, meshLevel()},
        {"SpacecraftModel", "tour.json sites[].spacecraft[].model", "models", "outside.nbm", ".nbm", false,
         spacecraftModel()},
        // A comet in a site's sky.
        {"CometWideImage", "tour.json sites[].comet.wide.file", "w", nbt, "", false, cometImage("wide")},
        {"CometInnerImage", "tour.json sites[].comet.inner.file", "w", nbt, "", false, cometImage("inner")},
        // The aurora's maps and their textures.
        {"AuroraMap", "tour.json sites[].aurora.map", "cme", "outside-map.json", ".json", false, auroraMapNamed("", "")},
        {"AuroraMapTexture", "cme/<map>.json texture", "cme", nbt, "", false, auroraMapNamed("m", auroraMap("NAME"))},
        // The planets and moons in a site's sky.
        {"SkyBodyTexture", "sky/bodies.json bodies.<name>.texture", "sky/bodies", nbt, "", false, skyTexture("texture", true)},
        {"SkyBodyTextureReal", "sky/bodies.json bodies.<name>.textureReal", "sky/bodies", nbt, "", false,
         skyTexture("textureReal", false)},
        {"SkyBodyCloseup", "sky/bodies.json bodies.<name>.closeup", "", nbt, "", false, skyCloseup("texture", "closeup", true)},
        {"SkyBodyCloseupReal", "sky/bodies.json bodies.<name>.closeupReal", "", nbt, "", false,
         skyCloseup("textureReal", "closeupReal", false)},
        {"SkyRingsProfile", "<world>/planet.json rings.profile", "ringed", nbt, "", false, skyRings(R"("profile":NAME)", false)},
        {"SkyRingsUnlitProfile", "<world>/planet.json rings.unlitProfile", "ringed", nbt, "", false,
         skyRings(R"("profile":"good.nbt","unlitProfile":NAME)", true)},
        {"SkyBodyRingsWorld", "tour.json sites[].sky.bodies[].name (the world of its rings)", "", "outside-world", "", true,
         skyRingsWorld()},
        // Ephemeris tables, named by a world's space block and by its space sites.
        {"SpaceTables", "planet.json space.tables[]", "ephem", "outside.json", ".json", false,
         ephemerisTable(R"({"bodies":[],"tables":["NAME"]})", R"({"camera":[]})")},
        {"SpaceBodyEphemeris", "planet.json space.bodies[].ephemeris (\"table:<name>\")", "ephem", "outside.json", ".json",
         false,
         ephemerisTable(R"({"bodies":[{"id":"probe","name":"Probe","radiusKm":1,"ephemeris":"table:NAME"}]})",
                        R"({"camera":[]})")},
        {"SpaceTrajectoryTable", "tour.json sites[].space.trajectories[].table", "ephem", "outside.json", ".json", false,
         ephemerisTable(R"({"bodies":[]})", R"({"camera":[],"trajectories":[{"id":"path","table":"NAME"}]})")},
        {"SpaceTrajectoryId", "tour.json sites[].space.trajectories[].id (without a table)", "ephem", "outside.json",
         ".json", false, ephemerisTable(R"({"bodies":[]})", R"({"camera":[],"trajectories":[{"id":"NAME"}]})")},
        // The music.
        {"MusicTrackFile", "music_tracks.json tracks[].file", "resources", "outside.m4a", ".m4a", false, musicTrack()},
        // The worlds and their tours.
        {"CatalogueWorldId", "bodies.json bodies[].id (the scene catalogue)", "", "outside-world", "", true,
         sceneCatalogueWorld()},
        {"TourWorldId", "bodies.json bodies[].id (the world the tour reads)", "", "outside-world", "", true, tourWorld()},
        {"CatalogueTourFile", "planet.json tour (the scene catalogue)", "w", "outside-tour.json", "", false,
         sceneCatalogueTour()},
        {"TourFile", "planet.json tour (the world the tour reads)", "w", "outside-tour.json", "", false, tourFile()},
    };
}

/// Puts the good file of `row` at `path`: a texture, a cloud-noise cube, an ephemeris table, a track, a
/// tour or a world's folder.
void makeGoodFile(const NamedFile& row, const fs::path& path) {
    const std::string file = row.file;
    if (row.worldFolder) {
        makeWorld(path);
    } else if (file == "outside.raw") {
        write(path, std::string(2 * 2 * 2 * 4, '\x80'));
    } else if (file == "outside.json") {
        write(path, R"({"id":"probe","segments":[{"center":"sun","t":[-1e12,1e12],"p":[1,2,3,1,2,3],"v":[0,0,0,0,0,0]}]})");
    } else if (file == "outside.m4a") {
        write(path, "not really audio: the track list only looks for the file");
    } else if (file == "outside-tour.json") {
        write(path, tourJson());
    } else if (file == "outside.nbmb") {
        write(path, nbmb::write(nbmb::sphere(6, 12, [](const nbmb::Vec3&) { return 100.0f; })));
    } else if (file == "outside.nbm") {
        nbm::Level level;
        level.box({-1, -1, -1}, {1, 1, 1});
        write(path, nbm::write({level}));
    } else if (file == "outside-map.json") {
        write(path, auroraMap("good.nbt"));
    } else {
        write(path, goodTexture());
    }
}

class FileNamesFromData : public ::testing::TestWithParam<NamedFile> {
protected:
    void SetUp() override {
        // A fresh data root and nothing beside it.
        for (const auto& entry : fs::directory_iterator(OutsideFolderEnvironment::top())) fs::remove_all(entry.path());
        fs::create_directories(Context::root());
        std::string failure;
        context.device = gpu::Device::createSystemDefault({}, &failure);
        ASSERT_TRUE(context.device) << failure;
        context.library = context.device->makeDefaultLibrary(&failure);
        ASSERT_TRUE(context.library) << failure;
    }

    struct Outcome {
        bool loaded = false;
        /// The log lines and the reported error, with the name as "<name>".
        std::vector<std::string> said;
    };

    /// Loads the row's key naming `name` (without the suffix the loader adds).
    Outcome attempt(const NamedFile& row, std::string name) {
        const std::string suffix = row.suffix;
        if (!suffix.empty() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        testing_support::LogCapture log;
        context.log = &log;
        std::string error;
        Outcome outcome;
        outcome.loaded = row.load(context, name, error);
        context.log = nullptr;
        // A loader's shared pipelines are built in the background and report when done, during
        // whichever attempt that is: that line says nothing about the file.
        for (const auto& line : log.system())
            if (line.find("pipelines built in") == std::string::npos && line.find("pipelines prewarmed in") == std::string::npos)
                outcome.said.push_back(line);
        if (!error.empty()) outcome.said.push_back(error);
        for (auto& line : outcome.said)
            for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + 6))
                line.replace(at, name.size(), "<name>");
        return outcome;
    }

    Context context;
};

TEST_P(FileNamesFromData, ANameThatLeavesItsFolderIsTreatedAsAMissingFile) {
    const NamedFile& row = GetParam();
    SCOPED_TRACE(row.key);
    const fs::path folder = (Context::root() / row.folder).lexically_normal();
    const fs::path outside = OutsideFolderEnvironment::top() / row.file;
    makeGoodFile(row, folder / row.file);
    makeGoodFile(row, outside);

    const Outcome inside = attempt(row, row.file);
    ASSERT_TRUE(inside.loaded) << "the good file does not load from inside its folder; the row tests nothing";
    // The same file in a folder that is not there (a world's folder of a name that is not there).
    const Outcome missing = attempt(row, (row.worldFolder ? "absent-" : "absent/") + std::string(row.file));
    ASSERT_FALSE(missing.loaded);

    const std::string traversal = outside.lexically_relative(folder).generic_string();
    ASSERT_TRUE(traversal.starts_with("../")) << traversal;
    for (const std::string& name : {traversal, outside.string(), "/" + outside.string()}) {
        SCOPED_TRACE(name);
        const Outcome escaped = attempt(row, name);
        EXPECT_FALSE(escaped.loaded) << "the file outside the data root was read";
        EXPECT_EQ(escaped.said, missing.said) << "not handled as a missing file";
    }
}

/// Keys whose loader rightly says nothing of a file that is not there: it is no file a scene needs, or
/// the caller names it.
bool namesNoNeededFile(const NamedFile& row) {
    const std::string id = row.id;
    return id == "CatalogueWorldId" ||  // a catalogue entry without its world is left out of the catalogue
           id == "SkyBodyRingsWorld" || // a sky body without a world of its own has no rings to read
           id == "MusicTrackFile" ||    // a track whose file is not there is left out of the music
           id == "TourWorldId";         // the world's load says "Failed to load <id>: " and this error
}

TEST_P(FileNamesFromData, AFileTheSceneNeedsAndCannotUseIsNamedOnce) {
    const NamedFile& row = GetParam();
    SCOPED_TRACE(row.key);
    if (namesNoNeededFile(row)) GTEST_SKIP() << "no file a scene needs";
    const fs::path folder = (Context::root() / row.folder).lexically_normal();
    // A line names the file by the name the data gave, or by the file's own name.
    const auto namings = [&](const std::vector<std::string>& said, const std::string& name) {
        std::string own = fs::path(name).filename().string();
        if (own.ends_with(row.suffix)) own.resize(own.size() - std::string(row.suffix).size());
        return std::count_if(said.begin(), said.end(), [&](const std::string& line) {
            return line.find("<name>") != std::string::npos || line.find(own) != std::string::npos;
        });
    };
    // One that is not there, and one that is there but is no file of its kind.
    const std::string absent = (row.worldFolder ? "absent-" : "absent/") + std::string(row.file);
    const Outcome missing = attempt(row, absent);
    EXPECT_FALSE(missing.loaded);
    EXPECT_EQ(namings(missing.said, absent), 1) << ::testing::PrintToString(missing.said);
    if (row.worldFolder) return;
    const std::string broken = "broken-" + std::string(row.file);
    write(folder / broken, "broken\n");
    const Outcome unusable = attempt(row, broken);
    EXPECT_FALSE(unusable.loaded);
    EXPECT_EQ(namings(unusable.said, broken), 1) << ::testing::PrintToString(unusable.said);
}

std::string rowName(const ::testing::TestParamInfo<NamedFile>& info) { return info.param.id; }

INSTANTIATE_TEST_SUITE_P(EveryKey, FileNamesFromData, ::testing::ValuesIn(rows()), rowName);

} // namespace
