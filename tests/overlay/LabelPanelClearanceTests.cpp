// Place labels keep off the overlay's panels as the overlay draws them: no label's text, no line from
// an anchor to its text and no anchor lies on the title block or the description card, on the canvases
// of the common window shapes.

#include "OverlayScene.hpp"

#include "overlay/LabelFrameDriver.hpp"
#include "support/LabelsOnPanels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace overlay;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

data::Tour::POI poi(const std::string& id, const std::string& name, std::optional<std::string> blurb,
                    std::optional<std::string> anchor) {
    data::Tour::POI p;
    p.id = id;
    p.name = name;
    p.blurb = std::move(blurb);
    p.anchor = std::move(anchor);
    return p;
}

/// The labels of `id` alone at canvas point `at` once its layout has settled (half a second of frames),
/// placed by the label step of a frame, low-end panels and all.
const std::vector<LabelState>& settledAt(LabelFrameDriver& driver, const data::Tour::Site& site, const std::string& id,
                                         Point at, Size canvas, const OverlayModel& model) {
    driver.engine.reset();
    const std::vector projections{LabelProbe::Projected{id, {at.x / canvas.width, at.y / canvas.height}, 1000, -1}};
    for (double t = 0; t <= 0.5; t += 1.0 / 32) driver.frame(projections, &site, 5, model, true, t);
    return driver.labels();
}

using LabelPanelClearance = overlay_tests::CanvasTest;

} // namespace

// Each label alone at every point of a grid over the canvas: a name without a mark, and a name with a
// blurb and a tick; under a card of two full lines, and under a card of one short line whose plate is
// as wide as the other's.
TEST_F(LabelPanelClearance, NoTextLineOrAnchorLiesOnTheTitleOrTheCardOnAnyCanvas) {
    struct Shape {
        const char* name;
        Size canvas;
    };
    const Shape shapes[] = {{"16:9", {1920, 1080}},
                            {"4:3 (a 1024 x 768 window)", {1920, 1440}},
                            {"16:10", {1920, 1200}},
                            {"portrait 9:16", {1440, 2560}}};
    const char* descriptions[] = {"A crater rim in low sunlight, light that left the Sun some eight minutes ago.",
                                  "A wide, dark plain."};
    data::Tour::Site site;
    site.pois = {poi("ridge", "Ridge", std::nullopt, "none"),
                 poi("peak", "Central Peak", "The central peak rises from the crater floor.", std::nullopt)};

    for (const Shape& shape : shapes) {
        for (const char* description : descriptions) {
            SCOPED_TRACE(std::string(shape.name) + ", card \"" + description + "\"");
            LabelLayoutEngine::setSize(shape.canvas);
            OverlayModel model;
            model.title = {"Earth System", "The Moon", "Crater Rim", "1.0 AU from the Sun"};
            model.description = description;
            const std::vector<Rect> panels = testing_support::drawnPanels(model, shape.canvas);
            const Rect card = panels[1];
            LabelFrameDriver driver;
            std::vector<std::string> faults;
            for (const auto& p : site.pois) {
                for (double y = 20; y < shape.canvas.height; y += 40) {
                    for (double x = 20; x < shape.canvas.width; x += 40) {
                        for (const LabelState& label : settledAt(driver, site, p.id, {x, y}, shape.canvas, model))
                            if (const std::string what = testing_support::labelOnPanel(label, panels); !what.empty())
                                faults.push_back(testing_support::describeLabel(label, what));
                    }
                }
                // Where a label keeps its text: the middle of the canvas, and above the card's right-hand end.
                for (const Point at : {Point{shape.canvas.width / 2, shape.canvas.height / 2},
                                       Point{card.maxX() - 150, card.minY() - 90}}) {
                    const auto& labels = settledAt(driver, site, p.id, at, shape.canvas, model);
                    ASSERT_EQ(labels.size(), 1u) << p.id << " at " << at.x << "," << at.y;
                    EXPECT_EQ(labels[0].textOpacity, 1) << p.id << " at " << at.x << "," << at.y;
                }
            }
            EXPECT_TRUE(faults.empty()) << faults.size() << " placements on a panel, the first: " << faults.front();
        }
    }
}
