/*
 * Shows placed labels as layers, one item per label id holding a mark, a text, a separate blurb
 * and, once needed, a two-stroke leader. Each update scales canvas points to the view, then sets
 * positions, transforms and opacities, while bitmaps and leader paths are replaced only when their
 * keys change. A low-end bitmap that is not cached yet is requested and comes back null; its key
 * stays unrecorded, so the next update asks again. Items whose label is gone from the list are
 * removed at the end.
 */
#include "overlay/LabelLayerView.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LowEndBitmaps.hpp"
#include "overlay/OverlayDrawings.hpp"
#include "platform/draw/Image.hpp"
#include "platform/ui/ShapeLayer.hpp"
#include "platform/ui/Transaction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace overlay {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::ui::Layer;
using Style = LabelState::AnchorStyle;
using Part = OverlayDrawings::LabelPart;

LabelLayerView::LabelLayerView(Rect frame, OverlaySettings settings) : LayerView(frame), settings_(settings) {
    setUserInteractionEnabled(false);
}

// The id must not have an item yet: emplace would keep the old one and leave the new layers
// attached to the root. The mark is added first, so the text and blurb lie above it.
LabelLayerView::Item& LabelLayerView::makeItem(const std::string& id) {
    Item item;
    for (auto* layer : {&item.dot, &item.text, &item.blurb}) {
        *layer = Layer::make();
        (*layer)->setContentsGravity(platform::ui::ContentsGravity::center);
        rootLayer()->addSublayer(*layer);
    }
    return items_.emplace(id, std::move(item)).first->second;
}

// Builds the leader's two strokes the first time a label needs one. The dark stroke is 3.5 wide
// and the white one 1.5, which leaves a dark rim of 1 on each side.
void LabelLayerView::makeLeader(Item& item) {
    item.under = platform::ui::ShapeLayer::make();
    item.line = platform::ui::ShapeLayer::make();
    item.under->setStroke(platform::Color::black(0.45), 3.5, platform::LineCap::round);
    item.line->setStroke(platform::Color::white(0.85), 1.5, platform::LineCap::round);
    for (const auto& layer : {item.under, item.line}) {
        // With the anchor at the corner, a layer's position is where its bounds' origin goes,
        // which placeLeader() relies on.
        layer->setAnchorPoint({0, 0});
        // Just below the item's mark: under, line, dot.
        auto& subs = rootLayer()->sublayers();
        // The mark and everything above it are taken off, the stroke is appended, and they go back
        // in their old order. They are collected first because `subs` refers to the root's own
        // list, which the removals change, and the copied pointers keep the layers alive while
        // detached.
        std::vector<std::shared_ptr<Layer>> after;
        bool found = false;
        for (const auto& sub : subs) {
            if (sub == item.dot) found = true;
            if (found) after.push_back(sub);
        }
        for (const auto& sub : after) sub->removeFromSuperlayer();
        rootLayer()->addSublayer(layer);
        for (const auto& sub : after) rootLayer()->addSublayer(sub);
    }
}

void LabelLayerView::update(const std::vector<LabelState>& labels) {
    const platform::ui::TransactionScope transaction;
    const double canvasWidth = LabelLayoutEngine::size().width;
    // View points per canvas point: a view 1280 wide on a 1920 canvas gives 0.667. Without a
    // canvas or view width the update stops here and the earlier labels stay as they were.
    const double s = canvasWidth > 0 ? frame().width / canvasWidth : 0;
    if (!(s > 0)) return;
    std::set<std::string> seen;
    for (const LabelState& label : labels) {
        seen.insert(label.id);
        const auto found = items_.find(label.id);
        Item& item = found != items_.end() ? found->second : makeItem(label.id);
        const Point a{s * label.anchor.x, s * label.anchor.y};
        // The text origin is an offset from the anchor. With s = 0.5, anchor (400, 200) and origin
        // (20, -30), a is (200, 100) and o is (210, 85).
        const Point o{a.x + s * label.textOrigin.x, a.y + s * label.textOrigin.y};
        // The size leaves out textScale: the bitmap is made at full size and placeText() scales
        // the layer, while `box` holds the scaled extent.
        const Size size{s * label.textSize.width, s * label.textSize.height};
        const double ts = label.textScale;
        const Rect box{o.x, o.y, size.width * ts, size.height * ts};
        placeLeader(item, label, a, box, s);
        placeDot(item, label, a);

        // A split label puts name and blurb on two layers sharing one box, so that the blurb can
        // fade by its own opacity. Otherwise the text layer carries both.
        const int part = int(label.split ? Part::name : Part::all);
        if (const std::string key = OverlayDrawings::labelTextKey(label, size, Part(part)); key != item.textKey) {
            // The key is stored only together with its image. Until then the layer keeps its
            // previous bitmap.
            if (const auto image = textImage(label, size, part)) {
                setImage(*item.text, image);
                item.textKey = key;
            }
        }
        if (label.split) {
            if (const std::string key = OverlayDrawings::labelTextKey(label, size, Part::blurb); key != item.blurbKey) {
                if (const auto image = textImage(label, size, int(Part::blurb))) {
                    setImage(*item.blurb, image);
                    item.blurbKey = key;
                }
            }
        }
        // A hidden blurb keeps its bitmap and key, ready for the next split with the same content.
        item.blurb->setHidden(!label.split);
        const double opacity = label.textOpacity * label.anchorOpacity;
        item.text->setOpacity(opacity);
        item.blurb->setOpacity(opacity * label.blurbOpacity);
        placeText(*item.text, box, ts);
        if (label.split) placeText(*item.blurb, box, ts);
    }
    for (const std::string& id : order_) {
        if (seen.count(id)) continue;
        // An id listed twice in the last update shares one item, which is already erased when the
        // second entry comes up.
        if (const auto it = items_.find(id); it != items_.end()) {
            removeItem(it->second);
            items_.erase(it);
        }
    }
    order_.clear();
    for (const LabelState& label : labels) order_.push_back(label.id);
}

void LabelLayerView::placeLeader(Item& item, const LabelState& label, Point a, const Rect& box, double s) {
    const bool wanted = label.leader || label.anchorStyle == Style::tick;
    if (!wanted) {
        // The strokes are hidden rather than dropped, so their path and key can be used again.
        if (item.line && !item.line->isHidden()) {
            item.line->setHidden(true);
            item.under->setHidden(true);
        }
        return;
    }
    if (!item.line) makeLeader(item);
    // The dot's bitmap has the same size at every scale, and its gap is likewise not multiplied by
    // s.
    const double gap = label.anchorStyle == Style::dot ? 13 : 10 * s;
    // Measured from the anchor, the path stays the same while label and anchor move together; then
    // just the layers' positions change. The key rounds to 0.1, so smaller shifts keep the old
    // path.
    const Rect relative{box.x - a.x, box.y - a.y, box.width, box.height};
    char key[160];
    std::snprintf(key, sizeof key, "%.1f,%.1f,%.1f,%.1f,%.1f", relative.x, relative.y, relative.width, relative.height,
                  gap);
    if (item.leaderKey != key) {
        const auto path = OverlayDrawings::leaderPath({0, 0}, relative, gap);
        item.under->setPath(path);
        item.line->setPath(path);
        // The bounds hold the path with its stroke, so that fading it composes only that much.
        Rect extent;
        // A path without exactly two points leaves the bounds empty.
        if (path.size() == 2) {
            const double x0 = std::min(path[0].x, path[1].x), y0 = std::min(path[0].y, path[1].y);
            // The margin of 3 covers half the wider stroke, 1.75. A path from (10, 0) to (40, -20)
            // gets the bounds (7, -23, 36, 26).
            extent = {x0 - 3, y0 - 3, std::abs(path[1].x - path[0].x) + 6, std::abs(path[1].y - path[0].y) + 6};
        }
        item.under->setBounds(extent);
        item.line->setBounds(extent);
        item.leaderKey = key;
    }
    for (const auto& layer : {item.under, item.line}) {
        // Adding the bounds' origin puts the path's (0, 0) on the anchor: bounds starting at (7,
        // -23) with the anchor at (200, 100) give the position (207, 77).
        layer->setPosition({a.x + layer->bounds().x, a.y + layer->bounds().y});
        layer->setOpacity(label.textOpacity * label.anchorOpacity);
        layer->setHidden(false);
    }
}

void LabelLayerView::placeDot(Item& item, const LabelState& label, Point a) {
    // The style is recorded once its image is set, so a mark still waiting for its bitmap is asked
    // for again on the next update.
    if (!item.dotStyle || *item.dotStyle != label.anchorStyle) {
        if (label.anchorStyle == Style::tick || label.anchorStyle == Style::none) {
            setImage(*item.dot, nullptr);
            item.dotStyle = label.anchorStyle;
        } else if (const auto image = markImage(label.anchorStyle)) {
            setImage(*item.dot, image);
            item.dotStyle = label.anchorStyle;
        }
    }
    item.dot->setHidden(label.anchorStyle == Style::tick || label.anchorStyle == Style::none);
    item.dot->setPosition(a);
    item.dot->setTransform(platform::ui::AffineTransform::scale(label.dotScale, label.dotScale));
    // A marker fades along with its text, whereas a dot follows the anchor's opacity alone.
    item.dot->setOpacity(label.anchorStyle == Style::marker ? label.anchorOpacity * label.textOpacity
                                                            : label.anchorOpacity);
}

// Any style other than dot yields the marker, so placeDot() handles tick and none before calling
// this.
std::shared_ptr<const platform::Image> LabelLayerView::markImage(Style style) const {
    const bool dot = style == Style::dot;
    if (settings_.lowEndOverlay) {
        const std::string key = dot ? "cgdot" : "cgmarker";
        if (auto image = LowEndBitmaps::cached(key)) return image;
        LowEndBitmaps::request(key, [dot] { return dot ? LowEndBitmaps::dot() : LowEndBitmaps::marker(); });
        return nullptr;
    }
    const double content = dot ? 10 : 6;
    const auto draw = [dot, content](platform::DrawContext& c) {
        if (dot) OverlayDrawings::drawDot(c, {content / 2, content / 2});
        else OverlayDrawings::drawMarker(c, {content / 2, content / 2});
    };
    const std::string name = dot ? "dot" : "marker";
    if (settings_.style == OverlayStyle::flat)
        return BakedCache::image(name + keySeparator + "flat", pixelScale_, dot ? 9 : 0, {content, content},
                                 std::nullopt, draw);
    const DropShadow shadow = dot ? DropShadow{4, 0, 0.8} : DropShadow{3, 0, 0.7};
    return BakedCache::image(name + shadow.keySuffix(), pixelScale_, dot ? 19 : 8, {content, content}, shadow, draw);
}

std::shared_ptr<const platform::Image> LabelLayerView::textImage(const LabelState& label, Size size, int part) const {
    const Part p = Part(part);
    // For the low-end bitmap a part is chosen by leaving out the other text. The request captures
    // copies, so it does not depend on `label` outliving this call.
    const std::string name = p == Part::blurb ? std::string() : label.name;
    const std::optional<std::string> blurb = p == Part::name ? std::nullopt : label.blurb;
    if (settings_.lowEndOverlay) {
        const std::string key = LowEndBitmaps::labelKey(name, blurb, label.alignTrailing, size);
        if (auto image = LowEndBitmaps::cached(key)) return image;
        LowEndBitmaps::request(key, [name, blurb, trailing = label.alignTrailing, size] {
            return LowEndBitmaps::label(name, blurb, trailing, size);
        });
        return nullptr;
    }
    // Both parts lay out name and blurb, so that the two copies line up; each draws only its own.
    const auto draw = [&](platform::DrawContext& c) {
        OverlayDrawings::drawLabelText(c, label.name, label.blurb, label.alignTrailing, size, p);
    };
    const std::string key = OverlayDrawings::labelTextKey(label, size, p);
    if (settings_.style == OverlayStyle::flat)
        return BakedCache::image(key + keySeparator + "flat", pixelScale_, 0, size, std::nullopt, draw);
    const DropShadow shadow{6, 1, 0.8};
    return BakedCache::image(key + shadow.keySuffix(), pixelScale_, 16, size, shadow, draw);
}

// The layer takes the image's own size, which placeText() then uses to centre it. A null image
// clears the contents and empties the bounds.
void LabelLayerView::setImage(Layer& layer, const std::shared_ptr<const platform::Image>& image) const {
    layer.setContents(image);
    layer.setContentsScale(image ? image->scale() : 1);
    layer.setBounds(image ? Rect{0, 0, image->size().width, image->size().height} : Rect{});
}

void LabelLayerView::placeText(Layer& layer, const Rect& box, double ts) const {
    layer.setTransform(ts == 1 ? platform::ui::AffineTransform{} : platform::ui::AffineTransform::scale(ts, ts));
    const Point centre{box.x + box.width / 2, box.y + box.height / 2};
    if (ts != 1) {
        layer.setPosition(centre);
        return;
    }
    // Unscaled text lands on whole device pixels so that its bitmap stays sharp.
    const double w = layer.bounds().width, h = layer.bounds().height, px = pixelScale_;
    // Rounds the top left corner, not the centre. With 2 pixels per point, a width of 41 and a
    // centre at 100.3, the left edge 79.8 moves to 80 and the position becomes 100.5.
    layer.setPosition({w / 2 + std::round(px * (centre.x - w / 2)) / px, h / 2 + std::round(px * (centre.y - h / 2)) / px});
}

// Detaches the layers and leaves erasing the item to the caller. The strokes are null if the label
// never had a leader.
void LabelLayerView::removeItem(Item& item) {
    for (const auto& layer : {item.dot, item.text, item.blurb}) layer->removeFromSuperlayer();
    if (item.under) item.under->removeFromSuperlayer();
    if (item.line) item.line->removeFromSuperlayer();
}

} // namespace overlay
