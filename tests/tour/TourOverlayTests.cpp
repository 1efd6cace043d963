// What the tour hands its overlay: the status text without statistics, the tour view's canvas, and
// the labels of the sample Moon's crater rim against the card in a 4:3 window.

#include "data/DataRoot.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/ui/Layer.hpp"
#include "support/LabelsOnPanels.hpp"
#include "support/SampleWorlds.hpp"
#include "tour/SiteFrames.hpp"
#include "tour/TourController.hpp"
#include "tour/TourLabels.hpp"
#include "tour/TourView.hpp"

#include <gtest/gtest.h>

#include <algorithm>

TEST(TourOverlayFeed, SwitchingStatisticsOffKeepsOnlyFailureTexts) {
    // Each pair holds a status and the text that must be left of it. A failure comes back
    // unchanged, with a detail after it or as the bare word "Failed", and an empty status stays
    // empty.
    const std::pair<const char*, const char*> cases[] = {
        {"gpu 4.1 ms  levels 6", ""},
        {"Failed to load venus: no such file", "Failed to load venus: no such file"},
        {"Failed", "Failed"},
        {"No planet data", "No planet data"},
        {"\x01stats", ""},
        {"", ""},
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ(tour::TourController::statusWithoutStats(status), expected) << status;
}

TEST(TourView, LaysTheOverlayOutOnTheWindowsCanvasAndShowsTheController) {
    // Layout writes the engine's static size and insets, which outlive this test, so the earlier
    // values are kept here for the two setters at the end.
    const auto size = overlay::LabelLayoutEngine::size();
    const auto insets = overlay::LabelLayoutEngine::insets();
    const auto controller = std::make_shared<tour::TourController>();
    controller->overlay().texts.siteName = "Olympus Mons";
    controller->overlay().texts.planetName = "Mars";
    controller->overlay().switches.visible = true;
    const auto view = tour::TourView::make(controller, nullptr, {0, 0, 10, 0});
    view->layout({1080, 1920});
    // The window maps to the canvas at a scale of 0.75: 1080 / 0.75 = 1440 and 1920 / 0.75 = 2560.
    // Insets given in window units are divided by the same scale, so 10 becomes about 13.3.
    EXPECT_EQ(view->canvas().size(), (platform::Size{1440, 2560}));
    EXPECT_EQ(overlay::LabelLayoutEngine::size(), (platform::Size{1440, 2560}));
    EXPECT_DOUBLE_EQ(overlay::LabelLayoutEngine::insets().bottom, 10 / 0.75) << "the host's extra insets count";
    EXPECT_EQ(view->overlay()->frame(), (platform::Rect{0, 0, 1440, 2560}));
    view->setExtraSafeArea({30, 0, 10, 0});
    EXPECT_DOUBLE_EQ(overlay::LabelLayoutEngine::insets().top, 30 / 0.75) << "a new extra inset lays out again";

    // Texts and switches set on the controller reach the overlay view through refresh, so each
    // change to them is followed by a refresh before the view is checked.
    view->refresh();
    EXPECT_EQ(view->overlay()->model().title.site, "Olympus Mons");
    EXPECT_EQ(view->overlay()->rootLayer()->opacity(), 1);
    controller->overlay().switches.visible = false;
    view->refresh();
    EXPECT_EQ(view->overlay()->rootLayer()->opacity(), 0);
    // Fatal on a mismatch, because the next checks index the sublayers. A later sublayer lies over
    // an earlier one.
    ASSERT_EQ(view->rootLayer()->sublayers().size(), 3u);
    EXPECT_EQ(view->rootLayer()->sublayers()[1], view->coverLayer()) << "the host's cover over the overlay";
    EXPECT_EQ(view->rootLayer()->sublayers()[2], view->chromeLayer()) << "the chrome over the cover";
    overlay::LabelLayoutEngine::setSize(size);
    overlay::LabelLayoutEngine::setInsets(insets);
}

// The crater rim of the sample Moon in a 1024 x 768 window: its "Ridge" passes under the card on its
// way down the frame. The tour's own steps make the canvas, the camera and the labels; the anchors are
// projected as the label probe projects them. A label fading out (drawn at a twentieth of its strength
// or less) may still be on its way off the card.
TEST(TourLabels, TheMoonRimsRidgeKeepsOffTheCardInA1024By768Window) {
    // Reads the engine's static canvas when constructed, so it has to stand before the layout
    // below. Its destructor also runs when a failed ASSERT leaves the test early.
    struct CanvasGuard {
        platform::Size size = overlay::LabelLayoutEngine::size();
        platform::EdgeInsets insets = overlay::LabelLayoutEngine::insets();
        ~CanvasGuard() {
            overlay::LabelLayoutEngine::setSize(size);
            overlay::LabelLayoutEngine::setInsets(insets);
        }
    } const guard;
    const auto folder = data::DataRoot::worldFolder(testing_support::sampleRoot(), "moon");
    ASSERT_TRUE(folder);
    const auto manifest =
        platform::json::decode<data::PlanetManifest>(testing_support::readText(*folder / "planet.json"));
    const auto tour = platform::json::decode<data::Tour>(testing_support::readText(*folder / manifest.tour));
    // An iterator into `tour.sites`; the path and the label step get the site by address, so
    // `tour` must stay alive and unchanged through the loop.
    const auto site = std::find_if(tour.sites.begin(), tour.sites.end(), [](const auto& s) { return s.id == "rim"; });
    ASSERT_NE(site, tour.sites.end());

    const platform::Size window{1024, 768};
    // The view is made only for its layout, which sets the engine's canvas: 1024 x 768 becomes
    // 1920 x 1440.
    const auto view = tour::TourView::make(std::make_shared<tour::TourController>(), nullptr, {});
    view->layout(window);
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    ASSERT_EQ(canvas, (platform::Size{1920, 1440}));
    overlay::OverlayModel model;
    model.title = {"Earth System", "The Moon", site->name, "1.0 AU from the Sun"};
    model.description = site->description;
    const auto panels = testing_support::drawnPanels(model, canvas);

    std::vector<overlay::LabelProbe::Anchor> anchors;
    for (const auto& p : site->pois) anchors.push_back({p.id, p.lon, p.lat, p.alt, p.lonRate.value_or(0), p.radius});
    tour::SiteFrames frames;
    frames.startPath(*site);
    tour::TourLabels labels;
    // Template for the steps: the loop copies it and replaces the site time. The lambda refers to
    // `model`, which must outlive it.
    const tour::TourLabels::Frame step{&*site, 0, nullptr, true, true, true, [&] { return model; }};
    bool underCard = false;
    std::vector<std::string> faults;
    // A step of 1/32 is exact in binary, so the sum gathers no rounding error; a 4 s path would
    // give 129 steps, both ends included. One `labels` object sees all of them in rising time.
    for (double t = 0; t <= site->keyframes.back().t; t += 1.0 / 32) {
        const render::FrameInput in = frames.input(&*site, t, window);
        const glm::dmat4 viewProj = data::CameraMath::projection(in.camera.fovYDeg, window.width / window.height, 1) *
                                    data::CameraMath::viewMatrix(in.camera);
        std::vector<overlay::LabelProbe::Projected> projections;
        for (const auto& anchor : anchors) {
            auto p = overlay::LabelProbe::project(anchor, in, manifest, viewProj, window.height);
            if (!p) continue;
            p->occlusionMetres = -1;
            // Projected points are fractions of the window while panels are in canvas units: (0.5,
            // 0.25) becomes (960, 360). The empty rectangle stands for a point.
            const platform::Rect at{p->point.x * canvas.width, p->point.y * canvas.height, 0, 0};
            underCard = underCard || (p->id == "ridge" && panels[1].contains(at));
            projections.push_back(*p);
        }
        auto frame = step;
        frame.siteTime = t;
        labels.frame(in, projections, frame, t);
        // An empty text means no overlap. Faults are collected rather than asserted, so the whole
        // path is played and their total can be reported.
        for (const auto& label : labels.labels())
            if (const std::string what = testing_support::labelOnPanel(label, panels, 0.05); !what.empty())
                faults.push_back(testing_support::describeLabel(label, what) + " at " + std::to_string(t) + " s");
    }
    // Without this check, an empty fault list could merely mean that the ridge never came near the
    // card.
    ASSERT_TRUE(underCard) << "the ridge no longer passes under the card: the test no longer holds that view";
    // The streamed message is evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(faults.empty()) << faults.size() << " frames with a label on a panel, the first: " << faults.front();
}
