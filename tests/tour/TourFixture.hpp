#pragma once

#include "TourControllerProbe.hpp"
#include "data/DataRoot.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/view/View.hpp"
#include "render/RenderTestSupport.hpp"
#include "render/settings/Settings.hpp"
#include "renderer/Renderer.hpp"
#include "support/Eventually.hpp"
#include "tour/TourController.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

namespace tour_test {

/// The data root every test of the process plays: three small worlds without textures.
/// - "alpha" (group A), with an atmosphere that lights its sky: site "a1" of 4 s (no transition time: 0.75 s each way), site "a2" of 3 s with a
///   2 s transition, with sky and Earth blocks and an exposure of 1.5.
/// - "beta" (group B): site "b1" of 2 s.
/// - "broken" (group A): a manifest and a tour file that does not decode.
/// The data root is fixed once per process, so it is written before the first test and the launch
/// cover is switched off for the whole process.
class DataRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-tour-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        write("bodies.json", R"({"bodies": [
            {"id": "alpha", "name": "Alpha", "system": "sun", "group": "A"},
            {"id": "beta", "name": "Beta", "system": "alpha", "group": "B"},
            {"id": "broken", "name": "Broken", "system": "sun", "group": "A"}],
            "systemNames": {"alpha": "Alpha"}})");
        // Alpha has air, so that its sky is lit.
        for (const char* id : {"alpha", "beta", "broken"}) {
            const std::string air = std::string(id) == "alpha"
                                        ? R"(, "atmosphere": {"height": 100000, "scaleHeight": 8000, "fogDensity": 0.0001,
                                             "fogColor": [0.6, 0.7, 0.9], "sunColor": [1, 0.98, 0.95]})"
                                        : "";
            write(std::string(id) + "/planet.json",
                  std::string(R"({"id": ")") + id + R"(", "name": ")" + id +
                      R"(", "radius": 1000000, "flattening": 0, "minHeight": -1000, "maxHeight": 1000,
                      "layers": [], "tour": "tour.json")" + air + "}");
        }
        write("alpha/tour.json", R"({"planet": "alpha", "sites": [
            {"id": "a1", "name": "First", "description": "The first site.", "pois": [],
             "keyframes": [{"t": 0, "lon": 10, "lat": 20, "alt": 5000, "heading": 90, "pitch": -30},
                           {"t": 4, "lon": 10.1, "lat": 20, "alt": 3000, "heading": 100, "pitch": -20}]},
            {"id": "a2", "name": "Second", "subtitle": "Sub", "description": "The second site.", "exposure": 1.5,
             "transitionSeconds": 2,
             "pois": [{"id": "p", "name": "Peak", "lon": 1, "lat": 2, "alt": 3}],
             "keyframes": [{"t": 0, "lon": -20, "lat": 5, "alt": 2000, "heading": 0, "pitch": -10, "fov": 50},
                           {"t": 3, "lon": -19.9, "lat": 5.1, "alt": 1500, "heading": 30, "pitch": -5, "fov": 40}],
             "sky": {"epoch": "2024-01-06T00:00:00Z", "sunDir": [0, 3, 4], "sunDistanceAU": 1,
                     "sunAngularRadiusDeg": 0.27},
             "earth": {"cloudOpacity": 0.5}}]})");
        write("beta/tour.json", R"({"planet": "beta", "sites": [
            {"id": "b1", "name": "Only", "description": "", "pois": [],
             "keyframes": [{"t": 0, "lon": 0, "lat": 0, "alt": 8000, "heading": 0, "pitch": -40},
                           {"t": 2, "lon": 0.1, "lat": 0, "alt": 8000, "heading": 0, "pitch": -40}]}]})");
        write("broken/tour.json", R"({"planet": "broken"})");
        platform::Defaults::setArguments({"-dataRoot", root_.string(), "-launchCover", "0"});
        // Fixed from here on for the whole process.
        (void)data::DataRoot::url();
        (void)tour::TourController::catalog();
        (void)render::intSetting("launchCover", 1);
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

private:
    void write(const std::string& relative, const std::string& text) {
        const auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::filesystem::path root_;
};

/// One tour played on a small headless view under a virtual clock, with settings of its own.
class TourTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::VirtualClock::install(1000.0);
        configure();
    }
    void TearDown() override {
        if (controller) controller->teardown();
        controller.reset();
        // Work that holds the renderer (a preparation still running) lets go of it on the main queue.
        platform::RunLoop::main().runUntil([] { return false; }, 0.02);
        platform::VirtualClock::uninstall();
        settings.reset();
        tour::TourController::forgetFailedWorlds();
    }

    /// Makes the controller on a headless view of `width` x `height` and attaches it.
    void start(double width = 160, double height = 90) {
        view = platform::View::makeHeadless({width, height});
        controller = std::make_shared<tour::TourController>();
        controller->attach(view);
        ASSERT_TRUE(controller->renderer());
    }

    /// Runs the main run loop for one display-link tick (one drawn frame; the limit only bounds a hang).
    void tick() {
        const std::int64_t before = tour::probe(controller).framesSourced();
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return tour::probe(controller).framesSourced() > before; },
                                                       testing_support::hangBoundSeconds));
    }

    /// Runs ticks until `done` holds; after each tick `each` runs when given. What a tour waits for in the
    /// background (a world's preparation, pipeline builds, a frame's completion, a file written) takes
    /// as many ticks as the machine's load makes it, so only the hang bound limits them.
    void tickUntil(const std::function<bool()>& done, const std::function<void()>& each = {}) {
        ASSERT_TRUE(testing_support::eventually([&] {
            if (done() || HasFatalFailure()) return true; // a tick that failed has said why
            tick();
            if (each) each();
            return false;
        }));
        ASSERT_TRUE(done());
    }

    /// Settings of this test: launch arguments on top of the process's data root and cover choice.
    /// The tour's flow does not depend on the device class, so tests play in the low-end class, whose
    /// coarser ground keeps them cheap on a software renderer; tests of the full class's pacing,
    /// quality and cover pin it with `fullClass`.
    void configure(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"-dataRoot", data::DataRoot::url().string(), "-launchCover", "0",
                                              "-deviceClass", "low"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        settings.reset();
        settings.emplace(arguments);
    }

    /// `arguments` with the full device class pinned.
    static std::vector<std::string> fullClass(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"-deviceClass", "high"});
        return arguments;
    }

    std::optional<render_test::Settings> settings;
    std::shared_ptr<platform::View> view;
    std::shared_ptr<tour::TourController> controller;
};

} // namespace tour_test
