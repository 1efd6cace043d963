/*
 * Draws the overlay's titles, cards, labels and anchor marks into images on a background queue and
 * keeps them in a cache under string keys. The prebake functions pair each key with the drawing
 * call for the same inputs and hand both to request; cached then finds the image without drawing.
 * The cache and the set of pending keys share one lock, which is not held while an image is drawn.
 * The keys do not contain the pixel scale, so images drawn at an earlier scale stay in use until
 * the cache is emptied.
 */
#include "overlay/LowEndBitmaps.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayReads.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "render/diagnostics/HitchLog.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

namespace overlay::LowEndBitmaps {

namespace {

struct Store {
    std::mutex lock;
    std::unordered_map<std::string, ImagePtr> cache;
    // Keys from their first request until a job for them ends; a repeated request without a
    // callback is dropped while its key is here.
    std::set<std::string> pending;
};

Store& store() {
    static Store* s = new Store; // outlives the queue's last job at exit
    static auto* memory = new platform::MemoryLedger::Entry("label bitmaps", [] {
        Store& st = *s;
        // The ledger's callback takes the store's lock, so the ledger must not be asked for its
        // figures by code that already holds it.
        const std::lock_guard lock(st.lock);
        platform::MemoryLedger::Use use{0, 0, st.cache.size(), "emptied whole before a store finds 160 entries"};
        for (const auto& [key, image] : st.cache)
            if (image) use.cpuBytes += image->pixels().capacity();
        return use;
    });
    (void)memory;
    return *s;
}

const platform::DispatchQueue& queue() {
    static const platform::DispatchQueue q("nimbrel.bitmaps", platform::QualityOfService::utility);
    return q;
}

// Atomic because drawing jobs read it on the queue while setScale may write it from another
// thread.
std::atomic<double> pixelScale{1.0};

/// A shadow as the bitmaps draw it: the radius scaled by the blur setting (2 draws it as drawn live).
DropShadow shadow(double radius, double y, double opacity) { return {radius * blurPerRadius() / 2, y, opacity}; }

// Empty parts keep their separator, so each part stays in its position: a title without a planet
// cannot get the key of one without a site.
std::string joined(std::initializer_list<std::string> parts) {
    std::string key;
    bool first = true;
    for (const auto& p : parts) {
        if (!first) key += keySeparator;
        key += p;
        first = false;
    }
    return key;
}

// The lower bounds keep a small canvas from giving zero or negative limits: a width of 1000 leaves
// 820 for the title, a width of 100 leaves 1 instead of -80.
double maxTitleWidth() { return std::max(LabelLayoutEngine::size().width - 180, 1.0); }
double maxCardHeight() { return std::max(LabelLayoutEngine::size().height - 140, 48.0); }

} // namespace

double scale() { return pixelScale.load(); }
// The test also fails for NaN, so zero, negative and NaN scales all become 1.
void setScale(double s) { pixelScale.store(s > 0 ? s : 1.0); }

double blurPerRadius() {
    static const double value = overlayReads().number("cgShadowBlur").value_or(2.0);
    return value;
}

ImagePtr cached(const std::string& key) {
    Store& s = store();
    const std::lock_guard lock(s.lock);
    const auto it = s.cache.find(key);
    return it == s.cache.end() ? nullptr : it->second;
}

// A cached image goes straight to `done`; otherwise a job draws it, stores it and then calls
// `done`, with null when drawing failed. `done` is posted to the main queue in both cases, so it
// never runs under the store's lock.
void request(const std::string& key, std::function<ImagePtr()> render, std::function<void(ImagePtr)> done) {
    Store& s = store();
    bool wasPending = false;
    {
        const std::lock_guard lock(s.lock);
        if (const auto it = s.cache.find(key); it != s.cache.end()) {
            if (done) platform::DispatchQueue::main().async([done, image = it->second] { done(image); });
            return;
        }
        wasPending = !s.pending.insert(key).second;
    }
    // With a callback a second job is queued even though the key is pending, because the first job
    // knows only its own callback.
    if (wasPending && !done) return;
    queue().async([key, render = std::move(render), done = std::move(done)] {
        Store& st = store();
        // An earlier job for the same key may have stored the image since this one was queued.
        ImagePtr image = cached(key);
        if (!image)
            image = render::HitchLog::time([&] { return "cg bitmap " + keyLabel(key); }, 0.0, [&] { return render(); });
        {
            const std::lock_guard lock(st.lock);
            // A bitmap too large for the machine stores nothing: the next request tries again.
            if (image) {
                if (st.cache.size() >= capacity) st.cache.clear();
                st.cache[key] = image;
            }
            // Done after a failed drawing too; a key left here would make later requests without a
            // callback return at once.
            st.pending.erase(key);
        }
        if (done) platform::DispatchQueue::main().async([done, image] { done(image); });
    });
}

// Jobs already queued are not cancelled: they still run and may store their images after this.
// Emptying `pending` lets the same keys be requested again at once.
void clear() {
    Store& s = store();
    const std::lock_guard lock(s.lock);
    s.cache.clear();
    s.pending.clear();
}

std::size_t count() {
    Store& s = store();
    const std::lock_guard lock(s.lock);
    return s.cache.size();
}

// Waits for an empty job. Callbacks that finished jobs posted to the main queue may still be
// outstanding afterwards.
void drain() { queue().sync([] {}); }

std::string titleKey(const TitleTexts& t) { return joined({"cgtitle", t.system, t.planet, t.site, t.subtitle}); }

// The card's width is part of the key because the text is drawn to that width. An empty
// description has no card and gets an empty key.
std::string cardKey(const std::string& description) {
    if (description.empty()) return {};
    return joined({"cgdesc", decimalText(LabelLayoutEngine::cardWidth()), description});
}

// A missing blurb and an empty one give the same key. `size` must be the size passed to label, or
// the lookup misses the image.
std::string labelKey(const std::string& name, const std::optional<std::string>& blurb, bool trailing,
                     platform::Size size) {
    return joined({"cglabel", name, blurb.value_or(""), trailing ? "true" : "false",
                   decimalText(size.width) + "x" + decimalText(size.height)});
}

ImagePtr dot() {
    constexpr double m = OverlayDrawings::dotMargin;
    return drawShadowed({2 * m + 10, 2 * m + 10}, scale(), shadow(4, 0, 0.8),
                        [](platform::DrawContext& c) { OverlayDrawings::drawDot(c, {m + 5, m + 5}); });
}

ImagePtr marker() {
    return drawShadowed({24, 24}, scale(), shadow(3, 0, 0.7),
                        [](platform::DrawContext& c) { OverlayDrawings::drawMarker(c, {12, 12}); });
}

// Measured and drawn with the same width limit, so that the drawing fits the size computed for it.
// The margin on every side leaves room for the shadow.
ImagePtr title(const TitleTexts& texts) {
    constexpr double m = OverlayDrawings::titleMargin;
    const double maxWidth = maxTitleWidth();
    const platform::Size size = OverlayDrawings::titleSize(texts, maxWidth);
    return drawShadowed({size.width + 2 * m, size.height + 2 * m}, scale(), shadow(8, 2, 0.6),
                        [&](platform::DrawContext& c) {
                            c.translate(m, m);
                            OverlayDrawings::drawTitle(c, texts, maxWidth);
                        });
}

ImagePtr description(const std::string& text) {
    const double width = LabelLayoutEngine::cardWidth();
    const platform::Size size = OverlayDrawings::cardSize(text, width, maxCardHeight());
    return drawShadowed(size, scale(), std::nullopt,
                        [&](platform::DrawContext& c) { OverlayDrawings::drawCard(c, text, size, width); });
}

// The image is larger than `size` by the margin on every side, so the text box starts one margin
// in from the image's top-left corner.
ImagePtr label(const std::string& name, const std::optional<std::string>& blurb, bool trailing, platform::Size size) {
    constexpr double m = OverlayDrawings::labelMargin;
    return drawShadowed({size.width + 2 * m, size.height + 2 * m}, scale(), shadow(6, 1, 0.8),
                        [&](platform::DrawContext& c) {
                            c.translate(m, m);
                            OverlayDrawings::drawLabelText(c, name, blurb, trailing, size,
                                                           OverlayDrawings::LabelPart::all);
                        });
}

void prebakeLabels(const std::vector<std::pair<std::string, std::optional<std::string>>>& labels) {
    request("cgdot", [] { return dot(); });
    for (const auto& [name, blurb] : labels) {
        const platform::Size size = LabelLayoutEngine::measureText(name, blurb).first;
        // Both alignments are drawn ahead, since the text may lie on either side of its anchor.
        for (const bool trailing : {false, true})
            request(labelKey(name, blurb, trailing, size),
                    [n = name, b = blurb, trailing, size] { return label(n, b, trailing, size); });
    }
}

void prebakeSpaceLabels(const std::vector<std::pair<std::string, std::optional<std::string>>>& labels) {
    request("cgmarker", [] { return marker(); });
    for (const auto& [name, blurb] : labels) {
        // A label with a blurb needs three images per alignment, six in all: the name alone in a
        // tight box, and name and blurb apart. The last two share the full box, so that they line
        // up when laid over each other while the blurb fades. Without a blurb only the first is
        // needed.
        std::vector<std::pair<std::pair<std::string, std::optional<std::string>>, platform::Size>> images;
        platform::TextStyle nameStyle;
        nameStyle.font = LabelLayoutEngine::nameFont();
        // Rounded up with 2 to spare: a measured width of 87.3 gives 90.
        const double nameWidth = std::ceil(platform::TextLayout(validText(name), nameStyle).size().width) + 2;
        images.push_back({{name, std::nullopt},
                          {nameWidth, std::ceil(OverlayDrawings::lineHeight(LabelLayoutEngine::nameFont()))}});
        if (blurb && !blurb->empty()) {
            const platform::Size full = LabelLayoutEngine::measureText(name, blurb).first;
            images.push_back({{name, std::nullopt}, full});
            images.push_back({{std::string(), blurb}, full});
        }
        for (const auto& [texts, size] : images)
            for (const bool trailing : {false, true})
                request(labelKey(texts.first, texts.second, trailing, size),
                        [n = texts.first, b = texts.second, trailing, s = size] { return label(n, b, trailing, s); });
    }
}

void prebakeSite(const TitleTexts& texts, const std::string& text) {
    request(titleKey(texts), [texts] { return title(texts); });
    if (!text.empty()) request(cardKey(text), [text] { return description(text); });
}

} // namespace overlay::LowEndBitmaps
