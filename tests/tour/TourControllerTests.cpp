#include "TourFixture.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempFolder.hpp"

#include "data/astronomy/PathInterpolator.hpp"
#include "data/resources/PlanetResources.hpp"
#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/DisplayLink.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/settings/SettingsStore.hpp"
#include "terrain/Clipmap.hpp"
#include "tour/DrawingViewBinder.hpp"
#include "tour/MainThreadMeter.hpp"

#include <optional>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tour_test {
namespace {

::testing::Environment* const dataRoot = ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr double tickSeconds = 1.0 / 60.0;

/// Where, in site time, a site's end showed on screen: when the fade to black began and the last
/// site time before the next scene started.
struct SiteEnd {
    std::optional<double> fadeStart;
    double lastTime = 0;
    bool blackWhileWaiting = true;
};

/// Plays the current site to its end, recording its end.
SiteEnd playToEnd(TourTest& test, const std::shared_ptr<tour::TourController>& controller,
                  const std::function<void()>& tick, double duration) {
    const int index = tour::probe(controller).siteIndex();
    const int starts = tour::probe(controller).siteStarts();
    SiteEnd end;
    bool cleared = false; // a site starts black, then fades in
    for (int i = 0; i < 2000 && tour::probe(controller).siteStarts() == starts; ++i) {
        tick();
        if (tour::probe(controller).siteStarts() != starts) break;
        if (tour::probe(controller).fadeTarget() == 0) cleared = true;
        if (cleared && !end.fadeStart && tour::probe(controller).fadeTarget() == 1) end.fadeStart = tour::probe(controller).siteTime();
        if (tour::probe(controller).siteTime() > duration + 0.05 && tour::probe(controller).transitionOpacity() < 0.998) {
            end.blackWhileWaiting = false;
        }
        end.lastTime = tour::probe(controller).siteTime();
    }
    (void)test;
    EXPECT_NE(tour::probe(controller).siteStarts(), starts) << "site " << index << " never ended";
    return end;
}

TEST_F(TourTest, SitesFadeOutBeforeTheirEndAndTheNextSceneStartsAfterIt) {
    configure(fullClass({"-startPlanet", "alpha", "-planetChoice", "alpha"}));
    start();
    // Sites' worth of frames: the ground stays undrawn, so that a software renderer gets through them
    // in time.
    controller->renderer()->setDebugFlags(2);
    ASSERT_EQ(controller->currentPlanetId(), "alpha");
    ASSERT_EQ(tour::probe(controller).siteIndex(), 0);
    // A new site starts black and fades in once a few of its frames were drawn.
    EXPECT_EQ(tour::probe(controller).transitionOpacity(), 0.998);
    EXPECT_TRUE(tour::probe(controller).fadeInPending());
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_FALSE(tour::probe(controller).fadeInPending());
    EXPECT_EQ(tour::probe(controller).fadeTarget(), 0);

    const auto step = [&] { tick(); };
    // a1 lasts 4 s and sets no transition time: F = 0.75 s.
    const SiteEnd first = playToEnd(*this, controller, step, 4);
    ASSERT_TRUE(first.fadeStart);
    EXPECT_GE(*first.fadeStart, 4 - 0.75 - 1e-9);
    EXPECT_LT(*first.fadeStart, 4 - 0.75 + tickSeconds + 1e-9);
    EXPECT_GE(first.lastTime, 4 + 0.75 - tickSeconds - 1e-9);
    EXPECT_LT(first.lastTime, 4 + 0.75);
    EXPECT_TRUE(first.blackWhileWaiting);
    EXPECT_EQ(tour::probe(controller).siteIndex(), 1);
    EXPECT_EQ(tour::probe(controller).transitionOpacity(), 0.998);

    // a2 lasts 3 s with a transition of 2 s: F = 1 s. The only world then starts over.
    const SiteEnd second = playToEnd(*this, controller, step, 3);
    ASSERT_TRUE(second.fadeStart);
    EXPECT_GE(*second.fadeStart, 3 - 1 - 1e-9);
    EXPECT_LT(*second.fadeStart, 3 - 1 + tickSeconds + 1e-9);
    EXPECT_GE(second.lastTime, 3 + 1 - tickSeconds - 1e-9);
    EXPECT_LT(second.lastTime, 3 + 1);
    EXPECT_EQ(tour::probe(controller).siteIndex(), 0);
    EXPECT_EQ(controller->currentPlanetId(), "alpha");
}

TEST_F(TourTest, TheMainThreadMeterStartsWithTheFirstViewWhenAskedFor) {
    tour::MainThreadMeter::testing::reset();
    start();
    EXPECT_FALSE(tour::MainThreadMeter::testing::installed()) << "mainStats is off by default";
    controller->teardown();

    configure({"-mainStats", "1"});
    start();
    EXPECT_TRUE(tour::MainThreadMeter::testing::installed());
    tour::MainThreadMeter::testing::reset();
}

TEST_F(TourTest, PausedSitesStandStillWhileFramesGoOn) {
    configure({"-startPlanet", "alpha", "-planetChoice", "alpha"});
    start();
    for (int i = 0; i < 10; ++i) tick();
    controller->isPaused = true;
    const double time = tour::probe(controller).siteTime();
    const std::int64_t frames = tour::probe(controller).framesSourced();
    for (int i = 0; i < 300; ++i) tick();
    EXPECT_EQ(tour::probe(controller).siteTime(), time);
    EXPECT_EQ(tour::probe(controller).framesSourced(), frames + 300);
    EXPECT_EQ(tour::probe(controller).siteIndex(), 0);
}

TEST_F(TourTest, TheFrameInputOfATerrainSiteFollowsItsPathAndCarriesItsBlocks) {
    configure({"-startPlanet", "alpha", "-planetChoice", "alpha", "-startSite", "a2"});
    start(120, 90); // 4:3
    ASSERT_EQ(tour::probe(controller).siteIndex(), 1);
    for (int i = 0; i < 40; ++i) tick();
    const auto& drawn = controller->renderer()->lastFrameInput();
    ASSERT_TRUE(drawn);
    const auto& site = tour::probe(controller).tour()->sites[1];
    const data::CameraPose pose = data::PathInterpolator(site.keyframes).pose(drawn->time);
    EXPECT_GT(drawn->time, 0.5);
    EXPECT_LE(drawn->time, tour::probe(controller).siteTime());
    EXPECT_DOUBLE_EQ(drawn->camera.lonDeg, pose.lonDeg);
    EXPECT_DOUBLE_EQ(drawn->camera.latDeg, pose.latDeg);
    EXPECT_DOUBLE_EQ(drawn->camera.altitude, pose.altitude);
    EXPECT_DOUBLE_EQ(drawn->camera.headingDeg, pose.headingDeg);
    EXPECT_DOUBLE_EQ(drawn->camera.pitchDeg, pose.pitchDeg);
    // The design field of view is widened for a screen narrower than 16:9.
    EXPECT_NEAR(drawn->camera.fovYDeg, tour::TourController::fitDesignFov(pose.fovYDeg, 4.0 / 3.0), 1e-9);
    EXPECT_GT(drawn->camera.fovYDeg, pose.fovYDeg);
    // The sky's sun direction, normalised; the site's exposure and blocks.
    EXPECT_NEAR(drawn->sunDirection.x, 0, 1e-12);
    EXPECT_NEAR(drawn->sunDirection.y, 0.6, 1e-12);
    EXPECT_NEAR(drawn->sunDirection.z, 0.8, 1e-12);
    EXPECT_EQ(drawn->exposure, 1.5);
    ASSERT_TRUE(drawn->sky);
    EXPECT_EQ(drawn->sky->epoch, "2024-01-06T00:00:00Z");
    ASSERT_TRUE(drawn->earth);
    EXPECT_EQ(drawn->earth->cloudOpacity, 0.5);
    EXPECT_FALSE(drawn->ring);
    EXPECT_FALSE(drawn->cme);
    EXPECT_FALSE(drawn->aurora);
    EXPECT_FALSE(drawn->space);
    // Frames share the site's blocks rather than copy them.
    const render::FrameInput next = controller->renderer()->frameSource()();
    EXPECT_EQ(next.sky.get(), drawn->sky.get());
    EXPECT_EQ(next.earth.get(), drawn->earth.get());
    EXPECT_EQ(controller->overlay().texts.siteName, "Second");
    EXPECT_EQ(controller->overlay().texts.siteSubtitle, "Sub");

    // The frame drawn from it shows the world's lit sky over its ground: bluish grey above, brightest
    // towards the horizon in the middle of the picture; at the bottom the near ground in the grey of a
    // world without colour layers, not the sky's blue.
    const auto texture = view->presentedTexture();
    ASSERT_TRUE(texture);
    std::vector<std::uint8_t> bgra(120 * 90 * 4);
    ASSERT_TRUE(texture->getBytes(bgra.data(), 120 * 4, 0, gpu::Region::make2D(0, 0, 120, 90), 0));
    const auto pixel = [&](int x, int y) { return &bgra[static_cast<std::size_t>((y * 120 + x) * 4)]; };
    for (int x = 0; x < 120; x += 12) {
        for (int y = 0; y < 45; y += 9) {
            const std::uint8_t* p = pixel(x, y);
            EXPECT_GT(p[2], 10) << x << ", " << y;
            EXPECT_GT(p[0], p[2]) << x << ", " << y;
        }
        const std::uint8_t* ground = pixel(x, 86);
        EXPECT_GT(ground[2], 10) << x;
        EXPECT_LE(ground[0], ground[2] + 2) << x;
    }
    EXPECT_GT(pixel(60, 45)[0], pixel(60, 0)[0]);
}

TEST(TourFieldOfView, TheDesignFieldOfViewWidensOnlyOnScreensNarrowerThanSixteenByNine) {
    const auto expected = [](double factor) { return 2 * std::atan(factor * std::tan(25 * M_PI / 180)) * 180 / M_PI; };
    struct Case {
        double aspect;
        double fov;
    };
    const Case cases[] = {
        {4.0 / 3.0, expected(1.25)}, {1.6, expected(16.0 / 9.0 / 1.6)}, {16.0 / 9.0, 50}, {2.4, 50},
        {1, 50},                     {0.5, 50},                        {NAN, 50},
    };
    for (const Case& c : cases) EXPECT_NEAR(tour::TourController::fitDesignFov(50, c.aspect), c.fov, 1e-9) << c.aspect;
    EXPECT_NEAR(tour::TourController::fitDesignFov(50, 4.0 / 3.0), 60.5, 0.05);
}

TEST_F(TourTest, TheNextWorldIsPreparedOffTheMainThreadAndInstalledOnIt) {
    configure({"-startPlanet", "alpha", "-planetChoice", "both", "-startSite", "a2"});
    render::HitchLog::testing::reset(true);
    start();
    // The ground stays undrawn over the hundreds of frames to the next world: a software renderer on a
    // busy machine gets through them in time.
    controller->renderer()->setDebugFlags(2);
    // The last site of alpha prepares the world after it.
    ASSERT_EQ(tour::probe(controller).preparedId(), "beta");
    const auto before = controller->renderer()->planet();
    // The log keeps only its latest events: take them every tick, so that the notes of slow frames on a
    // software renderer cannot push the preparation's out.
    std::vector<std::string> events;
    const auto collect = [&] {
        for (auto& event : render::HitchLog::testing::events()) events.push_back(std::move(event));
        render::HitchLog::testing::reset(true);
    };
    tickUntil([&] { return controller->currentPlanetId() == "beta"; }, collect);
    collect();
    render::HitchLog::testing::reset(false);

    EXPECT_THAT(events, Contains("m preparePlanet beta start"));
    EXPECT_THAT(events, Contains("b preparePlanet beta done"));
    EXPECT_THAT(events, Contains(HasSubstr("m loadPlanet wait for prepared")));
    const auto& planet = controller->renderer()->planet();
    ASSERT_TRUE(planet);
    EXPECT_NE(planet, before);
    EXPECT_EQ(planet->manifest().id, "beta");
    EXPECT_EQ(tour::probe(controller).tour()->planet, "beta");
    EXPECT_EQ(controller->overlay().texts.planetName, "beta");
    EXPECT_EQ(controller->overlay().texts.systemName, "Alpha system");
    EXPECT_EQ(render::settingsStore().string("lastPlanet"), "beta");
    EXPECT_FALSE(tour::probe(controller).preparedId() && *tour::probe(controller).preparedId() == "beta");
}

TEST_F(TourTest, APreparedWorldIsTakenOnlyByTheForwardLoadOfThatWorld) {
    configure({"-startPlanet", "alpha", "-planetChoice", "both", "-startSite", "a2"});
    render::HitchLog::testing::reset(true);
    start();
    const auto waitedForPrepared = [] {
        const auto events = render::HitchLog::testing::events();
        render::HitchLog::testing::reset(true);
        return std::any_of(events.begin(), events.end(), [](const std::string& event) {
            return event.find("loadPlanet wait for prepared") != std::string::npos;
        });
    };
    ASSERT_EQ(tour::probe(controller).preparedId(), "beta");
    (void)waitedForPrepared();

    // Stepping back into the prepared world reads it afresh and starts at its end.
    ASSERT_TRUE(controller->loadPlanetBody("beta", true));
    EXPECT_FALSE(waitedForPrepared());
    EXPECT_EQ(controller->currentPlanetId(), "beta");
    // Its only site is the last of its world: the world after it is prepared.
    ASSERT_EQ(tour::probe(controller).preparedId(), "broken");

    // Another world drops the preparation.
    ASSERT_TRUE(controller->loadPlanetBody("alpha", false));
    EXPECT_FALSE(waitedForPrepared());
    EXPECT_EQ(tour::probe(controller).siteIndex(), 0);
    EXPECT_FALSE(tour::probe(controller).preparedId()); // a1 is followed by a2 in the same world

    // The last site of alpha prepares beta again, and the forward load of beta takes it.
    controller->startSite(1);
    ASSERT_EQ(tour::probe(controller).preparedId(), "beta");
    (void)waitedForPrepared();
    ASSERT_TRUE(controller->loadPlanetBody("beta", false));
    EXPECT_TRUE(waitedForPrepared());
    EXPECT_EQ(tour::probe(controller).tour()->planet, "beta");
    render::HitchLog::testing::reset(false);
}

TEST_F(TourTest, SwitchingBetweenWorldsManyTimesUnderASmallBoundKeepsOnlyWhatTheTourStillNeeds) {
    configure({"-startPlanet", "alpha", "-planetChoice", "both", "-startSite", "a2"});
    // An empty program cache, so that every pipeline is linked from stages the library compiles.
    const testing_support::TempFolder caches;
    const testing_support::ScopedEnvironment cacheHome("XDG_CACHE_HOME", caches.path().c_str());
    start();
    // A bound well below the stages the frames use: the library lets go of the stages beyond it, and
    // the pipelines linked from the stages let go of still draw.
    const auto& library = controller->renderer()->library();
    ASSERT_TRUE(library);
    library->setKeptShaders(4);
    std::vector<std::weak_ptr<const data::PlanetResources>> worlds;
    for (int i = 0; i < 12; ++i) {
        const char* id = i % 2 ? "alpha" : "beta";
        SCOPED_TRACE(i);
        ASSERT_TRUE(controller->loadPlanetBody(id, false));
        for (int frame = 0; frame < 3; ++frame) tick();
        ASSERT_EQ(controller->currentPlanetId(), id);
        worlds.push_back(controller->renderer()->planet());
        EXPECT_LE(library->shaderCount(), 4u);
        // Work that still holds a world let go of (a preparation, frames in flight) ends on the main queue.
        platform::RunLoop::main().runUntil([] { return false; }, 0.02);
        const auto held = std::count_if(worlds.begin(), worlds.end(), [](const auto& w) { return !w.expired(); });
        EXPECT_LE(held, 2) << "the world on screen and the one prepared next";
    }
    EXPECT_EQ(library->shaderCount(), 4u) << "the frames use more stages than the bound";
}

TEST_F(TourTest, TheLaunchSettingsPlaceTheFirstSiteOnlyAndSiteIndicesWrap) {
    configure({"-startPlanet", "alpha", "-planetChoice", "alpha", "-startTime", "2.5", "-startPaused", "1"});
    start();
    EXPECT_EQ(tour::probe(controller).siteIndex(), 0);
    EXPECT_EQ(tour::probe(controller).siteTime(), 2.5);
    EXPECT_TRUE(controller->isPaused);
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(tour::probe(controller).siteTime(), 2.5);

    controller->isPaused = false;
    struct Case {
        int index;
        int started;
    };
    for (const Case c : {Case{-1, 1}, Case{2, 0}, Case{3, 1}, Case{-2, 0}}) {
        controller->startSite(c.index);
        EXPECT_EQ(tour::probe(controller).siteIndex(), c.started) << c.index;
        EXPECT_EQ(tour::probe(controller).siteTime(), 0) << c.index;
    }
    // A later load of a world starts its first site from the beginning, running.
    ASSERT_TRUE(controller->loadPlanetBody("alpha", false));
    EXPECT_EQ(tour::probe(controller).siteIndex(), 0);
    EXPECT_EQ(tour::probe(controller).siteTime(), 0);
    EXPECT_FALSE(controller->isPaused);
}

TEST_F(TourTest, AWorldWhoseTourFailsLeavesThePreviousWorldPlaying) {
    configure({"-startPlanet", "alpha", "-planetChoice", "group:A", "-startSite", "a2"});
    render_test::LogCapture log;
    start();
    controller->renderer()->setDebugFlags(2); // the ground undrawn over the hundreds of frames to come
    ASSERT_EQ(tour::probe(controller).preparedId(), "broken");
    const auto alpha = controller->renderer()->planet();
    tickUntil([&] { return tour::probe(controller).siteIndex() == 0; });

    EXPECT_THAT(log.systemContaining("Failed to load broken"),
                ::testing::ElementsAre(::testing::StartsWith("Nimbrel: Failed to load broken: tour.json: ")));
    EXPECT_EQ(controller->overlay().texts.statusText, "") << "the tour carries on: no failure stays on screen";
    EXPECT_THAT(tour::TourController::failedWorlds(), ::testing::ElementsAre("broken"));
    // Nothing of the broken world was installed; alpha plays on at its next site.
    EXPECT_EQ(controller->currentPlanetId(), "alpha");
    EXPECT_EQ(tour::probe(controller).tour()->planet, "alpha");
    EXPECT_EQ(controller->renderer()->planet(), alpha);
    EXPECT_EQ(controller->overlay().texts.planetName, "alpha");
    EXPECT_EQ(render::settingsStore().string("lastPlanet"), "alpha");
    EXPECT_EQ(controller->overlay().texts.siteName, "First");
    const double time = tour::probe(controller).siteTime();
    for (int i = 0; i < 60; ++i) tick();
    EXPECT_GT(tour::probe(controller).siteTime(), time + 0.9);
    EXPECT_THAT(log.systemContaining("Failed to load broken"), SizeIs(1));
}

TEST_F(TourTest, ABrokenFirstWorldGivesWayToTheNextWorldsOfTheRotationAndIsNeverTriedAgain) {
    configure({"-startPlanet", "broken"});
    render_test::LogCapture log;
    start();
    EXPECT_THAT(log.systemContaining("Failed to load broken"),
                ::testing::ElementsAre(::testing::StartsWith("Nimbrel: Failed to load broken: tour.json: ")));
    // The rotation is alpha, beta, broken: the world after broken is alpha.
    EXPECT_EQ(controller->currentPlanetId(), "alpha");
    EXPECT_EQ(controller->overlay().texts.statusText, "");
    EXPECT_EQ(tour::probe(controller).rotation(), (std::vector<std::string>{"alpha", "beta"}));

    // Four worlds' worth of frames: the ground stays undrawn, so that a software renderer gets
    // through them in time.
    controller->renderer()->setDebugFlags(2);
    std::vector<std::string> worlds = {controller->currentPlanetId()};
    tickUntil([&] { return worlds.size() == 4; }, [&] {
        if (controller->currentPlanetId() != worlds.back()) worlds.push_back(controller->currentPlanetId());
        EXPECT_NE(tour::probe(controller).preparedId(), "broken");
    });
    EXPECT_EQ(worlds, (std::vector<std::string>{"alpha", "beta", "alpha", "beta"}));
    EXPECT_THAT(log.systemContaining("Failed to load"), SizeIs(1));
}

TEST_F(TourTest, AWorldThatFailsAtASceneChangeGivesWayToTheWorldAfterIt) {
    configure({"-startPlanet", "beta"});
    render_test::LogCapture log;
    start();
    ASSERT_EQ(tour::probe(controller).preparedId(), "broken");
    tickUntil([&] { return controller->currentPlanetId() == "alpha"; });
    EXPECT_THAT(log.systemContaining("Failed to load"),
                ::testing::ElementsAre(::testing::StartsWith("Nimbrel: Failed to load broken: tour.json: ")));
    EXPECT_EQ(controller->overlay().texts.statusText, "");
    EXPECT_EQ(controller->overlay().texts.siteName, "First");
    EXPECT_THAT(tour::TourController::failedWorlds(), ::testing::ElementsAre("broken"));
}

TEST_F(TourTest, WhenNoWorldLoadsTheFailureStaysOnScreen) {
    configure({"-startPlanet", "broken", "-planetChoice", "broken"});
    render_test::LogCapture log;
    start();
    EXPECT_THAT(controller->overlay().texts.statusText, ::testing::StartsWith("Failed to load broken: tour.json: "));
    EXPECT_FALSE(tour::probe(controller).tour());
    const std::string status = controller->overlay().texts.statusText;
    // Without a world no frame is sourced: the loop just runs a while.
    platform::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(controller->overlay().texts.statusText, status);
    EXPECT_THAT(log.systemContaining("Failed to load"), SizeIs(1));
}

TEST_F(TourTest, AGPUShortOfTheFullProfileShowsWhyInsteadOfATour) {
    gpu::DeviceOptions options;
    gpu::CapabilityProfile profile;
    profile.maxFamily = 6;
    options.profile = profile;
    std::string failure;
    const auto device = gpu::Device::createSystemDefault(options, &failure);
    ASSERT_TRUE(device) << failure;
    view = platform::View::makeHeadless({160, 90});
    view->setDevice(device);
    render_test::LogCapture log;
    controller = std::make_shared<tour::TourController>();
    controller->attach(view);
    EXPECT_EQ(controller->overlay().texts.statusText, "Nimbrel needs a GPU with OpenGL 4.5.");
    EXPECT_THAT(log.system(), Contains("Nimbrel: Nimbrel needs a GPU with OpenGL 4.5."));
    EXPECT_TRUE(controller->overlay().switches.visible);
    EXPECT_FALSE(controller->renderer());
    EXPECT_FALSE(tour::probe(controller).displayLink());
    EXPECT_FALSE(view->delegate());
}

TEST_F(TourTest, TeardownReleasesEverythingOnceAndMaySafelyRunAgain) {
    configure({"-startPlanet", "alpha", "-planetChoice", "alpha"});
    render_test::LogCapture log;
    start();
    for (int i = 0; i < 3; ++i) tick();
    const auto source = controller->renderer()->frameSource();
    const std::weak_ptr<renderer::Renderer> renderer = controller->renderer();

    controller->teardown();
    EXPECT_FALSE(controller->renderer());
    // Frames still on the GPU and a prefetch still running hold the renderer until they end; they hand
    // it back on the main queue.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return renderer.expired(); }, 5));
    EXPECT_FALSE(tour::probe(controller).displayLink());
    EXPECT_FALSE(tour::probe(controller).tour());
    EXPECT_FALSE(view->delegate());
    controller->teardown();
    EXPECT_EQ(controller->hostGeneration(), 2u);
    EXPECT_THAT(log.systemContaining("teardown (renderer released)"), SizeIs(2));

    // An attachment queued before a teardown is dropped.
    const auto stale = std::make_shared<tour::TourController>();
    const tour::DrawingViewBinder binder(stale);
    const auto late = binder.makeView(platform::View::makeHeadless({160, 90}));
    stale->teardown();
    platform::RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_FALSE(stale->renderer());

    // Once the controller is gone its frame source hands out a neutral frame.
    controller.reset();
    const render::FrameInput input = source();
    EXPECT_EQ(input.camera.altitude, 400000);
    EXPECT_EQ(input.camera.pitchDeg, -20);
    EXPECT_EQ(input.camera.fovYDeg, 50);
    EXPECT_EQ(input.sunDirection, glm::dvec3(1, 0, 0));
    EXPECT_EQ(input.exposure, 1);
    EXPECT_FALSE(input.sky);
}

// The label step remembers each label's slot and fade between frames; a new site starts from nothing,
// so a label of the site before neither lingers nor comes back at the weight it had there.
TEST_F(TourTest, ASiteStartAndTeardownForgetTheLabelsOfTheSiteBefore) {
    configure({"-startPlanet", "alpha", "-planetChoice", "alpha", "-startSite", "a2"});
    start();
    ASSERT_EQ(controller->currentSite()->id, "a2");
    overlay::LabelProbe::Projected peak;
    peak.id = "p";
    peak.point = {0.5, 0.5};
    peak.distance = 1000;
    peak.occlusionMetres = -1;
    const auto frame = [&] {
        platform::VirtualClock::advance(0.1);
        controller->labelsFrame(controller->frameInput(), {peak});
    };
    for (int i = 0; i < 30; ++i) frame();
    ASSERT_THAT(controller->labels(), SizeIs(1));
    const double shown = controller->labels()[0].textOpacity;
    EXPECT_GT(shown, 0.9);
    EXPECT_FALSE(tour::probe(controller).labelEngine().memory.empty());

    controller->startSite(0);
    EXPECT_TRUE(tour::probe(controller).labelEngine().memory.empty());
    EXPECT_FALSE(tour::probe(controller).labelEngine().lastTime);
    // A probe still handing out the old site's anchor shows nothing of it here.
    frame();
    EXPECT_THAT(controller->labels(), SizeIs(0));

    controller->startSite(1);
    EXPECT_TRUE(tour::probe(controller).labelEngine().memory.empty());
    frame();
    ASSERT_THAT(controller->labels(), SizeIs(1));
    EXPECT_LT(controller->labels()[0].textOpacity, shown / 2) << "the label fades in anew";

    for (int i = 0; i < 5; ++i) frame();
    controller->teardown();
    EXPECT_THAT(controller->labels(), SizeIs(0));
    EXPECT_TRUE(tour::probe(controller).labelEngine().memory.empty());
}

// The statistics line and status text are refreshed every second tick, and twice a second in the
// low-end class at either frame rate; the low-end class also keeps its live frame counters.
TEST_F(TourTest, TheOverlayIsRefreshedAtTheCadenceOfItsClass) {
    struct Case {
        int frameRate;
        double perSecond;
    };
    const auto arguments = [](int frameRate) {
        std::vector<std::string> list = fullClass({"-startPlanet", "alpha", "-planetChoice", "alpha", "-frameRate",
                                                   std::to_string(frameRate)});
        for (const auto option : render::perfOption::allCases) {
            list.push_back("-" + render::perfOption::settingsKey(option));
            list.push_back("0");
        }
        return list;
    };
    const auto device = render::DeviceClass::device();
    for (const bool lowEnd : {false, true}) {
        configure(arguments(60));
        std::optional<render::DeviceClass::testing::ScopedTraits> traits;
        if (lowEnd)
            traits.emplace(render::DeviceClass::classify(render::DeviceClass::Override::low, device.get()), device);
        render::testing::resetPerfOptions();
        start();
        // The cadence is the subject, not the picture: the ground stays undrawn.
        controller->renderer()->setDebugFlags(2);
        const Case cases[] = {{60, lowEnd ? 2.0 : 30.0}, {30, lowEnd ? 2.0 : 15.0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (lowEnd ? "low-end" : "full") << " class at " << c.frameRate << " fps");
            configure(arguments(c.frameRate));
            controller->applyFrameRate();
            for (int i = 0; i < 4; ++i) tick();
            const double from = platform::mediaTime();
            const std::int64_t before = tour::probe(controller).overlayUpdates();
            tickUntil([&] { return platform::mediaTime() - from >= 1.5; });
            ASSERT_EQ(tour::probe(controller).siteIndex(), 0) << "the site played on";
            const double seconds = platform::mediaTime() - from;
            EXPECT_NEAR(double(tour::probe(controller).overlayUpdates() - before), c.perSecond * seconds, 1.5);
            // The live counters' first second lies wholly at the first rate.
            if (lowEnd && c.frameRate == 60) {
                EXPECT_NEAR(tour::probe(controller).liveFPS(), 60, 3);
            }
        }
        controller->teardown();
        controller.reset();
    }
    configure();
    render::testing::resetPerfOptions();
    render::FrameRate::setRefreshesPerFrame(1);
}

TEST_F(TourTest, QualityDecisionsComeAtMostEveryQuarterSecond) {
    configure(fullClass({"-startPlanet", "alpha", "-planetChoice", "alpha"}));
    std::mutex lock;
    std::vector<double> decisions;
    std::optional<testing_support::ScopedLogSink> sink(std::in_place, [&](platform::Log::Channel, const std::string& line) {
        if (line.find("Nimbrel: adaptive ") == std::string::npos || line.find("(site") != std::string::npos) return;
        std::lock_guard guard(lock);
        if (decisions.empty() || decisions.back() != platform::mediaTime()) decisions.push_back(platform::mediaTime());
    });
    start();
    const double started = platform::mediaTime();
    // Every frame comes three refreshes late: the ladder steps down window after window.
    for (int i = 0; i < 240 && tour::probe(controller).siteIndex() == 0; ++i) {
        tick();
        platform::VirtualClock::advance(0.05);
    }
    sink.reset();

    ASSERT_GE(decisions.size(), 4u);
    EXPECT_GE(decisions.front() - started, 0.75);
    for (std::size_t i = 1; i < decisions.size(); ++i) EXPECT_GE(decisions[i] - decisions[i - 1], 0.25) << i;
    EXPECT_LT(tour::probe(controller).autoScale(), 2.0 / 3.0);
}

TEST_F(TourTest, TheLowEndClassRemembersTheLevelASiteNeeded) {
    std::vector<std::string> arguments = {"-startPlanet", "alpha", "-planetChoice", "alpha", "-lowEndHitchGPU", "0"};
    for (const auto option : render::perfOption::allCases) {
        arguments.push_back("-" + render::perfOption::settingsKey(option));
        arguments.push_back("0");
    }
    configure(arguments);
    const auto device = render::DeviceClass::device();
    {
        const render::DeviceClass::testing::ScopedTraits lowEnd(
            render::DeviceClass::classify(render::DeviceClass::Override::low, device.get()), device);
        render::testing::resetPerfOptions();
        ASSERT_TRUE(render::DeviceClass::lowEnd());
        ASSERT_EQ(render::PerfOptions::mask(), 0u);
        render_test::LogCapture log;
        // The frames' GPU time is steady and short: the site's level is noted only outside a burst of
        // slow frames and under 100 ms, which a loaded machine's own times need not be.
        const gpu::testing::ScopedGPUTime steady(0.005);

        // Every frame comes late: the site steps down below the rank it started at, which is then
        // blocked, and the level it needed is stored.
        start();
        // The frames are late by the zero budget alone; the ground stays undrawn, so that a software
        // renderer's slow frames leave the site its ticks.
        controller->renderer()->setDebugFlags(2);
        const std::vector<double> steps = tour::probe(controller).scaleSteps();
        ASSERT_EQ(steps.front(), 0.4);
        EXPECT_EQ(tour::probe(controller).autoScale(), 0.5);
        for (int i = 0; i < 45 && tour::probe(controller).siteIndex() == 0; ++i) {
            tick();
            platform::VirtualClock::advance(0.05);
        }
        const auto stored = render::settingsStore().dictionary("lowEndSiteLevels2");
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->contains("alpha/a1/enh"));
        const auto* entry = stored->at("alpha/a1/enh").ifArray();
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->size(), 3u);
        const std::int64_t rank = (*entry)[0].asInteger();
        EXPECT_LT(rank, 2);
        EXPECT_GE(rank, -1);
        EXPECT_EQ((*entry)[1].asInteger(), 2);
        EXPECT_EQ((*entry)[2].asInteger(), 0);
        controller->teardown();

        // The next visit starts at the remembered level.
        start();
        EXPECT_EQ(tour::probe(controller).autoScale(), steps[static_cast<std::size_t>(std::max<std::int64_t>(rank, 0))]);
        EXPECT_EQ(controller->renderer()->qualityLevel().coarseness, rank < 0 ? 4 : 2);
        EXPECT_THAT(log.systemContaining("(site start, remembered for alpha/a1/enh)"), SizeIs(1));
        controller->teardown();
        controller.reset();
    }
    configure();
    render::testing::resetPerfOptions();
}

} // namespace
} // namespace tour_test
