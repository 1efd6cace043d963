/*
 * Places each frame's label texts around their anchors, using a Memory per label id that outlives
 * the frame. A frame first fades every anchor's visibility, then collects the marks that texts
 * must avoid, sorts the labels by score and walks them in that order. Each label in turn tries its
 * candidate slots against the safe rectangle, the panels, the marks and the texts already placed,
 * so an earlier label takes space from a later one. The outcome is smoothed into the Memory and
 * copied to a LabelState. The canvas size and insets live in one locked static object that all
 * engines share.
 */
#include "overlay/LabelLayoutEngine.hpp"

#include "overlay/OverlayDrawings.hpp"
#include "overlay/OverlayReads.hpp"
#include "platform/draw/TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace overlay {

namespace {

using platform::Point;
using platform::Rect;
using platform::Size;

// The three durations are passed to approach() as the time a full step takes: a frame of 0.018 s
// closes a tenth of the remaining visibility difference.
constexpr double visibilitySeconds = 0.18;
constexpr double textSeconds = 0.1;
constexpr double offsetSeconds = 0.07;
// Longest time step a frame may count, in seconds; it bounds how far a fade or a move can jump
// after a pause.
constexpr double maxStep = 0.1;
constexpr double showAfterFit = 0.4;
constexpr double moveAfterBetter = 1.2;
constexpr double forgetAfter = 2.0;
// Half the side of an anchor's mark square, so a mark keeps 26 by 26 points clear.
constexpr double dotHalf = 13;
constexpr double padX = 8, padY = 6;
// Slots below this index are the near ones. The value must agree with the order of the table in
// slots() and with the leader test in emit().
constexpr int nearSlots = 8;
constexpr std::size_t sizeCacheLimit = 400;

struct Canvas {
    std::mutex sizeLock;
    Size size{1920, 1080};
    platform::EdgeInsets insets;
};

// Created on first use, which C++ makes thread-safe, so the first caller may be on any thread.
Canvas& canvas() {
    static Canvas c;
    return c;
}

/// A first-order step towards `target` that covers at most the whole distance.
double approach(double value, double target, double dt, double seconds) {
    // The min keeps a long frame from overshooting: with seconds = 0.07, a dt of 0.1 lands exactly
    // on the target. A dt of 0 leaves the value as it is.
    return value + std::min(dt / seconds, 1.0) * (target - value);
}

Rect boxAt(Point anchor, Point offset, Size size) {
    return {anchor.x + offset.x, anchor.y + offset.y, size.width, size.height};
}

/// The square an anchor's mark takes, which other labels' texts keep clear of.
Rect markSquare(Point anchor) { return {anchor.x - dotHalf, anchor.y - dotHalf, 2 * dotHalf, 2 * dotHalf}; }

/// A panel drawn over the labels covers an anchor whose mark would reach into it: there the anchor
/// and any line from it to its text would lie on the panel.
bool coveredByPanel(Point anchor, const std::vector<Rect>& panels) {
    // Touching the 26-point square is enough; the anchor point itself need not lie under the
    // panel.
    const Rect mark = markSquare(anchor);
    return std::any_of(panels.begin(), panels.end(), [&](const Rect& panel) { return mark.intersects(panel); });
}

/// The segment from `a` to `b` passes through the inside of `r` (clipped against its four edges).
bool segmentMeets(Point a, Point b, const Rect& r) {
    // Each edge gives a parameter t along the segment where it is crossed; the part inside lies
    // between the last entry and the first exit. For a = (0, 5), b = (10, 5) and a rectangle from
    // x 4 to 6 and y 0 to 10, enter becomes 0.4 and leave 0.6, so they meet.
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.minX(), r.maxX() - a.x, a.y - r.minY(), r.maxY() - a.y};
    double enter = 0, leave = 1;
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so dividing is impossible; it misses if it lies
        // on or beyond the edge.
        if (p[i] == 0) {
            if (q[i] <= 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) enter = std::max(enter, t);
        else leave = std::min(leave, t);
        // A strict comparison, so a segment that only touches a corner or an edge does not count.
        if (!(enter < leave)) return false;
    }
    return true;
}

} // namespace

// One label's working data for a single turn of the placement loop. It borrows its input and its
// Memory, so neither container may change while it is in use.
struct LabelLayoutEngine::Placement {
    std::size_t index = 0;
    const Input* input = nullptr;
    Memory* memory = nullptr;
    Size size;
    std::array<Point, slotCount> candidates{};
    double weight = 0;
    bool covered = false; // a panel covers the anchor
};

LabelLayoutEngine::LabelLayoutEngine() : LabelLayoutEngine(measureText) {}

LabelLayoutEngine::LabelLayoutEngine(Measurer measurer) : measurer_(std::move(measurer)) {}

// The measured sizes stay cached, since they do not depend on earlier frames.
void LabelLayoutEngine::reset() {
    memory.clear();
    lastTime.reset();
}

LabelLayoutEngine::Measured LabelLayoutEngine::measure(const std::string& name, const std::optional<std::string>& blurb) {
    // The separator keeps name and blurb apart, so "ab" with "c" and "a" with "bc" get different
    // keys. An absent blurb and an empty one share a key, so a measurer must treat them alike, as
    // measureText does.
    keyScratch_.assign(name);
    keyScratch_.push_back('\x01');
    if (blurb) keyScratch_.append(*blurb);
    if (const auto hit = sizeCache.find(keyScratch_); hit != sizeCache.end()) return hit->second;
    const Measured m = measurer_(name, blurb);
    // Checked before inserting, so the cache can reach 401 entries before the next new text
    // empties it. The result is held by value and survives the clearing.
    if (sizeCache.size() > sizeCacheLimit) sizeCache.clear();
    sizeCache.emplace(keyScratch_, m);
    return m;
}

LabelLayoutEngine::Measured LabelLayoutEngine::measureText(const std::string& name,
                                                           const std::optional<std::string>& blurb) {
    platform::TextStyle nameStyle;
    nameStyle.font = nameFont();
    // Rounded up with 2 points to spare: a measured width of 100.3 gives 103.
    const double nameWidth = std::ceil(platform::TextLayout(name, nameStyle).size().width) + 2;
    const platform::FontMetrics m = platform::fontMetrics(nameFont());
    const double nh = std::ceil(m.ascender - m.descender + m.leading);
    if (!blurb || blurb->empty()) return {{nameWidth, nh}, nh};
    platform::TextStyle blurbStyle;
    blurbStyle.font = blurbFont();
    blurbStyle.wrapWidth = 520;
    const Size b = platform::TextLayout(*blurb, blurbStyle).size();
    const double blurbWidth = std::ceil(b.width) + 2;
    // The box is as wide as its wider text, and its height adds 6 points to the two text heights.
    // The name height is returned separately because slots() centres side slots on the name line,
    // not on the whole box.
    return {{std::max(nameWidth, blurbWidth), nh + std::ceil(b.height) + 4 + 2}, nh};
}

// Offsets lead to the box's top-left corner, so slots left of or above the anchor also subtract
// the box's own width or height. With a 100 by 60 box, a name height of 36 and a gap of 34, slot 0
// is (34, -18) and slot 1 is (-134, -18), whose right edge ends 34 points left of the anchor. The
// order is the preference: place() takes the first that fits.
std::array<Point, LabelLayoutEngine::slotCount> LabelLayoutEngine::slots(Size size, double nh) {
    const double g = gap(), w = size.width, h = size.height;
    constexpr double farX = 65.6, farY = 76.8; // the far diagonal slots
    return {{
        {g, -nh / 2},
        {-g - w, -nh / 2},
        {8, -g - h},
        {8, g},
        {-8 - w, -g - h},
        {-8 - w, g},
        {-w / 2, -g - h},
        {-w / 2, g},
        {g + 96, -nh / 2},
        {-96 - g - w, -nh / 2},
        {farX, -farY - g - h},
        {-farX - w, -farY - g - h},
        {farX, g + farY},
        {-farX - w, g + farY},
        {-w / 2, -96 - g - h},
        {-w / 2, g + 96},
    }};
}

Rect LabelLayoutEngine::safe() {
    const Size s = size();
    const platform::EdgeInsets i = insets();
    // Each side keeps 16 points beyond its inset but no less than a fixed minimum. With no insets,
    // a 1920 by 1080 canvas gives the rectangle (80, 60, 1760, 960).
    const double x = std::max(i.left + 16, 80.0), y = std::max(i.top + 16, 60.0);
    return {x, y, s.width - x - std::max(i.right + 16, 80.0), s.height - y - std::max(i.bottom + 16, 60.0)};
}

double LabelLayoutEngine::cardWidth() { return cardWidth(size(), insets()); }

double LabelLayoutEngine::cardWidth(Size s, const platform::EdgeInsets& i) {
    // With no insets, a canvas 1000 wide gives 1000 - 90 - 90 - 48 = 772, and one 1920 wide
    // reaches the limit of 900.
    return std::min(std::floor(s.width - std::max(i.left + 24, 90.0) - std::max(i.right + 24, 90.0) - 48), 900.0);
}

Size LabelLayoutEngine::size() {
    // The lock is not recursive, so code that holds it must not call these accessors; they return
    // copies for that reason too.
    std::lock_guard lock(canvas().sizeLock);
    return canvas().size;
}

void LabelLayoutEngine::setSize(Size s) {
    std::lock_guard lock(canvas().sizeLock);
    canvas().size = s;
}

platform::EdgeInsets LabelLayoutEngine::insets() {
    std::lock_guard lock(canvas().sizeLock);
    return canvas().insets;
}

void LabelLayoutEngine::setInsets(platform::EdgeInsets i) {
    std::lock_guard lock(canvas().sizeLock);
    canvas().insets = i;
}

// The fonts are never destroyed: labels are measured and baked on background queues, whose last job
// may still run while the process's static objects are being destroyed at exit.
const platform::Font& LabelLayoutEngine::nameFont() {
    static const auto* font = new platform::Font(
        platform::Font::system(30, platform::Font::Weight::semibold, platform::Font::Design::rounded));
    return *font;
}

const platform::Font& LabelLayoutEngine::blurbFont() {
    static const auto* font = new platform::Font(
        platform::Font::system(22, platform::Font::Weight::regular, platform::Font::Design::rounded));
    return *font;
}

bool LabelLayoutEngine::tickStyle() {
    static const bool ticks = overlayReads().text("labelAnchor") != std::optional<std::string>("dot");
    return ticks;
}

double LabelLayoutEngine::gap() { return tickStyle() ? 34 : 18; }

// Tests one slot against everything placed so far, so the answer depends on the labels handled
// before this one. Needs safeScratch_, dots_ and placed_ filled for the current frame.
bool LabelLayoutEngine::fits(const Placement& p, int slot, const std::vector<Rect>& obstacles) const {
    const Rect r = boxAt(p.input->point, p.candidates[std::size_t(slot)], p.size);
    if (!safeScratch_.contains(r)) return false;
    // Only this box is padded, which leaves at least 8 points sideways or 6 points vertically
    // between two texts. Panels and the safe rectangle are tested without padding.
    const Rect padded = r.insetBy(-padX, -padY);
    for (const Rect& placed : placed_)
        if (padded.intersects(placed)) return false;
    for (const Rect& obstacle : obstacles)
        if (r.intersects(obstacle)) return false;
    for (const auto& [owner, dot] : dots_)
        if (owner != p.index && padded.intersects(dot)) return false;
    // The line the label draws from its anchor towards a text in this slot (a tick's always, another
    // anchor's to a far slot) keeps off the panels too; tested over its whole way from the anchor.
    if (slot >= nearSlots || (tickStyle() && !p.input->noDot)) {
        const Point aim = OverlayDrawings::leaderAim(p.input->point, r);
        for (const Rect& obstacle : obstacles)
            if (segmentMeets(p.input->point, aim, obstacle)) return false;
    }
    return true;
}

// Decides whether the text shows and in which slot, then advances its fade and its movement. It
// runs for faint labels as well, so that their remembered state keeps up with time.
void LabelLayoutEngine::place(Placement& p, const std::vector<Rect>& obstacles, double now, double dt) {
    Memory& m = *p.memory;
    const int remembered = m.slot;
    int slot = m.slot;
    bool shown = false;
    // Too faint an anchor loses its text at once, but the slot stays remembered for its return.
    if (p.weight <= 0.3) {
        if (m.textShown) {
            ++textToggles;
            m.fitSince.reset();
        }
    } else {
        // Lowest fitting slot, or -1 when none fits or a panel covers the anchor.
        int first = -1;
        for (int k = 0; k < slotCount && first < 0 && !p.covered; ++k)
            if (fits(p, k, obstacles)) first = k;
        if (!m.textShown) {
            if (first < 0) {
                m.fitSince.reset();
            } else {
                if (!m.fitSince) m.fitSince = now;
                // A label that has not been shown or moved yet skips the wait. If it fails to
                // appear, the smoothing below moves its offset off zero at the first non-zero time
                // step, and from then on it waits 0.4 s like a text that was hidden.
                const bool fresh = m.textAlpha < 0.01 && m.offset == Point{0, 0};
                if (fresh || now - *m.fitSince >= showAfterFit) {
                    slot = first;
                    shown = true;
                    ++textToggles;
                }
            }
        } else if (first < 0) {
            ++textToggles;
            m.fitSince.reset();
        } else if (first == slot) {
            m.betterSince.reset();
            shown = true;
        } else if (fits(p, slot, obstacles)) {
            // A lower slot is free while the current one still fits.
            if (!m.betterSince) m.betterSince = now;
            // If slot 1 becomes free at 10.0 s while the text sits in slot 3, the text stays there
            // until the first frame at or after 11.2 s. This stops texts from hopping between
            // slots that open only briefly.
            if (now - *m.betterSince >= moveAfterBetter) {
                slot = first;
                m.betterSince.reset();
            }
            shown = true;
        } else {
            // The current slot no longer fits, so the text moves without waiting.
            slot = first;
            m.betterSince.reset();
            shown = true;
        }
    }
    if (shown && slot != remembered) ++slotChanges;
    // Memory is public, so the index is bounded here before it reads the table.
    const Point target = p.candidates[std::size_t(std::min(slot, slotCount - 1))];
    // The final box is reserved, not the smoothed one, so later labels avoid the place where this
    // text will come to rest.
    if (shown) placed_.push_back(boxAt(p.input->point, target, p.size));

    const double previousAlpha = m.textAlpha;
    const double alphaTarget = shown ? 1 : 0;
    m.textAlpha = approach(m.textAlpha, alphaTarget, dt, textSeconds);
    // A fractional step only nears its target, so the last hundredth is closed here.
    if (std::abs(m.textAlpha - alphaTarget) < 0.01) m.textAlpha = alphaTarget;
    // An invisible text jumps to its slot; sliding in from an old offset would show it crossing
    // the map. One still fading out glides instead.
    if (shown && previousAlpha < 0.01) {
        m.offset = target;
    } else {
        m.offset = {approach(m.offset.x, target.x, dt, offsetSeconds), approach(m.offset.y, target.y, dt, offsetSeconds)};
    }
    m.slot = slot;
    m.textShown = shown;
}

// Writes into a state that may still hold an earlier frame's values, so fields that are constant
// here are set as well.
void LabelLayoutEngine::emit(const Input& input, const Placement& p, LabelState& s) const {
    const Memory& m = *p.memory;
    s.id = input.id;
    s.name = input.name;
    s.blurb = input.blurb;
    s.anchor = input.point;
    s.anchorOpacity = p.weight;
    s.dotScale = 0.6 + 0.4 * m.textAlpha;
    s.textOrigin = m.offset;
    s.textSize = p.size;
    s.textOpacity = m.textAlpha;
    // True when the box's centre lies left of the anchor: a 100-point box at offset -134 has its
    // centre at -84. A centred box gives 0 and stays leading.
    s.alignTrailing = p.size.width / 2 + m.offset.x < 0;
    s.leader = m.textAlpha > 0.01 && m.slot > 7;
    s.anchorStyle = input.noDot ? LabelState::AnchorStyle::none
                    : tickStyle() ? LabelState::AnchorStyle::tick
                                  : LabelState::AnchorStyle::dot;
    s.textScale = 1;
    s.split = false;
    s.blurbOpacity = 1;
}

std::vector<LabelState> LabelLayoutEngine::layout(const std::vector<Input>& inputs, const std::vector<Rect>& obstacles,
                                                  double now) {
    std::vector<LabelState> out;
    layout(inputs, obstacles, now, out);
    return out;
}

void LabelLayoutEngine::layout(const std::vector<Input>& inputs, const std::vector<Rect>& obstacles, double now,
                               std::vector<LabelState>& out) {
    // The first frame has no step, a clock that runs backwards gives 0, and a pause of 3 s counts
    // as 0.1 s.
    const double dt = lastTime ? std::clamp(now - *lastTime, 0.0, maxStep) : 0.0;
    lastTime = now;
    // Read once, so every label of the frame is tested against the same rectangle.
    safeScratch_ = safe();
    const std::size_t n = inputs.size();

    // Visibility of the anchors, and each label's weight.
    memories_.resize(n);
    weights_.resize(n);
    covered_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Input& in = inputs[i];
        // A panel hides an anchor it covers as the ground does.
        covered_[i] = coveredByPanel(in.point, obstacles);
        const double target = in.hidden || covered_[i] ? 0 : 1;
        auto found = memory.find(in.id);
        // A new label starts at its target visibility, so an anchor already in view does not fade
        // in.
        if (found == memory.end()) found = memory.emplace(in.id, Memory{0, false, 0, target, {}, {}, {}, now}).first;
        Memory& m = found->second;
        m.visibility = approach(m.visibility, target, dt, visibilitySeconds);
        if (std::abs(m.visibility - target) < 0.02) m.visibility = target;
        m.lastSeen = now;
        // Pointers to unordered_map elements stay valid while others are inserted, and old entries
        // are erased only after placement. Ids must be unique within a frame, or two inputs would
        // share and advance one Memory.
        memories_[i] = &m;
        weights_[i] = in.windowFade * m.visibility;
    }

    // The anchor marks every text keeps clear of.
    dots_.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (weights_[i] > 0.05) dots_.emplace_back(i, markSquare(inputs[i].point));

    // Near, central, already shown and favoured labels are placed first; equal scores keep the input
    // order (an insertion sort: stable, and no allocation for a few dozen labels).
    double minD = 1;
    if (n > 0) {
        minD = inputs[0].distance;
        for (const Input& in : inputs) minD = std::min(minD, in.distance);
    }
    const Size canvasSize = size();
    scores_.resize(n);
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Input& in = inputs[i];
        const double c = std::hypot(in.point.x / canvasSize.width - 0.5, in.point.y / canvasSize.height - 0.5);
        // Being shown adds 4, the nearest label gets 2, the canvas centre 3 and each unit of
        // priority 10. A shown, central label twice as far as the nearest (2000 against 1000)
        // scores 4 + 1 + 3 = 8. Distances below 1 count as 1, which also avoids dividing by zero.
        scores_[i] = 4.0 * (memories_[i]->textShown ? 1 : 0) + 2.0 * std::max(minD, 1.0) / std::max(in.distance, 1.0) +
                     3.0 * (1.0 - std::min(c / 0.7071, 1.0)) + 10.0 * in.priority;
        order_[i] = i;
    }
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && scores_[order_[j]] > scores_[order_[j - 1]]; --j) std::swap(order_[j], order_[j - 1]);

    placed_.clear();
    std::size_t emitted = 0;
    for (const std::size_t i : order_) {
        const Input& in = inputs[i];
        Placement p;
        p.index = i;
        p.input = &in;
        p.memory = memories_[i];
        const auto [box, nh] = measure(in.name, in.blurb);
        p.size = box;
        p.candidates = slots(box, nh);
        p.weight = weights_[i];
        p.covered = covered_[i];
        place(p, obstacles, now, dt);
        if (p.weight > 0.01) {
            // The label's state of the last frame is reused, so that its texts keep their storage.
            const auto last = std::find_if(out.begin() + std::ptrdiff_t(emitted), out.end(),
                                           [&](const LabelState& s) { return s.id == in.id; });
            // States before `emitted` are finished; the match is swapped in from the rest. Without
            // a match, a leftover state is overwritten or, at the end, a new one added.
            if (last != out.end()) std::swap(*last, out[emitted]);
            else if (out.size() <= emitted) out.emplace_back();
            emit(in, p, out[emitted++]);
        }
    }
    // Drops the states of labels that were not emitted this frame.
    out.resize(emitted);

    // Runs last, since memories_ points into the map until here. A label that returns within 2 s
    // finds its slot and fade as it left them.
    std::erase_if(memory, [now](const auto& entry) { return !(now - entry.second.lastSeen < forgetAfter); });
}

} // namespace overlay
