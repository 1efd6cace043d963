/*
 * Decodes small tour documents written inline and checks which values come through, which field a
 * refused document is blamed on, and how long a site lasts. Most cases spell out a single site,
 * which tourWithSite wraps into a complete tour before platform::json::decode turns it into
 * structs. A fault at any depth makes the whole decode throw a DecodeError, whose path leads from
 * the root to the field. Durations are worked out from decoded sites, so those cases pass through
 * the decoder too. The tests change no shared state and can run in any order.
 */
#include "data/decoders/Tour.hpp"

#include <gtest/gtest.h>

#include <string>

using data::Tour;
using platform::json::DecodeError;

namespace {

// The text is pasted in unchecked, so a caller may pass several sites separated by commas, as the
// case that expects sites[1] does.
std::string tourWithSite(const std::string& site) { return R"({"planet":"p","sites":[)" + site + "]}"; }

// A valid site, for cases whose fault lies in a later one.
const char* kSite = R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[]})";

} // namespace

TEST(Tour, DecodesSitesAndTheirBlocks) {
    // One site fills many of the optional blocks at once. It also carries values that look
    // doubtful but must decode, such as a sun direction of two numbers.
    const auto tour = platform::json::decode<Tour>(tourWithSite(R"({
      "id":"s","name":"S","description":"D","subtitle":"{au:moon} away","exposure":null,"mode":"m","note":[1],
      "sun":{"azimuth":120,"elevation":10},"groundLevelsMax":4.0,
      "keyframes":[{"t":0,"lon":1,"lat":2,"alt":3,"heading":4,"pitch":5,"f":[0,1,0],"u":[0,0,1],"extra":"x"}],
      "pois":[{"id":"p","name":"P","lon":0,"lat":0,"alt":0,"anchor":"None","direction":[1,0]}],
      "spacecraft":[{"id":"c","model":"lander","lon":0,"lat":0,"heading":0,"state":"Mission","variant":4294967295}],
      "layers":[{"id":"l","originDeg":[0,0],"sizeDeg":[1,1]}],
      "sky":{"epoch":"2024-01-01T00:00:00Z","sunDir":[1,0],"sunDistanceAU":1,"sunAngularRadiusDeg":0.27,
             "bodies":[{"name":"b","positionM":[1,2,3],"radiusKm":1,"sunDir":[0,1,0],"bodyToFrame":[[1,0,0],[0,1,0]]}]},
      "earth":{"strata":{"table":"s.nbt","zMin":100,"zMax":100,"ref":[0,0],"dip":[0,0],"base":0.5},"cloudWindow":[1,2,3]},
      "ring":{"refRadius":1.2e8,"lon0":0,"omegaFrame":0,"omegaK":1e-4}
    })"));
    EXPECT_EQ(tour.planet, "p");
    ASSERT_EQ(tour.sites.size(), 1u);
    const auto& s = tour.sites[0];
    EXPECT_EQ(s.subtitle, "{au:moon} away"); // texts are kept as written; tokens are expanded by readers
    EXPECT_FALSE(s.exposure);                // null is absent; the reader applies 1
    // A key that is left out gives an empty optional, just as the null exposure above does, so
    // readers can't tell the two apart.
    EXPECT_FALSE(s.transitionSeconds);
    EXPECT_FALSE(s.sequenceOnly);
    // 4.0 is accepted because it is a whole number; the next test shows that 2.5 is refused.
    EXPECT_EQ(s.groundLevelsMax, 4);
    EXPECT_EQ(s.sun->azimuth, 120);
    EXPECT_FALSE(s.keyframes[0].roll);
    EXPECT_FALSE(s.keyframes[0].fov);
    EXPECT_EQ(s.keyframes[0].f->size(), 3u);
    EXPECT_EQ(s.pois[0].anchor, "None");
    EXPECT_FALSE(s.pois[0].showFrom);
    EXPECT_EQ(s.spacecraft->at(0).state, "Mission");
    // This is 2^32 - 1, the largest unsigned 32-bit value. It must arrive unchanged, while -1 is
    // refused in the next test.
    EXPECT_EQ(s.spacecraft->at(0).variant, 4294967295u);
    EXPECT_FALSE(s.spacecraft->at(0).flatten);
    EXPECT_EQ(s.sky->sunDir.size(), 2u); // decodes; the reader ignores a sun direction of two numbers
    // The matrix has two rows here, so the decoder leaves the row count unchecked and code that
    // indexes a third row must check it first.
    EXPECT_EQ(s.sky->bodies->at(0).bodyToFrame->size(), 2u);
    EXPECT_FALSE(s.sky->spin);
    // zMin equals zMax in the input. The decoder lets an empty range through, so code that divides
    // by the difference has to deal with zero itself.
    EXPECT_EQ(s.earth->strata->zMin, 100);
    EXPECT_EQ(s.earth->cloudWindow->size(), 3u);
    EXPECT_EQ(s.ring->refRadius, 1.2e8);
    EXPECT_FALSE(s.space);
}

TEST(Tour, RejectsTheWholeFile) {
    struct Case {
        std::string json;
        const char* path;
    };
    // Paths join keys with dots and count array elements from 0. A missing required key is
    // reported under its own path, and null in a required field is refused although an optional
    // one takes it. An optional block may be left out, but once present it needs its own required
    // keys: a space block without a camera fails at sites[0].space.camera. A fault in the second
    // site also rejects the valid first one.
    const Case cases[] = {
        {R"({"sites":[]})", "planet"},
        {R"({"planet":"p","sites":null})", "sites"},
        {tourWithSite(R"({"id":"s","name":"S","keyframes":[],"pois":[]})"), "sites[0].description"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[]})"), "sites[0].pois"},
        {tourWithSite(R"({"id":"s","name":"S","description":null,"keyframes":[],"pois":[]})"), "sites[0].description"},
        {tourWithSite(std::string(kSite) + R"(,{"id":"t","name":"T","description":"D","keyframes":[],"pois":[],
             "exposure":"1"})"), "sites[1].exposure"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","pois":[],
             "keyframes":[{"t":0,"lon":0,"lat":0,"alt":0,"heading":0}]})"), "sites[0].keyframes[0].pitch"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],
             "pois":[{"id":"p","name":"P","lon":0,"lat":0,"alt":0,"showFrom":"2"}]})"), "sites[0].pois[0].showFrom"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "spacecraft":[{"id":"c","model":"m","lon":0,"lat":0,"heading":0,"state":"today","variant":-1}]})"),
         "sites[0].spacecraft[0].variant"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "spacecraft":[{"id":"c","model":"m","lon":0,"lat":0,"heading":0}]})"), "sites[0].spacecraft[0].state"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],"groundLevelsMax":2.5})"),
         "sites[0].groundLevelsMax"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "sky":{"epoch":"e","sunDir":[1,0,0],"sunDistanceAU":1,"sunAngularRadiusDeg":1,
                    "bodies":[{"name":"b","positionM":[1,2,3],"sunDir":[0,1,0]}]}})"),
         "sites[0].sky.bodies[0].radiusKm"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "sky":{"epoch":"e","sunDir":[1,0,0],"sunDistanceAU":1,"sunAngularRadiusDeg":1,"spin":{"axis":[0,0,1]}}})"),
         "sites[0].sky.spin.degPerSecond"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "sky":{"epoch":"e","sunDir":[1,0,0],"sunDistanceAU":1,"sunAngularRadiusDeg":1,"icrfToBody":[[1,0,"0"]]}})"),
         "sites[0].sky.icrfToBody[0][2]"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "earth":{"strata":{"table":"t","zMin":0,"zMax":1,"ref":[0,0],"dip":[0,0]}}})"), "sites[0].earth.strata.base"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],"earth":{"moonLight":0}})"),
         "sites[0].earth.moonLight"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "layers":[{"id":"l","sizeDeg":[1,1]}]})"), "sites[0].layers[0].originDeg"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],
             "space":{"camera":[{"t":0},{"at":5}]}})"), "sites[0].space.camera[1].t"},
        {tourWithSite(R"({"id":"s","name":"S","description":"D","keyframes":[],"pois":[],"space":{"duration":5}})"),
         "sites[0].space.camera"},
    };
    for (const auto& c : cases) {
        try {
            (void)platform::json::decode<Tour>(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const DecodeError& e) {
            // The path is compared and the message is only printed, so rewording a message doesn't
            // break the test.
            EXPECT_EQ(e.path(), c.path) << e.what();
        }
    }
}

TEST(Tour, SiteDuration) {
    struct Case {
        const char* keys;
        double seconds;
    };
    // With keyframes the last one in the list counts, not the latest: 0, 30, 25 gives 25. Without
    // them a space duration comes first, then the largest camera time, so 10, 40, 20 gives 40.
    // That maximum doesn't start from 0, since -5 and -7 give -5. A keyframe at 12 also wins over
    // a space duration of 60 with an empty camera list. With nothing to go by the result is 0.
    const Case cases[] = {
        {R"("keyframes":[{"t":0,"lon":0,"lat":0,"alt":0,"heading":0,"pitch":0},
                         {"t":30,"lon":0,"lat":0,"alt":0,"heading":0,"pitch":0},
                         {"t":25,"lon":0,"lat":0,"alt":0,"heading":0,"pitch":0}])", 25},
        {R"("keyframes":[],"space":{"camera":[{"t":10},{"t":40},{"t":20}]})", 40},
        {R"("keyframes":[],"space":{"duration":60,"camera":[{"t":10},{"t":40}]})", 60},
        {R"("keyframes":[],"space":{"camera":[{"t":-5},{"t":-7}]})", -5},
        {R"("keyframes":[],"space":{"camera":[]})", 0},
        {R"("keyframes":[{"t":12,"lon":0,"lat":0,"alt":0,"heading":0,"pitch":0}],"space":{"duration":60,"camera":[]})", 12},
        {R"("keyframes":[])", 0},
    };
    for (const auto& c : cases) {
        // Each case supplies its own keyframes key, so the fixed part leaves it out to avoid a
        // duplicate.
        const auto tour = platform::json::decode<Tour>(
            tourWithSite(std::string(R"({"id":"s","name":"S","description":"D","pois":[],)") + c.keys + "}"));
        EXPECT_DOUBLE_EQ(tour.sites[0].duration(), c.seconds) << c.keys;
    }
}
