/*
 * Plans when and where labels stand beside the bodies, craft, timed positions and sky directions
 * of a space scene, then plays that plan back. The constructor turns points of interest into
 * specs, build has SpaceLabelSchedule work out time windows with a slot for them, and states turns
 * the windows open at the site time into label states. specs_, atPositions_ and segments_ share
 * one index, which is the int passed around as i. Before build there are no windows, so states
 * returns an empty list. Scratch vectors are reused between frames, so calls on one plan must not
 * overlap.
 */
#include "space/SpaceLabelPlan.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceTime.hpp"
#include "data/decoders/SpaceModelSpec.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "space/SpaceLabelSchedule.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace space {

namespace {

using platform::Point;
using platform::Rect;

// Expects x already clamped to 0 to 1; outside that range the cubic turns back.
double geomSmoothstep(double x) { return x * x * (3 - 2 * x); }

bool geomFinite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool geomInside(const Rect& r, Point p) { return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY(); }

double geomDistance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

// ---- Shapes ------------------------------------------------------------------------------------

double SpaceLabelPlan::Shape::extent() const {
    return hasRing() ? std::max({r, glm::length(A), glm::length(B)}) : r;
}

double SpaceLabelPlan::Shape::extentAlong(const glm::dvec2& e) const {
    // The ellipse c + A cos + B sin reaches the root of (A.e)^2 + (B.e)^2 along a unit vector e.
    // With A = (30, 0) and B = (0, 10) that is 30 sideways and 22.4 along a diagonal.
    return hasRing() ? std::max(r, glm::length(glm::dvec2(glm::dot(A, e), glm::dot(B, e)))) : r;
}

bool SpaceLabelPlan::Shape::ringContains(const Point& p) const {
    // Writes the offset from the centre as a * A + b * B by Cramer's rule; the point is inside
    // when a^2 + b^2 is at most 1. For A = (30, 0), B = (0, 10) and an offset of (15, 5), a and b
    // are 0.5 and the sum is 0.5. A ring seen edge-on has almost no determinant and contains
    // nothing.
    const double det = A.x * B.y - A.y * B.x;
    if (!hasRing() || std::abs(det) <= 0.001) return false;
    const double dx = p.x - c.x, dy = p.y - c.y;
    const double a = (B.y * dx - B.x * dy) / det, b = (A.x * dy - A.y * dx) / det;
    return a * a + b * b <= 1;
}

bool SpaceLabelPlan::Shape::intersects(const Rect& rect, double pad) const {
    // The nearest point of the rectangle to the centre decides for the disc. The inner max keeps
    // the clamp's bounds in order for a rectangle inset past zero size, which std::clamp requires.
    const Point nearest{std::clamp(c.x, rect.minX(), std::max(rect.minX(), rect.maxX())),
                        std::clamp(c.y, rect.minY(), std::max(rect.minY(), rect.maxY()))};
    if (geomDistance(nearest, c) <= pad + r) return true;
    if (!hasRing()) return false;
    const Rect w = rect.insetBy(-pad, -pad);
    // Tests the ring's edge at 48 points, 7.5 degrees apart, against the padded rectangle.
    for (int k = 0; k < 48; ++k) {
        const double a = k * std::numbers::pi / 24;
        const glm::dvec2 q = glm::dvec2(c.x, c.y) + A * std::cos(a) + B * std::sin(a);
        if (geomInside(w, {q.x, q.y})) return true;
    }
    // A rectangle wholly within the ring touches none of the edge points, so its corners are
    // tested too.
    for (const Point q : {w.origin(), Point{w.maxX(), w.minY()}, Point{w.minX(), w.maxY()}, Point{w.maxX(), w.maxY()}})
        if (ringContains(q)) return true;
    return false;
}

// ---- Projection --------------------------------------------------------------------------------

SpaceLabelPlan::Projector::Projector(const data::SpaceScene::Camera& camera, platform::Size canvas)
    : position_(camera.position), canvas_(canvas) {
    // A camera without a usable forward or up falls back to y forward and z up, which makes x the
    // right-hand side.
    f_ = glm::length(camera.forward) > 0 ? glm::normalize(camera.forward) : glm::dvec3(0, 1, 0);
    // Takes the forward part out of up, so the three axes are perpendicular even for a tilted up
    // vector.
    const glm::dvec3 u = camera.up - f_ * glm::dot(camera.up, f_);
    u_ = glm::length(u) > 1e-9 ? glm::normalize(u) : glm::dvec3(0, 0, 1);
    right_ = glm::cross(f_, u_);
    // fovY is in degrees, and pi / 360 gives half of it in radians: 60 becomes tan(30 degrees) =
    // 0.577.
    tanY_ = std::tan(camera.fovY * std::numbers::pi / 360);
    tanX_ = tanY_ * canvas.width / std::max(canvas.height, 1.0);
    // The angle of one pixel at the centre of the canvas, for small angles; at 60 degrees and 1080
    // rows it is 1.1547 / 1080 = 0.00107 radians.
    pixelAngle_ = 2 * tanY_ / std::max(canvas.height, 1.0);
}

// v is relative to the camera: callers subtract position() first, except for sky directions, which
// have no position. The result pairs the canvas point with the depth along forward, not with the
// distance.
std::optional<std::pair<Point, double>> SpaceLabelPlan::Projector::project(const glm::dvec3& v) const {
    const double z = glm::dot(v, f_);
    // Not-a-number positions fail this test too, so they never reach the canvas.
    if (!(z > 1e-9) || !std::isfinite(z)) return std::nullopt;
    // Dividing by depth and tangent gives -1 to 1 across the view, so a point straight ahead lands
    // in the middle. The vertical term is subtracted because canvas y grows downwards.
    const Point p{(glm::dot(v, right_) / z / tanX_ + 1) * 0.5 * canvas_.width,
                  (1 - glm::dot(v, u_) / z / tanY_) * 0.5 * canvas_.height};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return std::pair{p, z};
}

// ---- Specs -------------------------------------------------------------------------------------

SpaceLabelPlan::SpaceLabelPlan(std::shared_ptr<const data::SpaceScene> scene, const std::vector<data::Tour::POI>& pois,
                               std::vector<Rect> panels, overlay::LabelLayoutEngine::Measurer measure)
    : scene_(std::move(scene)), panels_(std::move(panels)) {
    blurbNeedsDisc_ = scene_->cameraProvider() != nullptr;
    if (!measure) measure = [](const std::string& n, const std::optional<std::string>& b) {
        return overlay::LabelLayoutEngine::measureText(n, b);
    };
    for (const auto& poi : pois) addSpec(poi, measure);
    for (const auto& body : scene_->bodies()) {
        if (!body.rings.value_or(false) || !body.rotation || body.id != "saturn") continue;
        const glm::dmat3 m = body.rotation->icrfToBody(scene_->epochTDB());
        // GLM indexes by column first, so these three elements are the matrix's third row, the
        // body's z axis in ICRF coordinates. It is taken once, at the scene's epoch, and turned to
        // the ecliptic that the positions use.
        const glm::dvec3 pole = data::Ephemeris::eclipticFromICRF * glm::dvec3(m[0][2], m[1][2], m[2][2]);
        if (geomFinite(pole) && glm::length(pole) > 0) ringPoles_["saturn"] = {glm::normalize(pole), 136775000.0};
    }
}

// Pushes a spec and its fixed position together at the very end; a return in between the two would
// put the shared index out of step.
void SpaceLabelPlan::addSpec(const data::Tour::POI& poi, const overlay::LabelLayoutEngine::Measurer& measure) {
    std::optional<glm::dvec3> dir;
    if (poi.direction && poi.direction->size() >= 3) dir = glm::dvec3((*poi.direction)[0], (*poi.direction)[1], (*poi.direction)[2]);
    if ((!poi.body && !dir) || poi.name.empty()) return;
    const std::optional<double> at = poi.at ? data::SpaceTime::parse(*poi.at) : std::nullopt;
    const data::SpaceManifest::Body* record = poi.body ? scene_->body(*poi.body) : nullptr;

    Spec s;
    s.id = poi.id;
    s.name = poi.name;
    s.blurb = poi.blurb;
    s.target = poi.body;
    // The order decides: a direction without a body is sky, a body with a time that parses is a
    // marker, a body the scene has a record of is a body, and the rest are craft. A time that does
    // not parse therefore leaves a body or craft label.
    s.kind = dir && !poi.body ? Kind::sky : at ? Kind::marker : record ? Kind::body : Kind::craft;
    // A moon has to stand 34 pixels clear of its planet before visibleGeom shows it. The record
    // alone decides, so a marker on a moon's position gets the same rule.
    if (record && record->kind == "moon") {
        s.parent = record->parent;
        s.separation = 34;
    } else if (s.kind == Kind::body && s.target != "sun") {
        s.parent = "sun";
    }
    s.priority = poi.priority.value_or(0);
    s.from = poi.showFrom.value_or(0);
    s.until = poi.showUntil.value_or(std::numeric_limits<double>::max());
    // Measured with and without the blurb, since a window may show either; rect picks the matching
    // box.
    std::tie(s.fullSize, s.nameHeight) = measure(s.name, s.blurb);
    s.nameSize = measure(s.name, std::nullopt).first;

    std::optional<glm::dvec3> anchorAt;
    if (s.kind == Kind::sky) {
        if (!geomFinite(*dir) || !(glm::length(*dir) > 0)) return;
        anchorAt = glm::normalize(*dir);
    } else if (s.kind == Kind::marker) {
        // A marker's position is fixed, so it is looked up once here. When the ephemeris has none
        // the spec stays, and anchor gives it no geometry.
        if (const auto state = scene_->ephemeris().state(*poi.body, *at, 0)) anchorAt = state->p;
        if (anchorAt && !geomFinite(*anchorAt)) return;
    }
    specs_.push_back(std::move(s));
    atPositions_.push_back(anchorAt);
}

std::vector<data::SpaceBodyState> SpaceLabelPlan::bodyStates(double tdb) const {
    std::vector<data::SpaceBodyState> states;
    for (const auto& body : scene_->bodies())
        if (const auto state = scene_->ephemeris().state(body.id, tdb, 0))
            states.push_back({body.id, state->p, body.radiusKm * 1000});
    return states;
}

void SpaceLabelPlan::bodyShapes(const Projector& p, const std::vector<data::SpaceBodyState>& bodies,
                                std::vector<BodyShape>& out) const {
    out.clear();
    for (const auto& body : bodies) {
        const glm::dvec3 v = body.position - p.position();
        const auto c = p.project(v);
        if (!c) continue;
        const double d = glm::length(v);
        // The apparent radius in pixels. A radius of 1/100 of the distance is 0.01 radians, or 10
        // pixels at 0.001 radians each; the cap of 1 covers a camera inside the body.
        const double angR = std::asin(std::min(body.radius / d, 1.0)) / p.pixelAngle();
        // The Sun's shape is widened by 15 percent and to at least 10 pixels, so labels keep off
        // it when it is tiny; angR keeps its real size.
        BodyShape s{body.id, Shape{c->first, body.id == "sun" ? std::max(1.15 * angR, 10.0) : angR, {}, {}}, d, angR};
        if (const auto ring = ringPoles_.find(body.id); ring != ringPoles_.end()) {
            const auto& [pole, R] = ring->second;
            // e1 and e2 span the ring's plane. A pole along z makes the cross product vanish, and
            // x serves instead.
            glm::dvec3 e1 = glm::cross(pole, glm::dvec3(0, 0, 1));
            e1 = glm::length(e1) < 1e-6 ? glm::dvec3(1, 0, 0) : glm::normalize(e1);
            const glm::dvec3 e2 = glm::cross(pole, e1);
            // Half the difference of opposite ring points gives the projected half-diameters A and
            // B. If one of the four lies behind the camera the body is treated as having no ring.
            const auto a0 = p.project(v + e1 * R), a1 = p.project(v - e1 * R);
            const auto b0 = p.project(v + e2 * R), b1 = p.project(v - e2 * R);
            if (a0 && a1 && b0 && b1) {
                s.shape.A = glm::dvec2(a0->first.x - a1->first.x, a0->first.y - a1->first.y) / 2.0;
                s.shape.B = glm::dvec2(b0->first.x - b1->first.x, b0->first.y - b1->first.y) / 2.0;
            }
        }
        out.push_back(s);
    }
}

// ---- Geometry of a frame -----------------------------------------------------------------------

std::optional<SpaceLabelPlan::Geom> SpaceLabelPlan::anchor(int i, double tdb, const Projector& p,
                                                           const std::vector<BodyShape>& shapes) const {
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const auto& at = atPositions_[static_cast<std::size_t>(i)];
    Geom g;
    std::optional<std::pair<Point, double>> c;
    switch (s.kind) {
    case Kind::body: {
        // A body missing from shapes did not project, so its label has no anchor in this frame.
        const auto it = std::find_if(shapes.begin(), shapes.end(), [&](const BodyShape& b) { return b.id == s.target; });
        if (it == shapes.end()) return std::nullopt;
        g.shape = it->shape;
        g.point = it->shape.c;
        g.distance = it->distance;
        g.discPx = it->angR;
        return g;
    }
    case Kind::craft: {
        const auto state = scene_->ephemeris().state(*s.target, tdb, 0);
        if (!state || !(c = p.project(state->p - p.position()))) return std::nullopt;
        g.distance = glm::length(state->p - p.position());
        if (const auto lr = data::SpaceModelRegistry::labelRadius(*s.target))
            g.discPx = std::asin(std::min(*lr / g.distance, 1.0)) / p.pixelAngle();
        // Below 1.5 pixels a craft counts as a point with no radius, and rect then uses the gap
        // for points. discPx keeps the measured size.
        g.shape.r = g.discPx >= 1.5 ? g.discPx : 0;
        break;
    }
    case Kind::marker:
        if (!at || !(c = p.project(*at - p.position()))) return std::nullopt;
        g.distance = glm::length(*at - p.position());
        break;
    case Kind::sky:
        // Projected without subtracting the camera's position, since a sky direction does not
        // shift as the camera moves. The huge distance below lets nearer bodies hide it.
        if (!at || !(c = p.project(*at))) return std::nullopt;
        g.distance = 1e20;
        break;
    }
    g.point = c->first;
    g.shape.c = g.point;
    return g;
}

bool SpaceLabelPlan::visibleGeom(int i, const Geom& g, const std::vector<BodyShape>& shapes, platform::Size canvas) const {
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const Rect whole{0, 0, canvas.width, canvas.height};
    // An anchor off the canvas is still accepted when its shape is larger than 30 pixels and
    // reaches the canvas inset by 40, as with a planet that fills the view from one side.
    if (!geomInside(whole, g.point) && !(g.shape.extent() > 30 && g.shape.intersects(whole.insetBy(40, 40), 0)))
        return false;
    for (const BodyShape& b : shapes) {
        // A label's own target, bodies farther away and discs under 1.5 pixels do not hide it.
        if (b.id == s.target || !(b.distance < g.distance) || !(b.shape.r >= 1.5)) continue;
        // The margin grows with the disc: at a radius of 100 pixels, anchors within 114 of the
        // centre are hidden.
        if (geomDistance(g.point, b.shape.c) <= 1.1 * b.shape.r + 4 || b.shape.ringContains(g.point)) return false;
    }
    if (!s.parent) return true;
    const auto parent = std::find_if(shapes.begin(), shapes.end(), [&](const BodyShape& b) { return b.id == *s.parent; });
    if (parent == shapes.end()) return true;
    const double dist = geomDistance(g.point, parent->shape.c);
    // An anchor exactly on its parent has no direction to measure along and would divide by zero.
    if (dist < 1e-6) return false;
    const glm::dvec2 n{(g.point.x - parent->shape.c.x) / dist, (g.point.y - parent->shape.c.y) / dist};
    // Measures the clear space past the parent's disc or ring in the anchor's own direction. At
    // 100 pixels from a parent reaching 60, the 40 left satisfy a separation of 34; at 90 the 30
    // left do not.
    return dist - parent->shape.extentAlong(n) >= s.separation;
}

SpaceLabelPlan::Geoms SpaceLabelPlan::frame(double tdb, const data::SpaceScene::Camera& camera,
                                            const std::vector<data::SpaceBodyState>& bodies, const std::vector<int>* only,
                                            std::vector<Obstacle>* obstacles) const {
    Geoms geoms;
    frameInto(tdb, camera, bodies, only, obstacles, geoms);
    return geoms;
}

// Fills geoms with one entry per spec; those outside `only`, or without an anchor, are none.
// Although const, it overwrites shapeScratch_. The canvas is the layout engine's own size, not the
// drawable's.
void SpaceLabelPlan::frameInto(double tdb, const data::SpaceScene::Camera& camera,
                               const std::vector<data::SpaceBodyState>& bodies, const std::vector<int>* only,
                               std::vector<Obstacle>* obstacles, Geoms& geoms) const {
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    const Projector p(camera, canvas);
    bodyShapes(p, bodies, shapeScratch_);
    geoms.resize(specs_.size());
    // resize keeps old entries, so an earlier frame's geometry has to be cleared before a partial
    // fill.
    std::fill(geoms.begin(), geoms.end(), std::nullopt);
    const auto one = [&](int i) {
        std::optional<Geom> g = anchor(i, tdb, p, shapeScratch_);
        if (g) g->visible = visibleGeom(i, *g, shapeScratch_, canvas);
        geoms[static_cast<std::size_t>(i)] = g;
    };
    if (only)
        for (const int i : *only) one(i);
    else
        for (int i = 0; i < static_cast<int>(specs_.size()); ++i) one(i);
    if (obstacles) {
        obstacles->clear();
        for (const BodyShape& b : shapeScratch_)
            if (b.shape.r >= 1.2 || b.shape.hasRing()) obstacles->push_back({b.shape, b.distance, std::string(b.id)});
    }
}

// Gives 0 to 1, the larger of a closeness and a size term, so a big disc counts as near however
// far away it is. Sky labels get a constant.
double SpaceLabelPlan::nearness(int i, const Geom& g, double dRef) const {
    if (specs_[static_cast<std::size_t>(i)].kind == Kind::sky) return 0.35;
    // Rises from 0 at an extent of 3 pixels to 1 at 16; 9.5 pixels give 0.5.
    const double size = geomSmoothstep(std::clamp((g.shape.extent() - 3) / 13, 0.0, 1.0));
    // The logarithms of 1.8 and of 20/3. Closeness is full up to 1.8 times the reference distance
    // and gone at 1.8 * 20 / 3 = 12 times.
    constexpr double ln18 = 0.5877866649021191, ln20over3 = 1.8971199848858813;
    const double m =
        std::clamp((std::log(std::max(g.distance, 1.0) / std::max(dRef, 1.0)) - ln18) / ln20over3, 0.0, 1.0);
    return std::max(1 - geomSmoothstep(m), size);
}

// Places a label's box on the canvas for one of nine slots. Sizes are scaled first, but the gap to
// the shape is not.
Rect SpaceLabelPlan::rect(int i, const Geom& g, int slot, double scale, bool blurb) const {
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const platform::Size box = blurb ? s.fullSize : s.nameSize;
    const double w = box.width * scale, h = box.height * scale, nh = s.nameHeight * scale;
    const Point c = g.shape.c;
    // Slot 8 centres the name on the shape and returns before slotDirs is used.
    if (slot == 8) return {c.x - w / 2, c.y - nh / 2, w, h};
    const double r = g.shape.r;
    const glm::dvec2 e = slotDirs[static_cast<std::size_t>(slot)];
    // Points get 12 pixels, discs 12 plus 4 percent of their radius and tinier discs 8, on top of
    // the shape's reach in the slot's direction. A ringless disc of radius 100 puts the box 116
    // pixels from its centre.
    double gap = s.kind == Kind::marker || (s.kind == Kind::craft && r == 0) ? 12 : r >= 1.5 ? 12 + 0.04 * r : 8;
    gap += g.shape.extentAlong(e);
    const Point m{c.x + e.x * gap, c.y + e.y * gap};
    switch (slot) {
    // Slots 0 and 1 line up the middle of the name with the anchor, not the middle of the box, so
    // a blurb hangs below without moving the name.
    case 0: return {m.x, m.y - nh / 2, w, h};
    case 1: return {m.x - w, m.y - nh / 2, w, h};
    case 2: return {m.x, m.y - h, w, h};
    case 3: return {m.x, m.y, w, h};
    case 4: return {m.x - w, m.y - h, w, h};
    case 5: return {m.x - w, m.y, w, h};
    case 6: return {m.x - w / 2, m.y - h, w, h};
    default: return {m.x - w / 2, m.y, w, h};
    }
}

// ---- States of a frame -------------------------------------------------------------------------

namespace {

double statesSmoothstep(double x) { return x * x * (3 - 2 * x); }

/// 0 at the edges of [from, to], 1 from `ramp` seconds inside them.
double statesFade(double t, double from, double to, double ramp) {
    // The smaller ramp wins, so a window shorter than two ramps peaks below 1. For 10 to 20 with a
    // ramp of 0.6, t = 10.3 gives 0.5.
    return std::min(statesSmoothstep(std::clamp((to - t) / ramp, 0.0, 1.0)),
                    statesSmoothstep(std::clamp((t - from) / ramp, 0.0, 1.0)));
}

} // namespace

double SpaceLabelPlan::dRef(double t) const {
    // One astronomical unit in metres stands in until build has filled the log.
    if (dRefLog_.empty()) return 1.495978707e11;
    // The log holds ten samples per second: t = 2.34 gives x = 23.4, row 23 and f = 0.4.
    // Interpolating logarithms makes the distance change by even ratios.
    const double x = std::clamp(10 * t, 0.0, static_cast<double>(dRefLog_.size() - 1));
    const auto k = static_cast<std::size_t>(x);
    if (k + 1 >= dRefLog_.size()) return std::exp(dRefLog_.back());
    const double f = x - static_cast<double>(k);
    return std::exp((1 - f) * dRefLog_[k] + f * dRefLog_[k + 1]);
}

// The returned reference is to states_, which the next call overwrites.
const std::vector<overlay::LabelState>& SpaceLabelPlan::states(const data::SpaceFrameInput& input, bool descriptions) {
    const double t = input.siteTime;
    active_.clear();
    activeSegment_.clear();
    stateSlots_.clear();
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto& list = segments_[i];
        // Both ends are included, so at a time shared by two windows the earlier one is taken.
        const auto seg = std::find_if(list.begin(), list.end(), [t](const Segment& s) { return s.t0 <= t && t <= s.t1; });
        if (seg == list.end()) continue;
        active_.push_back(static_cast<int>(i));
        activeSegment_.push_back(static_cast<int>(seg - list.begin()));
    }
    frameInto(input.tdb, input.camera, input.bodies, &active_, nullptr, geomScratch_);
    const double dR = dRef(t);
    std::size_t n = 0;
    for (std::size_t k = 0; k < active_.size(); ++k) {
        const auto i = static_cast<std::size_t>(active_[k]);
        // A label in its window but without an anchor, such as one behind the camera, is skipped.
        // The visible flag is not asked here; the window alone decides.
        if (!geomScratch_[i]) continue;
        // Reuses entries of the previous frame. n advances with stateSlots_, which keeps the two
        // lists in step for logChanges.
        if (n == states_.size()) states_.emplace_back();
        const Segment& seg = segments_[i][static_cast<std::size_t>(activeSegment_[k])];
        fillState(states_[n], active_[k], *geomScratch_[i], seg, t, dR, descriptions);
        stateSlots_.push_back(seg.slot);
        ++n;
    }
    // Drops entries left over from a fuller frame before logChanges compares ids.
    states_.resize(n);
    logChanges(t);
    return states_;
}

// Writes into an entry that may still hold another label, which is why the blurb is reset
// explicitly when there is none.
void SpaceLabelPlan::fillState(overlay::LabelState& state, int i, const Geom& g, const Segment& seg, double t, double dR,
                               bool descriptions) const {
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const double near = nearness(i, g, dR);
    // Text runs from 0.62 of its size at nearness 0 to full size at 1; a sky label's 0.35 gives
    // 0.753.
    const double scale = near * 0.38 + 0.62;
    const platform::Rect r = rect(i, g, seg.slot, scale, seg.blurb);
    // With descriptions off the opacity stays 0, while the box is still sized for the blurb, so
    // the name keeps its place when they are switched.
    double blurbOpacity = 0;
    if (descriptions)
        for (const auto& [p, q] : seg.blurbOn) blurbOpacity = std::max(blurbOpacity, statesFade(t, p, q, 0.7));
    state.id = s.id;
    state.name = s.name;
    if (seg.blurb && s.blurb)
        state.blurb = *s.blurb;
    else
        state.blurb.reset();
    state.anchor = g.point;
    // Windows that follow each other with different slots both fade to 0 at the change, which
    // hides the jump.
    state.anchorOpacity = statesFade(t, seg.t0, seg.t1, 0.6);
    state.dotScale = 1;
    state.textOrigin = {r.minX() - g.point.x, r.minY() - g.point.y};
    state.textSize = seg.blurb ? s.fullSize : s.nameSize;
    state.textOpacity = (0.45 + 0.55 * near) * (s.kind == Kind::marker ? 0.85 : 1.0);
    // Slots 1, 4 and 5 put the box to the left of the shape, so its text lines up on the side
    // facing it.
    state.alignTrailing = seg.slot == 1 || seg.slot == 4 || seg.slot == 5;
    state.leader = false;
    // A craft drawn smaller than 2 pixels gets a marker, as its own image is too small to point
    // at.
    const bool marked = s.kind == Kind::marker || (s.kind == Kind::craft && g.discPx < 2);
    state.anchorStyle = marked ? overlay::LabelState::AnchorStyle::marker : overlay::LabelState::AnchorStyle::none;
    state.textScale = scale;
    state.split = seg.blurb;
    state.blurbOpacity = blurbOpacity;
}

// Compares this frame's labels with shown_, the slots last seen by id. shown_ is kept up to date
// even with log off, so switching it on does not report labels already standing.
void SpaceLabelPlan::logChanges(double t) {
    for (std::size_t n = 0; n < states_.size(); ++n) {
        const int slot = stateSlots_[n];
        const auto was = shown_.find(states_[n].id);
        if (was != shown_.end() && was->second == slot) continue;
        if (log)
            platform::Log::system(platform::stringf("LABELPLAN t=%.1f %s in (%s)%s", t, states_[n].id.c_str(),
                                                    slotNames[static_cast<std::size_t>(slot)],
                                                    was != shown_.end() ? " slot change" : ""));
        if (was != shown_.end())
            was->second = slot;
        else
            shown_.emplace(states_[n].id, slot);
    }
    for (auto it = shown_.begin(); it != shown_.end();) {
        const bool kept = std::any_of(states_.begin(), states_.end(), [&](const auto& s) { return s.id == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        if (log) platform::Log::system(platform::stringf("LABELPLAN t=%.1f %s out", t, it->first.c_str()));
        // erase returns the next iterator; advancing the erased one would be invalid.
        it = shown_.erase(it);
    }
}

namespace {

// More samples than an hour of site time is a corrupt duration rather than a site.
constexpr double scheduleMostSamples = 36000;

} // namespace

void SpaceLabelPlan::build() {
    const double began = platform::mediaTime();
    const double duration = scene_->duration();
    // Sized before the duration test, so a refused site still has one empty list per spec.
    segments_.assign(specs_.size(), {});
    // Negated so that a NaN duration is refused too, before the cast to int below could overflow.
    if (!(duration * 10 < scheduleMostSamples)) {
        platform::Log::system(platform::stringf("site %s: a duration of %g s is no site to plan labels for; no labels",
                                                scene_->siteId().c_str(), duration));
        summary_ = platform::stringf("site %s: no labels", scene_->siteId().c_str());
        return;
    }
    // Ten samples per second with both ends counted: 60 seconds make 601.
    SpaceLabelSchedule schedule(*this, static_cast<int>(duration * 10) + 1);
    schedule.run();
    segments_ = std::move(schedule.segments());
    dRefLog_ = std::move(schedule.referenceLog());
    // Set before formatSummary, which prints it.
    buildMs_ = (platform::mediaTime() - began) * 1000;
    summary_ = formatSummary(schedule.shownCounts(), schedule.sampleMs());
}

std::string SpaceLabelPlan::formatSummary(const std::vector<int>& shownCounts, double sampleMs) const {
    int windows = 0, changes = 0;
    for (const auto& list : segments_) {
        windows += static_cast<int>(list.size());
        // Windows of one label at most 0.15 s apart with different slots count as a slot change; a
        // longer gap is a fresh appearance.
        for (std::size_t k = 1; k < list.size(); ++k)
            if (list[k].t0 - list[k - 1].t1 <= 0.15 && list[k].slot != list[k - 1].slot) ++changes;
    }
    const double minutes = std::max(scene_->duration() / 60, 1e-6);
    int most = 0;
    double total = 0;
    std::vector<int> histogram(8, 0);
    const auto samples = static_cast<double>(shownCounts.size());
    for (const int c : shownCounts) {
        most = std::max(most, c);
        total += c;
        // The last bin gathers samples with seven or more labels.
        ++histogram[static_cast<std::size_t>(std::min(c, 7))];
    }
    std::string bins;
    for (int k = 0; k < 8; ++k)
        bins += platform::stringf("%s%d:%.0f%%", k ? " " : "", k, 100.0 * histogram[static_cast<std::size_t>(k)] / samples);
    return platform::stringf("site %s: %d labels, %d windows (%.1f/min), %d slot changes (%.2f/min, all at window "
                             "boundaries), visible max %d mean %.1f [%s], sampled in %.0f ms, planned in %.0f ms",
                             scene_->siteId().c_str(), static_cast<int>(specs_.size()), windows, windows / minutes,
                             changes, changes / minutes, most, total / samples, bins.c_str(), sampleMs, buildMs_);
}

std::string SpaceLabelPlan::describe() const {
    std::string text = summary_;
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        // The size test lets this run before build, when segments_ has no lists yet; specs without
        // windows are left out.
        if (segments_.size() <= i || segments_[i].empty()) continue;
        text += "\n  " + specs_[i].id + ": ";
        for (std::size_t k = 0; k < segments_[i].size(); ++k) {
            const Segment& s = segments_[i][k];
            std::string tail;
            if (s.blurb) {
                tail = " blurb ";
                for (std::size_t b = 0; b < s.blurbOn.size(); ++b)
                    tail += platform::stringf("%s%.1f-%.1f", b ? "," : "", s.blurbOn[b].first, s.blurbOn[b].second);
            }
            text += platform::stringf("%s%.1f-%.1f %s%s", k ? "; " : "", s.t0, s.t1,
                                      slotNames[static_cast<std::size_t>(s.slot)], tail.c_str());
        }
    }
    return text;
}

} // namespace space
