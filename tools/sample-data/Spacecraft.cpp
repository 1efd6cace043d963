// The spacecraft: the model files (a lander, a rover, a probe with a dish and a flag on a pole) and a
// Moon site whose low camera passes the lander and the rover standing on the ground.

#include "Parts.hpp"

#include "SpacecraftShapes.hpp"

namespace sample {

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

void addSpacecraft(SampleRoot& root) {
    root.bytes("models/lander.nbm", bytesOf(nbm::lander()));
    root.bytes("models/rover.nbm", bytesOf(nbm::rover()));
    root.bytes("models/probe.nbm", bytesOf(nbm::probe()));
    root.bytes("models/flag_pole.nbm", bytesOf(nbm::flagPole()));

    // The camera flies north a hundred metres above the ground (which lies some 285 m under the
    // reference radius there) towards the lander, with the rover to its right: both stand within the
    // distance at which models flatten the ground and cast shadows.
    root.json("moon/tour.json")["sites"].push_back(Json::parse(R"({
      "id": "landing", "name": "Landing Site", "description": "A lander and its rover on the mare.",
      "sun": {"azimuth": 120, "elevation": 25},
      "keyframes": [
        {"t": 0, "lon": 30.2, "lat": 19.9952, "alt": -185, "heading": 0, "pitch": -33},
        {"t": 12, "lon": 30.2, "lat": 19.9962, "alt": -186, "heading": 8, "pitch": -38}
      ],
      "pois": [],
      "spacecraft": [
        {"id": "lander", "model": "lander", "lon": 30.2, "lat": 20.0, "heading": 30, "state": "mission",
         "name": "Lander"},
        {"id": "rover", "model": "rover", "lon": 30.2006, "lat": 19.9996, "heading": 200, "state": "mission",
         "offset": 0.02, "name": "Rover"}
      ]
    })"));
}

} // namespace sample
