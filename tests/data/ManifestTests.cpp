/*
 * Decodes small JSON texts into a PlanetManifest and checks which values come out, which texts are
 * refused, and which key a refusal points at. Good input shows that optional values stay empty
 * when the text leaves them out, because defaults are applied later by the code that reads the
 * manifest. Bad input has to throw a DecodeError whose path names the offending key, such as
 * layers[0].sizeDeg. Other tests cover what the decoded types do by themselves: telling kinds
 * apart, describing a world without air, and resolving a layer for one of two modes.
 */
#include "data/decoders/PlanetManifest.hpp"

#include <gtest/gtest.h>

#include <string>

using data::PlanetManifest;
using platform::json::DecodeError;

namespace {

// The keys every manifest needs; cases splice their own keys in front of them.
const std::string kBase = R"("id":"w","name":"W","radius":1000,"flattening":0,"minHeight":-1,"maxHeight":1,
                              "layers":[],"tour":"tour.json")";

// `extra` is a run of key and value pairs without braces or a trailing comma. The joining comma is
// dropped when it is empty, because "{," is not JSON. A key that the base already holds would end
// up in the object twice, so splice in other keys.
PlanetManifest decodeWith(const std::string& extra) {
    return platform::json::decode<PlanetManifest>("{" + extra + (extra.empty() ? "" : ",") + kBase + "}");
}

} // namespace

TEST(PlanetManifest, DecodesEveryBlockWithoutApplyingDefaults) {
    // Several entries would trip a decoder that is too strict: the unknown key `note`, a null
    // `lightingStrength`, a step count written as 5.0, and a `giant` block whose `layers` is a
    // string. None of them may stop the decoding.
    const auto m = platform::json::decode<PlanetManifest>(R"({
      "id":"moon","name":"The Moon","radius":1737400,"flattening":0.0012,"minHeight":-9100,"maxHeight":10800,
      "tour":"tour.json","lightingStrength":null,"kind":"Giant","note":{"anything":[1,"x"]},
      "layers":[{"id":"g","originDeg":[-180,90],"sizeDeg":[360,180],"height":"h.nbt","real":{"luma":true}}],
      "detail":{"terrainHeight":"a","terrainAlbedo":"b","regolithHeight":"c","regolithAlbedo":"d"},
      "clouds":{"nearSteps":5.0,"clearExtinction":0.002},
      "earth":{"skySteps":24,"night":{"key":0.04}},
      "giant":{"layers":"not what a giant reader wants"},
      "eye":{"source":"x"}})");
    EXPECT_EQ(m.id, "moon");
    EXPECT_DOUBLE_EQ(m.radius, 1737400.0); // an integer in the file is the same double
    EXPECT_FALSE(m.lightingStrength);       // null is absent; the reader applies 0.5
    EXPECT_FALSE(m.ambient);
    EXPECT_FALSE(m.exposure);
    EXPECT_FALSE(m.atmosphere);
    // Asserted rather than expected, because the next lines index element 0 and would read past
    // the end of an empty vector.
    ASSERT_EQ(m.layers.size(), 1u);
    EXPECT_FALSE(m.layers[0].heightScale);
    EXPECT_FALSE(m.layers[0].global);
    ASSERT_TRUE(m.detail);
    EXPECT_FALSE(m.detail->terrainTileMetres);
    ASSERT_TRUE(m.clouds);
    // 5.0 has no fraction, so it counts as the integer 5. The same key with 5.5 is refused in
    // RejectsTheWholeFile.
    EXPECT_EQ(m.clouds->nearSteps, 5);
    EXPECT_FALSE(m.clouds->topAltitude);
    // A lone number fills the three channels alike: 0.002 becomes (0.002, 0.002, 0.002).
    EXPECT_EQ(m.clouds->clearExtinction->value, glm::dvec3(0.002));
    ASSERT_TRUE(m.earth);
    EXPECT_EQ(m.earth->skySteps, 24);
    // A block that is present does not bring its missing parts along: `earth` is here without
    // `clouds`, and `night` has a `key` but no `slope`.
    EXPECT_FALSE(m.earth->clouds);
    EXPECT_EQ(m.earth->night->key, 0.04);
    EXPECT_FALSE(m.earth->night->slope);
    EXPECT_FALSE(m.eye->groundAlbedo);
    // "Giant" is not "giant": the terrain path.
    EXPECT_FALSE(m.isGiant() || m.isStar() || m.isSpace() || m.isMeshBody());
}

TEST(PlanetManifest, KindTestsCompareExactly) {
    struct Case {
        const char* kind;
        bool giant, star, space, mesh;
    };
    // One row for each kind that has a test of its own, then two that must match none of the four.
    // "Mesh" differs from "mesh" by a capital letter, so a comparison that ignores case would fail
    // here.
    const Case cases[] = {{"giant", true, false, false, false}, {"star", false, true, false, false},
                          {"space", false, false, true, false}, {"mesh", false, false, false, true},
                          {"terrain", false, false, false, false}, {"Mesh", false, false, false, false}};
    for (const auto& c : cases) {
        // The raw string ends with the opening quote of the value, so the first row splices in
        // "kind":"giant".
        const auto m = decodeWith(std::string(R"("kind":")") + c.kind + "\"");
        EXPECT_EQ(m.isGiant(), c.giant) << c.kind;
        EXPECT_EQ(m.isStar(), c.star) << c.kind;
        EXPECT_EQ(m.isSpace(), c.space) << c.kind;
        EXPECT_EQ(m.isMeshBody(), c.mesh) << c.kind;
    }
    // A manifest without a kind must answer false as well, not fail on the absent value.
    EXPECT_FALSE(decodeWith("").isGiant());
}

// A fault at any depth refuses the manifest as a whole, so no half-filled one comes back. In the
// path, dots step into objects and brackets count array elements from 0. An empty path means that
// the text itself is at fault, as with broken JSON or an array at the top.
TEST(PlanetManifest, RejectsTheWholeFile) {
    struct Case {
        const char* json;
        const char* path; // where the error points
    };
    // Apart from the last two, a row spoils a single key, so the path can have just one cause. In
    // bands [[1,2],[3,"4"]] the string is the second entry of the second pair, hence
    // clouds.bands[1][1]. A missing key is reported at the place where it should stand:
    // atmosphere.sunColor does not occur in its text at all.
    const Case cases[] = {
        // Missing and null required keys.
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"layers":[]})", "tour"},
        {R"({"id":"w","name":"W","radius":null,"flattening":0,"minHeight":0,"maxHeight":0,"layers":[],"tour":"t"})",
         "radius"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t"})", "layers"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t",
             "layers":[{"id":"l","originDeg":[0,0]}]})", "layers[0].sizeDeg"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "atmosphere":{"height":1,"scaleHeight":1,"fogDensity":0,"fogColor":[0,0,0]}})", "atmosphere.sunColor"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "detail":{"terrainHeight":"a","terrainAlbedo":"b","regolithHeight":"c"}})", "detail.regolithAlbedo"},
        // Wrong types, deep inside blocks.
        {R"({"id":"w","name":"W","radius":"1","flattening":0,"minHeight":0,"maxHeight":0,"layers":[],"tour":"t"})",
         "radius"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "clouds":{"bands":[[1,2],[3,"4"]]}})", "clouds.bands[1][1]"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "earth":{"night":{"maxLift":"high"}}})", "earth.night.maxLift"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "earth":{"clouds":3}})", "earth.clouds"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t",
             "layers":[{"id":"l","originDeg":[0,0],"sizeDeg":[1,1],"real":{"luma":1}}]})", "layers[0].real.luma"},
        // Fractions for integers.
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "clouds":{"nearSteps":5.5}})", "clouds.nearSteps"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "earth":{"skySteps":24.5}})", "earth.skySteps"},
        // A colour of fewer than three numbers, or an origin of fewer than two, is never read out of bounds.
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "atmosphere":{"height":1,"scaleHeight":1,"fogDensity":0,"fogColor":[0,0],"sunColor":[1,1,1]}})",
         "atmosphere.fogColor"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t",
             "layers":[{"id":"l","originDeg":[0],"sizeDeg":[1,1]}]})", "layers[0].originDeg"},
        // A number-or-colour that is neither.
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "clouds":{"clearExtinction":[1,2]}})", "clouds.clearExtinction"},
        {R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[],
             "clouds":{"lightFalloff":"0.1"}})", "clouds.lightFalloff"},
        // Not JSON at all, or not an object.
        {R"({"id":"w",)", ""},
        {R"([1,2])", ""},
    };
    for (const auto& c : cases) {
        try {
            (void)platform::json::decode<PlanetManifest>(c.json);
            // Reached when decoding returned normally. ADD_FAILURE records the miss and lets the
            // loop go on, so one accepted text does not hide the results of the rows after it.
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const DecodeError& e) {
            // An exception of another type is not caught here; it would leave the loop and fail
            // the test.
            EXPECT_EQ(e.path(), c.path) << e.what();
        }
    }
}

TEST(PlanetManifest, NumberOrColourValues) {
    // Surplus numbers are dropped, so [1,2,3,4] gives (1, 2, 3). Too few cannot be completed,
    // which is why [1,2] is an error below.
    EXPECT_EQ(decodeWith(R"("clouds":{"clearExtinction":[1,2,3,4]})").clouds->clearExtinction->value,
              glm::dvec3(1, 2, 3));
    try {
        (void)decodeWith(R"("clouds":{"clearExtinction":[1,2]})");
        // Reached if the two-number colour was accepted; FAIL records that and returns from the
        // test.
        FAIL();
    } catch (const DecodeError& e) {
        // Looks for a phrase, so the text around it may change. The phrase has to name both
        // accepted forms, the plain number and the colour.
        EXPECT_NE(std::string(e.what()).find("expected a number or [r, g, b]"), std::string::npos);
    }
}

TEST(PlanetManifest, AtmosphereOfAWorldWithoutOne) {
    // Density and fog colour are 0, but the two heights are 1: a scaleHeight of 0 is a value that
    // the decoder refuses in a file.
    const auto& none = PlanetManifest::Atmosphere::none();
    EXPECT_EQ(none.height, 1.0);
    EXPECT_EQ(none.scaleHeight, 1.0);
    EXPECT_EQ(none.fogDensity, 0.0);
    EXPECT_EQ(none.fogColor, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(none.sunColor, (std::vector<double>{1.0, 0.98, 0.95}));
}

TEST(PlanetManifest, LayerModesAndTextureFiles) {
    // The list is decoded by itself, without a manifest around it. Layer a overrides `luma` alone,
    // b overrides `color` alone, and c has an override for both modes.
    const auto layers = platform::json::decode<std::vector<PlanetManifest::Layer>>(R"([
        {"id":"a","originDeg":[0,0],"sizeDeg":[1,1],"color":"a.nbt","real":{"luma":true}},
        {"id":"b","originDeg":[0,0],"sizeDeg":[1,1],"height":"h","color":"c","residual":"r","real":{"color":"c2"}},
        {"id":"c","originDeg":[0,0],"sizeDeg":[1,1],"color":"c","luma":false,
         "real":{"color":"cr"},"enhanced":{"color":"ce","luma":true}}])");

    // resolved(false) lays the `real` override over the layer, resolved(true) the `enhanced` one.
    // What an override does not name is kept: a's `real` holds just `luma`, so the color stays
    // a.nbt.
    const auto aReal = layers[0].resolved(false);
    EXPECT_EQ(aReal.color, "a.nbt");
    EXPECT_EQ(aReal.luma, true);
    // The result carries no overrides, so resolving it again would find nothing left to apply.
    EXPECT_FALSE(aReal.real || aReal.enhanced);
    const auto aEnhanced = layers[0].resolved(true); // no enhanced override: unchanged, overrides cleared
    EXPECT_EQ(aEnhanced.color, "a.nbt");
    // The `luma` of a's `real` override must not leak into the enhanced mode.
    EXPECT_FALSE(aEnhanced.luma);
    EXPECT_FALSE(aEnhanced.real || aEnhanced.enhanced);

    // The order is fixed: the layer's own height, color and residual, then the files of `real`,
    // then those of `enhanced`. Absent files leave no empty entry, so b gives four names and c
    // three.
    EXPECT_EQ(layers[1].textureFiles(), (std::vector<std::string>{"h", "c", "r", "c2"}));
    EXPECT_EQ(layers[2].textureFiles(), (std::vector<std::string>{"c", "cr", "ce"}));
    EXPECT_EQ(layers[2].resolved(true).color, "ce");
    EXPECT_EQ(layers[2].resolved(true).luma, true);
    EXPECT_EQ(layers[2].resolved(false).color, "cr");
    // c's `real` names a color but no `luma`, so the layer's own false shows through; its
    // `enhanced` sets true.
    EXPECT_EQ(layers[2].resolved(false).luma, false);
}

TEST(PlanetManifest, RefusesPhysicalNumbersOutOfTheirRangeAtTheirKey) {
    // The Earth's figures, each case changing one key.
    const auto earth = [](const std::string& top, const std::string& extra, const std::string& layers = "[]") {
        // `top` brings the radius, flattening and heights, which have no defaults here. `extra`
        // may be empty, and then no comma may follow `top`.
        std::string text = R"({"id":"earth","name":"Earth","tour":"t","layers":)" + layers + "," + top;
        if (!extra.empty()) text += "," + extra;
        return text + "}";
    };
    // `with` and `layers` below build on these good figures and add either top-level keys or one
    // layer, so a refusal must come from what the row adds.
    const std::string figures = R"("radius":6378137,"flattening":0.0033528,"minHeight":-500,"maxHeight":4000)";
    const auto with = [&](const std::string& extra) { return earth(figures, extra); };
    const auto layers = [&](const std::string& layer) { return earth(figures, "", "[" + layer + "]"); };
    const std::string detail = R"("terrainHeight":"a","terrainAlbedo":"b","regolithHeight":"c","regolithAlbedo":"d")";
    // Both colours are missing here. A row that uses this must add fogColor and sunColor, or it
    // would be refused for a missing key instead of its range.
    const std::string atmosphere = R"("height":100000,"scaleHeight":8000,"fogDensity":3e-05)";
    struct Case {
        std::string json;
        const char* path; // null: accepted
    };
    // A depth equal to the radius is refused (-600 at radius 600), since the ground would reach
    // the centre, while -250 passes. A top of 400 under a bottom of 500 is reported at maxHeight,
    // yet equal heights of 0 pass. 1e308 is a finite double, so a check for infinity alone would
    // let it through, although it is far above the largest float, about 3.4e38. A fourth colour
    // number goes unchecked, so -5 passes there. The second origin number may be 90 but not 91.
    const Case cases[] = {
        {earth(R"("radius":-6378137,"flattening":0,"minHeight":-500,"maxHeight":4000)", ""), "radius"},
        {earth(R"("radius":0,"flattening":0,"minHeight":0,"maxHeight":0)", ""), "radius"},
        {earth(R"("radius":1e308,"flattening":0,"minHeight":-500,"maxHeight":4000)", ""), "radius"},
        {earth(R"("radius":1,"flattening":0,"minHeight":0,"maxHeight":0)", ""), nullptr}, // a space scene's
        {earth(R"("radius":6378137,"flattening":1,"minHeight":-500,"maxHeight":4000)", ""), "flattening"},
        {earth(R"("radius":600,"flattening":0,"minHeight":-600,"maxHeight":250)", ""), "minHeight"},
        {earth(R"("radius":600,"flattening":0,"minHeight":-250,"maxHeight":250)", ""), nullptr}, // an asteroid's
        {earth(R"("radius":6378137,"flattening":0,"minHeight":500,"maxHeight":400)", ""), "maxHeight"},
        {earth(R"("radius":6378137,"flattening":0,"minHeight":-500,"maxHeight":1e308)", ""), "maxHeight"},
        {with(R"("ambient":-0.1)"), "ambient"},
        {with(R"("exposure":0)"), "exposure"},
        {with(R"("lightingStrength":1e9)"), "lightingStrength"},
        {with(R"("cellPerAltitude":0)"), "cellPerAltitude"},
        {with(R"("atmosphere":{"height":100000,"scaleHeight":0,"fogDensity":3e-05,"fogColor":[0.6,0.7,0.9],
             "sunColor":[1,1,1]})"),
         "atmosphere.scaleHeight"},
        {with(R"("atmosphere":{)" + atmosphere + R"(,"fogColor":[0.6,-1,0.9],"sunColor":[1,1,1]})"),
         "atmosphere.fogColor[1]"},
        {with(R"("atmosphere":{)" + atmosphere + R"(,"fogColor":[0.6,0.7,0.9],"sunColor":[1e308,1,1,-5]})"),
         "atmosphere.sunColor[0]"},
        {with(R"("atmosphere":{)" + atmosphere + R"(,"fogColor":[0.6,0.7,0.9],"sunColor":[1,1,1,-5]})"), nullptr},
        {layers(R"({"id":"l","originDeg":[-180,91],"sizeDeg":[360,180]})"), "layers[0].originDeg[1]"},
        {layers(R"({"id":"l","originDeg":[-180,90],"sizeDeg":[0,180]})"), "layers[0].sizeDeg[0]"},
        {layers(R"({"id":"l","originDeg":[-180,90],"sizeDeg":[360,180],"hurst":2})"), "layers[0].hurst"},
        {layers(R"({"id":"l","originDeg":[-180,90],"sizeDeg":[360,180],"hurst":0.8,"blendMargin":0.05})"), nullptr},
        {with(R"("detail":{)" + detail + R"(,"albedoStrength":1e9})"), "detail.albedoStrength"},
        {with(R"("detail":{)" + detail + R"(,"albedoStrength":1e308})"), "detail.albedoStrength"},
        {with(R"("detail":{)" + detail + R"(,"albedoStrength":-0.1})"), "detail.albedoStrength"},
        {with(R"("detail":{)" + detail + R"(,"albedoStrength":1,"rockiness":0,"hurst":1})"), nullptr},
        {with(R"("detail":{)" + detail + R"(,"terrainTileMetres":0})"), "detail.terrainTileMetres"},
        {with(R"("detail":{)" + detail + R"(,"finestMetres":-1})"), "detail.finestMetres"},
        {with(R"("detail":{)" + detail + R"(,"residualGain":1e308})"), "detail.residualGain"},
        {with(R"("eye":{"groundAlbedo":2})"), "eye.groundAlbedo"},
    };
    for (const Case& c : cases) {
        // Adds the row's JSON to any failure inside this pass, so the messages below need not
        // repeat it.
        SCOPED_TRACE(c.json);
        try {
            (void)platform::json::decode<PlanetManifest>(c.json);
            // Decoding came back, so this must be a row marked as accepted.
            EXPECT_EQ(c.path, nullptr) << "accepted";
        } catch (const DecodeError& e) {
            // The path comparison below needs a real string, so a null path has to stop here.
            // ASSERT returns from the test, which means that the remaining rows do not run.
            ASSERT_NE(c.path, nullptr) << e.what();
            EXPECT_EQ(e.path(), c.path) << e.what();
            // A number out of range is reported with the same phrase whichever key it concerns.
            EXPECT_NE(std::string(e.what()).find("expected a number"), std::string::npos) << e.what();
        }
    }
}
