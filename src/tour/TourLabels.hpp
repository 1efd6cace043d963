#pragma once

#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/Tour.hpp"
#include "overlay/LabelProbe.hpp"
#include "overlay/OverlayView.hpp"
#include "render/frame/FrameInput.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace overlay {
class LabelFrameDriver;
class LabelLayoutEngine;
} // namespace overlay

namespace space {
class SpaceLabelPlan;
}

namespace tour {

/// The label step of the frames the renderer draws: it places the labels of the site's points of
/// interest and remembers them for the next frame; on a space site the labels come from a plan
/// made once per scene, descriptions choice and canvas in the background, which the frames then
/// only read. Main thread.
class TourLabels {
public:
    /// What a frame's labels are placed for.
    struct Frame {
        const data::Tour::Site* site = nullptr;
        double siteTime = 0;
        /// The scene of a space site, if any.
        const std::shared_ptr<const data::SpaceScene>* spaceScene = nullptr;
        bool labelsEnabled = true;
        bool descriptions = true;
        bool lowEnd = false;
        /// What the overlay shows (its panels keep labels away), asked only when needed.
        std::function<overlay::OverlayModel()> model;
    };

    TourLabels();
    ~TourLabels();
    TourLabels(const TourLabels&) = delete;
    TourLabels& operator=(const TourLabels&) = delete;

    /// Places the labels of a frame drawn from `input` whose points the probe projected at `now`.
    void frame(const render::FrameInput& input, const std::vector<overlay::LabelProbe::Projected>& projections,
               const Frame& frame, double now);
    /// The labels of the last frame.
    const std::vector<overlay::LabelState>& labels() const;
    /// The layout engine (made on first use).
    overlay::LabelLayoutEngine& engine();
    /// Empties the layout's memory and its last time: the next frame places every label afresh.
    void forgetLayout();
    /// The labels and the layout go with the world they were placed on.
    void reset();
    /// Forgets the space label plan (a site starts or the world goes).
    void forgetSpacePlan();
    /// The plan the space site's frames take their labels from, if built.
    std::shared_ptr<space::SpaceLabelPlan> spacePlan() const;

private:
    /// The space site's part of `frame`: the planned labels. False on other sites.
    bool spaceFrame(const render::FrameInput& input, const std::vector<overlay::LabelProbe::Projected>& projections,
                    const Frame& frame);
    /// Starts the plan of the current space site when one is due: once its camera is final, anew for a
    /// new scene, descriptions choice or canvas size. Installed only if it is still for the scene and
    /// canvas it was made for.
    void planIfReady(const Frame& frame);

    std::unique_ptr<overlay::LabelFrameDriver> driver_;
    /// The plan and what it is for; shared with the background build, which installs the plan.
    struct Plan;
    std::shared_ptr<Plan> plan_;
    int logCount_ = 0;
};

} // namespace tour
