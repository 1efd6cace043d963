#include "NbtxWriter.hpp"
#include "SampleRootWriters.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace sample {

namespace {

// The site of a tour document with the given id (the tours are written by addTours).
Json& site(SampleRoot& root, const std::string& tour, const std::string& id) {
    for (auto& s : root.json(tour)["sites"]) {
        if (s["id"] == id) return s;
    }
    throw std::logic_error("sample data: no site " + id + " in " + tour);
}

void addSpaceWorld(SampleRoot& root) {
    // A body without a rotation keeps the ecliptic's pole; Mars's is tilted 25 degrees from it, so that
    // from a path near the ecliptic its polar caps show on its face rather than edge-on on its limb.
    // The probe is no body of the world, only a table: a label naming it is then a spacecraft's, which
    // marks its point while the model is too small to draw (a 5 m body's label would point at nothing).
    root.json("solar_system/planet.json")["space"] = Json::parse(R"({
      "bodies": [
        {"id": "sun", "name": "Sun", "radiusKm": 695700, "colour": [1, 0.95, 0.85]},
        {"id": "mercury", "name": "Mercury", "radiusKm": 2439.7, "albedo": 0.14, "orbitPeriodDays": 87.969},
        {"id": "venus", "name": "Venus", "radiusKm": 6051.8, "albedo": 0.75, "orbitPeriodDays": 224.701,
         "rotation": {"ra": [272.76], "dec": [67.16], "pm": [160.20, -1.4813688]}},
        {"id": "earth", "name": "Earth", "radiusKm": 6378.137, "polarRadiusKm": 6356.752, "albedo": 0.3,
         "colour": [0.6, 0.7, 0.9], "orbitPeriodDays": 365.256,
         "rotation": {"ra": [0, -0.641], "dec": [90, -0.557], "pm": [190.147, 360.9856235]}},
        {"id": "moon", "name": "Moon", "radiusKm": 1737.4, "kind": "moon", "parent": "earth",
         "orbitPeriodDays": 27.32166, "sky": "moon",
         "rotation": {"ra": [269.9949, 0.0031], "dec": [66.5392, 0.013], "pm": [38.3213, 13.17635815],
                      "terms": [[125.045, -0.0529921, -3.8787, 1.5419, 3.561], [250.089, -0.1059842, -0.1204, 0.0239]]}},
        {"id": "mars", "name": "Mars", "radiusKm": 3396.2, "polarRadiusKm": 3376.2, "albedo": 0.25,
         "colour": [0.9, 0.6, 0.45], "orbitPeriodDays": 686.98,
         "rotation": {"ra": [317.681, -0.106], "dec": [52.887, -0.061], "pm": [176.630, 350.89198226]}},
        {"id": "jupiter", "name": "Jupiter", "radiusKm": 71492, "polarRadiusKm": 66854, "albedo": 0.5},
        {"id": "saturn", "name": "Saturn", "radiusKm": 60268, "polarRadiusKm": 54364, "rings": true,
         "rotation": {"ra": [40.589, -0.036], "dec": [83.537, -0.004], "pm": [38.90, 810.7939024]}},
        {"id": "uranus", "name": "Uranus", "radiusKm": 25559, "polarRadiusKm": 24973, "albedo": 0.49,
         "colour": [0.62, 0.82, 0.86]},
        {"id": "neptune", "name": "Neptune", "radiusKm": 24764, "polarRadiusKm": 24341, "albedo": 0.44,
         "colour": [0.38, 0.52, 0.9]},
        {"id": "pluto", "name": "Pluto", "radiusKm": 1188.3, "albedo": 0.5, "colour": [0.85, 0.74, 0.62]}
      ],
      "tables": ["probe1"]
    })");

    const std::string tour = "solar_system/tour.json";
    Json& cruise = site(root, tour, "cruise");
    cruise["space"]["timeRate"] = 3600;
    cruise["space"]["bodies"] = {"sun", "earth", "moon"};
    cruise["space"]["orbits"] = Json::parse(R"([{"body": "earth"},
      {"body": "moon", "style": {"colour": [0.8, 0.8, 0.9], "opacity": 0.2, "trail": 0.5, "edgeOnFade": [0.02, 0.1]}}])");
    cruise["space"]["trajectories"] = Json::parse(R"([{"id": "probe1", "table": "probe1", "from": "start", "to": "scene",
      "style": {"futureOpacity": 0.3, "widthPx": 1.5}}])");
    cruise["space"]["models"] = Json::parse(R"([{"model": "probe", "object": "probe1", "pointAt": "earth",
      "rollStar": [0, 0, 1], "scale": 100}])");
    // The camera leaves the Earth for the probe in the cruise's second half and ends three kilometres
    // behind it, the Earth a little off the line of sight beyond it.
    const auto course = probeDirectionFromTheEarth();
    constexpr double toDeg = 180 / M_PI;
    for (Json& key : cruise["space"]["camera"]) {
        if (key["t"] != 40) continue;
        key = {{"t", 40}, {"centre", "probe1"}, {"distance", 3000}, {"curve", "zoom"},
               {"azimuth", std::round(std::atan2(course[1], course[0]) * toDeg + 8)},
               {"elevation", std::round(std::asin(course[2]) * toDeg + 5)}};
    }
    // The cruise hands over to the Sun's site when it ends.
    cruise["handover"] = {{"planet", "sun"}, {"site", "disc"}};

    // The inner planets over two months: their orbits, a zoom in to the Earth, then the Earth and Venus
    // framed together.
    Json& inner = site(root, tour, "inner");
    inner["space"]["timeline"] = Json::parse(R"([[0, 768571269], [60, 773755269]])");
    inner["space"]["bodies"] = {"sun", "mercury", "venus", "earth", "moon", "mars"};
    inner["space"]["orbits"] = Json::parse(R"([{"body": "mercury"}, {"body": "venus"}, {"body": "earth"},
      {"body": "mars", "style": {"opacity": 0.3, "trail": 0.4}}])");
    inner["space"]["camera"].push_back(Json::parse(R"({"t": 30, "centre": "earth", "distanceAU": 0.2, "elevation": 40,
      "curve": "zoom", "zoomShape": [4, 3]})"));
    inner["space"]["camera"].push_back(Json::parse(R"({"t": 60, "fit": ["venus", "earth"], "fitMargin": 0.15,
      "curve": "smooth", "azFrame": "sun", "lookAt": [0, 0, 0], "up": [0, 0, 1], "fov": 45})"));
    inner["space"]["exposureCurve"] = Json::parse("[[0, 1], [60, 1.5]]");

    root.json(tour)["sites"].push_back(Json::parse(R"({
      "id": "grand", "name": "Grand Tour", "description": "A flight past the planets.", "keyframes": [], "pois": [],
      "space": {"epoch": "now", "cameraPath": "grandTour", "duration": 300, "camera": [],
                "timelineFromNow": [[0, 0], [300, 2592000]]}
    })"));
    // Towards the Sun until the Sun's own images take over from the sky's small disc.
    root.json(tour)["sites"].push_back(Json::parse(R"({
      "id": "approach", "name": "Approaching the Sun", "description": "Towards the Sun until it fills the view.",
      "keyframes": [], "pois": [],
      "space": {"epoch": "2024-05-10T00:00:00Z", "duration": 40, "bodies": ["sun"],
                "camera": [{"t": 0, "centre": "sun", "distanceRadii": 400, "elevation": 10},
                           {"t": 40, "centre": "sun", "distanceRadii": 6, "elevation": 10}]}
    })"));
}

void addSunWorld(SampleRoot& root) {
    root.json("sun/planet.json")["star"] = Json::parse(R"({
      "epoch": "2024-05-10T12:00:00Z",
      "whiteLight": [
        {"texture": "wl.nbt", "originDeg": [-180, -90], "sizeDeg": [360, 180], "global": true},
        {"texture": "wl_detail.nbt", "originDeg": [330, -40], "sizeDeg": [40, 40], "blendMargin": 0.05}
      ],
      "wlMax": 1.25,
      "filaments": {"texture": "filaments.nbt", "originDeg": [-180, -90], "sizeDeg": [360, 180], "global": true},
      "limbDarkening": [[0.3, 1.4, -1.8, 2.3, -1.6, 0.45], [0.25, 1.5, -1.8, 2.3, -1.6, 0.45]],
      "wavelengthsNm": [617.3, 610, 550, 465], "quietTemperature": 6200, "faculaGain": 0.25, "filamentGain": 0.3,
      "channels": [
        {"id": "uv", "name": "Ultraviolet", "instrument": "Sample imager", "epoch": "2024-05-10T12:00:00Z",
         "layers": [{"texture": "uv.nbt", "originDeg": [-180, -90], "sizeDeg": [360, 180], "global": true}],
         "range": [0, 1], "display": [0, 1, 0.8], "scaleHeight": 5e7, "limbGain": 2, "sheetFloor": 0.05, "lutRow": 0,
         "sheets": {"limb": {"texture": "sheet.nbt", "rect": [-2, -2, 4, 4],
                             "basis": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "epoch": "2024-05-10T12:00:00Z"}}},
        {"id": "euv", "name": "Extreme ultraviolet",
         "layers": [{"texture": "euv.nbt", "originDeg": [-180, -90], "sizeDeg": [360, 180], "global": true}],
         "range": [0, 2], "display": [0, 1], "scaleHeight": 8e7, "lutRow": 1}
      ],
      "sequences": [
        {"id": "seq", "channel": "uv", "frames": ["f0.nbt", "f1.nbt", "f2.nbt"], "times": [1715342400, 1715346000, 1715349600],
         "originDeg": [-180, -90], "sizeDeg": [360, 180], "blendMargin": 0.1}
      ],
      "lut": "lut.nbt",
      "granulation": {"frames": ["g0.nbt", "g1.nbt"], "tileKm": 20000, "frameSeconds": 20, "contrast": 1},
      "referenceDistanceM": 1.495978707e11,
      "filtered": {
        "filter": {"name": "Filtered", "detail": "Visible light through a filter", "display": 0.8},
        "halpha": {"name": "Hydrogen alpha", "detail": "Chromosphere", "texture": "ha.nbt", "rect": [-1.2, -1.2, 2.4, 2.4],
                   "basis": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "epoch": "2024-05-10T12:00:00Z", "L0": 0, "B0": 0,
                   "encodeMax": 1, "displayCentre": 0.5, "displayContrast": 1, "offLimbGain": 1,
                   "colour": [1, 0.045, 0.012]},
        "observer": [0, 0]
      }
    })");

    Json& disc = site(root, "sun/tour.json", "disc");
    disc["star"] = Json::parse(R"({
      "channels": [{"t": 10, "channel": "uv"}, {"t": 40, "channel": "euv", "fade": 4}],
      "playback": {"sequence": "seq", "t0": 0, "t1": 60, "from": 0, "to": 1},
      "detailCentre": [350, -20], "sheet": "limb", "sheetCos": [0.75, 0.92],
      "coronagraph": {"fadeLog10Gain": [0.5, 2.5]}, "faceImaged": true
    })");
    // The Sun's site shows an ejection: its display gain rises into the coronagraph's range over the
    // white-light disc's last seconds, as the second ejection of the table leaves the limb at 21 s
    // (08:30 on the scene's clock); the clock then slows to some two minutes a second, so that the
    // ejection crosses the view through the site's second half (the first left it, still faint, in its
    // first seconds). Off the limb the ejection is thousands of times brighter than when it has spread
    // over the view at the site's end: the gain goes on rising as it spreads, about as its light falls,
    // so that its front stays about half the display's white.
    disc["cme"] = Json::parse(R"({
      "table": "may2024", "startUTC": "2024-05-08T06:00:00Z", "rate": 600,
      "timeKeys": [[0, 0], [21, 9000], [60, 14400]], "gradeExponent": 1, "gradeReferenceRsun": 20,
      "gradeFloorRsun": 3, "unitDistanceAU": 1, "frontOutline": 0.5, "marchRows": 240,
      "displayGainKeys": [[0, 1], [8, 1], [20, 316], [22, 316], [24, 600], [27, 2700], [30, 6000], [35, 24000],
                          [40, 70000], [45, 150000], [50, 280000], [60, 700000]]
    })");
}

void addHazeWorld(SampleRoot& root) {
    root.json("bodies.json")["bodies"].push_back(
        Json::object({{"id", "io"}, {"name", "Io"}, {"system", "jupiter"}, {"group", "Moons"}}));
    Json& io = root.json("io/planet.json");
    io = {{"id", "io"}, {"name", "Io"}, {"radius", 1821600}, {"flattening", 0}, {"minHeight", -1000},
          {"maxHeight", 5000}, {"layers", Json::array()}, {"tour", "tour.json"}, {"system", "jupiter"}};
    io["haze"] = Json::parse(R"({
      "layers": [
        {"extinction": [1e-7], "scaleHeight": 20000},
        {"kind": "shell", "altitude": 30000, "scaleHeight": 5000, "extinction": [2e-8, 3e-8, 4e-8], "albedo": [0.95, 0.9, 0.8]},
        {"kind": "bands", "bottom": 2000, "top": 60000, "extinction": [5e-8, 5e-8, 6e-8], "period": 8000, "contrast": 0.5, "g": 0.7}
      ],
      "top": 200000, "steps": 24, "terrainSteps": 10, "multiScatter": 0.5, "groundDiffuse": [0.3, 0.28, 0.12],
      "liquidBelow": -800, "liquidColor": [0.05, 0.03, 0.02], "skyReflection": 0.8,
      "exposureCurve": [[0, 1], [100000, 1.2]], "skyGridBelow": 80000
    })");
    // The fissure runs north-south some 60 km east of the umbrella site's camera, which looks east: the
    // curtain stands broadside across its view, inside its horizon.
    io["plumes"] = Json::parse(R"({
      "sources": [
        {"name": "Vent", "lon": 0, "lat": 0, "scaleHeight": 30000, "color": [1, 0.9, 0.8], "halfAngleDeg": 12},
        {"name": "Umbrella", "lon": 20, "lat": -10, "kind": "umbrella", "height": 500, "scaleHeight": 20000,
         "radius": 250000, "length": 300000, "tiltDeg": 5, "tiltAzimuthDeg": 90, "color": [0.9, 0.8, 0.6],
         "absorption": 0.1},
        {"name": "Fissure", "lon": 12, "lat": -10.45, "toLon": 12, "toLat": -9.55, "kind": "curtain", "ground": 200,
         "scaleHeight": 2000, "baseWidth": 300, "color": [1, 0.85, 0.7]}
      ],
      "g": 0.7, "isotropic": 0.05, "gain": 1, "horizon": [0.2, 0.4]
    })");
    root.json("io/tour.json") = Json::parse(R"({
      "planet": "io",
      "sites": [
        {"id": "vent", "name": "Plume Vent", "description": "A plume rising over the plains.",
         "keyframes": [{"t": 0, "lon": -2, "lat": -1, "alt": 40000, "heading": 45, "pitch": -10},
                       {"t": 30, "lon": -1, "lat": 0, "alt": 30000, "heading": 45, "pitch": -8}],
         "pois": [{"id": "vent", "name": "Vent", "lon": 0, "lat": 0, "alt": 0}]},
        {"id": "umbrella", "name": "Umbrella Cloud", "description": "An umbrella cloud and a fire curtain from the plains.",
         "sun": {"azimuth": 120, "elevation": 25},
         "keyframes": [{"t": 0, "lon": 10, "lat": -10, "alt": 2000, "heading": 90, "pitch": 14},
                       {"t": 30, "lon": 10.5, "lat": -10, "alt": 2000, "heading": 90, "pitch": 14}],
         "pois": []}
      ]
    })");
}

// A hazy moon with a cloudless sky: an orange haze thinning with height, banded between 50 and
// 300 km, and a detached shell at 500 km; a field of long dunes under the haze at its dunes site, and
// its limb from high above, the camera sinking, turning and tipping down towards the disc as it goes.
void addTitan(SampleRoot& root) {
    root.json("bodies.json")["bodies"].push_back(
        Json::object({{"id", "titan"}, {"name", "Titan"}, {"system", "saturn"}, {"group", "Moons"}}));
    Json& titan = root.json("titan/planet.json");
    titan = {{"id", "titan"}, {"name", "Titan"}, {"radius", 2574730}, {"flattening", 0}, {"minHeight", -500},
             {"maxHeight", 1500}, {"layers", Json::array()}, {"tour", "tour.json"}, {"system", "saturn"}};
    titan["haze"] = Json::parse(R"({
      "layers": [
        {"extinction": [1.4e-5, 2.2e-5, 3.4e-5], "albedo": [0.95, 0.8, 0.5], "scaleHeight": 40000, "g": 0.6},
        {"kind": "bands", "altitude": 50000, "scaleHeight": 60000, "bottom": 50000, "top": 300000,
         "extinction": [1e-6, 1.3e-6, 1.8e-6], "albedo": [0.95, 0.85, 0.6], "period": 40000, "contrast": 0.5},
        {"kind": "shell", "altitude": 500000, "scaleHeight": 20000, "extinction": [2e-7, 3e-7, 5e-7],
         "albedo": [0.9, 0.9, 0.9]}
      ],
      "top": 600000, "steps": 24, "terrainSteps": 10, "multiScatter": 0.5, "groundDiffuse": [0.25, 0.18, 0.1],
      "liquidBelow": -300, "liquidColor": [0.02, 0.018, 0.015], "skyReflection": 0.6,
      "exposureCurve": [[0, 1], [300000, 0.8]]
    })");
    root.json("titan/tour.json") = Json::parse(R"({
      "planet": "titan",
      "sites": [
        {"id": "dunes", "name": "Under the Haze", "description": "Dunes fading into the orange haze.",
         "sun": {"azimuth": 170, "elevation": 35},
         "keyframes": [{"t": 0, "lon": 10, "lat": 5, "alt": 2000, "heading": 90, "pitch": 2},
                       {"t": 30, "lon": 10.3, "lat": 5, "alt": 2000, "heading": 95, "pitch": 2}],
         "pois": [],
         "layers": [
           {"id": "dune_field", "originDeg": [9.5, 6.5], "sizeDeg": [4, 3], "height": "dunes_h.nbt",
            "color": "dunes_c.nbt", "blendMargin": 0.1, "heightScale": 500, "heightOffset": -200}
         ]},
        {"id": "limb", "name": "The Haze Limb", "description": "The haze around the moon, from high above.",
         "sun": {"azimuth": 90, "elevation": 20},
         "keyframes": [{"t": 0, "lon": 0, "lat": 0, "alt": 1500000, "heading": 0, "pitch": -42},
                       {"t": 30, "lon": 8, "lat": 2, "alt": 1300000, "heading": 14, "pitch": -50}],
         "pois": []}
      ]
    })");
}

/// The aurora map "oval": a ring of emission around the geomagnetic pole, brightest on one side, in
/// azimuthal coordinates of the pole (degrees of colatitude; the window spans 40 degrees each way).
void addAuroraMap(SampleRoot& root) {
    root.json("cme/oval.json") = Json::parse(R"({
      "texture": "oval.nbt", "window": [-40, -40, 40, 40], "columnKRAtCode1": 120,
      "greenShare": 0.8, "redShare": 1, "blueRatio": 0.04, "footprintAltitude": 110000,
      "shell": [85000, 450000], "magneticPole": [80.8, -72.6],
      "profiles": {
        "green": {"peak": 110000, "sigmaBelow": 8000, "scaleAbove": 25000, "column": 35000,
                  "colour": [0.12, 1.0, 0.35], "unitsPerKR": 5e-9},
        "red": {"peak": 230000, "sigmaBelow": 30000, "scaleAbove": 80000, "column": 118000,
                "colour": [1.0, 0.12, 0.08], "unitsPerKR": 5e-9},
        "blue": {"peak": 100000, "sigmaBelow": 6000, "scaleAbove": 15000, "column": 22000,
                 "colour": [0.35, 0.3, 1.0], "unitsPerKR": 5e-9}
      }
    })");
    const std::uint32_t size = 256;
    root.bytes("cme/oval.nbt", nbtx::encode(nbtx::mipChain(nbtx::r8Unorm, 1, size, size, 1,
        [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
            const double px = (x + 0.5) / size * 80.0 - 40.0, py = (y + 0.5) / size * 80.0 - 40.0;
            const double colatitude = std::hypot(px, py), longitude = std::atan2(py, px);
            const double ring = std::exp(-0.5 * std::pow((colatitude - 19.0) / 1.5, 2.0));
            const double side = 0.55 + 0.45 * std::cos(longitude - 2.0);
            t[0] = std::uint8_t(std::lround(255.0 * ring * side));
        })));
}

void addSiteBlocks(SampleRoot& root) {
    // An aurora over a night-side Earth site.
    root.json("earth/tour.json")["sites"].push_back(Json::parse(R"({
      "id": "aurora", "name": "Northern Lights", "description": "An auroral oval over the north.",
      "keyframes": [{"t": 0, "lon": 20, "lat": 68, "alt": 8000, "heading": 0, "pitch": 10},
                    {"t": 30, "lon": 21, "lat": 68.5, "alt": 8000, "heading": 10, "pitch": 12}],
      "pois": [], "sun": {"azimuth": 0, "elevation": -20},
      "aurora": {"map": "oval", "gain": 1.5, "detail": 0.8}
    })"));
    // The same oval from orbit, over the night side.
    root.json("earth/tour.json")["sites"].push_back(Json::parse(R"({
      "id": "auroraOrbit", "name": "Auroral Oval", "description": "The northern oval seen from orbit.",
      "keyframes": [{"t": 0, "lon": 15, "lat": 55, "alt": 900000, "heading": 0, "pitch": -35},
                    {"t": 30, "lon": 19, "lat": 56, "alt": 900000, "heading": 2, "pitch": -35}],
      "pois": [], "sun": {"azimuth": 180, "elevation": -30},
      "aurora": {"map": "oval", "gain": 2},
      "earth": {"nightLights": "north_night.nbt", "nightWindow": [-10, 85, 60, 35]}
    })"));
    addAuroraMap(root);
}

} // namespace

void addDrawingBlocks(SampleRoot& root) {
    addSpaceWorld(root);
    addSunWorld(root);
    addHazeWorld(root);
    addTitan(root);
    addSiteBlocks(root);
}

} // namespace sample
