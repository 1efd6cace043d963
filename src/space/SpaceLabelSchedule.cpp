#include "space/SpaceLabelPlan.hpp"
#include "space/SpaceLabelPlanTables.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <span>

namespace space {

namespace {

using platform::Rect;

constexpr double scheduleAU = 1.495978707e11;
// More samples than an hour of site time is a corrupt duration rather than a site.
constexpr double scheduleMostSamples = 36000;

/// Maximal stretches of true values from `first` to `last`, joined across gaps of at most `fill`,
/// then kept when at least `minLen` long.
std::vector<std::pair<int, int>> scheduleRuns(const std::vector<char>& table, int fill, int minLen, int first, int last) {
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

} // namespace

struct SpaceLabelPlan::Win {
    int i = 0, a = 0, b = 0;
    double key = 0;
    std::vector<std::pair<int, int>> blurb;
    bool far = false;
    double farMin = 10;
};

void SpaceLabelPlan::build() {
    const double began = platform::mediaTime();
    const double duration = scene_->duration();
    segments_.assign(specs_.size(), {});
    if (!(duration * 10 < scheduleMostSamples)) {
        platform::Log::system(platform::stringf("site %s: a duration of %g s is no site to plan labels for; no labels",
                                                scene_->siteId().c_str(), duration));
        summary_ = platform::stringf("site %s: no labels", scene_->siteId().c_str());
        return;
    }
    Tables t;
    t.L = std::max(static_cast<int>(duration * 10) + 1, 2);
    sample(t);
    const double sampleMs = (platform::mediaTime() - began) * 1000;
    referenceDistances(t);
    suppressFastMotion(t);
    const std::vector<Win> wins = windows(t);
    assignSlots(t, wins);
    for (auto& list : segments_)
        std::stable_sort(list.begin(), list.end(), [](const Segment& a, const Segment& b) { return a.t0 < b.t0; });
    buildMs_ = (platform::mediaTime() - began) * 1000;
    summary_ = formatSummary(t, sampleMs);
}

void SpaceLabelPlan::sample(Tables& t) const {
    const platform::Size canvas = overlay::LabelLayoutEngine::size();
    const double aspect = canvas.width / std::max(canvas.height, 1.0);
    const auto L = static_cast<std::size_t>(t.L), S = specs_.size();
    t.geoms.resize(L);
    t.obstacles.resize(L);
    t.minDist.assign(L, INFINITY);
    t.vis.assign(S, std::vector<char>(L, 0));
    for (std::size_t l = 0; l < L; ++l) {
        const double time = static_cast<double>(l) / 10;
        const double tdb = scene_->tdb(time);
        const data::SpaceScene::Camera camera = scene_->camera(time, tdb, aspect);
        const std::vector<data::SpaceBodyState> bodies = bodyStates(tdb);
        t.geoms[l] = frame(tdb, camera, bodies, nullptr, &t.obstacles[l]);
        for (const auto& b : bodies) t.minDist[l] = std::min(t.minDist[l], glm::length(b.position - camera.position));
        for (std::size_t i = 0; i < S; ++i) {
            const auto& g = t.geoms[l][i];
            if (g && specs_[i].kind == Kind::craft) t.minDist[l] = std::min(t.minDist[l], g->distance);
            t.vis[i][l] = g && g->visible && specs_[i].from <= time && time <= specs_[i].until;
        }
    }
}

void SpaceLabelPlan::referenceDistances(Tables& t) {
    const auto L = static_cast<std::size_t>(t.L);
    std::vector<std::optional<double>> value(L);
    for (std::size_t l = 0; l < L; ++l) {
        double ref = 3 * t.minDist[l];
        for (std::size_t i = 0; i < specs_.size(); ++i)
            if (t.vis[i][l] && (specs_[i].kind == Kind::body || specs_[i].kind == Kind::craft))
                ref = std::min(ref, t.geoms[l][i]->distance);
        if (std::isfinite(ref)) value[l] = std::log(std::max(ref, 1.0));
    }
    const auto firstKnown = std::find_if(value.begin(), value.end(), [](const auto& v) { return v.has_value(); });
    std::vector<double> filled(L, std::log(scheduleAU));
    if (firstKnown != value.end()) {
        double last = **firstKnown;
        for (std::size_t l = 0; l < L; ++l) filled[l] = last = value[l].value_or(last);
    }
    dRefLog_.assign(L, 0);
    for (std::size_t m = 0; m < L; ++m) {
        double sw = 0, s = 0;
        for (std::size_t k = m > 45 ? m - 45 : 0; k <= std::min(L - 1, m + 45); ++k) {
            const double d = (static_cast<double>(k) - static_cast<double>(m)) / 15;
            const double w = std::exp(-0.5 * d * d);
            sw += w;
            s += w * filled[k];
        }
        dRefLog_[m] = s / sw;
    }
    t.near.assign(specs_.size(), std::vector<double>(L, 0));
    for (std::size_t i = 0; i < specs_.size(); ++i)
        for (std::size_t l = 0; l < L; ++l)
            if (const Geom* g = t.geom(static_cast<int>(l), static_cast<int>(i)))
                t.near[i][l] = nearness(static_cast<int>(i), *g, std::exp(dRefLog_[l]));
}

void SpaceLabelPlan::suppressFastMotion(Tables& t) const {
    if (!blurbNeedsDisc_) return;
    const int L = t.L;
    for (int i = 0; i < static_cast<int>(specs_.size()); ++i) {
        const Spec& s = specs_[static_cast<std::size_t>(i)];
        if (s.kind == Kind::sky) continue;
        const bool moonChild = s.parent && s.separation == 34;
        std::vector<double> sp(static_cast<std::size_t>(L), 0.0);
        for (int l = 1; l < L; ++l) {
            const Geom *a = t.geom(l - 1, i), *b = t.geom(l, i);
            sp[static_cast<std::size_t>(l)] = a && b ? 10 * std::hypot(b->point.x - a->point.x, b->point.y - a->point.y) : INFINITY;
        }
        auto& vis = t.vis[static_cast<std::size_t>(i)];
        for (int l = 0; l < L; ++l) {
            if (!vis[static_cast<std::size_t>(l)]) continue;
            const Geom* g = t.geom(l, i);
            if (t.near[static_cast<std::size_t>(i)][static_cast<std::size_t>(l)] >= 0.5 && (moonChild || g->discPx >= 8)) continue;
            const int lo = std::max(l - 5, 1), hi = std::min(l + 5, L - 1);
            double sum = 0;
            for (int k = lo; k <= hi; ++k) sum += sp[static_cast<std::size_t>(k)];
            // Too fast to read: the label would streak across the screen.
            if (hi >= lo && sum / (hi - lo + 1) > 110) vis[static_cast<std::size_t>(l)] = 0;
        }
    }
}

std::vector<SpaceLabelPlan::Win> SpaceLabelPlan::windows(const Tables& t) const {
    std::vector<Win> wins;
    for (int i = 0; i < static_cast<int>(specs_.size()); ++i) addWindows(i, t, wins);
    std::stable_sort(wins.begin(), wins.end(), [](const Win& x, const Win& y) {
        if (x.key != y.key) return x.key > y.key;
        return x.a < y.a;
    });
    return wins;
}

std::vector<std::pair<int, int>> SpaceLabelPlan::blurbRunsIn(int i, const Tables& t, int a, int b) const {
    // Hysteresis: on at nearness 0.8, off below 0.65; on a grand tour only over a disc of 8 points.
    const auto& near = t.near[static_cast<std::size_t>(i)];
    std::vector<char> flags(static_cast<std::size_t>(t.L), 0);
    bool on = false;
    for (int n = a; n <= b; ++n) {
        const Geom* g = t.geom(n, i);
        const double v = near[static_cast<std::size_t>(n)];
        if (blurbNeedsDisc_ && (!g || g->discPx < 8))
            on = false;
        else
            on = on ? v >= 0.65 : v >= 0.8;
        flags[static_cast<std::size_t>(n)] = on;
    }
    return scheduleRuns(flags, 15, 30, a, b);
}

void SpaceLabelPlan::addWindows(int i, const Tables& t, std::vector<Win>& out) const {
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const auto& vis = t.vis[static_cast<std::size_t>(i)];
    const auto& near = t.near[static_cast<std::size_t>(i)];
    const bool moonChild = s.parent && s.separation == 34;
    double sum = 0;
    int seen = 0;
    for (int l = 0; l < t.L; ++l)
        if (vis[static_cast<std::size_t>(l)]) sum += near[static_cast<std::size_t>(l)], ++seen;
    const double mean = sum / std::max(seen, 1);
    const int fill = blurbNeedsDisc_ && mean < 0.5 ? 25 : 10;
    int lastKeptEnd = INT_MIN / 2;
    for (const auto& [a, b] : scheduleRuns(vis, fill, moonChild ? 40 : 30, 0, t.L - 1)) {
        std::vector<std::pair<int, int>> blurbRuns;
        if (s.blurb && !s.blurb->empty()) blurbRuns = blurbRunsIn(i, t, a, b);
        double m = 0;
        bool discShown = false;
        for (int n = a; n <= b; ++n) {
            m += near[static_cast<std::size_t>(n)];
            const Geom* g = t.geom(n, i);
            discShown = discShown || (g && g->discPx >= 8);
        }
        const int count = b - a + 1;
        m /= count;
        if (!(count >= 60 || (m >= 0.5 && a - lastKeptEnd >= 60))) continue;
        const double farMin = moonChild ? 6 : 10;
        const bool far = moonChild ? blurbNeedsDisc_ && m < 0.5 : blurbNeedsDisc_ && !(discShown && m >= 0.5);
        if (far && count < farMin * 10) continue;
        const double key = 3 * m + 10 * s.priority + (blurbRuns.empty() ? 0 : 0.5);
        out.push_back({i, a, b, key, std::move(blurbRuns), far, farMin});
        lastKeptEnd = b;
    }
}

void SpaceLabelPlan::assignSlots(Tables& t, const std::vector<Win>& wins) {
    const auto L = static_cast<std::size_t>(t.L);
    t.placed.assign(L, {});
    t.count.assign(L, 0);
    t.farCount.assign(L, 0);
    t.safe = overlay::LabelLayoutEngine::safe();
    for (const Win& w : wins) placeWindow(t, w);
}

std::optional<SpaceLabelPlan::Choice> SpaceLabelPlan::chooseSlot(const Tables& t, const Win& w, int start, int h) const {
    static constexpr int skySlots[] = {8, 0, 1, 6, 7};
    static constexpr int allSlots[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const bool sky = specs_[static_cast<std::size_t>(w.i)].kind == Kind::sky;
    const std::span<const int> slots = sky ? std::span<const int>(skySlots) : std::span<const int>(allSlots);
    std::optional<Choice> choice;
    int bestPlain = 0;
    for (const bool option : {false, true}) {
        if (option && w.blurb.empty()) break;
        for (const int slot : slots) {
            int len = 0;
            while (start + len <= w.b && free(t, w.i, slot, start + len, option)) ++len;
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

void SpaceLabelPlan::placeWindow(Tables& t, const Win& w) {
    const int h = w.far && blurbNeedsDisc_ ? static_cast<int>(w.farMin * 10) : 30;
    int start = w.a;
    while (start + h - 1 <= w.b) {
        const std::optional<Choice> choice = chooseSlot(t, w, start, h);
        if (!choice) {
            ++start;
            continue;
        }
        const int end = start + choice->len - 1;
        Segment seg{start / 10.0, end / 10.0, choice->slot, false, {}};
        if (choice->blurb)
            for (const auto& [p, q] : w.blurb) {
                const int lo = std::max(p, start), hi = std::min(q, end);
                if (hi - lo + 1 >= 30) seg.blurbOn.emplace_back(lo / 10.0, hi / 10.0);
            }
        seg.blurb = !seg.blurbOn.empty();
        segments_[static_cast<std::size_t>(w.i)].push_back(std::move(seg));
        for (int n = start; n <= end; ++n) {
            const auto un = static_cast<std::size_t>(n);
            const double near = t.near[static_cast<std::size_t>(w.i)][un];
            if (const Geom* g = t.geom(n, w.i))
                t.placed[un].push_back(rect(w.i, *g, choice->slot, near * 0.38 + 0.62, choice->blurb).insetBy(-2, -2));
            ++t.count[un];
            if (near < 0.33) ++t.farCount[un];
        }
        start = end + 1;
    }
}

bool SpaceLabelPlan::free(const Tables& t, int i, int slot, int n, bool blurb) const {
    const Geom* g = t.geom(n, i);
    if (!g) return false;
    const auto un = static_cast<std::size_t>(n);
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const double near = t.near[static_cast<std::size_t>(i)][un];
    const Rect r = rect(i, *g, slot, near * 0.38 + 0.62, blurb);
    if (!t.safe.contains(r) || t.count[un] > 6) return false;
    if (near < 0.33 && t.farCount[un] > (blurbNeedsDisc_ ? 1 : 2)) return false;
    for (const Rect& panel : panels_)
        if (r.intersects(panel)) return false;
    const Rect rp = r.insetBy(-6, -4);
    for (const Rect& placed : t.placed[un])
        if (rp.intersects(placed)) return false;
    for (const Obstacle& o : t.obstacles[un]) {
        double pad = 1;
        if (s.target != o.id) {
            if (g->distance < o.distance && o.shape.r > 40) continue;
            pad = 0.1 * o.shape.r + 6;
        }
        if (o.shape.intersects(r, pad)) return false;
    }
    for (int k = 0; k < static_cast<int>(specs_.size()); ++k) {
        const Spec& other = specs_[static_cast<std::size_t>(k)];
        if (k == i || !t.vis[static_cast<std::size_t>(k)][un] || other.kind == Kind::sky || other.target == s.target)
            continue;
        const Geom* og = t.geom(n, k);
        // A dot-sized anchor must stay readable: no text over it.
        if (og && og->shape.extent() < 1.2 && Shape{og->point, 5, {}, {}}.intersects(rp, 0)) return false;
    }
    return true;
}

} // namespace space
