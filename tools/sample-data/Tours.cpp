#include "Relief.hpp"
#include "SampleRootWriters.hpp"

namespace sample {

namespace {

// Texts carry distance tokens ("{au:moon}", "{lightHours:probe1}") for the readers that expand them. A
// body near the Sun gets astronomical units: billions of kilometres, with one decimal, would call the
// Moon 0.1 billion km from the Sun beside a subtitle of 1.0 AU, and a light time in hours and minutes
// would read "0 hours 8 minutes" for a body that is never an hour of light from the Sun. Light time is
// for the probe, which cruises out to hours of it.

void addMoonTour(SampleRoot& root) {
    root.json("moon/tour.json") = Json::parse(R"({
      "planet": "moon",
      "sites": [
        {"id": "rim", "name": "Crater Rim", "subtitle": "{au:moon} from the Sun",
         "description": "A crater rim in low sunlight, light that left the Sun some eight minutes ago.",
         "sun": {"azimuth": 120, "elevation": 10}, "exposure": 1.1, "transitionSeconds": 2, "mode": "surface",
         "maxRenderScale": 0.9, "groundLevelsMax": 4,
         "keyframes": [
           {"t": 0, "lon": -10, "lat": 20, "alt": 3000, "heading": 350, "pitch": -15, "roll": 0, "fov": 50,
            "f": [-0.589, -0.0665, 0.8054], "u": [0.8002, -0.1867, 0.5699]},
           {"t": 12, "lon": -9.8, "lat": 20.1, "alt": 2500, "heading": 10, "pitch": -12, "roll": 1, "fov": 45,
            "f": [-0.4897, 0.257, 0.8332], "u": [0.842, -0.1088, 0.5284]}
         ],
         "pois": [
           {"id": "peak", "name": "Central Peak", "lon": -9.7, "lat": 20.2, "alt": 1200,
            "blurb": "The central peak rises from the crater floor.", "showFrom": 2, "showUntil": 10,
            "priority": 2, "radius": 500, "lonRate": 0},
           {"id": "ridge", "name": "Ridge", "lon": -9.9, "lat": 20.15, "alt": 300, "anchor": "none"}
         ],
         "layers": [
           {"id": "rim_detail", "originDeg": [-10.5, 20.5], "sizeDeg": [1, 1], "height": "rim_h.nbt",
            "color": "rim_c.nbt", "blendMargin": 0.1, "heightScale": 19900, "heightOffset": -9100}
         ],
         "spacecraft": [
           {"id": "lander", "model": "lander", "lon": -9.75, "lat": 20.05, "heading": 30, "pitch": 0, "roll": 0,
            "state": "mission", "scale": 1, "height": 3.2, "snap": true, "offset": 0.1, "variant": 0,
            "flatten": true, "name": "Lander"},
           {"id": "flag", "model": "flag_pole", "lon": -9.751, "lat": 20.05, "heading": 0, "state": "today"}
         ],
         "sky": {"epoch": "2024-01-06T00:00:00Z", "sunDir": [0.4746, 0.7823, -0.4033], "sunDistanceAU": 1,
                 "sunAngularRadiusDeg": 0.2666, "icrfToBody": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
                 "bodies": [
                   {"name": "earth", "positionM": [3.8e8, 0, 0], "radiusKm": 6371, "sunDir": [0, 1, 0],
                    "bodyToFrame": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "phaseAngleDeg": 90,
                    "polarRadiusKm": 6357, "meanRadiusKm": 6371, "albedo": 0.3, "colour": [0.6, 0.7, 0.9]},
                   {"name": "saturn", "positionM": [1.2e12, 3e11, 0], "radiusKm": 60268, "polarRadiusKm": 54364,
                    "sunDir": [-1, 0, 0], "bodyToFrame": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "rings": true}
                 ]}},
        {"id": "plain", "name": "Mare Plain", "description": "A wide, dark plain.", "exposure": null,
         "sun": {"azimuth": 160, "elevation": 12},
         "layers": [
           {"id": "plain_detail", "originDeg": [9.8, 20.5], "sizeDeg": [1.2, 1], "height": "plain_h.nbt",
            "color": "plain_c.nbt", "blendMargin": 0.1, "heightScale": 19900, "heightOffset": -9100}
         ],
         "keyframes": [
           {"t": 0, "lon": 10, "lat": 20, "alt": 5000, "heading": 90, "pitch": -30},
           {"t": 10, "lon": 10.05, "lat": 20, "alt": 3000, "heading": 95, "pitch": -20}
         ],
         "pois": [{"id": "p1", "name": "Small Crater", "lon": 10.04, "lat": 20.01, "alt": 0}]},
        {"id": "seq", "name": "Sequence only", "description": "Reached only through a hand-over.",
         "sequenceOnly": true, "keyframes": [], "pois": []}
      ]
    })");
}

void addVenusTour(SampleRoot& root) {
    // The deck site stays above the deck's top (70 km) to its end: it is the deck seen from above, and
    // inside the deck a viewer sees nothing but fog. It ends 7 km over the tops, not closer: the deck's
    // noise cells are some 8 km wide, and from a couple of kilometres up one cell fills the view, which
    // reads as blank beige again.
    root.json("venus/venus_tour.json") = Json::parse(R"({
      "planet": "venus",
      "sites": [
        {"id": "deck", "name": "Above the Clouds", "subtitle": "{au:venus} from the Sun",
         "description": "The cloud deck from above.", "transitionSeconds": 3,
         "keyframes": [
           {"t": 0, "lon": 30, "lat": 0, "alt": 84000, "heading": 90, "pitch": -6},
           {"t": 15, "lon": 31, "lat": 0, "alt": 77000, "heading": 90, "pitch": -4}
         ],
         "pois": [{"id": "maxwell", "name": "High Mountains", "lon": 3, "lat": 65, "alt": 11000}]},
        {"id": "below", "name": "Below the Deck", "description": "Under the clouds.", "sequenceOnly": false,
         "keyframes": [{"t": 0, "lon": 32, "lat": 1, "alt": 1800, "heading": 0, "pitch": -4},
                       {"t": 20, "lon": 32.1, "lat": 1, "alt": 1500, "heading": 0, "pitch": -4}],
         "pois": [],
         "layers": [
           {"id": "plains", "originDeg": [30.5, 3.5], "sizeDeg": [3, 3], "height": "vb_h.nbt", "color": "vb_c.nbt",
            "blendMargin": 0.1, "heightScale": 13000, "heightOffset": -2000}
         ]}
      ]
    })");
}

// The low orbit looks east along the equator with the Sun on the horizon to its north-east: its Moon
// stands eight degrees above the limb, to the right of the view's middle, half lit by that Sun;
// the camera turns slowly to the right and tips down as it flies, so the limb rises and swings
// through the view (flying alone, the limb two thousand kilometres off hardly moves in 20 s);
// its stars turn with the Earth's sidereal angle at the epoch. The Moon is as large as it is seen
// from the Earth, a few pixels in the wide view, so its card names the limb the view is filled with.
// The site with the id "coast" shows a green plain under the sky (the sample Earth has no sea), and
// its card says so. Where the Earth wears the public map (the demo's root), that map puts the sample's
// place and the view west of it over the ocean: there the plain stands in the grassland of the Great
// Plains instead.
void addEarthTour(SampleRoot& root) {
    root.json("earth/tour.json") = Json::parse(R"({
      "planet": "earth",
      "sites": [
        {"id": "canyon", "name": "Canyon", "subtitle": "Layered rock",
         "description": "A canyon cut through layered rock.", "sun": {"azimuth": 110, "elevation": 16},
         "keyframes": [
           {"t": 0, "lon": -112.1, "lat": 36.1, "alt": 2500, "heading": 0, "pitch": -10},
           {"t": 20, "lon": -112.0, "lat": 36.15, "alt": 2600, "heading": 20, "pitch": -8}
         ],
         "pois": [{"id": "point", "name": "Viewpoint", "lon": -112.05, "lat": 36.12, "alt": 2200}],
         "layers": [
           {"id": "canyon_detail", "originDeg": [-112.45, 36.45], "sizeDeg": [0.8, 0.5], "height": "canyon_h.nbt",
            "color": "canyon_c.nbt", "blendMargin": 0.1, "heightScale": 4500, "heightOffset": -500}
         ],
         "earth": {"clouds": "reg_clouds.nbt", "cloudWindow": [-112, 36, 4, 3], "nightLights": "reg_night.nbt",
                   "nightWindow": [-112, 36, 4, 3], "cloudOpacity": 0.5, "cloudAltitude": 3000, "windSpeed": 5,
                   "nightGain": 1.5, "moonLight": false, "airglow": true, "relief": 1, "detail": true,
                   "strata": {"table": "strata.nbt", "zMin": 0, "zMax": 0, "ref": [-112, 36], "dip": [0, 0],
                              "base": 0.5}}},
        {"id": "orbit", "name": "Low Orbit", "description": "The Earth's blue limb from four hundred kilometres.",
         "keyframes": [{"t": 0, "lon": 0, "lat": 0, "alt": 400000, "heading": 82, "pitch": -6},
                       {"t": 30, "lon": 2, "lat": 0, "alt": 400000, "heading": 100, "pitch": -16}],
         "pois": [],
         "sky": {"epoch": "2024-01-06T00:00:00Z", "sunDir": [0, 0.6, 0.8], "sunDistanceAU": 0.983,
                 "sunAngularRadiusDeg": 0.2711,
                 "icrfToBody": [[-0.260182, 0.96556, 0], [-0.96556, -0.260182, 0], [0, 0, 1]],
                 "bodies": [{"name": "moon", "positionM": [-7.908e7, 3.394e8, -1.589e8], "radiusKm": 1737.4,
                             "sunDir": [0, 0.6, 0.8],
                             "bodyToFrame": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}]},
         "earth": {}},
        {"id": "coast", "name": "Open Plain", "description": "Grassland under the noon sky.",
         "sun": {"azimuth": 180, "elevation": 60},
         "keyframes": [{"t": 0, "lon": -120.5, "lat": 34.4, "alt": 40, "heading": 250, "pitch": 2},
                       {"t": 20, "lon": -120.6, "lat": 34.4, "alt": 45, "heading": 255, "pitch": 2}],
         "pois": []},
        {"id": "high", "name": "High Above", "description": "The sky from twenty kilometres.",
         "sun": {"azimuth": 120, "elevation": 40},
         "keyframes": [{"t": 0, "lon": -110, "lat": 38, "alt": 20000, "heading": 300, "pitch": -6},
                       {"t": 20, "lon": -110.3, "lat": 38.1, "alt": 20500, "heading": 300, "pitch": -6}],
         "pois": []},
        {"id": "dusk", "name": "Dusk", "description": "The Sun on the horizon.", "sun": {"azimuth": 270, "elevation": 1},
         "keyframes": [{"t": 0, "lon": -118.2, "lat": 34.0, "alt": 300, "heading": 265, "pitch": 3},
                       {"t": 20, "lon": -118.25, "lat": 34.0, "alt": 320, "heading": 268, "pitch": 3}],
         "pois": []},
        {"id": "night", "name": "Night", "description": "City lights under the Moon.",
         "keyframes": [{"t": 0, "lon": -112, "lat": 36, "alt": 3000, "heading": 180, "pitch": -12},
                       {"t": 20, "lon": -112.1, "lat": 36, "alt": 3100, "heading": 185, "pitch": -12}],
         "pois": [],
         "sky": {"epoch": "2024-01-25T06:00:00Z", "sunDir": [0.303, 0.750, -0.588], "sunDistanceAU": 0.984,
                 "sunAngularRadiusDeg": 0.2709,
                 "bodies": [{"name": "moon", "positionM": [-1.164e8, -2.880e8, 2.257e8], "radiusKm": 1737.4,
                             "sunDir": [0.303, 0.750, -0.588]}]},
         "earth": {"nightGain": 2, "moonLight": true, "nightLights": "town_night.nbt",
                   "nightWindow": [-112.45, 36.05, 0.8, 0.55]}}
      ]
    })");
    if (root.imagery("earth")) {
        for (Json& site : root.json("earth/tour.json")["sites"]) {
            if (site["id"] != "coast") continue;
            site["keyframes"][0]["lon"] = -98.5;
            site["keyframes"][0]["lat"] = 38.5;
            site["keyframes"][1]["lon"] = -98.6;
            site["keyframes"][1]["lat"] = 38.5;
        }
    }
    // The strata span the walls of the canyon the relief cuts there.
    Json& strata = root.json("earth/tour.json")["sites"][0]["earth"]["strata"];
    strata["zMin"] = earthCanyon().floorMetres();
    strata["zMax"] = earthCanyon().rimMetres;
}

void addOtherTours(SampleRoot& root) {
    root.json("jupiter/tour.json") = Json::parse(R"({
      "planet": "jupiter",
      "sites": [
        {"id": "disc", "name": "The Disc", "subtitle": "{au:jupiter} from the Sun",
         "description": "Cloud bands of a giant.",
         "keyframes": [{"t": 0, "lon": 0, "lat": 10, "alt": 1.2e8, "heading": 180, "pitch": -80},
                       {"t": 30, "lon": 5, "lat": 10, "alt": 1.1e8, "heading": 180, "pitch": -80}],
         "pois": []}
      ]
    })");
    root.json("sun/tour.json") = Json::parse(R"({
      "planet": "sun",
      "sites": [
        {"id": "disc", "name": "The Sun", "description": "Our star.", "exposure": 1.7e-5,
         "keyframes": [{"t": 0, "lon": 0, "lat": 0, "alt": 3e9, "heading": 0, "pitch": -90},
                       {"t": 60, "lon": 10, "lat": 0, "alt": 3e9, "heading": 0, "pitch": -90}],
         "pois": []}
      ]
    })");
    root.json("comet/tour.json") = Json::parse(R"({
      "planet": "comet",
      "sites": [
        {"id": "nucleus", "name": "Nucleus", "description": "A small icy body turning in sunlight.",
         "keyframes": [{"t": 0, "lon": 0, "lat": 0, "alt": 3000, "heading": 0, "pitch": -84},
                       {"t": 40, "lon": 30, "lat": 10, "alt": 450, "heading": 0, "pitch": -70}],
         "pois": [],
         "sky": {"epoch": "2024-01-06T00:00:00Z", "sunDir": [1, 0, 0], "sunDistanceAU": 1.5,
                 "sunAngularRadiusDeg": 0.18, "spin": {"degPerSecond": 10, "axis": [0, 0, 1]}}}
      ]
    })");
    root.json("asteroid/tour.json") = Json::parse(R"({
      "planet": "asteroid",
      "sites": [
        {"id": "boulders", "name": "Boulder Field", "description": "A small tumbling rock in low sunlight.",
         "keyframes": [{"t": 0, "lon": 90, "lat": 10, "alt": 2500, "heading": 0, "pitch": -85},
                       {"t": 40, "lon": 135, "lat": -5, "alt": 400, "heading": 20, "pitch": -78}],
         "pois": [{"id": "saddle", "name": "Saddle", "lon": 90, "lat": 0, "alt": -150}],
         "sky": {"epoch": "2024-03-01T00:00:00Z", "sunDir": [-0.94, -0.34, 0.1], "sunDistanceAU": 2.4,
                 "sunAngularRadiusDeg": 0.11, "spin": {"degPerSecond": 1, "axis": [0.1, 0, 1]}}}
      ]
    })");
    // Space sites have no keyframes: their length comes from the space block.
    root.json("solar_system/tour.json") = Json::parse(R"({
      "planet": "solar_system",
      "sites": [
        {"id": "cruise", "name": "Cruise", "subtitle": "{au:probe1} from the Sun",
         "description": "A probe on its way out, {lightHours:probe1} from the Sun.", "keyframes": [],
         "pois": [{"id": "probe", "name": "Probe", "lon": 0, "lat": 0, "alt": 0, "body": "probe1",
                   "blurb": "{lightHours:probe1} away"},
                  {"id": "launch", "name": "Launch", "lon": 0, "lat": 0, "alt": 0, "at": "2024-05-10T00:00:00Z"},
                  {"id": "north", "name": "North", "lon": 0, "lat": 0, "alt": 0, "direction": [0, 0, 1]}],
         "space": {"epoch": "2024-05-10T00:00:00Z",
                   "camera": [{"t": 0, "centre": "earth", "distanceRadii": 30, "elevation": 20},
                              {"t": 40, "centre": "earth", "distanceRadii": 20, "elevation": 10},
                              {"t": 20, "centre": "earth", "distanceRadii": 25, "elevation": 15}],
                   "trajectories": [{"id": "probe1"}]}},
        {"id": "inner", "name": "Inner Planets", "subtitle": "{sceneDate}",
         "description": "The inner planets over two months.",
         "keyframes": [], "pois": [],
         "space": {"epoch": "2024-05-10T00:00:00Z", "duration": 60,
                   "camera": [{"t": 0, "centre": "sun", "distanceRadii": 400, "elevation": 30}]}}
      ]
    })");
}

} // namespace

void addTours(SampleRoot& root) {
    addMoonTour(root);
    addVenusTour(root);
    addEarthTour(root);
    addOtherTours(root);
}

} // namespace sample
