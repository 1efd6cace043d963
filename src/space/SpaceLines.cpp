/*
 * Builds the line segments of one frame from orbits, trajectories and queued polylines, and
 * returns draw items that each cover a run of segments sharing one style. Orbits and trajectories
 * are given as functions of a parameter, sampled at knots and then halved until the pieces look
 * straight and evenly shaded on screen; queued lines are written as they come. A single writer
 * appends to the caller's buffer in that order, so when the buffer fills it is the later lines
 * that lose segments. Opacity for a whole line goes into its item, while trails and gaps go into
 * the alpha at each segment end.
 */
#include "space/SpaceLines.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/astronomy/SpaceTime.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace space {

namespace {

using std::numbers::pi;
constexpr double moonPeriod = 2360591.5104; // seconds: 27.321661 days

// Clamps first, so callers may pass any ratio, including ones far outside 0 to 1.
double smooth(double x) {
    const double c = std::clamp(x, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

/// Projects world points through a camera-relative view-projection into pixels from the drawable's
/// centre, y up.
struct Projector {
    // Expects positions relative to the camera. The subtraction is done in double precision before
    // the matrix is applied, which keeps detail at large distances.
    glm::dmat4 viewProj;
    glm::dvec2 half;
    glm::dvec3 camera;

    // When w is not clearly positive the screen point is set to the centre as a placeholder, so
    // callers must test w before using it.
    void project(const glm::dvec3& x, glm::dvec2& screen, double& w) const {
        const glm::dvec4 clip = viewProj * glm::dvec4(x - camera, 1);
        w = clip.w;
        screen = w > 1e-9 ? glm::dvec2(clip.x / w, clip.y / w) * half : glm::dvec2(0.0);
    }
};

/// One curve sample.
struct P {
    // The curve parameter: a time in seconds for sampled paths, an eccentric anomaly in radians
    // for ellipses.
    double t = 0;
    glm::dvec3 position{0.0};
    glm::dvec2 screen{0.0};
    double w = 0;
    double alpha = 0;
};

/// The segment writer of one frame's build.
struct LineBuild {
    // Owned by the caller and must have room for the full segment capacity, the only limit checked
    // before writing.
    gpu::NBSpaceLineSegment* out = nullptr;
    int count = 0;
    // The camera position. Subtracting it before narrowing to float keeps nearby vertices precise.
    glm::dvec3 origin{0.0};

    bool full() const { return count >= static_cast<int>(SpaceLines::segmentCapacity); }
    // Silently drops the segment when the buffer is full or both ends are practically invisible.
    // One visible end is enough to keep it, so fades run out smoothly.
    void write(const P& a, const P& b) {
        if (full() || !(a.alpha > 0.002 || b.alpha > 0.002)) return;
        out[count++] = {glm::vec3(a.position - origin), static_cast<float>(a.alpha), glm::vec3(b.position - origin),
                        static_cast<float>(b.alpha)};
    }
};

/// Where a line leaves a gap: a body's screen point and disc radius in pixels, and the gap's width.
struct Gap {
    std::optional<std::pair<glm::dvec2, double>> anchor;
    double width = 0;

    double factor(const glm::dvec2& x) const {
        if (!anchor || !(width > 0)) return 1;
        // For a disc radius of 50 and a width of 20, the line is invisible up to 57 pixels from
        // the centre, half visible at 63.5 and full from 70.
        return smooth((glm::length(x - anchor->first) - anchor->second - 0.35 * width) / (0.65 * width));
    }
};

// Refines one span by halving its parameter range and testing the midpoint. It either writes the
// span as one segment, drops it, or recurses into both halves, first half first, so segments come
// out in curve order.
template <class Position, class Alpha>
void emit(const P& a, const P& b, int depth, const Position& position, const Alpha& alpha, const Projector& proj,
          LineBuild& build) {
    if (build.full()) return;
    P mid;
    mid.t = (a.t + b.t) / 2;
    // If the curve has no position at the midpoint, nothing can be refined, and the two known ends
    // are joined directly.
    const std::optional<glm::dvec3> x = position(mid.t);
    if (!x) {
        build.write(a, b);
        return;
    }
    mid.position = *x;
    proj.project(mid.position, mid.screen, mid.w);
    mid.alpha = alpha(mid.t, mid.position, mid.screen);

    // Screen points mean something only when all three samples lie in front of the camera, so the
    // pixel tests below depend on this.
    const bool inFront = a.w > 0 && b.w > 0 && mid.w > 0;
    if (inFront) {
        const double hx = proj.half.x + 4, hy = proj.half.y + 4;
        const auto all = [&](auto test) { return test(a.screen) && test(b.screen) && test(mid.screen); };
        // All three points must be beyond the same edge, with 4 pixels to spare; points past
        // different edges may still have the line crossing the view between them.
        const bool off = all([&](glm::dvec2 s) { return s.x > hx; }) || all([&](glm::dvec2 s) { return s.x < -hx; }) ||
                         all([&](glm::dvec2 s) { return s.y > hy; }) || all([&](glm::dvec2 s) { return s.y < -hy; });
        // The first levels are never culled, since a long curved span can have three samples off
        // screen and still bend into view.
        if (off && depth > 2) return;
    }
    // Bounds the recursion where the tests below are never met, such as at a sharp jump.
    if (depth >= 14) {
        build.write(a, b);
        return;
    }
    // A span wholly behind the camera is dropped at once. One that crosses the camera plane is
    // halved until depth 10 and its last crossing piece dropped. A span in front is accepted when
    // the midpoint lies within 0.3 pixels of the chord, it is at most 40 pixels long or already
    // deep, and alpha barely changes. The midpoint's alpha is also tested because a gap inside the
    // span can leave both ends at 1.
    if (!inFront) {
        if (depth > 9 || (a.w <= 0 && mid.w <= 0 && b.w <= 0)) return;
    } else if (glm::length(mid.screen - (a.screen + b.screen) / 2.0) <= 0.3 &&
               (glm::length(b.screen - a.screen) <= 40 || depth > 5) && std::abs(a.alpha - b.alpha) <= 0.15 &&
               std::max(a.alpha, b.alpha) - mid.alpha <= 0.1) {
        build.write(a, b);
        return;
    }
    emit(a, mid, depth + 1, position, alpha, proj, build);
    emit(mid, b, depth + 1, position, alpha, proj, build);
}

/// Samples a curve at its knots and refines each span between two samples that have a position; a
/// knot without one starts a new run.
template <class Position, class Alpha>
void curve(const Position& position, const std::vector<double>& knots, const Alpha& alpha, const Projector& proj,
           LineBuild& build) {
    std::optional<P> previous;
    for (double t : knots) {
        const std::optional<glm::dvec3> x = position(t);
        if (!x) {
            previous.reset();
            continue;
        }
        P p;
        p.t = t;
        p.position = *x;
        proj.project(p.position, p.screen, p.w);
        p.alpha = alpha(t, p.position, p.screen);
        // Each pair of knots starts again at depth 0, so closer knots allow finer detail.
        if (previous) emit(*previous, p, 0, position, alpha, proj, build);
        previous = p;
    }
}

/// The edge-on fade of an orbit plane with normal `n` seen from `view` (camera minus the orbit's centre).
double edgeOn(const glm::dvec3& n, const glm::dvec3& view, const glm::vec2& range) {
    // An empty or reversed range switches the fade off.
    if (!(range.y > range.x)) return 1;
    const double nl = glm::length(n), vl = glm::length(view);
    if (nl == 0 || vl == 0) return 1;
    // The cosine is 0 when the plane is seen edge-on and 1 when seen face-on; the absolute value
    // makes both sides equal. With a range of 0.1 to 0.3, a cosine of 0.2 gives 0.5.
    const double c = std::abs(glm::dot(view / vl, n / nl));
    return smooth((c - range.x) / (range.y - range.x));
}

} // namespace

// Empties the queue it is given and sets `segments` to the total written. The returned list is a
// member and is replaced by the next build.
const std::vector<SpaceLines::DrawItem>& SpaceLines::build(const data::SpaceFrameInput& input,
                                                           const glm::dmat4& viewProj, platform::Size drawable,
                                                           gpu::NBSpaceLineSegment* out,
                                                           std::vector<QueuedLine>& queued, int& segments) {
    items_.clear();
    LineBuild build;
    build.out = out;
    build.origin = input.camera.position;
    // Pixel sizes in styles refer to a drawable 1080 high, so a height of 2160 doubles them.
    const double scale = drawable.height / 1080;
    // The angle one pixel covers at the view's centre. The field of view is in degrees, so
    // dividing by 360 yields its half in radians; the floor guards against a zero height.
    const double pixelAngle = 2 * std::tan(input.camera.fovY * pi / 360) / std::max(drawable.height, 1.0);
    const Projector proj{viewProj, glm::dvec2(drawable.width, drawable.height) / 2.0, input.camera.position};
    const glm::dvec3 camera = input.camera.position;
    const double tdb = input.tdb;

    const auto effectiveOpacity = [&](const data::SpaceLineStyle& style) {
        return style.opacity * (style.followsLabels ? input.diagramAlpha : 1.0);
    };
    // Gives nothing for a body that is absent from the frame or behind the camera; such a line
    // then has no gap.
    const auto bodyScreen = [&](const std::string& id) -> std::optional<std::pair<glm::dvec2, double>> {
        for (const auto& body : input.bodies) {
            if (body.id != id) continue;
            glm::dvec2 screen;
            double w = 0;
            proj.project(body.position, screen, w);
            if (!(w > 0)) return std::nullopt;
            const double distance = glm::length(body.position - camera);
            // The ratio is capped at 1 because the arcsine is undefined beyond it, which would
            // happen with the camera inside the body.
            return std::pair{screen, std::asin(std::min(body.radius / distance, 1.0)) / pixelAngle};
        }
        return std::nullopt;
    };
    const auto finishItem = [&](int first, const data::SpaceLineStyle& style, double opacity) {
        // A line that wrote nothing gets no item, so no item is empty.
        if (build.count <= first) return;
        DrawItem item{first, build.count - first, style};
        item.style.opacity = static_cast<float>(opacity);
        items_.push_back(item);
    };

    const data::SpaceScene* scene = input.scene.get();
    // Without a scene there are no orbits or trajectories, but queued lines are still drawn.
    data::Ephemeris* ephemeris = scene ? &scene->ephemeris() : nullptr;
    // A member reused by every curve to save allocations; each curve must refill it before
    // sampling.
    std::vector<double>& knots = knots_;

    if (scene && scene->site().orbits) {
        for (const auto& orbit : *scene->site().orbits) {
            const data::SpaceLineStyle style = data::SpaceLineStyle::orbit().resolved(orbit.style);
            double opacity = effectiveOpacity(style);
            if (!(opacity > 0.001)) continue;
            const auto anchor = bodyScreen(orbit.body);
            // Hides the orbit as its body grows on screen: a disc 30 reference pixels wide leaves
            // it alone, 40 halves it and 50 removes it.
            if (anchor) opacity *= 1 - smooth((2 * anchor->second / scale - 30) / 20);
            if (!(opacity > 0.001)) continue;
            const Gap gap{anchor, scale * style.bodyGapPx};
            const int first = build.count;

            // Bodies with mean elements are drawn as an exact ellipse; the rest are sampled from
            // the ephemeris around their parent.
            if (const auto el = data::Ephemeris::meanElements(orbit.body, tdb)) {
                // The body's present eccentric anomaly, where the drawn loop starts and from which
                // the trail is measured.
                const double E0 = data::Ephemeris::solveKepler(el->meanAnomaly, el->e);
                const double cW = std::cos(el->ascendingNode), sW = std::sin(el->ascendingNode);
                const double cw = std::cos(el->argPerihelion), sw = std::sin(el->argPerihelion);
                const double ci = std::cos(el->i), si = std::sin(el->i);
                // Unit axes of the orbit plane: one towards perihelion, the other a quarter turn
                // ahead in the direction of motion.
                const glm::dvec3 Pv{cW * cw - sW * sw * ci, sW * cw + cW * sw * ci, sw * si};
                const glm::dvec3 Qv{-cW * sw - sW * cw * ci, -sW * sw + cW * cw * ci, cw * si};
                // The semi-minor axis; the floor keeps the root real if the eccentricity reaches
                // 1.
                const double b = el->a * std::sqrt(std::max(1 - el->e * el->e, 0.0));
                const auto r = [&](double E) { return el->a * (std::cos(E) - el->e) * Pv + b * std::sin(E) * Qv; };
                std::optional<glm::dvec3> actual;
                // The position used in this frame comes first, with the ephemeris as a fallback,
                // so that the line meets the body as it is drawn.
                for (const auto& body : input.bodies)
                    if (!actual && body.id == orbit.body) actual = body.position;
                if (!actual && ephemeris)
                    if (const auto state = ephemeris->state(orbit.body, tdb)) actual = state->p;
                // Mean elements only approximate the true place, so the whole ellipse is shifted
                // until it passes through the body.
                const glm::dvec3 offset = actual ? *actual - r(E0) : glm::dvec3(0.0);
                // Three points a third of a turn apart span the plane, and their cross product is
                // its normal.
                const glm::dvec3 n = glm::cross(r(2.0944) - r(0), r(4.1888) - r(0));
                // The midpoint of perihelion and aphelion is the ellipse's centre, which differs
                // from the focus.
                opacity *= edgeOn(n, camera - (offset + (r(0) + r(pi)) / 2.0), style.edgeOnFade);
                if (!(opacity > 0.001)) continue;
                knots.clear();
                // Runs backwards through one full turn, so the first knot is the body and the last
                // closes the loop.
                for (int j = 0; j <= 96; ++j) knots.push_back(E0 - 2 * pi * j / 96);
                const auto position = [&](double E) -> std::optional<glm::dvec3> { return offset + r(E); };
                const auto alpha = [&](double E, const glm::dvec3&, const glm::dvec2& screen) {
                    // Alpha decays with the fraction of a turn behind the body. With a floor of
                    // 0.2 and a trail of 0.25, half a turn back gives 0.2 + 0.8 · exp(-2), about
                    // 0.31.
                    const double trail = style.trail > 0 ? style.trailFloor + (1 - style.trailFloor) *
                                                                                  std::exp(-((E0 - E) / (2 * pi)) / style.trail)
                                                         : 1.0;
                    return trail * gap.factor(screen);
                };
                curve(position, knots, alpha, proj, build);
            } else {
                const data::SpaceManifest::Body* body = scene->body(orbit.body);
                if (!body || !body->parent || !ephemeris) continue;
                double period = 0;
                // A period from the manifest takes precedence over the built-in one for the moon;
                // with neither, the orbit is skipped.
                if (body->orbitPeriodDays) period = *body->orbitPeriodDays * 86400;
                else if (orbit.body == "moon") period = moonPeriod;
                if (!(period > 0)) continue;
                const std::string& parent = *body->parent;
                const auto parentNow = ephemeris->state(parent, tdb);
                if (!parentNow) continue;
                // Past offsets from the parent are drawn around its present position. Using the
                // parent's past positions would stretch the loop along the parent's own path.
                const glm::dvec3 N = parentNow->p;
                const auto relative = [&](double t) -> std::optional<glm::dvec3> {
                    const auto s = ephemeris->state(orbit.body, t), p = ephemeris->state(parent, t);
                    if (!s || !p) return std::nullopt;
                    return s->p - p->p;
                };
                const auto r0 = relative(tdb), r1 = relative(tdb - period / 3), r2 = relative(tdb - 2 * period / 3);
                // If one of the three samples is missing, the plane is unknown and the edge-on
                // fade is left out.
                if (r0 && r1 && r2) opacity *= edgeOn(glm::cross(*r1 - *r0, *r2 - *r0), camera - N, style.edgeOnFade);
                if (!(opacity > 0.001)) continue;
                knots.clear();
                for (int j = 0; j <= 96; ++j) knots.push_back(tdb - period * j / 96);
                const auto position = [&](double t) -> std::optional<glm::dvec3> {
                    const auto rel = relative(t);
                    return rel ? std::optional<glm::dvec3>(N + *rel) : std::nullopt;
                };
                const auto alpha = [&](double, const glm::dvec3&, const glm::dvec2& screen) { return gap.factor(screen); };
                curve(position, knots, alpha, proj, build);
            }
            finishItem(first, style, opacity);
        }
    }

    if (scene && ephemeris && scene->site().trajectories) {
        for (const auto& trajectory : *scene->site().trajectories) {
            const data::SpaceLineStyle style = data::SpaceLineStyle::trajectory().resolved(trajectory.style);
            const double opacity = effectiveOpacity(style);
            if (!(opacity > 0.001)) continue;
            const auto span = ephemeris->tableSpan(trajectory.id);
            if (!span) continue;
            // Absent text and unreadable text have separate defaults. The named instants are the
            // table's start and end and the frame's time.
            const auto instant = [&](const std::optional<std::string>& text, double absent, double fallback) {
                if (!text) return absent;
                if (*text == "start") return span->start;
                if (*text == "end") return span->end;
                if (*text == "scene") return tdb;
                return data::SpaceTime::parse(*text).value_or(fallback);
            };
            const double lower = std::max(span->start, instant(trajectory.from, span->start, span->start));
            const double to = instant(trajectory.to, tdb, tdb);
            const double split = std::min(span->end, to);
            // With a visible future the line runs to the end of the table, otherwise it stops at
            // `to`. For a table from 0 to 100 and `to` at 60, it ends at 100 or at 60, and the
            // split is at 60 either way.
            const double upper = span->end < to || style.futureOpacity > 0 ? span->end : to;
            if (!(lower < upper)) continue;
            knots = ephemeris->knots(trajectory.id, lower, upper, 4000);
            // The ends are added when the returned knots do not include them; this also makes the
            // list non-empty for the access to its last element below.
            if (knots.empty() || knots.front() != lower) knots.insert(knots.begin(), lower);
            // A knot exactly at the split keeps the change of opacity in place; sorting restores
            // the order that sampling relies on.
            if (lower < split && split < upper) {
                knots.push_back(split);
                std::sort(knots.begin(), knots.end());
            }
            if (knots.back() != upper) knots.push_back(upper);

            // The trajectory's gap is around its body's disc; a spacecraft without one leaves none.
            const Gap gap{bodyScreen(trajectory.id), scale * style.bodyGapPx};
            const auto position = [&](double t) -> std::optional<glm::dvec3> {
                const auto state = ephemeris->state(trajectory.id, t);
                return state ? std::optional<glm::dvec3>(state->p) : std::nullopt;
            };
            // One second of tolerance keeps the split knot itself at full opacity. The step after
            // it makes the refinement halve the span, which keeps the transition short.
            const auto alpha = [&](double t, const glm::dvec3&, const glm::dvec2& screen) {
                return gap.factor(screen) * (t <= split + 1 ? 1.0 : double(style.futureOpacity));
            };
            const int first = build.count;
            curve(position, knots, alpha, proj, build);
            finishItem(first, style, opacity);
        }
    }

    for (const QueuedLine& line : queued) {
        if (line.points.size() < 2) continue;
        const double opacity = effectiveOpacity(line.style);
        if (!(opacity > 0.001)) continue;
        const int first = build.count;
        // Queued points are joined by straight segments without projection or refinement, so their
        // spacing sets the smoothness.
        for (std::size_t j = 0; j + 1 < line.points.size() && !build.full(); ++j) {
            P a, b;
            a.position = line.points[j];
            b.position = line.points[j + 1];
            // Alphas count only when there is one for each point; otherwise the line is fully
            // opaque before its style applies.
            const bool own = line.alphas && line.alphas->size() == line.points.size();
            a.alpha = own ? (*line.alphas)[j] : 1;
            b.alpha = own ? (*line.alphas)[j + 1] : 1;
            build.write(a, b);
        }
        finishItem(first, line.style, opacity);
    }
    // Queued lines last for one build, so callers must queue them again for the next frame.
    queued.clear();
    segments = build.count;
    return items_;
}

} // namespace space
