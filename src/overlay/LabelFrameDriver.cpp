/*
 * Turns the projected points of interest of a frame into placed labels. frame() converts the
 * projections with inputs(), takes the panels to avoid from panelRects() and has the layout engine
 * write the outcome into labels_. Everything is in canvas points, and the canvas is read from the
 * layout engine's static size, so that size has to be published before a frame is laid out. The
 * returned references point at members that the next call overwrites.
 */
#include "overlay/LabelFrameDriver.hpp"

#include "overlay/LiveClock.hpp"
#include "overlay/OverlayReads.hpp"
#include "platform/draw/TextLayout.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace overlay {

using platform::Rect;
using platform::Size;

namespace {

// Swaps the clock tokens for their placeholders, so that a subtitle is measured without the raw
// token text. The search resumes where the replacement starts, so a placeholder must not contain
// its own token or the loop would not end.
std::string withPlaceholders(std::string text) {
    if (!LiveClock::hasToken(text)) return text;
    const std::pair<std::string_view, LiveClock::Token> tokens[] = {{LiveClock::token, LiveClock::Token::clock},
                                                                    {LiveClock::sceneToken, LiveClock::Token::sceneClock},
                                                                    {LiveClock::sceneDateToken, LiveClock::Token::sceneDate}};
    for (const auto& [token, kind] : tokens) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
            text.replace(at, token.size(), LiveClock::placeholder(kind));
    }
    return text;
}

double widthOf(const std::string& text, const platform::TextStyle& style) {
    return platform::TextLayout(validText(text), style).size().width;
}

// Takes the widest line as the width and adds up line heights and gaps for the height. The planet
// and site lines count even when empty, while an empty system or subtitle line adds nothing.
Rect titleRect(const OverlayModel& m) {
    const TitleTexts& t = m.title;
    double width = std::max(widthOf(upperText(t.planet), OverlayDrawings::planetStyle()),
                            widthOf(t.site, OverlayDrawings::siteStyle()));
    double height = OverlayDrawings::lineHeight(OverlayDrawings::planetStyle().font) + 6 +
                    OverlayDrawings::lineHeight(OverlayDrawings::siteStyle().font);
    if (!t.system.empty()) {
        width = std::max(width, widthOf(upperText(t.system), OverlayDrawings::systemStyle()));
        height += OverlayDrawings::lineHeight(OverlayDrawings::systemStyle().font) + 2;
    }
    if (!t.subtitle.empty()) {
        width = std::max(width, widthOf(withPlaceholders(t.subtitle), OverlayDrawings::subtitleStyle()));
        height += OverlayDrawings::lineHeight(OverlayDrawings::subtitleStyle().font) + 6;
    }
    // Text 300 wide and 100 high gives a rectangle of 324 x 124.
    return {78, 60, width + 24, height + 24};
}

} // namespace

std::vector<Rect> measurePanelRects(const OverlayModel& m, Size canvas) {
    std::vector<Rect> rects{titleRect(m)};
    if (m.descriptionsEnabled && !m.description.empty()) {
        // The card's plate as the overlay draws it, whatever the length of its text's lines: as wide as
        // the card's width limit and as tall as its text wrapped there, 8 points around.
        const double width = LabelLayoutEngine::cardWidth(canvas, LabelLayoutEngine::insets());
        const double h = OverlayDrawings::cardSize(m.description, width, canvas.height - 140).height;
        // A status line lifts the card by 40 points. On a canvas 1080 high the card's rectangle
        // then ends at 978, clear of the status rectangle that starts at 990; without a status
        // line it ends at 1018.
        const double bottom = m.statusText.empty() ? 70 : 110;
        rects.push_back({82, canvas.height - bottom - h - 8, width + 2 * OverlayDrawings::cardPadding + 16, h + 16});
    }
    if (!m.statusText.empty()) rects.push_back({80, canvas.height - 90, canvas.width - 160, 56});
    if (m.isPaused) rects.push_back({canvas.width - 150, 60, 70, 70});
    return rects;
}

std::vector<LabelLayoutEngine::Input> LabelFrameDriver::inputs(const std::vector<LabelProbe::Projected>& projections,
                                                              const data::Tour::Site& site, double t,
                                                              bool descriptions, Size canvas) {
    // The map points into `site`, so its entries are good for this call alone.
    std::unordered_map<std::string, const data::Tour::POI*> pois;
    for (const auto& poi : site.pois) pois.emplace(poi.id, &poi);
    std::vector<LabelLayoutEngine::Input> out;
    for (const auto& p : projections) {
        const auto it = pois.find(p.id);
        if (it == pois.end()) continue;
        const data::Tour::POI& poi = *it->second;
        const double from = poi.showFrom.value_or(0);
        // The upper limit already includes the fade-out second. Without showUntil it is so large
        // that the fade-out term below clamps to 1.
        const double upper = poi.showUntil ? *poi.showUntil + 1 : std::numeric_limits<double>::max();
        if (!(from - 1 <= t && t <= upper)) continue;
        LabelLayoutEngine::Input in;
        in.id = p.id;
        in.name = poi.name;
        if (descriptions) in.blurb = poi.blurb;
        // Projected points are fractions of the canvas: (0.5, 0.5) on 1920 x 1080 becomes (960,
        // 540).
        in.point = {canvas.width * p.point.x, canvas.height * p.point.y};
        in.distance = p.distance;
        in.hidden = p.occlusionMetres > 0;
        // With showFrom 10 and showUntil 20, upper is 21: t = 9.25 gives 0.25, 10 to 20 gives 1,
        // and 20.5 gives 0.5. The smaller term wins, so a very short window may not reach full
        // strength.
        in.windowFade = std::min(std::clamp(t - from + 1, 0.0, 1.0), std::clamp(upper - t, 0.0, 1.0));
        in.priority = poi.priority.value_or(0);
        in.noDot = poi.anchor == "none";
        out.push_back(std::move(in));
    }
    return out;
}

const std::vector<Rect>& LabelFrameDriver::panelRects(const OverlayModel& m, bool lowEnd) {
    const Size canvas = LabelLayoutEngine::size();
    if (!lowEnd) {
        panels_ = measurePanelRects(m, canvas);
        return panels_;
    }
    // The canvas size and insets are part of the key: a resize with unchanged texts must not keep stale
    // panels (the card's width follows both).
    std::string key;
    // The separators keep neighbouring texts apart, so that moving characters from one field to
    // the next still changes the key.
    for (const std::string* t : {&m.title.system, &m.title.planet, &m.title.site, &m.title.subtitle})
        key += *t + keySeparator;
    key += (m.descriptionsEnabled ? m.description : std::string()) + keySeparator;
    // The status text enters by presence alone, because its rectangle has a fixed height and a
    // width taken from the canvas. A new wording therefore needs no new measurement.
    key += std::string(m.statusText.empty() ? "" : "s") + keySeparator + (m.isPaused ? "p" : "") + keySeparator;
    key += decimalText(canvas.width) + "x" + decimalText(canvas.height);
    const platform::EdgeInsets insets = LabelLayoutEngine::insets();
    for (const double inset : {insets.top, insets.left, insets.bottom, insets.right}) key += "," + decimalText(inset);
    // The key starts without a value, so the first low-end call measures.
    if (panelKey_ != key) {
        panels_ = measurePanelRects(m, canvas);
        panelKey_ = key;
    }
    return panels_;
}

const std::vector<LabelState>& LabelFrameDriver::frame(const std::vector<LabelProbe::Projected>& projections,
                                                       const data::Tour::Site* site, double siteTime,
                                                       const OverlayModel& model, bool lowEnd, double now) {
    if (!model.labelsEnabled || !site) {
        // The engine is not run here and keeps the state of its last layout.
        labels_.clear();
        return labels_;
    }
    const Size canvas = LabelLayoutEngine::size();
    const auto in = inputs(projections, *site, siteTime, model.descriptionsEnabled, canvas);
    engine.layout(in, panelRects(model, lowEnd), now, labels_);
    static const bool logLabels = overlayReads().flag("logLabels");
    // Counts just the frames that get this far with logging on, and logs the 1st, 61st, 121st and
    // so on. The list below covers every projection, including those that inputs() dropped.
    if (logLabels && ++logCount_ % 60 == 1) {
        std::string items;
        for (const auto& p : projections) {
            if (!items.empty()) items += "; ";
            items += platform::stringf("%s (%.0f,%.0f) d=%.0f occ=%.1f", p.id.c_str(), canvas.width * p.point.x,
                                       canvas.height * p.point.y, p.distance, p.occlusionMetres);
        }
        platform::Log::system(platform::stringf("labels t=%.1f slotChanges=%d textToggles=%d %s", siteTime,
                                                engine.slotChanges, engine.textToggles, items.c_str()));
    }
    return labels_;
}

} // namespace overlay
