// The black layer between scenes: its curves, when it counts as black, and a new site's fade-in.

#include "render/frame/FrameRate.hpp"
#include "tour/TransitionFade.hpp"

#include <gtest/gtest.h>

namespace {

constexpr double tickSeconds = 1.0 / 60.0;

TEST(TransitionFade, FadesFollowTheirCurves) {
    struct Case {
        double from;
        double to;
        double p;
        double opacity;
    };
    // Towards black the fade eases in, towards clear it eases out.
    const Case cases[] = {
        {0, 1, 0.5, 0.3147}, {0, 1, 0.25, 0.0933}, {1, 0, 0.5, 0.3147}, {1, 0, 0.25, 0.6206}, {0, 1, 1, 0.998},
    };
    int notices = 0;
    tour::TransitionFade fade([&] { ++notices; });
    for (const Case& c : cases) {
        fade.set(c.from, 0, 100);
        fade.set(c.to, 2, 100);
        fade.step(100 + 2 * c.p);
        EXPECT_NEAR(fade.opacity(), c.opacity, 5e-4) << c.from << " -> " << c.to << " at " << c.p;
    }
    EXPECT_GT(notices, 0) << "every change of the shown opacity is announced";
    // A fade at once, or to the level already shown, takes effect at once.
    fade.set(0, 0, 200);
    EXPECT_EQ(fade.opacity(), 0);
    EXPECT_FALSE(fade.isBlack(201));
    fade.set(1, 0, 200);
    EXPECT_EQ(fade.opacity(), 0.998);
    EXPECT_FALSE(fade.isBlack(200));
    EXPECT_TRUE(fade.isBlack(200 + 2 * tickSeconds));
    fade.set(1, 3, 200);
    EXPECT_TRUE(fade.isBlack(201));
}

// A new site starts black and fades in once more than three of its frames were handed out, or after
// a second, and once what its frames draw has settled (or it has waited for that as long as a site
// may); under the launch cover it starts clear, and a site that another change follows stays black.
TEST(TransitionFade, ANewSiteFadesInAfterItsFirstFramesOrASecond) {
    struct Case {
        const char* what;
        bool covered;
        bool hold;
        bool settled;
        std::int64_t framesAfter;
        double secondsAfter;
        double shown;  // the opacity the site starts at
        double target; // the level it then fades to
        bool pending;
    };
    const double longest = tour::TransitionFade::longestSettle;
    const Case cases[] = {
        {"three frames", false, false, true, 3, 0.5, 0.998, 1, true},
        {"four frames", false, false, true, 4, 0.5, 0.998, 0, false},
        {"a second, no frame", false, false, true, 0, 1.01, 0.998, 0, false},
        {"four frames, its craft not in yet", false, false, false, 4, 0.5, 0.998, 1, true},
        {"its craft not in after a few seconds", false, false, false, 40, longest - 0.1, 0.998, 1, true},
        {"its craft not in after the longest wait", false, false, false, 40, longest + 0.01, 0.998, 0, false},
        {"held for the next change", false, true, true, 10, 5, 0.998, 1, false},
        {"under the cover", true, false, false, 10, 5, 0, 0, false},
    };
    for (const Case& c : cases) {
        tour::TransitionFade fade;
        fade.set(c.covered ? 1 : 0, 0, 90);
        fade.siteStarts(c.covered, c.hold, 20, 100, 100);
        EXPECT_EQ(fade.opacity(), c.shown) << c.what;
        fade.fadeInIfDue(20 + c.framesAfter, 100 + c.secondsAfter, c.settled);
        EXPECT_EQ(fade.target(), c.target) << c.what;
        EXPECT_EQ(fade.fadeInPending(), c.pending) << c.what;
        // A fade-in takes 1.5 s.
        fade.step(100 + c.secondsAfter + 1.5);
        EXPECT_EQ(fade.opacity(), c.target * 0.998) << c.what;
    }
}

// A change asked for fades to black over 0.45 s; a second one while the screen goes black waits for
// the same end, and so does one asked for once it is black.
TEST(TransitionFade, ChangesWaitForTheFadeToBlackUnderWay) {
    render::FrameRate::setRefreshesPerFrame(1);
    tour::TransitionFade fade;
    EXPECT_DOUBLE_EQ(fade.fadeOutForChange(10), 10.45);
    EXPECT_DOUBLE_EQ(fade.fadeOutForChange(10.2), 10.45);
    fade.step(10.5);
    EXPECT_EQ(fade.opacity(), 0.998);
    EXPECT_DOUBLE_EQ(fade.fadeOutForChange(11), 11) << "already black: at once";
    // The end of a site fades out on its own time.
    tour::TransitionFade site;
    site.fadeOut(0.75, 20.75, 20);
    EXPECT_DOUBLE_EQ(site.fadeOutForChange(20.1), 20.75);
    EXPECT_FALSE(site.isBlack(20.5));
    site.step(20.8);
    EXPECT_FALSE(site.isBlack(20.8 + tickSeconds));
    EXPECT_TRUE(site.isBlack(20.8 + 2 * tickSeconds));
}

} // namespace
