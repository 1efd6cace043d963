/*
 * Builds the planet.json manifest of each sample world: its size, height range, surface layers,
 * kind and the name of its tour. addWorlds is the way in; it hands one SampleRoot to four writers,
 * which share no other state and write to separate paths. The terrain worlds and the giant start
 * their whole-globe layer from globalLayer and then add what that world needs. Textures appear by
 * file name only, so a name changed here has to change wherever that file is produced.
 */
#include "SampleRootWriters.hpp"

namespace sample {

namespace {

// originDeg is the north-west corner as longitude and latitude, and sizeDeg runs east and south
// from it: from (-180, 90), a size of 360 by 180 ends at longitude 180, latitude -90.
Json globalLayer(const char* height, const char* color) {
    Json layer = {{"id", "global"}, {"originDeg", {-180, 90}}, {"sizeDeg", {360, 180}}, {"global", true}};
    // A null name leaves its key out instead of writing a JSON null. Jupiter relies on this for a
    // layer with colour but no height.
    if (height) layer["height"] = height;
    if (color) layer["color"] = color;
    return layer;
}

void addMoon(SampleRoot& root) {
    Json& m = root.json("moon/planet.json");
    // This assignment replaces the whole document, so it has to come before the keyed additions
    // below; moved after them, it would wipe the layers, detail and eye blocks. Lengths are in
    // metres here, while the sky bodies in the tours use radiusKm.
    m = {{"id", "moon"},          {"name", "The Moon"}, {"radius", 1737400}, {"flattening", 0.0012},
         {"minHeight", -9100},    {"maxHeight", 10800}, {"tour", "tour.json"}, {"system", "earth"},
         {"order", 3.1},          {"lightingStrength", 0.6}, {"albedoLinear", true}, {"ambient", 0.02},
         {"exposure", 1.2},       {"cellPerAltitude", 0.025}};
    Json global = globalLayer("moon_h.nbt", "moon_c.nbt");
    // Scale and offset span the manifest's height range: -9100 + 19900 = 10800, which is
    // maxHeight. The Moon tour's own layers repeat the pair, so a new range has to be entered
    // there too.
    global["heightScale"] = 19900;
    global["heightOffset"] = -9100;
    global["residual"] = "moon_r.nbt";
    global["residualScale"] = 0.5;
    global["hurst"] = 0.8;
    global["anchorAmplitude"] = 1.5;
    global["blendMargin"] = 0.05;
    global["real"] = {{"luma", true}};
    global["enhanced"] = {{"color", "moon_c_enhanced.nbt"}, {"luma", false}};
    // The patch covers longitude -12 to -8 and latitude 22 down to 18, which holds the tour's rim
    // site near (-10, 20) and its one-degree detail layer. It keeps the global layer's height
    // scale and offset, so equal samples mean equal heights in both.
    Json regional = {{"id", "crater"}, {"originDeg", {-12, 22}}, {"sizeDeg", {4, 4}}, {"height", "crater_h.nbt"},
                     {"color", "crater_c.nbt"}, {"anchorMetres", 30}, {"luma", true},
                     {"heightScale", 19900}, {"heightOffset", -9100}};
    // The array takes copies, so a key set on global or regional after this line would not reach
    // the manifest.
    m["layers"] = Json::array({global, regional});
    // Two tile sizes work together: a 64 m terrain tile spans sixteen 4 m regolith tiles, and the
    // finer one has the smaller relief, 0.05 m RMS against 1 m. The hurst and anchor values here
    // are separate from those on the layers.
    m["detail"] = {{"terrainHeight", "dt_h.nbt"}, {"terrainAlbedo", "dt_a.nbt"}, {"regolithHeight", "dr_h.nbt"},
                   {"regolithAlbedo", "dr_a.nbt"}, {"terrainTileMetres", 64}, {"regolithTileMetres", 4},
                   {"hurst", 0.75}, {"anchorMetres", 60}, {"anchorAmplitude", 2.5}, {"finestMetres", 0.05},
                   {"rockiness", 0.5}, {"albedoStrength", 0.3}, {"terrainRmsMetres", 1},
                   {"regolithRmsMetres", 0.05}, {"residualGain", 1}};
    m["eye"] = {{"groundAlbedo", 0.12}, {"source", "sample"}};
}

void addVenus(SampleRoot& root) {
    Json& m = root.json("venus/planet.json");
    // The tour file has its own name here, so that readers follow the `tour` key.
    m = {{"id", "venus"}, {"name", "Venus"}, {"radius", 6051800}, {"flattening", 0}, {"minHeight", -2000},
         {"maxHeight", 11000}, {"tour", "venus_tour.json"}, {"kind", "terrain"}, {"lightingStrength", 1}};
    m["atmosphere"] = {{"height", 250000}, {"scaleHeight", 15900}, {"fogDensity", 0.00002},
                       {"fogColor", {0.9, 0.8, 0.6}}, {"sunColor", {1, 0.9, 0.7}}};
    Json layer = globalLayer("v_h.nbt", "v_c.nbt");
    // Again offset plus scale gives maxHeight: -2000 + 13000 = 11000. The "plains" layer in the
    // Venus tour uses the same pair.
    layer["heightScale"] = 13000;
    layer["heightOffset"] = -2000;
    m["layers"] = Json::array({layer});
    // Every key of the cloud block; the curve and band rows are unsorted on purpose.
    m["clouds"] = Json::parse(R"({
      "texture": "v_clouds.nbt", "topAltitude": 70000, "baseAltitude": 47500, "hazeBaseAltitude": 31000,
      "cloudExtinction": 0.0012, "hazeExtinction": 0.0001, "clearExtinction": [0.000012, 0.000016, 0.000024],
      "clearGain": 1, "clearGainAltitude": 3000, "clearGainGround": 1, "cloudColor": [0.9, 0.88, 0.81],
      "markingStrength": 1, "minnaertK": 1.2, "insideColor": [0.93, 0.97, 0.9], "belowColor": [1.0, 0.8, 0.55],
      "lightFalloff": 0.00003, "exposureAbove": 0.85, "exposureBelow": 1.6, "exposureGround": 1.2,
      "limbExtinction": 0.00015, "limbScaleHeight": 4000, "sunVisibleAltitude": 64000, "sunHiddenAltitude": 57000,
      "bands": [[52000, 0.002, 0.8], [47500, 0.0012], [60000, 0.0006, 1]],
      "markDark": [0.72, 0.6, 0.42], "markBright": [1.05, 1.04, 1.0], "noiseTexture": "noise16.raw",
      "noisePeriod": 8000, "noisePeriodVertical": 3000, "coveragePeriod": 64000, "holeStrength": 0.5,
      "shadowStrength": 1.2, "lobeStrength": 1, "nearSteps": 5, "densityBrightness": 0.4, "windSpeed": 60,
      "structureAltitudes": [18000, 25000, 130000, 220000],
      "exposureCurve": [[70000, 0.85], [0, 1.6], [47500, 1.6]]
    })");
}

void addEarth(SampleRoot& root) {
    Json& m = root.json("earth/planet.json");
    // The radius is the equatorial one: 6378137 * (1 - 0.0033528) gives a polar radius of about
    // 6356752 m. Like the Moon, this manifest has no "kind" key, whereas Venus spells out
    // "terrain".
    m = {{"id", "earth"}, {"name", "Earth"}, {"radius", 6378137}, {"flattening", 0.0033528}, {"minHeight", -500},
         {"maxHeight", 4000}, {"tour", "tour.json"}, {"lightingStrength", 1}};
    m["atmosphere"] = {{"height", 100000}, {"scaleHeight", 8000}, {"fogDensity", 0.00003},
                       {"fogColor", {0.6, 0.7, 0.9}}, {"sunColor", {1, 0.98, 0.95}}};
    Json layer = globalLayer("e_h.nbt", "e_c.nbt");
    layer["heightScale"] = 4500;
    layer["heightOffset"] = -500;
    m["layers"] = Json::array({layer});
    // Sites in the Earth tour carry an "earth" block with some of the same keys and other values,
    // such as the canyon's cloudOpacity of 0.5 against 0.8 here, so a renamed key must change in
    // both. Mie extinction includes scattering and must not fall below it; 3.996e-6 / 4.44e-6 =
    // 0.9 is the share scattered. The text is parsed at run time, so the compiler won't catch a
    // JSON typing slip.
    m["earth"] = Json::parse(R"({
      "clouds": "clouds.nbt", "nightLights": "night.nbt", "cloudAltitude": 2500, "cloudAlbedo": 0.85,
      "cloudOpacity": 0.8, "cloudShadow": 0.85, "windSpeed": 7, "nightRadiance": [5.58e-6, 4.28e-6, 2.42e-6],
      "nightDecode": 2.2, "waterAlbedoScale": 1, "skyReflection": 1, "groundAlbedo": 0.3,
      "rayleigh": [5.802e-6, 1.3558e-5, 2.86e-5], "rayleighScaleHeight": 8000, "mieScattering": 3.996e-6,
      "mieExtinction": 4.44e-6, "mieScaleHeight": 1200, "mieG": 0.8, "ozone": [6.5e-7, 1.881e-6, 8.5e-8],
      "top": 100000, "sunColor": [1, 0.985, 0.96], "skySteps": 24, "terrainSteps": 10, "airglow": true,
      "airglowRadiance": [7.2e-10, 1.6e-9, 2.4e-10], "airglowRadiance2": [8e-10, 4.4e-10, 1.2e-10],
      "cloudDetail": 0.5, "oceanVariation": 0.6,
      "night": {"key": 0.035, "slope": 0.05, "maxLift": 1e8, "riseSeconds": 4, "fallSeconds": 2, "mesopic": 1,
                "groundLux": 0.002, "skyGlow": 7e-5, "meanPower": 0.5, "highlight": 0.6, "darkKnee": 0.003,
                "darkSlope": 0.22}
    })");
    // Surface-detail tiles for the sites that ask for them (the canyon): scrub and bare patches tens of
    // metres across and the ground's small relief, where the colour layers' texels of a hundred metres
    // would leave the near ground one flat colour.
    m["detail"] = {{"terrainHeight", "et_h.nbt"}, {"terrainAlbedo", "et_a.nbt"}, {"regolithHeight", "er_h.nbt"},
                   {"regolithAlbedo", "er_a.nbt"}, {"terrainTileMetres", 128}, {"regolithTileMetres", 4},
                   {"terrainRmsMetres", 1.5}, {"regolithRmsMetres", 0.05}, {"albedoStrength", 0.6}};
}

void addOtherKinds(SampleRoot& root) {
    // The giant, star, mesh and space worlds carry the keys every manifest needs; the subsystems that
    // draw them add their own blocks.
    root.json("jupiter/planet.json") = {{"id", "jupiter"}, {"name", "Jupiter"}, {"radius", 71492000},
                                        {"flattening", 0.06487}, {"minHeight", 0}, {"maxHeight", 0},
                                        {"layers", Json::array({globalLayer(nullptr, "jupiter_c.nbt")})},
                                        {"tour", "tour.json"}, {"kind", "giant"}};
    // Json::array() keeps "layers" present as an empty list; empty braces would not produce an
    // array.
    root.json("sun/planet.json") = {{"id", "sun"}, {"name", "The Sun"}, {"radius", 6.957e8}, {"flattening", 0},
                                    {"minHeight", 0}, {"maxHeight", 0}, {"layers", Json::array()},
                                    {"tour", "tour.json"}, {"kind", "star"}};
    // The mesh worlds are small enough for relief to be a large part of the radius: 60 m on 150 m
    // here. The comet tour comes no lower than 450 m, well above maxHeight.
    root.json("comet/planet.json") = {{"id", "comet"}, {"name", "Comet"}, {"radius", 150}, {"flattening", 0},
                                      {"minHeight", -60}, {"maxHeight", 60}, {"layers", Json::array()},
                                      {"tour", "tour.json"}, {"kind", "mesh"}, {"irregular", true}};
    // The range has to hold the tour's "saddle" point at -150 m, and the tour's lowest camera
    // altitude, 400 m, stays above the 250 m top.
    root.json("asteroid/planet.json") = {{"id", "asteroid"}, {"name", "Asteroid"}, {"radius", 600}, {"flattening", 0},
                                         {"minHeight", -250}, {"maxHeight", 250}, {"layers", Json::array()},
                                         {"tour", "tour.json"}, {"kind", "mesh"}};
    // This world is a scene and not a body, so its radius of 1 and zero heights only fill the
    // required keys; its tour centres the cameras on the Earth or the Sun.
    root.json("solar_system/planet.json") = {{"id", "solar_system"}, {"name", "Solar System"}, {"radius", 1},
                                             {"flattening", 0}, {"minHeight", 0}, {"maxHeight", 0},
                                             {"layers", Json::array()}, {"tour", "tour.json"}, {"kind", "space"}};
}

} // namespace

// The four calls can run in any order, since no path is written twice. Code that adds blocks to
// these manifests must run afterwards, because each writer assigns its document afresh and drops
// what was there.
void addWorlds(SampleRoot& root) {
    addMoon(root);
    addVenus(root);
    addEarth(root);
    addOtherKinds(root);
}

} // namespace sample
