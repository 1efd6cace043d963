/*
 * Supplies the labels of each drawn frame by one of two routes. On a space site with labels
 * switched on they come from a plan that a background queue builds and the main queue installs;
 * otherwise the driver lays out the probe's projections. Both routes end in the driver, so
 * labels() has one place to read from. The background job holds the plan's slot weakly and checks
 * it on return, so a plan that comes too late is dropped.
 */
#include "tour/TourLabels.hpp"

#include "overlay/LabelFrameDriver.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "space/SpaceLabelPlan.hpp"
#include "tour/TourSettings.hpp"

namespace tour {

namespace {

/// The `labelPlanLog` setting, read once per process: the space plans' in/out lines and descriptions.
bool labelPlanLog() {
    static const bool enabled = settings::reads().integer("labelPlanLog", 0) != 0;
    return enabled;
}

/// One state of the check line, beside the probe's projection of the same id.
std::string spaceLabelCheckItem(const overlay::LabelState& s, const overlay::LabelProbe::Projected& p,
                                platform::Size canvas) {
    // `d` is how far the probe's point lies from the label's anchor: on a canvas 1000 wide, a
    // point at 0.5 and an anchor at 498 give 2.0.
    return platform::stringf("%s d=(%.1f,%.1f)%s a=(%.0f,%.0f) text=(%.0f,%.0f %.0fx%.0f s%.2f o%.2f b%.2f)", s.id.c_str(),
                             canvas.width * p.point.x - s.anchor.x, canvas.height * p.point.y - s.anchor.y,
                             p.occlusionMetres > 0 ? " J2hidden" : "", s.anchor.x, s.anchor.y,
                             s.anchor.x + s.textOrigin.x, s.anchor.y + s.textOrigin.y, s.textSize.width * s.textScale,
                             s.textSize.height * s.textScale, s.textScale, s.textOpacity, s.blurbOpacity);
}

// Pairs states and projections by id and takes the first match. A state without a projection gets
// no item, though it still counts in n.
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

struct TourLabels::Plan {
    struct For {
        // Serves only to tell scenes apart: it is compared and not followed.
        const data::SpaceScene* scene = nullptr;
        bool descriptions = false;
        platform::Size canvas;
    };
    std::shared_ptr<space::SpaceLabelPlan> plan;
    /// What the last started plan is for.
    std::optional<For> madeFor;
};

// The slot exists as long as the object does, so the other methods use plan_ without a null check.
TourLabels::TourLabels() : plan_(std::make_shared<Plan>()) {}

// Defined here because the unique_ptr needs the complete LabelFrameDriver to destroy it.
TourLabels::~TourLabels() = default;

overlay::LabelLayoutEngine& TourLabels::engine() {
    if (!driver_) driver_ = std::make_unique<overlay::LabelFrameDriver>();
    return driver_->engine;
}

void TourLabels::forgetLayout() {
    if (driver_) driver_->engine.reset();
}

// References handed out earlier by engine() or labels() end with the driver; the next call of
// engine() makes a new one.
void TourLabels::reset() { driver_.reset(); }

const std::vector<overlay::LabelState>& TourLabels::labels() const {
    // Static, so that the returned reference outlives the call when there is no driver.
    static const std::vector<overlay::LabelState> none;
    return driver_ ? driver_->labels() : none;
}

void TourLabels::forgetSpacePlan() {
    // A build that is already running is not stopped; with madeFor empty its result is turned away
    // when it arrives.
    plan_->plan.reset();
    plan_->madeFor.reset();
}

std::shared_ptr<space::SpaceLabelPlan> TourLabels::spacePlan() const { return plan_->plan; }

void TourLabels::frame(const render::FrameInput& input, const std::vector<overlay::LabelProbe::Projected>& projections,
                       const Frame& frame, double now) {
    // Called for its side effect: both routes below use driver_, which may not exist yet.
    engine();
    if (!spaceFrame(input, projections, frame))
        driver_->frame(projections, frame.site, frame.siteTime, frame.model(), frame.lowEnd, now);
}

bool TourLabels::spaceFrame(const render::FrameInput& input,
                            const std::vector<overlay::LabelProbe::Projected>& projections, const Frame& frame) {
    if (!frame.spaceScene || !*frame.spaceScene || !frame.labelsEnabled || !frame.site) return false;
    planIfReady(frame);
    static const std::vector<overlay::LabelState> none;
    // Until the plan is installed the states are empty and the site shows no labels, instead of
    // falling back to the ordinary layout.
    const std::vector<overlay::LabelState>& states =
        plan_->plan && input.space ? plan_->plan->states(*input.space, frame.descriptions) : none;
    // The count rises only while the setting is on, and frames 1, 121, 241 and so on write a line.
    if (labelPlanLog() && ++logCount_ % 120 == 1)
        logSpaceLabelCheck(frame.siteTime, states, projections);
    driver_->showPlanned(states);
    return true;
}

void TourLabels::planIfReady(const Frame& frame) {
    const auto& scene = *frame.spaceScene;
    // Plans sample the camera of the whole site: only the final camera path will do.
    if (const auto& provider = scene->cameraProvider(); provider && !provider->isReady()) return;
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    const auto& madeFor = plan_->madeFor;
    if (madeFor && madeFor->scene == scene.get() && madeFor->descriptions == frame.descriptions &&
        madeFor->canvas == canvas)
        return;
    // Recorded before the build is queued, so that the frames drawn meanwhile find a match above
    // and do not start a second one.
    plan_->madeFor = Plan::For{scene.get(), frame.descriptions, canvas};
    engine();
    // The panel rectangles are worked out here on the main thread, and the build gets them ready
    // made.
    auto plan = std::make_shared<space::SpaceLabelPlan>(scene, frame.site->pois,
                                                        driver_->panelRects(frame.model(), frame.lowEnd));
    plan->log = labelPlanLog();
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([weak = std::weak_ptr<Plan>(plan_), plan, made = scene.get(), canvas] {
            plan->build();
            if (labelPlanLog())
                platform::Log::system("LABELPLAN " + plan->describe());
            else
                platform::Log::system("label plan " + plan->summary());
            // The plan is installed on the main queue because the frames read the slot there.
            platform::DispatchQueue::main().async([weak, plan, made, canvas] {
                const auto slot = weak.lock();
                // Turned away if the labels are gone, the plan was forgotten, or the slot now
                // stands for another scene or canvas size.
                if (!slot || !slot->madeFor || slot->madeFor->scene != made || slot->madeFor->canvas != canvas) return;
                slot->plan = plan;
            });
        });
}

} // namespace tour
