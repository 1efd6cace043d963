#include "EyeFixtures.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeReference.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "support/VirtualTime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using atmosphere::EyeAdaptation;
using atmosphere::EyeSettings;
using atmosphere::LgRef;

namespace {

using atmosphere::testing::moon;

// A site over the Moon at longitude and latitude 0, 2 km up looking 30 degrees down, from 0 to
// `duration` seconds.
data::Tour::Site site(const std::string& id, double duration) {
    data::Tour::Site s;
    s.id = id;
    s.keyframes.push_back({.t = 0, .alt = 2000, .pitch = -30});
    s.keyframes.push_back({.t = duration, .alt = 2000, .pitch = -30});
    return s;
}

const glm::dvec3 noon{1, 0, 0};
const glm::dvec3 midnight{-1, 0, 0};

// Collects the system log's lines while alive.
struct SystemLines {
    std::mutex lock;
    std::vector<std::string> lines;
    platform::Log::Sink previous;
    SystemLines() {
        previous = platform::Log::setSink([this](platform::Log::Channel channel, const std::string& line) {
            std::lock_guard guard(lock);
            if (channel == platform::Log::Channel::system) lines.push_back(line);
        });
    }
    ~SystemLines() { platform::Log::setSink(previous); }
};

// Holds the reference queue until `release`, so that work queued meanwhile waits.
struct QueueGate {
    std::promise<void> open;
    QueueGate() {
        auto opened = open.get_future().share();
        EyeAdaptation::referenceQueue().async([opened] { opened.wait(); });
    }
    void release() {
        open.set_value();
        EyeAdaptation::referenceQueue().sync([] {});
    }
};

EyeSettings withStats() {
    EyeSettings s;
    s.stats = true;
    return s;
}

// The view of `site`'s first keyframe with the Sun towards `sun`.
render::FrameInput viewOf(const glm::dvec3& sun) {
    render::FrameInput in;
    in.camera.altitude = 2000;
    in.camera.pitchDeg = -30;
    in.camera.fovYDeg = 50;
    in.sunDirection = sun;
    return in;
}

} // namespace

TEST(EyeReferenceTests, PosesAtWholeSecondsAndTheEnd) {
    struct Case {
        double duration;
        std::size_t poses;
        double last;
    };
    const std::vector<Case> cases = {{20.5, 22, 20.5}, {20.0000005, 21, 20}, {20, 21, 20}, {0, 1, 0}, {-3, 1, 0}};
    for (const Case& c : cases) {
        const auto times = atmosphere::referencePoseTimes(c.duration);
        ASSERT_EQ(times.size(), c.poses) << c.duration;
        EXPECT_EQ(times.back(), c.last) << c.duration;
    }
    EXPECT_EQ(atmosphere::median({3, 1, 2}), 2);
    EXPECT_EQ(atmosphere::median({4, 1, 3, 2}), 2.5);
    EXPECT_FALSE(atmosphere::median({}));
}

TEST(EyeReferenceTests, ReferenceIsTheGroundOfFramesWithoutTheSun) {
    const auto day = atmosphere::siteReference(site("day", 3), moon(), noon, 16.0 / 9.0);
    EXPECT_EQ(day.total, 4);
    EXPECT_EQ(day.kept, 4);
    ASSERT_TRUE(day.value);
    EXPECT_NEAR(*day.value / (0.12 * atmosphere::whiteSurfaceAt1AU), 1, 0.01);

    // Looking at the sky, or straight into the Sun: no frame qualifies.
    data::Tour::Site up = site("up", 3);
    for (auto& k : up.keyframes) k.pitch = 60;
    EXPECT_FALSE(atmosphere::siteReference(up, moon(), noon, 16.0 / 9.0).value);
    data::Tour::Site intoSun = site("sun", 3);
    for (auto& k : intoSun.keyframes) k.pitch = 0;
    const glm::dvec3 lowNorth = glm::normalize(glm::dvec3(0.05, 0, 1)); // north, just above the horizon
    const auto sunny = atmosphere::siteReference(intoSun, moon(), lowNorth, 16.0 / 9.0);
    EXPECT_EQ(sunny.kept, 0);
    EXPECT_EQ(sunny.total, 4);
}

// Two site starts in a row: the first result comes from an older generation and is dropped, so the
// state stays pending until the second result arrives; both computations log their line. A result
// that arrives after a site start on a world without the lift is dropped as well.
TEST(EyeReferenceTests, AStaleReferenceIsDroppedOnAVirtualClock) {
    platform::VirtualClock::install(50);
    SystemLines log;
    EyeAdaptation eye(withStats());
    QueueGate first;
    eye.beginSite(site("bright", 2), moon(), noon);
    std::promise<void> firstDone;
    EyeAdaptation::referenceQueue().async([&] { firstDone.set_value(); });
    QueueGate second;
    eye.beginSite(site("dark", 2), moon(), midnight);
    first.open.set_value();
    firstDone.get_future().wait();
    EXPECT_EQ(eye.lgRef().state, LgRef::State::pending) << "the first result was dropped";
    second.release();
    platform::VirtualClock::uninstall();
    const LgRef ref = eye.lgRef();
    ASSERT_EQ(ref.state, LgRef::State::known);
    EXPECT_NEAR(ref.value / (0.0036 * atmosphere::whiteSurfaceAt1AU), 1, 1e-6) << "the second site's night ground";
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind("Nimbrel: EYE LgRef moon bright = 48", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find(" cd/m^2 (3 of 3 frames, 0.0 ms)"), std::string::npos) << log.lines[0];
    EXPECT_EQ(log.lines[1].rfind("Nimbrel: EYE LgRef moon dark = 146.", 0), 0u) << log.lines[1];

    data::PlanetManifest earth = moon();
    earth.earth = data::PlanetManifest::Earth{};
    QueueGate third;
    eye.beginSite(site("bright", 2), moon(), noon);
    eye.beginSite(site("earth", 2), earth, noon);
    third.release();
    EXPECT_EQ(eye.lgRef().state, LgRef::State::none);
}

TEST(EyeReferenceTests, WorldsWithoutTheLiftOrAnEyeGetNoReference) {
    data::PlanetManifest earth = moon();
    earth.id = "earth";
    earth.earth = data::PlanetManifest::Earth{};
    EyeSettings off;
    off.eyeModel = false;
    SystemLines log;
    QueueGate gate;
    EyeAdaptation eye(withStats()), blind(off);
    eye.beginSite(site("earth", 2), earth, noon);
    blind.beginSite(site("moon", 2), moon(), noon);
    EXPECT_EQ(eye.lgRef().state, LgRef::State::none);
    EXPECT_EQ(blind.lgRef().state, LgRef::State::none);
    gate.release();
    EXPECT_TRUE(log.lines.empty()) << "nothing was computed";
}

TEST(EyeReferenceTests, AReferenceForAReleasedEyeIsNeitherStoredNorLogged) {
    SystemLines log;
    QueueGate gate;
    {
        EyeAdaptation eye(withStats());
        eye.beginSite(site("gone", 2), moon(), noon);
    }
    gate.release();
    EXPECT_TRUE(log.lines.empty());
}

// A snap takes the light of its site once the eye knows it. After an Earth night, whose rule lifts the
// exposure thousands of times, the Moon's rim carries the eye's adaptation and lift over and moves them
// on from there; the snap the launch cover's reveal asks for then takes the rim's own light once its
// reference is worked out, whether that is at once or after frames that wait for it, and not the lift
// of four the night leaves on a lifted world, with which the ground showed bright and darkened over
// seconds. The Earth's next site snaps again, at its first probed frame, to the night's own lift.
TEST(EyeReferenceTests, ASnapTakesTheLightOfItsSiteOnceTheEyeKnowsIt) {
    testing_support::VirtualTime clock(50);
    data::PlanetManifest earth = moon();
    earth.id = "earth";
    earth.earth.emplace();
    atmosphere::EyeProbe night;
    night.radiance.assign(576, 1e-6f);
    night.ground.assign(576, 1.f);
    const auto known = [] {
        EyeAdaptation::referenceQueue().sync([] {});
    };
    struct Case {
        const char* name;
        glm::dvec3 sun;
        int framesBeforeReference;
    };
    for (const Case& c : {Case{"noon", noon, 0}, Case{"midnight", midnight, 5}}) {
        SCOPED_TRACE(c.name);
        EyeAdaptation eye;
        eye.beginSite(site("earth", 2), earth, midnight);
        double nightLift = 1;
        for (int i = 0; i < 60; ++i) {
            nightLift = eye.update(viewOf(midnight), earth, 2000, 16.0 / 9.0, 0, night).exposureLift;
            platform::VirtualClock::advance(1.0 / 60);
        }
        ASSERT_FALSE(eye.snapPending());
        ASSERT_GT(nightLift, 1000);

        std::optional<QueueGate> gate;
        if (c.framesBeforeReference > 0) gate.emplace();
        eye.beginSite(site("rim", 2), moon(), c.sun);
        EXPECT_FALSE(eye.snapPending()) << "a site off the Earth carries the eye over";
        eye.reset();
        for (int i = 0; i < c.framesBeforeReference; ++i) {
            eye.update(viewOf(c.sun), moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
            EXPECT_TRUE(eye.snapPending()) << "frame " << i << " without the reference";
            platform::VirtualClock::advance(1.0 / 60);
        }
        if (gate) gate->release();
        known();
        ASSERT_EQ(eye.lgRef().state, LgRef::State::known);
        const atmosphere::EyeFrame first = eye.update(viewOf(c.sun), moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
        EXPECT_FALSE(eye.snapPending());

        EyeAdaptation fresh;
        fresh.beginSite(site("rim", 2), moon(), c.sun);
        known();
        const atmosphere::EyeFrame own = fresh.update(viewOf(c.sun), moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
        EXPECT_NEAR(first.exposureLift, own.exposureLift, 1e-9 * own.exposureLift);
        EXPECT_NEAR(first.adaptation, own.adaptation, 1e-9 * own.adaptation);

        platform::VirtualClock::advance(1.0 / 60);
        eye.beginSite(site("earth", 2), earth, midnight);
        eye.update(viewOf(midnight), earth, 2000, 16.0 / 9.0, 0, std::nullopt);
        EXPECT_TRUE(eye.snapPending()) << "an Earth frame without its probe";
        const double probedLift = eye.update(viewOf(midnight), earth, 2000, 16.0 / 9.0, 0, night).exposureLift;
        EXPECT_FALSE(eye.snapPending());
        EXPECT_NEAR(probedLift, nightLift, 1e-6 * nightLift);
    }
}
