// A labelled space frame: the sample inner-planets site's planned labels drawn by the overlay over a
// stand-in of the frame (the bodies' discs where the plan sees them), against its golden image.

#include "overlay/OverlayScene.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "overlay/LabelFrameDriver.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "space/SpaceLabelPlan.hpp"
#include "support/VirtualTime.hpp"
#include "support/golden/GoldenImage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// The sample app's location is fixed at compile time through NIMBREL_SAMPLE_APP, so the test reads
// the data inside that built bundle.
const std::filesystem::path goldenRoot = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/solar_system";

// Reads a whole file as raw bytes. A file that can't be opened gives an empty string rather than
// an error here.
std::string goldenText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Black space with a grey disc (at least 3 points across) for every body the labels anchor to.
std::shared_ptr<const platform::Image> standInFrame(const space::SpaceLabelPlan& plan, const data::SpaceFrameInput& in) {
    // One entry per spec, in the same order as plan.specs(), and empty where a spec has no
    // geometry in this view. The loop below relies on that shared index.
    const auto geoms = plan.frame(in.tdb, in.camera, in.bodies, nullptr, nullptr);
    // At a scale of 0.5 the 1920 x 1080 points become 960 x 540 pixels, the same scale the overlay
    // and the final render use.
    return platform::ImageRenderer({1920, 1080}, {0.5, true}).image([&](platform::DrawContext& c) {
        c.fillRect({0, 0, 1920, 1080}, {0.01, 0.01, 0.03, 1});
        for (std::size_t i = 0; i < geoms.size(); ++i) {
            if (!geoms[i] || plan.specs()[i].kind != space::SpaceLabelPlan::Kind::body) continue;
            // The floor applies to the radius: a body of radius 0.4 is drawn with 3, in a box 6 by
            // 6 points centred on its anchor.
            const double r = std::max(geoms[i]->shape.r, 3.0);
            c.fillEllipse({geoms[i]->point.x - r, geoms[i]->point.y - r, 2 * r, 2 * r}, {0.55, 0.5, 0.45, 1});
        }
    });
}

using SpaceLabelGolden = overlay_tests::CanvasTest;

TEST_F(SpaceLabelGolden, TheInnerPlanetsWithTheirPlannedLabels) {
    const testing_support::VirtualTime time;
    const data::MoonOrbits moons(goldenRoot / "ephem/moon_orbits.json");
    data::Ephemeris ephemeris(goldenRoot / "ephem", moons);
    const auto manifest = platform::json::decode<data::PlanetManifest>(goldenText(goldenRoot / "planet.json"));
    const auto tour = platform::json::decode<data::Tour>(goldenText(goldenRoot / "tour.json"));
    // Points into tour.sites, so tour has to stay alive and unchanged while it is used. With two
    // sites of that id the last one wins.
    const data::Tour::Site* site = nullptr;
    for (const auto& s : tour.sites)
        if (s.id == "inner") site = &s;
    // Must come before the scene is made, which dereferences all three.
    ASSERT_TRUE(site && site->space && manifest.space);
    const auto scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *manifest.space, site->pois,
                                                          1715299200.0, ephemeris);

    overlay::OverlayModel model;
    model.title = {"Solar System", "Sun", site->name, ""};
    model.description = site->description;
    model.descriptionsEnabled = true;
    // Measured from the same model the view is given later, so the plan avoids the panels that are
    // really drawn.
    const auto panels = overlay::measurePanelRects(model, {1920, 1080});
    space::SpaceLabelPlan plan(scene, site->pois, panels);
    plan.build();
    // The 16:9 aspect matches the 1920 x 1080 canvas. A fixed time of 12 seconds keeps the picture
    // the same from run to run.
    const auto input = scene->frameInput(12, 16.0 / 9.0, 1, 1, false).space;
    const auto states = plan.states(input, true);
    // With too few labels the loops below would pass without checking much.
    ASSERT_GE(states.size(), 3u) << plan.describe();

    // Whatever the fonts: every text lies in the safe area, clear of the panels and of the others.
    const platform::Rect safe = overlay::LabelLayoutEngine::safe();
    std::vector<platform::Rect> texts;
    for (const auto& s : states) {
        // The text origin is an offset from the anchor, and the size is scaled after layout: 100 x
        // 20 at a scale of 0.5 covers 50 x 10.
        const platform::Rect r{s.anchor.x + s.textOrigin.x, s.anchor.y + s.textOrigin.y,
                               s.textSize.width * s.textScale, s.textSize.height * s.textScale};
        // The negative inset grows the safe area by half a point on each side, as a tolerance for
        // rounding.
        EXPECT_TRUE(safe.insetBy(-0.5, -0.5).contains(r)) << s.id;
        for (const auto& p : panels) EXPECT_FALSE(r.intersects(p)) << s.id;
        // Holds only the texts already visited, so each pair is compared once and no text is
        // compared with itself.
        for (const auto& t : texts) EXPECT_FALSE(r.intersects(t)) << s.id;
        texts.push_back(r);
    }

    overlay::OverlayView view({0, 0, 1920, 1080}, full);
    view.setPixelScale(0.5);
    view.update(model, states);
    auto root = platform::ui::Layer::make();
    root->setAnchorPoint({0, 0});
    root->setFrame({0, 0, 1920, 1080});
    auto background = platform::ui::Layer::make();
    background->setAnchorPoint({0, 0});
    background->setFrame({0, 0, 1920, 1080});
    background->setContents(standInFrame(plan, input));
    // Added before the overlay's layer, so that the labels are drawn over the discs.
    root->addSublayer(background);
    root->addSublayer(view.rootLayer());
    const auto image = platform::ui::renderLayerTree(*root, {1920, 1080}, 0.5, platform::mediaTime());
    EXPECT_TRUE(golden::matchesGolden("space-labels",
                                      golden::fromBGRA(image->pixels().data(), image->pixelWidth(), image->pixelHeight())));
}

} // namespace
