/*
 * Flattens a layer tree into lists of textured quads in target pixels, without drawing anything
 * itself. `Composer::add` walks the tree depth first, carrying down a transform and a clip box,
 * and collects a layer's own quad ahead of its sublayers' quads. A translucent subtree with
 * several quads is closed by `finish` into a group, which its parent shows as one quad. Groups are
 * appended as they close, so a quad refers to an earlier group and the root's group comes last.
 */
#include "platform/ui/LayerComposition.hpp"

#include "platform/ui/LayerRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ui {

namespace {

/// `p` after `q`.
AffineTransform concat(const AffineTransform& p, const AffineTransform& q) {
    return {p.a * q.a + p.c * q.b, p.b * q.a + p.d * q.b, p.a * q.c + p.c * q.d,
            p.b * q.c + p.d * q.d, p.a * q.tx + p.c * q.ty + p.tx, p.b * q.tx + p.d * q.ty + p.ty};
}

/// The unit square onto `r` of a layer whose points `m` takes to pixels.
AffineTransform unitOnto(const AffineTransform& m, const Rect& r) {
    return concat(m, {r.width, 0, 0, r.height, r.x, r.y});
}

/// The whole pixels the unit square covers under `m`.
PixelBox pixelsCovered(const AffineTransform& m) {
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    // All four corners count, since a rotation can make any of them the extreme one.
    const Point corners[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Point& c : corners) {
        const double x = m.a * c.x + m.c * c.y + m.tx, y = m.b * c.x + m.d * c.y + m.ty;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    // The clamp keeps the conversion to int defined for huge values, and the difference of two
    // results within int as well.
    const auto whole = [](double v) { return int(std::clamp(v, -1e8, 1e8)); };
    return {whole(std::floor(x0)), whole(std::floor(y0)), whole(std::ceil(x1)), whole(std::ceil(y1))};
}

/// Layer points to superlayer points.
AffineTransform local(const Layer& layer) {
    // The anchor is a fraction of the bounds and lands on the position. With bounds 100 x 50 at
    // the origin, anchor (0.5, 0.5), position (200, 100) and no transform, point (0, 0) goes to
    // (-50, -25) and then to (150, 75).
    const Rect b = layer.bounds();
    const Point anchor = layer.anchorPoint();
    const AffineTransform toAnchor{1, 0, 0, 1, -anchor.x * b.width - b.x, -anchor.y * b.height - b.y};
    return concat(concat(AffineTransform::translation(layer.position().x, layer.position().y), layer.transform()),
                  toAnchor);
}

class Composer {
public:
    Composer(double now, Size pixels) : now_(now), target_{0, 0, int(pixels.width), int(pixels.height)} {}

    LayerComposition compose(const Layer& root, double scale) {
        std::vector<CompositionQuad> quads;
        add(root, AffineTransform::scale(scale, scale), target_, quads);
        finish(std::move(quads));
        return std::move(composition_);
    }

private:
    void add(const Layer& layer, const AffineTransform& parent, const PixelBox& clip,
             std::vector<CompositionQuad>& out) {
        if (layer.isHidden()) return;
        const double opacity = layer.presentationOpacity(now_);
        // Written negated so that a NaN opacity drops the layer as well.
        if (!(opacity > 0)) return;
        const AffineTransform m = concat(parent, local(layer));
        std::vector<CompositionQuad> mine;
        addOwn(layer, m, clip, mine);
        // Masking narrows the clip for the sublayers; `addOwn` gets the unmasked one and crops the
        // layer's own drawing itself.
        const PixelBox inner =
            layer.masksToBounds() ? clip.intersected(pixelsCovered(unitOnto(m, layer.bounds()))) : clip;
        if (!inner.isEmpty())
            for (const auto& sub : layer.sublayers()) add(*sub, m, inner, mine);
        // A single quad has nothing to show through, so its opacity is just multiplied: 0.5 inside
        // 0.5 gives 0.25. Overlapping quads faded one by one would let the lower one show, hence
        // the group.
        if (opacity >= 1 || mine.size() <= 1) {
            for (auto& q : mine) {
                q.opacity *= opacity;
                out.push_back(q);
            }
            return;
        }
        CompositionQuad group;
        group.group = finish(std::move(mine));
        // The reference holds only until the next push into `groups`.
        const PixelBox& area = composition_.groups[std::size_t(group.group)].area;
        group.toPixels = {double(area.width()), 0, 0, double(area.height()), double(area.x0), double(area.y0)};
        group.opacity = opacity;
        group.clip = area;
        out.push_back(group);
    }

    void addOwn(const Layer& layer, const AffineTransform& m, const PixelBox& clip, std::vector<CompositionQuad>& out) {
        CompositionQuad q;
        // A plain pointer: the layer must outlive the composition.
        q.layer = &layer;
        q.imageOnly = showsImageOnly(layer);
        q.clip = clip;
        if (q.imageOnly) {
            q.rect = layerImageRect(layer);
            if (layer.masksToBounds()) q.clip = clip.intersected(pixelsCovered(unitOnto(m, layer.bounds())));
        } else {
            const Rect extent = layerContentExtent(layer);
            if (extent.isEmpty()) return;
            // The bitmap has a transparent pixel around the drawing, so that its edges blend when the
            // quad lies between pixels; its size is whole pixels.
            q.rasterScale = std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
            // Zero, NaN and infinite scales have to go before the divisions below.
            if (!(q.rasterScale > 0) || !std::isfinite(q.rasterScale)) return;
            // At scale 2 an extent 10 points wide gets a pad of 0.5 and a width of ceil(20 + 2) /
            // 2 = 11 points, which is 22 pixels.
            const double pad = 1 / q.rasterScale;
            q.rect = {extent.x - pad, extent.y - pad, std::ceil(extent.width * q.rasterScale + 2) / q.rasterScale,
                      std::ceil(extent.height * q.rasterScale + 2) / q.rasterScale};
        }
        if (q.rect.isEmpty()) return;
        q.toPixels = unitOnto(m, q.rect);
        q.clip = q.clip.intersected(pixelsCovered(q.toPixels));
        if (!q.clip.isEmpty()) out.push_back(q);
    }

    int finish(std::vector<CompositionQuad> quads) {
        CompositionGroup group;
        for (const auto& q : quads) group.area = group.area.united(q.clip);
        group.quads = std::move(quads);
        composition_.groups.push_back(std::move(group));
        return int(composition_.groups.size()) - 1;
    }

    double now_;
    PixelBox target_;
    LayerComposition composition_;
};

} // namespace

// Disjoint boxes give an inverted one: [0, 10) and [20, 30) become [20, 10). `isEmpty` reports it,
// but its width is negative, so test for empty first.
PixelBox PixelBox::intersected(const PixelBox& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

PixelBox PixelBox::united(const PixelBox& o) const {
    // An empty box must not take part, or a default one at (0, 0) would stretch the union to the
    // origin.
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

LayerComposition composeLayerTree(const Layer& root, double scale, Size pixels, double now) {
    return Composer(now, pixels).compose(root, scale);
}

} // namespace platform::ui
