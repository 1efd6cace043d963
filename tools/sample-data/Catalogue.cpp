#include "SampleRootWriters.hpp"

namespace sample {

void addCatalogue(SampleRoot& root) {
    // Catalogue order differs from the fallback catalogue's preferred order, and equal groups are not
    // all adjacent, so that readers keep file order.
    root.json("bodies.json") = Json::parse(R"({
      "bodies": [
        {"id": "earth", "name": "Earth", "system": "sun", "group": "Planets"},
        {"id": "moon", "name": "The Moon", "system": "earth", "group": "Moons"},
        {"id": "venus", "name": "Venus", "system": "sun", "group": "Planets"},
        {"id": "jupiter", "name": "Jupiter", "system": "sun", "group": "Giants"},
        {"id": "comet", "name": "Comet", "system": "sun", "group": "Small bodies"},
        {"id": "asteroid", "name": "Asteroid", "system": "sun", "group": "Small bodies"},
        {"id": "sun", "name": "The Sun", "system": "sun", "group": "Sun"},
        {"id": "solar_system", "name": "Solar System", "system": "sun", "group": "Space"}
      ],
      "systemNames": {"earth": "Earth"}
    })");
    root.text("ATTRIBUTION.txt", "Synthetic sample data made by the Nimbrel build. Sample data \xc2\xa9 nobody.\n");
}

} // namespace sample
