/*
 * Decodes whole planet manifests with one block under test and checks that each is accepted or
 * rejected at the exact path of the bad value. The haze, plumes and space blocks belong to
 * PlanetManifest, so an error in them fails the world. The star block is read by
 * StarManifestExtras instead, and the world must decode whatever it contains. The full documents
 * serve twice, as accepted input and for the round trip.
 */
#include "BlockDocuments.hpp"

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/StarConfig.hpp"

#include <gtest/gtest.h>

using blocks::Case;
using blocks::manifestWith;
using data::PlanetManifest;

namespace {

// The case's block is raw JSON that manifestWith places under the key. A null failing path means
// that the manifest must decode; otherwise the error has to name that path.
void expectManifest(const char* key, const Case& c) {
    blocks::expectOutcome<PlanetManifest>(manifestWith(key, c.block), c);
}

// The first layer sets each layer key and the second only extinction, the one that is required. A
// new optional key belongs here as well, so that the round trip covers it.
const char* const kFullHaze = R"({
  "layers": [
    {"kind": "shell", "altitude": 30000, "scaleHeight": 5000, "bottom": 10000, "top": 60000,
     "extinction": [2e-7, 3e-7, 4e-7], "albedo": [0.9, 0.8, 0.7], "g": 0.5, "period": 2.5, "contrast": 1.2},
    {"extinction": []}
  ],
  "top": 400000, "steps": 24, "terrainSteps": 8, "multiScatter": 0.4, "groundDiffuse": [0.2],
  "liquidBelow": -500, "liquidColor": [0.02, 0.018, 0.015], "skyReflection": 0.7,
  "exposureCurve": [[100000, 2], [0, 1]], "skyGridBelow": 120000
})";

// The second source carries just the four required keys, so full and minimal sources are decoded
// side by side.
const char* const kFullPlumes = R"({
  "sources": [
    {"name": "vent", "lon": 10, "lat": -5, "height": 200, "ground": 100, "kind": "umbrella", "toLon": 11,
     "toLat": -4, "scaleHeight": 30000, "halfAngleDeg": 12, "baseWidth": 800, "length": 250000,
     "radius": 280000, "tiltDeg": 3, "tiltAzimuthDeg": 45, "color": [1, 0.9, 0.8], "absorption": 0.1},
    {"lon": 0, "lat": 0, "scaleHeight": 5000, "color": [1]}
  ],
  "g": 0.6, "isotropic": 0.1, "gain": 2, "horizon": [0.1, 0.2]
})";

// Earth sets the optional keys and the Moon only id, name and radiusKm, which shows that the rest
// may be missing from a body.
const char* const kFullSpace = R"({
  "bodies": [
    {"id": "earth", "name": "Earth", "radiusKm": 6371, "polarRadiusKm": 6357, "albedo": 0.3,
     "ephemeris": "table:earth", "sky": "earth", "colour": [0.6, 0.7, 0.9],
     "rotation": {"ra": [0, -0.641], "dec": [90, -0.557], "pm": [190.147, 360.9856235],
                  "terms": [[125.045, -1935.5364525, 0, 0, 0]]},
     "rings": false, "kind": "planet", "parent": "sun", "orbitPeriodDays": 365.25},
    {"id": "moon", "name": "Moon", "radiusKm": 1737.4}
  ],
  "tables": ["probe1"]
})";

} // namespace

TEST(HazeBlock, AcceptsAndRejectsWholeManifests) {
    // An integer may be written as 24.0 but not as 24.5, and an unknown key is ignored whatever
    // its type. Failing paths count from zero, so exposureCurve[1][1] is the second number of the
    // second pair.
    const Case cases[] = {
        {R"({"layers":[]})", nullptr},
        {R"({"layers":[{"extinction":[]}],"steps":24.0,"horizon":"ignored key"})", nullptr},
        {kFullHaze, nullptr},
        {R"({})", "haze.layers"},
        {R"([])", "haze"},
        {R"({"layers":[{"kind":"shell"}]})", "haze.layers[0].extinction"},
        {R"({"layers":[{"extinction":[1]},{"extinction":[1,"2"]}]})", "haze.layers[1].extinction[1]"},
        {R"({"layers":[],"steps":24.5})", "haze.steps"},
        {R"({"layers":[],"terrainSteps":"10"})", "haze.terrainSteps"},
        {R"({"layers":[],"exposureCurve":[[0,1],[1000,"2"]]})", "haze.exposureCurve[1][1]"},
        {R"({"layers":[{"extinction":[1],"g":true}]})", "haze.layers[0].g"},
    };
    for (const auto& c : cases) expectManifest("haze", c);
}

TEST(PlumesBlock, AcceptsAndRejectsWholeManifests) {
    // An empty colour list passes while a missing one fails: the key is required, its length is
    // not. In the same way a horizon of three numbers decodes, but a null inside it is rejected at
    // its index.
    const Case cases[] = {
        {R"({"sources":[]})", nullptr},
        {kFullPlumes, nullptr},
        {R"({"sources":[{"lon":0,"lat":0,"scaleHeight":1,"color":[]}],"horizon":[1,2,3]})", nullptr},
        {R"({})", "plumes.sources"},
        {R"({"sources":[{"lon":0,"lat":0,"color":[1]}]})", "plumes.sources[0].scaleHeight"},
        {R"({"sources":[{"lon":0,"lat":0,"scaleHeight":1}]})", "plumes.sources[0].color"},
        {R"({"sources":[{"lon":0,"lat":0,"scaleHeight":1,"color":"white"}]})", "plumes.sources[0].color"},
        {R"({"sources":[{"lon":0,"lat":0,"scaleHeight":1,"color":[1],"kind":3}]})", "plumes.sources[0].kind"},
        {R"({"sources":[],"horizon":[0,null]})", "plumes.horizon[1]"},
    };
    for (const auto& c : cases) expectManifest("plumes", c);
}

TEST(SpaceManifestBlock, AcceptsAndRejectsWholeManifests) {
    // The rotation itself is optional, but once it is there it needs pm as well as ra and dec. The
    // path then goes down through the body's index to the missing key.
    const Case cases[] = {
        {R"({"bodies":[]})", nullptr},
        {kFullSpace, nullptr},
        {R"({"tables":[]})", "space.bodies"},
        {R"({"bodies":[{"id":"a","name":"A"}]})", "space.bodies[0].radiusKm"},
        {R"({"bodies":[{"id":"a","name":"A","radiusKm":1,"rotation":{"ra":[0],"dec":[0]}}]})",
         "space.bodies[0].rotation.pm"},
        {R"({"bodies":[{"id":"a","name":"A","radiusKm":1,"rotation":{"ra":[0],"dec":[0],"pm":[0],"terms":[[0,0,"x"]]}}]})",
         "space.bodies[0].rotation.terms[0][2]"},
        {R"({"bodies":[{"id":"a","name":"A","radiusKm":1,"rings":"yes"}]})", "space.bodies[0].rings"},
        {R"({"bodies":[],"tables":[1]})", "space.tables[0]"},
    };
    for (const auto& c : cases) expectManifest("space", c);
}

TEST(ManifestBlocks, DecodeIntoTheManifestWithoutDefaults) {
    const auto m = platform::json::decode<PlanetManifest>(
        R"({"id":"io","name":"Io","radius":1821600,"flattening":0,"minHeight":0,"maxHeight":0,"layers":[],
            "tour":"tour.json","kind":"space","haze":{"layers":[{"extinction":[]}]},
            "plumes":{"sources":[{"lon":1,"lat":2,"scaleHeight":3,"color":[]}]},"space":{"bodies":[]}})");
    // Fatal, because the lines below dereference all three blocks, which would be undefined if one
    // were absent.
    ASSERT_TRUE(m.haze && m.plumes && m.space);
    ASSERT_EQ(m.haze->layers.size(), 1u);
    const auto& layer = m.haze->layers[0];
    EXPECT_TRUE(layer.extinction.empty());
    // An absent key must stay an empty optional and not become a default, so that later code can
    // tell "not given" from a given zero.
    EXPECT_FALSE(layer.kind || layer.altitude || layer.scaleHeight || layer.bottom || layer.top || layer.albedo ||
                 layer.g || layer.period || layer.contrast);
    EXPECT_FALSE(m.haze->top || m.haze->steps || m.haze->terrainSteps || m.haze->multiScatter ||
                 m.haze->groundDiffuse || m.haze->liquidBelow || m.haze->liquidColor || m.haze->skyReflection ||
                 m.haze->exposureCurve || m.haze->skyGridBelow);
    const auto& source = m.plumes->sources.at(0);
    EXPECT_EQ(source.scaleHeight, 3);
    EXPECT_FALSE(source.name || source.height || source.ground || source.kind || source.toLon || source.toLat ||
                 source.halfAngleDeg || source.baseWidth || source.length || source.radius || source.tiltDeg ||
                 source.tiltAzimuthDeg || source.absorption);
    EXPECT_FALSE(m.plumes->g || m.plumes->isotropic || m.plumes->gain || m.plumes->horizon);
    EXPECT_TRUE(m.space->bodies.empty());
    EXPECT_FALSE(m.space->tables);

    // Without the blocks the fields stay absent.
    const auto plain = platform::json::decode<PlanetManifest>(manifestWith("kind", "\"terrain\""));
    EXPECT_FALSE(plain.haze || plain.plumes || plain.space);
}

TEST(ManifestBlocks, WriteBackTheKeysTheyRead) {
    blocks::expectRoundTrip<data::Haze>(kFullHaze);
    blocks::expectRoundTrip<data::Plumes>(kFullPlumes);
    blocks::expectRoundTrip<data::SpaceManifest>(kFullSpace);
    // The smallest valid block goes through as well, since keys that are absent have to survive
    // the trip too.
    blocks::expectRoundTrip<data::Haze>(R"({"layers":[]})");
}

TEST(ManifestBlocks, ColourListsFollowOneRule) {
    const glm::dvec3 fallback(0.2, 0.15, 0.1);
    using List = std::optional<std::vector<double>>;
    // A missing or empty list gives the fallback. One or two numbers repeat the first, so {0.5,
    // 0.7} becomes 0.5 three times, and from three on the first three are used.
    EXPECT_EQ(data::colourTriple(List{}, fallback), fallback);
    EXPECT_EQ(data::colourTriple(List{std::vector<double>{}}, fallback), fallback);
    EXPECT_EQ(data::colourTriple(List{{0.5}}, fallback), glm::dvec3(0.5));
    EXPECT_EQ(data::colourTriple(List{{0.5, 0.7}}, fallback), glm::dvec3(0.5));
    EXPECT_EQ(data::colourTriple(List{{1, 2, 3, 4}}, fallback), glm::dvec3(1, 2, 3));
}

// ---- The Sun's block, read apart from the manifest ----------------------------------------------

namespace {

// channels is a complete JSON list. extra goes between it and the closing brace, so it has to
// begin with a comma when it is not empty.
std::string starBlock(const std::string& channels, const std::string& extra = "") {
    return R"({"epoch":"2024-05-10T12:00:00Z","wlMax":1,"limbDarkening":[[0.3,1.4,-1.8,2.3,-1.6,0.45]],)"
           R"("lut":"lut.nbt","whiteLight":[{"texture":"wl.nbt","originDeg":[-180,-90],"sizeDeg":[360,180],"global":true}],)"
           R"("channels":)" +
           channels + extra + "}";
}

const char* const kChannel =
    R"([{"id":"uv","name":"Ultraviolet","layers":[],"range":[0,1],"display":[0,1],"scaleHeight":5e7,"lutRow":0,)"
    R"("sheets":{"limb":{"texture":"s.nbt","rect":[-2,-2,4],"basis":[[1,0,0],[0,1,0]]}}}])";

} // namespace

TEST(StarBlock, IsReadApartAndOnlyItsReadersRejectIt) {
    // Left open on purpose: it ends with a comma, and each case adds the remaining keys and closes
    // the object and the list.
    const std::string sequence = R"(,"sequences":[{"id":"seq","channel":"uv","frames":["a.nbt"],"times":[0],)";
    const std::string halpha =
        R"(,"filtered":{"filter":{"name":"F"},"observer":[0],"halpha":{"name":"H","texture":"h.nbt","rect":[0,0,1,1],)"
        R"("basis":[],"encodeMax":1,"displayCentre":0.5,"displayContrast":1,"offLimbGain":1,"colour":[1,0]}})";
    struct StarCase {
        std::string block;
        const char* failingPath;
    };
    // The two sequence cases differ only in rect. A sheet with a rect may have an empty originDeg
    // and sizeDeg; without the rect the same empty originDeg is rejected.
    const StarCase starCases[] = {
        {starBlock("[]"), nullptr},
        // A 3-number sheet rect and a 2 by 3 basis decode; their readers skip or replace them.
        {starBlock(kChannel, halpha), nullptr},
        {starBlock(kChannel, sequence + R"("originDeg":[],"sizeDeg":[],"sheet":true,"rect":[0,0,1,1]}])"), nullptr},
        {starBlock(kChannel, sequence + R"("originDeg":[],"sizeDeg":[],"sheet":true}])"), "star.sequences[0].originDeg"},
        {starBlock("[]", R"(,"wavelengthsNm":[617.3,610,550])"), "star.wavelengthsNm"},
        {starBlock("[]", R"(,"granulation":{"frames":[],"tileKm":1})"), "star.granulation.frameSeconds"},
        {starBlock(R"([{"id":"c","name":"C","layers":[],"range":[0,1],"display":[0,1],"scaleHeight":1,"lutRow":2.5}])"),
         "star.channels[0].lutRow"},
        {starBlock(R"([{"id":"c","name":"C","layers":[],"range":[0],"display":[0,1],"scaleHeight":1,"lutRow":2}])"),
         "star.channels[0].range"},
        {starBlock("[]", R"(,"filaments":{"texture":"f.nbt","originDeg":[0],"sizeDeg":[1,1]})"),
         "star.filaments.originDeg"},
        {starBlock("[]", R"(,"filtered":{"halpha":{"name":"H","texture":"h.nbt","rect":[],"basis":[]}})"),
         "star.filtered.halpha.encodeMax"},
        {R"({"epoch":"2024-05-10T12:00:00Z"})", "star.whiteLight"},
    };
    for (const auto& c : starCases) {
        const std::string manifest = manifestWith("star", c.block);
        // Case keeps a plain character pointer, which stays valid here because the string it
        // points into lives in starCases.
        blocks::expectOutcome<data::StarManifestExtras>(manifest, Case{c.block.c_str(), c.failingPath});
        // The world itself never fails on its star block.
        EXPECT_NO_THROW(platform::json::decode<PlanetManifest>(manifest));
    }
}

TEST(StarBlock, KeepsOptionalKeysAbsent) {
    const auto extras = platform::json::decode<data::StarManifestExtras>(manifestWith("star", starBlock("[]")));
    // Fatal, because the next line binds a reference to the contents of the optional.
    ASSERT_TRUE(extras.star);
    const auto& s = *extras.star;
    EXPECT_EQ(s.whiteLight.size(), 1u);
    // Comparing the optional with true fails both for an absent value and for false, so one check
    // covers the two.
    EXPECT_EQ(s.whiteLight[0].global, true);
    EXPECT_FALSE(s.whiteLight[0].blendMargin);
    EXPECT_FALSE(s.filaments || s.wavelengthsNm || s.quietTemperature || s.faculaGain || s.filamentGain ||
                 s.sequences || s.granulation || s.referenceDistanceM || s.filtered);
    // Here "star" is only the value of kind. Without a star key the extras must still decode, with
    // an empty star.
    EXPECT_FALSE(platform::json::decode<data::StarManifestExtras>(manifestWith("kind", "\"star\"")).star);
}
