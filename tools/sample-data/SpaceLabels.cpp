// Points of interest of every kind on the solar-system sites, so that space sites plan and show their
// labels: planets, a moon beside its planet, a spacecraft, a body pinned to an instant and a sky
// direction.

#include "SampleRootWriters.hpp"

#include <stdexcept>
#include <string>

namespace sample {

namespace {

Json& spaceLabelSite(SampleRoot& root, const std::string& id) {
    for (auto& s : root.json("solar_system/tour.json")["sites"])
        if (s["id"] == id) return s;
    throw std::logic_error("sample data: no solar-system site " + id);
}

Json spaceLabelPoi(const std::string& id, const std::string& name, const char* extra) {
    Json poi = Json::parse(std::string("{") + extra + "}");
    poi["id"] = id;
    poi["name"] = name;
    poi["lon"] = 0;
    poi["lat"] = 0;
    poi["alt"] = 0;
    return poi;
}

} // namespace

void addSpaceLabels(SampleRoot& root) {
    Json& inner = spaceLabelSite(root, "inner")["pois"];
    inner.push_back(spaceLabelPoi("earth", "Earth", R"("body": "earth", "blurb": "Our home", "priority": 1)"));
    inner.push_back(spaceLabelPoi("moon", "Moon", R"("body": "moon")"));
    inner.push_back(spaceLabelPoi("venus", "Venus", R"("body": "venus")"));
    inner.push_back(spaceLabelPoi("mercury", "Mercury", R"("body": "mercury")"));
    inner.push_back(spaceLabelPoi("mars", "Mars", R"("body": "mars")"));
    inner.push_back(spaceLabelPoi("probe", "Probe", R"("body": "probe1")"));
    inner.push_back(spaceLabelPoi("solstice", "Earth at the solstice", R"("body": "earth", "at": "2024-06-20T20:51:00Z")"));
    inner.push_back(spaceLabelPoi("pole", "Ecliptic north", R"("direction": [0, 0, 1])"));

    Json& cruise = spaceLabelSite(root, "cruise")["pois"];
    cruise.push_back(spaceLabelPoi("earthLabel", "Earth", R"("body": "earth")"));
    cruise.push_back(spaceLabelPoi("moonLabel", "Moon", R"("body": "moon")"));

    // The flight passes each body where it stands at the moment of the pass, so the site's clock runs
    // at the flight's own pace: a timeline that ran a month in five minutes would carry the planets
    // far from the path before the camera reached them.
    Json& grandSpace = spaceLabelSite(root, "grand")["space"];
    grandSpace.erase("timelineFromNow");
    grandSpace["epoch"] = "2024-05-10T00:00:00Z";
    Json& grand = spaceLabelSite(root, "grand")["pois"];
    for (const auto& [id, name] : {std::pair{"pluto", "Pluto"}, {"neptune", "Neptune"}, {"uranus", "Uranus"},
                                   {"saturn", "Saturn"}, {"jupiter", "Jupiter"}, {"mars", "Mars"},
                                   {"earth", "Earth"}, {"venus", "Venus"}, {"mercury", "Mercury"}, {"sun", "Sun"}})
        grand.push_back(spaceLabelPoi(id, name, (std::string(R"("body": ")") + id + "\"").c_str()));
    grand.push_back(spaceLabelPoi("moon", "Moon", R"("body": "moon", "blurb": "Passed on the way in")"));
    grand.push_back(spaceLabelPoi("probe", "Probe", R"("body": "probe1")"));
    grand.push_back(spaceLabelPoi("pole", "Ecliptic north", R"("direction": [0, 0, 1])"));
}

} // namespace sample
