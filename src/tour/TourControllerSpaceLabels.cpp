// The label step of space sites: their labels come from a plan made once per site and canvas in the
// background, which the frames then only read.

#include "tour/TourController.hpp"

#include "overlay/LabelFrameDriver.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "space/SpaceLabelPlan.hpp"

namespace tour {

namespace {

/// One state of the check line, beside the probe's projection of the same id.
std::string spaceLabelCheckItem(const overlay::LabelState& s, const overlay::LabelProbe::Projected& p,
                                platform::Size canvas) {
    // The d pair is the gap between the projected point, a fraction of the canvas, and the label's
    // anchor: width 1000, x 0.5 and anchor x 498 give 2.0. The text position is the anchor plus
    // its offset, and the text size is printed after scaling.
    return platform::stringf("%s d=(%.1f,%.1f)%s a=(%.0f,%.0f) text=(%.0f,%.0f %.0fx%.0f s%.2f o%.2f b%.2f)", s.id.c_str(),
                             canvas.width * p.point.x - s.anchor.x, canvas.height * p.point.y - s.anchor.y,
                             p.occlusionMetres > 0 ? " J2hidden" : "", s.anchor.x, s.anchor.y,
                             s.anchor.x + s.textOrigin.x, s.anchor.y + s.textOrigin.y, s.textSize.width * s.textScale,
                             s.textSize.height * s.textScale, s.textScale, s.textOpacity, s.blurbOpacity);
}

// Pairs states with projections by id, taking the first match. The count n covers states without a
// projection too, so it can exceed the number of items printed.
void logSpaceLabelCheck(double t, const std::vector<overlay::LabelState>& states,
                        const std::vector<overlay::LabelProbe::Projected>& projections) {
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    std::string items;
    for (const auto& s : states)
        for (const auto& p : projections)
            if (p.id == s.id) {
                items += (items.empty() ? "" : "; ") + spaceLabelCheckItem(s, p, canvas);
                break;
            }
    platform::Log::system(platform::stringf("LABELPLAN check t=%.1f n=%d %s", t, static_cast<int>(states.size()),
                                            items.c_str()));
}

} // namespace

// Clearing the request record as well as the plan makes the next frame plan again, and a build
// that finishes before a new request is made gets discarded.
void TourController::forgetSpaceLabelPlan() {
    spaceLabelPlan_.reset();
    spaceLabelPlanFor_.reset();
}

// False means this step does not apply: no space scene, labels off or no site. True means the
// labels were handled here, even if no plan was ready and an empty list was shown.
bool TourController::spaceLabelsFrame(const render::FrameInput& input,
                                      const std::vector<overlay::LabelProbe::Projected>& projections) {
    if (!spaceScene_ || !labelsEnabled || !currentSite()) return false;
    planSpaceLabelsIfReady();
    static const std::vector<overlay::LabelState> none;
    const std::vector<overlay::LabelState>& states =
        spaceLabelPlan_ && input.space ? spaceLabelPlan_->states(*input.space, descriptionsEnabled) : none;
    // The counter advances only while logging is on, and the check is written for the 1st, 121st
    // and 241st such frame and so on.
    if (space::SpaceLabelPlan::logEnabled() && ++spaceLabelLogCount_ % 120 == 1)
        logSpaceLabelCheck(siteTime_, states, projections);
    labelDriver_->showPlanned(states);
    return true;
}

void TourController::planSpaceLabelsIfReady() {
    const data::Tour::Site* site = currentSite();
    if (!spaceScene_ || !site) return;
    // Plans sample the camera of the whole site: only the final camera path will do.
    if (const auto& provider = spaceScene_->cameraProvider(); provider && !provider->isReady()) return;
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    if (spaceLabelPlanFor_ && spaceLabelPlanFor_->scene == spaceScene_.get() &&
        spaceLabelPlanFor_->descriptions == descriptionsEnabled && spaceLabelPlanFor_->canvas == canvas)
        return;
    // Recorded before the build is dispatched, so that later frames with the same scene,
    // descriptions and canvas return above instead of starting another build. An earlier plan
    // stays in use until the new one arrives.
    spaceLabelPlanFor_ = SpaceLabelPlanFor{spaceScene_.get(), descriptionsEnabled, canvas};
    labelEngine();
    // The panel rectangles are worked out here, before the dispatch, so that the background build
    // need not read the controller's overlay state.
    auto plan = std::make_shared<space::SpaceLabelPlan>(
        spaceScene_, site->pois, labelDriver_->panelRects(overlayModel(), render::DeviceClass::lowEnd()));
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([weak = weak_from_this(), plan, scene = spaceScene_.get(), canvas] {
            plan->build();
            if (space::SpaceLabelPlan::logEnabled())
                platform::Log::system("LABELPLAN " + plan->describe());
            else
                platform::Log::system("label plan " + plan->summary());
            // The plan is stored on the main queue, and only if scene and canvas are still those
            // it was made for. The raw scene pointer serves for that comparison and is not
            // dereferenced.
            platform::DispatchQueue::main().async([weak, plan, scene, canvas] {
                const auto self = weak.lock();
                if (!self || self->spaceScene_.get() != scene || !self->spaceLabelPlanFor_ ||
                    self->spaceLabelPlanFor_->canvas != canvas)
                    return;
                self->spaceLabelPlan_ = plan;
            });
        });
}

} // namespace tour
