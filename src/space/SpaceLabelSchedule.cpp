/*
 * Decides when each label of a site shows and on which side of its anchor, working on whole-site
 * tables with one sample per 0.1 s. Sampling fills geometry, obstacles and visibility; these yield
 * a smoothed reference distance and a nearness per label, which in turn filter visibility and cut
 * it into ranked windows. Windows are then placed greedily: each takes the slot that stays free
 * longest against what was placed before it, and records its own rectangles for those that follow.
 * The stages share the tables and each reads what earlier ones wrote, so their order in `run` is
 * fixed.
 */
#include "space/SpaceLabelSchedule.hpp"

#include "platform/dispatch/Clock.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <span>

namespace space {

namespace {

using platform::Rect;

// Metres; the reference distance used when no sample of the site yields a finite one.
constexpr double scheduleAU = 1.495978707e11;

/// Maximal stretches of true values from `first` to `last`, joined across gaps of at most `fill`,
/// then kept when at least `minLen` long.
std::vector<std::pair<int, int>> scheduleRuns(const std::vector<char>& table, int fill, int minLen, int first, int last) {
    // Joining comes before the length test, so short pieces can survive together: with fill 10 and
    // minLen 30, runs 0–19 and 25–44 have a gap of 25 - 19 - 1 = 5, merge to 0–44 and are kept,
    // though either alone would be dropped.
    std::vector<std::pair<int, int>> runs;
    const int end = std::min(last, static_cast<int>(table.size()) - 1);
    for (int s = first; s <= end; ++s) {
        if (!table[static_cast<std::size_t>(s)]) continue;
        int e = s;
        while (e + 1 <= end && table[static_cast<std::size_t>(e + 1)]) ++e;
        if (!runs.empty() && s - runs.back().second - 1 <= fill)
            runs.back().second = e;
        else
            runs.emplace_back(s, e);
        s = e;
    }
    std::erase_if(runs, [minLen](const auto& r) { return r.second - r.first + 1 < minLen; });
    return runs;
}

// The separation is compared exactly, so a spec with a parent but any value other than 34 follows
// the ordinary rules.
bool scheduleMoonChild(const SpaceLabelPlan::Spec& s) { return s.parent && s.separation == 34; }

} // namespace

SpaceLabelSchedule::SpaceLabelSchedule(const SpaceLabelPlan& plan, int samples)
    : plan_(plan), blurbNeedsDisc_(plan.blurbNeedsDisc()) {
    // At least two samples, so the tables are never empty and `L - 1` stays valid in unsigned
    // arithmetic.
    t_.L = std::max(samples, 2);
}

void SpaceLabelSchedule::run() {
    const double began = platform::mediaTime();
    segments_.assign(plan_.specs().size(), {});
    sample();
    sampleMs_ = (platform::mediaTime() - began) * 1000;
    referenceDistances();
    suppressFastMotion();
    // Placement runs in order of rank, not time, so each label's segments need the sort by start
    // that follows.
    assignSlots(windows());
    for (auto& list : segments_)
        std::stable_sort(list.begin(), list.end(), [](const Segment& a, const Segment& b) { return a.t0 < b.t0; });
}

void SpaceLabelSchedule::sample() {
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    const double aspect = canvas.width / std::max(canvas.height, 1.0);
    const auto L = static_cast<std::size_t>(t_.L), S = plan_.specs().size();
    const data::SpaceScene& scene = plan_.scene();
    t_.geoms.resize(L);
    t_.obstacles.resize(L);
    // A sample with no bodies and no craft geometry stays infinite, which `referenceDistances`
    // reads as unknown.
    t_.minDist.assign(L, INFINITY);
    t_.vis.assign(S, std::vector<char>(L, 0));
    for (std::size_t l = 0; l < L; ++l) {
        const double time = static_cast<double>(l) / 10;
        const double tdb = scene.tdb(time);
        const data::SpaceScene::Camera camera = scene.camera(time, tdb, aspect);
        const std::vector<data::SpaceBodyState> bodies = plan_.bodyStates(tdb);
        t_.geoms[l] = plan_.frame(tdb, camera, bodies, nullptr, &t_.obstacles[l]);
        for (const auto& b : bodies) t_.minDist[l] = std::min(t_.minDist[l], glm::length(b.position - camera.position));
        for (std::size_t i = 0; i < S; ++i) {
            const auto& g = t_.geoms[l][i];
            const Spec& s = plan_.specs()[i];
            // A craft counts as soon as it has geometry, even while its label is hidden or outside
            // its from/until range.
            if (g && s.kind == Kind::craft) t_.minDist[l] = std::min(t_.minDist[l], g->distance);
            // A true entry implies that geometry exists at that sample; later stages dereference
            // it on that basis.
            t_.vis[i][l] = g && g->visible && s.from <= time && time <= s.until;
        }
    }
}

// The reference is the nearest visible body or craft label, capped at three times the nearest
// distance: with the closest body at 1e7 m and the nearest labelled one at 5e7 m it is 3e7 m.
void SpaceLabelSchedule::referenceDistances() {
    const auto L = static_cast<std::size_t>(t_.L);
    const auto& specs = plan_.specs();
    std::vector<std::optional<double>> value(L);
    for (std::size_t l = 0; l < L; ++l) {
        double ref = 3 * t_.minDist[l];
        for (std::size_t i = 0; i < specs.size(); ++i)
            if (t_.vis[i][l] && (specs[i].kind == Kind::body || specs[i].kind == Kind::craft))
                ref = std::min(ref, t_.geoms[l][i]->distance);
        if (std::isfinite(ref)) value[l] = std::log(std::max(ref, 1.0));
    }
    const auto firstKnown = std::find_if(value.begin(), value.end(), [](const auto& v) { return v.has_value(); });
    // Unknown samples repeat the last known value, and those before the first known one take that
    // first value.
    std::vector<double> filled(L, std::log(scheduleAU));
    if (firstKnown != value.end()) {
        double last = **firstKnown;
        for (std::size_t l = 0; l < L; ++l) filled[l] = last = value[l].value_or(last);
    }
    // Must precede the nearness loop, which reads the smoothed logs. Nearness stays 0 where a
    // label has no geometry.
    smoothReference(filled);
    t_.near.assign(specs.size(), std::vector<double>(L, 0));
    for (std::size_t i = 0; i < specs.size(); ++i)
        for (std::size_t l = 0; l < L; ++l)
            if (const Geom* g = t_.geom(static_cast<int>(l), static_cast<int>(i)))
                t_.near[i][l] = plan_.nearness(static_cast<int>(i), *g, std::exp(dRefLog_[l]));
}

// Gaussian mean over 45 samples (4.5 s) either side, with a sigma of 15 samples. Averaging logs
// gives a geometric mean, so 1e6 and 1e8 at equal weight give 1e7. Dividing by the weights
// actually summed keeps the ends of the site from being pulled down.
void SpaceLabelSchedule::smoothReference(const std::vector<double>& filled) {
    const std::size_t L = filled.size();
    dRefLog_.assign(L, 0);
    for (std::size_t m = 0; m < L; ++m) {
        double sw = 0, s = 0;
        // The comparison with 45 keeps the unsigned subtraction from wrapping.
        for (std::size_t k = m > 45 ? m - 45 : 0; k <= std::min(L - 1, m + 45); ++k) {
            const double d = (static_cast<double>(k) - static_cast<double>(m)) / 15;
            const double w = std::exp(-0.5 * d * d);
            sw += w;
            s += w * filled[k];
        }
        dRefLog_[m] = s / sw;
    }
}

void SpaceLabelSchedule::suppressFastMotion() {
    if (!blurbNeedsDisc_) return;
    for (int i = 0; i < specCount(); ++i)
        if (spec(i).kind != Kind::sky) suppressFastMotion(i);
}

void SpaceLabelSchedule::suppressFastMotion(int i) {
    const int L = t_.L;
    const bool moonChild = scheduleMoonChild(spec(i));
    std::vector<double> sp(static_cast<std::size_t>(L), 0.0);
    for (int l = 1; l < L; ++l) {
        const Geom *a = t_.geom(l - 1, i), *b = t_.geom(l, i);
        // Points per second: a move of 12 points between samples is 120. Missing geometry counts
        // as infinite speed, so a non-exempt label is also hidden within five samples of such a
        // gap.
        sp[static_cast<std::size_t>(l)] = a && b ? 10 * std::hypot(b->point.x - a->point.x, b->point.y - a->point.y) : INFINITY;
    }
    auto& vis = t_.vis[static_cast<std::size_t>(i)];
    for (int l = 0; l < L; ++l) {
        if (!vis[static_cast<std::size_t>(l)]) continue;
        const Geom* g = t_.geom(l, i);
        // Near labels are exempt from the speed limit, provided their disc reaches 8 points or
        // they are moon children.
        if (t_.near[static_cast<std::size_t>(i)][static_cast<std::size_t>(l)] >= 0.5 && (moonChild || g->discPx >= 8)) continue;
        const int lo = std::max(l - 5, 1), hi = std::min(l + 5, L - 1);
        double sum = 0;
        for (int k = lo; k <= hi; ++k) sum += sp[static_cast<std::size_t>(k)];
        // Too fast to read: the label would streak across the screen.
        if (hi >= lo && sum / (hi - lo + 1) > 110) vis[static_cast<std::size_t>(l)] = 0;
    }
}

std::vector<SpaceLabelSchedule::Win> SpaceLabelSchedule::windows() const {
    std::vector<Win> wins;
    for (int i = 0; i < specCount(); ++i) addWindows(i, wins);
    // The highest key claims space first, then the earlier window; remaining ties keep spec order.
    std::stable_sort(wins.begin(), wins.end(), [](const Win& x, const Win& y) {
        if (x.key != y.key) return x.key > y.key;
        return x.a < y.a;
    });
    return wins;
}

std::vector<std::pair<int, int>> SpaceLabelSchedule::blurbRunsIn(int i, int a, int b) const {
    // Hysteresis: on at nearness 0.8, off below 0.65; on a grand tour only over a disc of 8 points.
    const auto& near = t_.near[static_cast<std::size_t>(i)];
    std::vector<char> flags(static_cast<std::size_t>(t_.L), 0);
    // Every window starts with the blurb off, so nearness 0.85, 0.7, 0.6, 0.7 gives on, on, off,
    // off.
    bool on = false;
    for (int n = a; n <= b; ++n) {
        const Geom* g = t_.geom(n, i);
        const double v = near[static_cast<std::size_t>(n)];
        if (blurbNeedsDisc_ && (!g || g->discPx < 8))
            on = false;
        else
            on = on ? v >= 0.65 : v >= 0.8;
        flags[static_cast<std::size_t>(n)] = on;
    }
    // Off spells of up to 1.5 s are bridged, then blurbs shorter than 3 s are dropped.
    return scheduleRuns(flags, 15, 30, a, b);
}

void SpaceLabelSchedule::addWindows(int i, std::vector<Win>& out) const {
    const Spec& s = spec(i);
    const auto& vis = t_.vis[static_cast<std::size_t>(i)];
    const auto& near = t_.near[static_cast<std::size_t>(i)];
    const bool moonChild = scheduleMoonChild(s);
    double sum = 0;
    int seen = 0;
    for (int l = 0; l < t_.L; ++l)
        if (vis[static_cast<std::size_t>(l)]) sum += near[static_cast<std::size_t>(l)], ++seen;
    const double mean = sum / std::max(seen, 1);
    // Mostly distant labels bridge gaps of 2.5 s instead of 1 s.
    const int fill = blurbNeedsDisc_ && mean < 0.5 ? 25 : 10;
    // Halved so that `a - lastKeptEnd` can't overflow for the first window.
    int lastKeptEnd = INT_MIN / 2;
    for (const auto& [a, b] : scheduleRuns(vis, fill, moonChild ? 40 : 30, 0, t_.L - 1)) {
        std::vector<std::pair<int, int>> blurbRuns;
        if (s.blurb && !s.blurb->empty()) blurbRuns = blurbRunsIn(i, a, b);
        double m = 0;
        bool discShown = false;
        for (int n = a; n <= b; ++n) {
            m += near[static_cast<std::size_t>(n)];
            const Geom* g = t_.geom(n, i);
            discShown = discShown || (g && g->discPx >= 8);
        }
        const int count = b - a + 1;
        m /= count;
        // Six seconds always qualify. A shorter window must be near on average and start 6 s after
        // the last kept one: 100–139 passes after an end at 40, but not after one at 50.
        if (!(count >= 60 || (m >= 0.5 && a - lastKeptEnd >= 60))) continue;
        const double farMin = moonChild ? 6 : 10;
        const bool far = moonChild ? blurbNeedsDisc_ && m < 0.5 : blurbNeedsDisc_ && !(discShown && m >= 0.5);
        if (far && count < farMin * 10) continue;
        // Priority dominates: mean nearness 0.8, priority 0.2 and a blurb give 2.4 + 2 + 0.5 =
        // 4.9.
        const double key = 3 * m + 10 * s.priority + (blurbRuns.empty() ? 0 : 0.5);
        out.push_back({i, a, b, key, std::move(blurbRuns), far, farMin});
        lastKeptEnd = b;
    }
}

void SpaceLabelSchedule::assignSlots(const std::vector<Win>& wins) {
    const auto L = static_cast<std::size_t>(t_.L);
    t_.placed.assign(L, {});
    t_.count.assign(L, 0);
    t_.farCount.assign(L, 0);
    t_.safe = overlay::LabelLayoutEngine::safe();
    for (const Win& w : wins) placeWindow(w);
}

// Returns the slot free for the longest unbroken stretch from `start`, or nothing when none lasts
// `h` samples. Equal lengths go to the slot listed first.
std::optional<SpaceLabelSchedule::Choice> SpaceLabelSchedule::chooseSlot(const Win& w, int start, int h) const {
    // Sky labels try the centre first and never use the diagonal slots.
    static constexpr int skySlots[] = {8, 0, 1, 6, 7};
    static constexpr int allSlots[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const bool sky = spec(w.i).kind == Kind::sky;
    const std::span<const int> slots = sky ? std::span<const int>(skySlots) : std::span<const int>(allSlots);
    std::optional<Choice> choice;
    int bestPlain = 0;
    for (const bool option : {false, true}) {
        if (option && w.blurb.empty()) break;
        for (const int slot : slots) {
            int len = 0;
            while (start + len <= w.b && free(w.i, slot, start + len, option)) ++len;
            // Final before the blurb pass begins: if the best plain slot lasts 50 samples, a blurb
            // slot needs at least 45.
            if (!option) bestPlain = std::max(bestPlain, len);
            // The blurb wins over a plain slot that stays free not much longer; never the reverse.
            const bool take = !choice                    ? len >= h
                              : option && !choice->blurb ? len >= h && len >= 0.9 * bestPlain
                                                         : option == choice->blurb && len > choice->len;
            if (take) choice = Choice{slot, len, option};
        }
    }
    return choice;
}

// One window may become several segments in different slots. Where nothing fits, the start moves
// on by one sample; after a placement the search resumes just past its end, until fewer than `h`
// samples remain.
void SpaceLabelSchedule::placeWindow(const Win& w) {
    const int h = w.far && blurbNeedsDisc_ ? static_cast<int>(w.farMin * 10) : 30;
    int start = w.a;
    while (start + h - 1 <= w.b) {
        const std::optional<Choice> choice = chooseSlot(w, start, h);
        if (!choice) {
            ++start;
            continue;
        }
        const int end = start + choice->len - 1;
        occupy(w, *choice, start, end);
        start = end + 1;
    }
}

void SpaceLabelSchedule::occupy(const Win& w, const Choice& choice, int start, int end) {
    Segment seg{start / 10.0, end / 10.0, choice.slot, false, {}};
    if (choice.blurb)
        for (const auto& [p, q] : w.blurb) {
            const int lo = std::max(p, start), hi = std::min(q, end);
            // A blurb run cut below 3 s by the segment is left out: run 20–70 in segment 0–45
            // overlaps for 26 samples only.
            if (hi - lo + 1 >= 30) seg.blurbOn.emplace_back(lo / 10.0, hi / 10.0);
        }
    seg.blurb = !seg.blurbOn.empty();
    segments_[static_cast<std::size_t>(w.i)].push_back(std::move(seg));
    for (int n = start; n <= end; ++n) {
        const auto un = static_cast<std::size_t>(n);
        const double near = t_.near[static_cast<std::size_t>(w.i)][un];
        // Reserves the blurb-sized rectangle for the whole segment, even while the blurb is off.
        // The scale, 0.81 at nearness 0.5, must match the one `free` tests with.
        if (const Geom* g = t_.geom(n, w.i))
            t_.placed[un].push_back(plan_.rect(w.i, *g, choice.slot, near * 0.38 + 0.62, choice.blurb).insetBy(-2, -2));
        ++t_.count[un];
        if (near < 0.33) ++t_.farCount[un];
    }
}

bool SpaceLabelSchedule::free(int i, int slot, int n, bool blurb) const {
    const Geom* g = t_.geom(n, i);
    if (!g) return false;
    const auto un = static_cast<std::size_t>(n);
    const Spec& s = spec(i);
    const double near = t_.near[static_cast<std::size_t>(i)][un];
    const Rect r = plan_.rect(i, *g, slot, near * 0.38 + 0.62, blurb);
    // Up to seven labels may share an instant.
    if (!t_.safe.contains(r) || t_.count[un] > 6) return false;
    // Of those, at most two may be far ones when blurbs need a disc, otherwise three.
    if (near < 0.33 && t_.farCount[un] > (blurbNeedsDisc_ ? 1 : 2)) return false;
    for (const Rect& panel : plan_.panels())
        if (r.intersects(panel)) return false;
    // Together with the 2 points added in `occupy`, this keeps labels 8 points apart sideways and
    // 6 vertically. Panels are tested without the margin.
    const Rect rp = r.insetBy(-6, -4);
    for (const Rect& placed : t_.placed[un])
        if (rp.intersects(placed)) return false;
    for (const Obstacle& o : t_.obstacles[un]) {
        double pad = 1;
        // A label may come within 1 point of its own target. Other bodies need a margin that grows
        // with size, 9 points at radius 30, except that text may cover a disc over 40 points in
        // radius lying behind its anchor.
        if (s.target != o.id) {
            if (g->distance < o.distance && o.shape.r > 40) continue;
            pad = 0.1 * o.shape.r + 6;
        }
        if (o.shape.intersects(r, pad)) return false;
    }
    return clearOfOthers(i, n, rp);
}

// Looks at visibility rather than placement, so even a label that has no slot yet keeps its dot
// uncovered. Labels sharing a target don't block each other.
bool SpaceLabelSchedule::clearOfOthers(int i, int n, const Rect& padded) const {
    const auto un = static_cast<std::size_t>(n);
    const Spec& s = spec(i);
    for (int k = 0; k < specCount(); ++k) {
        const Spec& other = spec(k);
        if (k == i || !t_.vis[static_cast<std::size_t>(k)][un] || other.kind == Kind::sky || other.target == s.target)
            continue;
        const Geom* og = t_.geom(n, k);
        // A dot-sized anchor must stay readable: no text over it.
        if (og && og->shape.extent() < 1.2 && SpaceLabelPlan::Shape{og->point, 5, {}, {}}.intersects(padded, 0))
            return false;
    }
    return true;
}

} // namespace space
