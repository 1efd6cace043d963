/*
 * Checks how the optional blocks of a tour site are decoded from JSON and written back. Most tests
 * are tables: each block text is put into a whole tour under its key, and the tour must either
 * decode or fail with an error that names the exact path of the bad value. The shared full texts
 * serve twice, once for acceptance and once for the round trip, so a new key in a block belongs in
 * its text as well. Two further tests look at the decoded values: camera targets, and sites whose
 * optional fields are left out.
 */
#include "BlockDocuments.hpp"

#include "data/decoders/Tour.hpp"

#include <gtest/gtest.h>

using blocks::Case;
using blocks::tourWith;
using data::Tour;

namespace {

// The key must be the block's JSON name within a site. A case's second field is the path the error
// should name, or null if the tour should decode. The block sits in the second site, which is why
// the expected paths start with sites[1].
void expectTour(const char* key, const Case& c) { blocks::expectOutcome<Tour>(tourWith(key, c.block), c); }

// Adds the two optional keys, thickness and wakeWavelength, to the four that a ring must have.
const char* const kFullRing =
    R"({"refRadius":1.2e8,"lon0":10,"omegaFrame":1.5e-4,"omegaK":1.6e-4,"thickness":20,"wakeWavelength":60})";

// Only startUTC is required here; the other keys may each be left out.
const char* const kFullCme = R"({
  "table": "may2024", "startUTC": "2024-05-08T06:00:00Z", "rate": 600, "timeKeys": [[0, 0], [10, 3600]],
  "frame": "eclipticJ2000", "gradeExponent": 1.5, "gradeReferenceRsun": 20, "gradeFloorRsun": 3,
  "displayGain": 2, "displayGainKeys": [[0, 1], [30, 5000]], "unitDistanceAU": 0.98, "frontOutline": 0.5,
  "marchRows": 240
})";

const char* const kFullComet = R"({
  "id": "c1", "name": "Comet", "centre": [1, 0, 0], "axisX": [0, 1, 0], "axisY": [0, 0, 1],
  "wide": {"file": "wide.nbt", "rect": [-0.2, 0.2, -0.1, 0.1]}, "inner": {"file": "inner.nbt", "rect": [-0.02, 0.02, -0.01, 0.01]},
  "scale": 2, "dustColour": [1, 0.9, 0.7], "gasColour": [0.5, 0.9, 0.6], "ionColour": [0.4, 0.6, 1],
  "rodGain": [1, 0.5], "extinction": [0.2, 0.15, 0.1], "saturation": 0.8, "magnitude": 3.5
})";

// Leaves out the optional keys and uses uneven lengths: the wide rect has three numbers,
// dustColour one and gasColour none. It must still decode, since the decoder checks the type of
// the elements and not how many there are.
const char* const kMinimalComet =
    R"({"id":"c","centre":[1,0,0],"axisX":[0,1,0],"axisY":[0,0,1],"wide":{"file":"w.nbt","rect":[0,1,0]},)"
    R"("inner":{"file":"i.nbt","rect":[0,1,0,1]},"scale":1,"dustColour":[1],"gasColour":[],"ionColour":[1,1,1]})";

// The second camera key, orbit and model carry only their required keys, so entries with and
// without options are covered in one text. The camera keys run from t 60 down to t 0, and decoding
// accepts that order.
const char* const kFullSpaceSite = R"({
  "epoch": "2024-05-10T00:00:00Z", "timeRate": 3600, "timeKeys": [[0, 0], [60, 86400]],
  "timeline": [[0, 768571269], [60, 768657669]], "timelineFromNow": [[0, 0]], "duration": 60,
  "camera": [
    {"t": 60, "centre": "earth", "fit": ["earth", "moon"], "fitMargin": 0.2, "distance": 1e9, "distanceAU": 0.01,
     "distanceRadii": 30, "azimuth": 15, "elevation": 20, "azFrame": "sun", "lookAt": [1e11, 0, 0], "up": [0, 0, 1],
     "yaw": 1, "pitch": 2, "roll": 3, "fov": 40, "curve": "zoom", "zoomShape": [4, 2]},
    {"t": 0}
  ],
  "bodies": ["earth", "moon"],
  "orbits": [{"body": "moon", "style": {"colour": [1, 0, 0], "opacity": 0.3, "widthPx": 2, "followsLabels": false,
                                       "bodyGapPx": 10, "trail": 0.5, "trailFloor": 0.2, "futureOpacity": 0.1,
                                       "edgeOnFade": [0.01, 0.2]}},
             {"body": "earth"}],
  "trajectories": [{"id": "probe1", "table": "probe1", "from": "start", "to": "end", "style": {"futureOpacity": 0.3}}],
  "exposureCurve": [[0, 1]], "cameraPath": "keys",
  "models": [{"model": "probe", "object": "probe1", "pointAt": "earth", "rollStar": [0, 0, 1], "scale": 100},
             {"model": "probe", "object": "probe2"}]
})";

} // namespace

TEST(RingFlightBlock, AcceptsAndRejectsWholeTours) {
    // A required key set to null is rejected at the same path as a missing one would be, and an
    // optional key must still have the right type when it is given.
    const Case cases[] = {
        {R"({"refRadius":1e8,"lon0":0,"omegaFrame":0,"omegaK":0})", nullptr},
        {kFullRing, nullptr},
        {R"({"refRadius":1e8,"lon0":0,"omegaFrame":0})", "sites[1].ring.omegaK"},
        {R"({"refRadius":1e8,"lon0":0,"omegaFrame":0,"omegaK":0,"thickness":"thin"})", "sites[1].ring.thickness"},
        {R"({"refRadius":null,"lon0":0,"omegaFrame":0,"omegaK":0})", "sites[1].ring.refRadius"},
    };
    for (const auto& c : cases) expectTour("ring", c);
}

TEST(CMESiteBlock, AcceptsAndRejectsWholeTours) {
    // The start time only has to be a string at this stage, so "not a date" decodes while a bare
    // number does not. The row count must be whole: 240.0 is accepted and 240.5 is not. A path
    // ending in [1][1] means the second value of the second row, whereas [1,2] already fails at
    // [0], because a number stands where a row is expected.
    const Case cases[] = {
        {R"({"startUTC":"not a date"})", nullptr},
        {kFullCme, nullptr},
        {R"({"startUTC":"2024-05-08T00:00:00Z","marchRows":240.0})", nullptr},
        {R"({"rate":1})", "sites[1].cme.startUTC"},
        {R"({"startUTC":"2024-05-08T00:00:00Z","marchRows":240.5})", "sites[1].cme.marchRows"},
        {R"({"startUTC":"2024-05-08T00:00:00Z","timeKeys":[[0,0],[1,"x"]]})", "sites[1].cme.timeKeys[1][1]"},
        {R"({"startUTC":"2024-05-08T00:00:00Z","displayGainKeys":[1,2]})", "sites[1].cme.displayGainKeys[0]"},
        {R"({"startUTC":1715126400})", "sites[1].cme.startUTC"},
    };
    for (const auto& c : cases) expectTour("cme", c);
}

TEST(AuroraSiteBlock, AcceptsAndRejectsWholeTours) {
    // A number inside quotes is not converted, so a gain of "2" is an error.
    const Case cases[] = {
        {R"({"map":"oval"})", nullptr},
        {R"({"map":"oval","gain":2,"detail":0.5})", nullptr},
        {R"({"gain":2})", "sites[1].aurora.map"},
        {R"({"map":"oval","gain":"2"})", "sites[1].aurora.gain"},
    };
    for (const auto& c : cases) expectTour("aurora", c);
}

TEST(SiteHandoverBlock, AcceptsAndRejectsWholeTours) {
    const Case cases[] = {
        {R"({"planet":"earth","site":"orbit"})", nullptr},
        {R"({"planet":"earth"})", "sites[1].handover.site"},
        {R"({"planet":3,"site":"orbit"})", "sites[1].handover.planet"},
    };
    for (const auto& c : cases) expectTour("handover", c);
}

TEST(SpaceSiteBlock, AcceptsAndRejectsWholeTours) {
    // The camera list must be present but may be empty. Errors inside a centre or lookAt stop at
    // the field's own name, since the value is tried as an id or a point as a whole; a bad
    // zoomShape entry is an ordinary list element and is named by its index.
    const Case cases[] = {
        {R"({"camera":[]})", nullptr},
        {kFullSpaceSite, nullptr},
        {R"({"camera":[{"t":0,"centre":[1,2,3,4]}],"bodies":[]})", nullptr},
        {R"({"duration":10})", "sites[1].space.camera"},
        {R"({"camera":[{"centre":"earth"}]})", "sites[1].space.camera[0].t"},
        {R"({"camera":[{"t":0,"centre":[1,2]}]})", "sites[1].space.camera[0].centre"},
        {R"({"camera":[{"t":0,"centre":5}]})", "sites[1].space.camera[0].centre"},
        {R"({"camera":[{"t":0,"lookAt":[1,"2",3]}]})", "sites[1].space.camera[0].lookAt"},
        {R"({"camera":[{"t":0,"zoomShape":[5,"3"]}]})", "sites[1].space.camera[0].zoomShape[1]"},
        {R"({"camera":[],"orbits":[{"style":{}}]})", "sites[1].space.orbits[0].body"},
        {R"({"camera":[],"orbits":[{"body":"moon","style":{"opacity":"faint"}}]})",
         "sites[1].space.orbits[0].style.opacity"},
        {R"({"camera":[],"trajectories":[{"table":"probe1"}]})", "sites[1].space.trajectories[0].id"},
        {R"({"camera":[],"models":[{"model":"probe"}]})", "sites[1].space.models[0].object"},
        {R"({"camera":[],"models":[{"model":"probe","object":"p","scale":"big"}]})", "sites[1].space.models[0].scale"},
        {R"({"camera":[],"epoch":2024})", "sites[1].space.epoch"},
    };
    for (const auto& c : cases) expectTour("space", c);
}

TEST(SpaceSiteBlock, TargetsAreIdsOrPoints) {
    // Uses try and catch instead of the case table so that the complete message can be compared,
    // not just the path. The failure line is reached only if decoding did not throw.
    try {
        platform::json::decode<Tour>(tourWith("space", R"({"camera":[{"t":0,"centre":[1,2]}]})"));
        ADD_FAILURE() << "a two-number centre was accepted";
    } catch (const platform::json::DecodeError& e) {
        EXPECT_EQ(std::string(e.what()), "sites[1].space.camera[0].centre: expected an id or [x, y, z]");
    }
    const auto tour = platform::json::decode<Tour>(
        tourWith("space", R"({"camera":[{"t":0,"centre":"earth","lookAt":[1e11,0,0]},{"t":1,"centre":[1,2,3,4]}]})"));
    const auto& keys = tour.sites[1].space->camera;
    // The presence of centre is tested first, because id() is called through it. A target answers
    // id() or point() according to the form it was read from.
    ASSERT_TRUE(keys[0].centre && keys[0].centre->id());
    EXPECT_EQ(*keys[0].centre->id(), "earth");
    ASSERT_TRUE(keys[0].lookAt->point());
    EXPECT_EQ(*keys[0].lookAt->point(), glm::dvec3(1e11, 0, 0));
    // The source had four numbers, [1,2,3,4]; the first three make the point and the fourth is
    // dropped.
    EXPECT_EQ(*keys[1].centre->point(), glm::dvec3(1, 2, 3));
    // A point is written back as exactly three numbers.
    EXPECT_EQ(platform::json::encode(*keys[1].centre), "[1.0,2.0,3.0]");
}

TEST(CometSkyBlock, AcceptsAndRejectsWholeTours) {
    // Each rejected text has exactly one fault, so the expected path does not depend on the order
    // in which the decoder reads the fields. Empty rects are used as filler because they decode,
    // while a missing rect is an error.
    const Case cases[] = {
        {kMinimalComet, nullptr},
        {kFullComet, nullptr},
        {R"({"id":"c","centre":[1,0,0],"axisX":[0,1,0],"axisY":[0,0,1],"wide":{"file":"w.nbt","rect":[]},)"
         R"("inner":{"file":"i.nbt","rect":[]},"dustColour":[1],"gasColour":[1],"ionColour":[1]})",
         "sites[1].comet.scale"},
        {R"({"id":"c","centre":[1,0,0],"axisX":[0,1,0],"axisY":[0,0,1],"wide":{"file":"w.nbt"},)"
         R"("inner":{"file":"i.nbt","rect":[]},"scale":1,"dustColour":[1],"gasColour":[1],"ionColour":[1]})",
         "sites[1].comet.wide.rect"},
        {R"({"id":"c","centre":[1,0,0],"axisX":[0,1,0],"axisY":[0,0,1],"wide":{"file":"w.nbt","rect":[]},)"
         R"("inner":{"file":"i.nbt","rect":[]},"scale":1,"dustColour":[1],"gasColour":[1],"ionColour":[1],)"
         R"("saturation":"vivid"})",
         "sites[1].comet.saturation"},
        {R"({"id":"c","centre":[1,0,0],"axisX":[0,1,0],"axisY":[0,0,1],"wide":{"file":"w.nbt","rect":[]},)"
         R"("inner":{"file":7,"rect":[]},"scale":1,"dustColour":[1],"gasColour":[1],"ionColour":[1]})",
         "sites[1].comet.inner.file"},
    };
    for (const auto& c : cases) expectTour("comet", c);
}

TEST(StarSiteBlock, AcceptsAndRejectsWholeTours) {
    // The block has no required keys of its own, and neither has the coronagraph, so both may be
    // empty objects. The entries inside are stricter: a channel needs t and channel, with fade
    // optional, and a playback needs its t1.
    const Case cases[] = {
        {R"({})", nullptr},
        {R"({"channels":[{"t":10,"channel":"uv","fade":0},{"t":0,"channel":"white"}],)"
         R"("playback":{"sequence":"seq","t0":0,"t1":60,"from":0.2,"to":0.9},"detailCentre":[120],"sheet":"limb",)"
         R"("sheetCos":[0.7,0.9],"coronagraph":{"occulterRsun":2.5,"fadeLog10Gain":[0.5,2.5],"caption":"C",)"
         R"("detail":"D"},"faceImaged":true})",
         nullptr},
        {R"({"coronagraph":{}})", nullptr},
        {R"({"channels":[{"t":0}]})", "sites[1].star.channels[0].channel"},
        {R"({"playback":{"sequence":"seq","t0":0}})", "sites[1].star.playback.t1"},
        {R"({"channels":[{"t":"0","channel":"uv"}]})", "sites[1].star.channels[0].t"},
        {R"({"faceImaged":"true"})", "sites[1].star.faceImaged"},
        {R"({"coronagraph":{"fadeLog10Gain":["low"]}})", "sites[1].star.coronagraph.fadeLog10Gain[0]"},
    };
    for (const auto& c : cases) expectTour("star", c);
}

TEST(SiteBlocks, DecodeIntoTheSiteWithoutDefaults) {
    // The first site carries all seven blocks with their optional keys left out, and the second
    // carries none. The std::string around the comet text is needed because two plain character
    // pointers cannot be joined with +.
    const auto tour = platform::json::decode<Tour>(
        R"({"planet":"w","sites":[{"id":"s","name":"S","description":"","keyframes":[],"pois":[],
            "ring":{"refRadius":1,"lon0":2,"omegaFrame":3,"omegaK":4},"cme":{"startUTC":"x"},"aurora":{"map":"m"},
            "space":{"camera":[{"t":5}],"trajectories":[{"id":"p"}]},"handover":{"planet":"p","site":"s"},
            "comet":)" + std::string(kMinimalComet) +
        R"(,"star":{}},{"id":"t","name":"T","description":"","keyframes":[],"pois":[]}]})");
    const auto& s = tour.sites[0];
    // Stops the test if any block is absent, since the checks below dereference all of them.
    ASSERT_TRUE(s.ring && s.cme && s.aurora && s.space && s.handover && s.comet && s.star);
    EXPECT_EQ(s.ring->omegaK, 4);
    EXPECT_FALSE(s.ring->thickness || s.ring->wakeWavelength);
    // Nothing is filled in for a missing key, so code that uses these fields has to choose its own
    // fallback. A default added to the decoder would make this check fail.
    EXPECT_FALSE(s.cme->table || s.cme->rate || s.cme->timeKeys || s.cme->frame || s.cme->gradeExponent ||
                 s.cme->gradeReferenceRsun || s.cme->gradeFloorRsun || s.cme->displayGain || s.cme->displayGainKeys ||
                 s.cme->unitDistanceAU || s.cme->frontOutline || s.cme->marchRows);
    EXPECT_EQ(s.aurora->map, "m");
    EXPECT_FALSE(s.aurora->gain || s.aurora->detail);
    EXPECT_EQ(s.handover->site, "s");
    const auto& key = s.space->camera.at(0);
    // The key was written as just {"t":5}, so everything but its time must stay empty.
    EXPECT_FALSE(key.centre || key.fit || key.fitMargin || key.distance || key.distanceAU || key.distanceRadii ||
                 key.azimuth || key.elevation || key.azFrame || key.lookAt || key.up || key.yaw || key.pitch ||
                 key.roll || key.fov || key.curve || key.zoomShape);
    EXPECT_FALSE(s.space->epoch || s.space->timeRate || s.space->bodies || s.space->models || s.space->cameraPath);
    EXPECT_FALSE(s.space->trajectories->at(0).table || s.space->trajectories->at(0).style);
    EXPECT_FALSE(s.comet->name || s.comet->rodGain || s.comet->extinction || s.comet->saturation || s.comet->magnitude);
    EXPECT_EQ(s.comet->wide.rect.size(), 3u); // lengths are the renderer's concern
    EXPECT_FALSE(s.star->channels || s.star->playback || s.star->detailCentre || s.star->sheet || s.star->sheetCos ||
                 s.star->coronagraph || s.star->faceImaged);
    // The site duration still comes from the space block's camera keys.
    EXPECT_EQ(s.duration(), 5);
    // Blocks must not carry over from the site before, and an absent block must stay distinct from
    // an empty one such as the first site's star.
    const auto& plain = tour.sites[1];
    EXPECT_FALSE(plain.ring || plain.cme || plain.aurora || plain.space || plain.handover || plain.comet || plain.star);
}

// The full texts cover the optional keys, and the short ones cover blocks that lack them. A key
// that is read but not written, or written under another name, would lose data when a tour is
// saved and loaded again.
TEST(SiteBlocks, WriteBackTheKeysTheyRead) {
    blocks::expectRoundTrip<data::RingFlight>(kFullRing);
    blocks::expectRoundTrip<data::RingFlight>(R"({"refRadius":1,"lon0":2,"omegaFrame":3,"omegaK":4})");
    blocks::expectRoundTrip<data::CMESite>(kFullCme);
    blocks::expectRoundTrip<data::CMESite>(R"({"startUTC":"x"})");
    blocks::expectRoundTrip<data::AuroraSite>(R"({"map":"oval","gain":2,"detail":0.5})");
    blocks::expectRoundTrip<data::SiteHandover>(R"({"planet":"earth","site":"orbit"})");
    blocks::expectRoundTrip<data::SpaceSite>(kFullSpaceSite);
    blocks::expectRoundTrip<data::SpaceSite>(R"({"camera":[]})");
    blocks::expectRoundTrip<data::CometSky>(kFullComet);
    blocks::expectRoundTrip<data::CometSky>(kMinimalComet);
}
