#pragma once

#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/Tour.hpp"
#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LabelState.hpp"
#include "platform/view/Geometry.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace space {

/// The labels of one space site, planned ahead for the whole site: the plan samples the site every
/// 0.1 s, decides for each label the windows in which it shows and one slot (side of its anchor) per
/// window that stays clear of other labels, panels and bodies, and when its blurb shows; each frame
/// then only places and fades the labels of the windows that hold the frame's time. Labels therefore
/// never jump between slots while visible. Canvas points, origin top left, y down; world positions in
/// heliocentric ecliptic metres.
///
/// Made on the main thread, `build()` once on a background thread before the plan is shared, then
/// `states` on the main thread only.
class SpaceLabelPlan {
public:
    enum class Kind { body, craft, marker, sky };

    struct Spec {
        std::string id;
        std::string name;
        std::optional<std::string> blurb;
        std::optional<std::string> target;
        Kind kind = Kind::body;
        /// The body whose disc the anchor keeps `separation` points away from.
        std::optional<std::string> parent;
        double separation = 50;
        double priority = 0;
        double from = 0;
        double until = 0;
        platform::Size nameSize;
        platform::Size fullSize;
        double nameHeight = 0;
    };

    /// A planned stretch of one label: site seconds (inclusive), its slot and when its blurb shows.
    struct Segment {
        double t0 = 0;
        double t1 = 0;
        int slot = 0;
        bool blurb = false;
        std::vector<std::pair<double, double>> blurbOn;
    };

    /// The footprint of an object: a disc, with a ring ellipse c + A cos θ + B sin θ where A or B is
    /// not zero.
    struct Shape {
        platform::Point c;
        double r = 0;
        glm::dvec2 A{0.0};
        glm::dvec2 B{0.0};
        bool hasRing() const { return A != glm::dvec2(0.0) || B != glm::dvec2(0.0); }
        /// The farthest reach of the shape from its centre.
        double extent() const;
        /// Reach along the unit canvas direction e.
        double extentAlong(const glm::dvec2& e) const;
        bool intersects(const platform::Rect& rect, double pad) const;
        /// The point lies inside the filled ring ellipse (false for a flat ellipse).
        bool ringContains(const platform::Point& p) const;
    };

    struct Obstacle {
        Shape shape;
        double distance = 0;
        std::string id;
    };

    /// One label's geometry at one instant.
    struct Geom {
        platform::Point point;
        Shape shape;
        double distance = 0;
        bool visible = false;
        double discPx = 0;
    };

    /// A camera's projection onto the canvas.
    class Projector {
    public:
        Projector(const data::SpaceScene::Camera& camera, platform::Size canvas);
        /// The canvas point and depth of a camera-relative vector; nullopt behind the camera.
        std::optional<std::pair<platform::Point, double>> project(const glm::dvec3& v) const;
        const glm::dvec3& position() const { return position_; }
        double pixelAngle() const { return pixelAngle_; }
        platform::Size canvas() const { return canvas_; }

    private:
        glm::dvec3 position_, f_, u_, right_;
        double tanX_ = 1, tanY_ = 1, pixelAngle_ = 1;
        platform::Size canvas_;
    };

    /// A body as the camera sees it: its shape, distance and unscaled apparent radius.
    struct BodyShape {
        std::string_view id;
        Shape shape;
        double distance = 0;
        double angR = 0;
    };

    using Geoms = std::vector<std::optional<Geom>>;

    static constexpr std::array<glm::dvec2, 9> slotDirs{
        glm::dvec2{1, 0},  glm::dvec2{-1, 0},          glm::dvec2{0.7071, -0.7071}, glm::dvec2{0.7071, 0.7071},
        glm::dvec2{-0.7071, -0.7071}, glm::dvec2{-0.7071, 0.7071}, glm::dvec2{0, -1}, glm::dvec2{0, 1},
        glm::dvec2{0, 0}};
    static constexpr std::array<const char*, 9> slotNames{"right",      "left",       "upper-right",
                                                          "lower-right", "upper-left", "lower-left",
                                                          "above",      "below",      "center"};

    /// Specs from the site's points of interest (`measure` sizes the texts; default the label
    /// engine's). A point of interest with an empty name, or whose direction or anchor position is not
    /// a number, gets no label.
    SpaceLabelPlan(std::shared_ptr<const data::SpaceScene> scene, const std::vector<data::Tour::POI>& pois,
                   std::vector<platform::Rect> panels, overlay::LabelLayoutEngine::Measurer measure = {});

    /// Computes the whole plan; call once, before the plan is shared.
    void build();
    /// The labels of a frame, placed and faded from the plan. Main thread; reuses its own storage.
    const std::vector<overlay::LabelState>& states(const data::SpaceFrameInput& input, bool descriptions);
    std::string describe() const;
    /// The smoothed reference distance in metres at site time t (1 AU before the build).
    double dRef(double t) const;

    /// The geometry of every spec (or of `only`) for a camera and instant, with the bodies'
    /// obstacles when asked.
    Geoms frame(double tdb, const data::SpaceScene::Camera& camera, const std::vector<data::SpaceBodyState>& bodies,
                const std::vector<int>* only, std::vector<Obstacle>* obstacles) const;
    /// `frame` into storage the caller keeps (sized to the specs; entries not asked for are cleared).
    void frameInto(double tdb, const data::SpaceScene::Camera& camera, const std::vector<data::SpaceBodyState>& bodies,
                   const std::vector<int>* only, std::vector<Obstacle>* obstacles, Geoms& geoms) const;
    double nearness(int i, const Geom& g, double dRef) const;
    platform::Rect rect(int i, const Geom& g, int slot, double scale, bool blurb) const;
    std::vector<data::SpaceBodyState> bodyStates(double tdb) const;

    const std::vector<Spec>& specs() const { return specs_; }
    const std::vector<std::vector<Segment>>& segments() const { return segments_; }
    const std::string& summary() const { return summary_; }
    double buildMs() const { return buildMs_; }
    bool blurbNeedsDisc() const { return blurbNeedsDisc_; }
    const data::SpaceScene& scene() const { return *scene_; }
    /// The panels labels keep clear of, canvas points.
    const std::vector<platform::Rect>& panels() const { return panels_; }

    /// The plan's in/out lines are logged (the `labelPlanLog` setting, which its maker reads).
    bool log = false;

private:
    void addSpec(const data::Tour::POI& poi, const overlay::LabelLayoutEngine::Measurer& measure);
    void bodyShapes(const Projector& p, const std::vector<data::SpaceBodyState>& bodies,
                    std::vector<BodyShape>& out) const;
    std::optional<Geom> anchor(int i, double tdb, const Projector& p, const std::vector<BodyShape>& shapes) const;
    bool visibleGeom(int i, const Geom& g, const std::vector<BodyShape>& shapes, platform::Size canvas) const;

    std::string formatSummary(const std::vector<int>& shownCounts, double sampleMs) const;
    void fillState(overlay::LabelState& state, int i, const Geom& g, const Segment& seg, double t, double dR,
                   bool descriptions) const;
    void logChanges(double t);

    std::shared_ptr<const data::SpaceScene> scene_;
    std::vector<Spec> specs_;
    std::vector<platform::Rect> panels_;
    bool blurbNeedsDisc_ = false;
    std::vector<std::optional<glm::dvec3>> atPositions_;
    std::map<std::string, std::pair<glm::dvec3, double>, std::less<>> ringPoles_;
    std::vector<std::vector<Segment>> segments_;
    std::vector<double> dRefLog_;
    std::string summary_;
    double buildMs_ = 0;
    std::map<std::string, int, std::less<>> shown_;

    // Per-frame storage of `states`, kept so that a frame allocates nothing once warmed up.
    std::vector<overlay::LabelState> states_;
    std::vector<int> active_;
    std::vector<int> activeSegment_;
    std::vector<int> stateSlots_;
    Geoms geomScratch_;
    mutable std::vector<BodyShape> shapeScratch_;
};

} // namespace space
