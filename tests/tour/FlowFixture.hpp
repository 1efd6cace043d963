#pragma once

#include "ScriptedRandom.hpp"
#include "TourFixture.hpp"

#include "tour/TourSettings.hpp"

#include <string>

namespace tour_test {

/// The data root of the scene-flow tests: four small worlds without textures, every site 1 s long
/// (so 1.75 s of site time with its fades) except those of "three", which last 6 s.
/// - "one" (group A): o1; o2 and o3, which both hand over to two/tb1.
/// - "two" (group A): t1; tb1 and tb2, sequence-only, tb1 handing over to tb2 on the same world.
/// - "three" (group B): h1, h2, of 6 s.
/// - "sun" (group "The Sun"): s1.
/// The launch cover is off unless `cover` is set; that choice holds for the whole process.
class FlowDataRoot : public ::testing::Environment {
public:
    explicit FlowDataRoot(bool cover) : cover_(cover) {}

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-flow-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        write("bodies.json", R"({"bodies": [
            {"id": "one", "name": "One", "system": "sun", "group": "A"},
            {"id": "two", "name": "Two", "system": "sun", "group": "A"},
            {"id": "three", "name": "Three", "system": "sun", "group": "B"},
            {"id": "sun", "name": "Sun", "system": "sun", "group": "The Sun"}]})");
        world("one", {site("o1"), site("o2", R"("handover": {"planet": "two", "site": "tb1"})"),
                      site("o3", R"("handover": {"planet": "two", "site": "tb1"})")});
        world("two", {site("t1"),
                      site("tb1", R"("sequenceOnly": true, "handover": {"planet": "two", "site": "tb2"})"),
                      site("tb2", R"("sequenceOnly": true)")});
        world("three", {site("h1", "", 6), site("h2", "", 6)});
        world("sun", {site("s1")});
        platform::Defaults::setArguments({"-dataRoot", root_.string(), "-launchCover", cover_ ? "1" : "0"});
        (void)data::DataRoot::url();
        (void)tour::TourController::catalog();
        // Read once per process: fixed here, before the tests' own settings say otherwise.
        (void)tour::settings::launchCoverEnabled();
        (void)tour::settings::quickReveal();
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

    /// A site of `seconds` with the extra keys `extra`.
    static std::string site(const std::string& id, const std::string& extra = "", double seconds = 1) {
        return R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "description": "", "pois": [],
            "keyframes": [{"t": 0, "lon": 0, "lat": 0, "alt": 8000, "heading": 0, "pitch": -40},
                          {"t": )" + std::to_string(seconds) +
               R"(, "lon": 0.1, "lat": 0, "alt": 8000, "heading": 0, "pitch": -40}])" +
               (extra.empty() ? "" : ", " + extra) + "}";
    }

private:
    void world(const std::string& id, const std::vector<std::string>& sites) {
        write(id + "/planet.json", R"({"id": ")" + id + R"(", "name": ")" + id +
                                       R"(", "radius": 1000000, "flattening": 0, "minHeight": -1000,
                                       "maxHeight": 1000, "layers": [], "tour": "tour.json"})");
        std::string list;
        for (const auto& s : sites) list += (list.empty() ? "" : ", ") + s;
        write(id + "/tour.json", R"({"planet": ")" + id + R"(", "sites": [)" + list + "]}");
    }
    void write(const std::string& relative, const std::string& text) {
        const auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    bool cover_;
    std::filesystem::path root_;
};

/// The tour on the flow data root: starts with a known random source and names the scene on screen.
class FlowTest : public TourTest {
protected:
    void startWith(tour::RandomSource random = scripted()) {
        view = platform::View::makeHeadless({160, 90});
        controller = std::make_shared<tour::TourController>();
        controller->setRandomSource(std::move(random));
        controller->attach(view);
        ASSERT_TRUE(controller->renderer());
        // The flow is the subject, not the picture: the ground stays undrawn, so that a software
        // renderer plays the scenes through in time.
        controller->renderer()->setDebugFlags(2);
    }

    /// The scene on screen as "body/site".
    std::string scene() const {
        const auto* site = controller->currentSite();
        return controller->currentPlanetId() + "/" + (site ? site->id : "");
    }

    /// Plays on until `count` more scenes have started; the scenes in the order they started.
    std::vector<std::string> play(int count) {
        std::vector<std::string> started;
        for (int i = 0; i < count; ++i) {
            const int starts = tour::probe(controller).siteStarts();
            tickUntil([&] { return tour::probe(controller).siteStarts() != starts; });
            started.push_back(scene());
        }
        return started;
    }
};

} // namespace tour_test
