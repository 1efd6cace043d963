/*
 * Draws layer trees into a `DrawContext` and measures what a layer paints. `drawLayer` recurses
 * through the tree, setting up geometry and opacity, and leaves the layer's own painting to
 * `drawLayerContent`. The extent functions describe the same painting without doing it, for
 * callers that need its size beforehand. Both sides take the image's place from `layerImageRect`,
 * and a change to what is painted needs a matching change in `layerContentExtent`.
 */
#include "platform/ui/LayerRenderer.hpp"

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/draw/ShadowBlur.hpp"
#include "platform/ui/Layer.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

/// Where an image of `size` points lies in `bounds` under a gravity.
Rect placed(ContentsGravity gravity, Size size, const Rect& bounds) {
    switch (gravity) {
    case ContentsGravity::resize: return bounds;
    case ContentsGravity::topLeft: return {bounds.x, bounds.y, size.width, size.height};
    case ContentsGravity::center:
        return {bounds.x + (bounds.width - size.width) / 2, bounds.y + (bounds.height - size.height) / 2, size.width,
                size.height};
    // Both keep the proportions and centre the image. For 200 x 100 in bounds of 100 x 100 the
    // ratios are 0.5 and 1: `resizeAspect` takes 0.5 and gives 100 x 50 at y 25,
    // `resizeAspectFill` takes 1 and gives 200 x 100 at x -50.
    case ContentsGravity::resizeAspect:
    case ContentsGravity::resizeAspectFill: {
        // Also catches NaN; a zero size would make the divisions below meaningless.
        if (!(size.width > 0) || !(size.height > 0)) return bounds;
        const double sx = bounds.width / size.width, sy = bounds.height / size.height;
        const double s = gravity == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const double w = size.width * s, h = size.height * s;
        return {bounds.x + (bounds.width - w) / 2, bounds.y + (bounds.height - h) / 2, w, h};
    }
    }
    return bounds;
}

// An empty rectangle is left out, so an unused one at the origin does not stretch the result.
Rect unite(const Rect& a, const Rect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

/// Where the shadow of an image drawn at `at` lies.
Rect shadowRect(const Layer& layer, const Image& image, const Rect& at) {
    const Shadow& s = layer.shadow();
    const double scale = image.scale();
    // The margin is asked for in image pixels and brought back to image points. `kx` and `ky` then
    // apply the stretch of the drawn image: 100 points drawn 200 wide with a margin of 6 give a
    // shadow that starts 12 points further left, before the offset, and is 224 wide.
    const double margin = shadowMargin(s.radius * scale) / scale;
    const double kx = at.width / image.size().width, ky = at.height / image.size().height;
    return {at.x + s.offset.x - margin * kx, at.y + s.offset.y - margin * ky, (image.size().width + 2 * margin) * kx,
            (image.size().height + 2 * margin) * ky};
}

void drawShadow(const Layer& layer, const Image& image, const Rect& at, DrawContext& context) {
    const Shadow& s = layer.shadow();
    const auto shadow = shadowImage(image, s.radius * image.scale(), s.color);
    if (!shadow) return;
    const Rect r = shadowRect(layer, image, at);
    const double kx = at.width / image.size().width, ky = at.height / image.size().height;
    context.drawImage(*shadow, {r.x, r.y, shadow->size().width * kx, shadow->size().height * ky}, s.opacity);
}

void drawLayer(const Layer& layer, DrawContext& context, double now) {
    if (layer.isHidden()) return;
    const double opacity = layer.presentationOpacity(now);
    if (opacity <= 0) return;
    const Rect bounds = layer.bounds();
    const Point anchor = layer.anchorPoint();
    context.save();
    // These steps mirror `local` in LayerComposition.cpp; both must change together, or the two
    // ways of showing a tree place layers differently.
    context.translate(layer.position().x, layer.position().y);
    if (const AffineTransform& t = layer.transform(); !t.isIdentity()) context.concat(t.a, t.b, t.c, t.d, t.tx, t.ty);
    context.translate(-anchor.x * bounds.width - bounds.x, -anchor.y * bounds.height - bounds.y);
    // A leaf that shows only its image lays it down with its opacity; other translucent leaves are
    // composed within their bounds, so that a faded label never costs a group of the whole canvas.
    const bool leaf = layer.sublayers().empty() && layer.shadow().opacity <= 0;
    const bool imageOnly = leaf && !layer.backgroundColor() && !layer.drawsContents();
    const bool group = opacity < 1 && !imageOnly;
    if (group && leaf) context.clip(bounds);
    if (group) context.beginLayer();

    // In a group `endLayer` applies the opacity once to the whole, so the content is drawn at full
    // strength.
    drawLayerContent(layer, context, imageOnly ? opacity : 1);
    // Set after the layer's own content, so its shadow may fall outside the bounds while sublayers
    // may not.
    if (layer.masksToBounds()) context.clip(bounds);
    for (const auto& sub : layer.sublayers()) drawLayer(*sub, context, now);

    if (group) context.endLayer(opacity);
    context.restore();
}

} // namespace

// Sublayers do not count here: a composition gives them quads of their own.
bool showsImageOnly(const Layer& layer) {
    return layer.contents() && !layer.backgroundColor() && !layer.drawsContents() && layer.shadow().opacity <= 0;
}

Rect layerImageRect(const Layer& layer) {
    const auto& image = layer.contents();
    if (!image) return {};
    // An image 200 pixels wide at a contents scale of 2 is 100 points wide.
    const Size size{image->pixelWidth() / layer.contentsScale(), image->pixelHeight() / layer.contentsScale()};
    return placed(layer.contentsGravity(), size, layer.bounds());
}

Rect layerContentExtent(const Layer& layer) {
    Rect extent = layer.backgroundColor() || layer.drawsContents() ? layer.bounds() : Rect{};
    if (const auto& image = layer.contents()) {
        const Rect at = layerImageRect(layer);
        Rect shown = at;
        if (layer.masksToBounds()) {
            const Rect b = layer.bounds();
            const double x = std::max(at.x, b.x), y = std::max(at.y, b.y);
            shown = {x, y, std::min(at.maxX(), b.maxX()) - x, std::min(at.maxY(), b.maxY()) - y};
        }
        extent = unite(extent, shown);
        // The shadow uses the uncropped `at`, since `drawLayerContent` masks the image but not its
        // shadow.
        if (layer.shadow().opacity > 0) extent = unite(extent, shadowRect(layer, *image, at));
    }
    return extent;
}

void drawLayerContent(const Layer& layer, DrawContext& context, double imageOpacity) {
    const Rect bounds = layer.bounds();
    if (const auto& background = layer.backgroundColor())
        context.fillRoundedRect(bounds, layer.cornerRadius(), *background);
    if (const auto& image = layer.contents()) {
        const Rect at = layerImageRect(layer);
        if (layer.shadow().opacity > 0) drawShadow(layer, *image, at, context);
        // Confines the mask to the image; `drawContents` below runs without it.
        context.save();
        if (layer.masksToBounds()) context.clip(bounds);
        context.drawImage(*image, at, imageOpacity);
        context.restore();
    }
    layer.drawContents(context);
}

void drawLayerTree(const Layer& root, DrawContext& context, double now) { drawLayer(root, context, now); }

std::shared_ptr<const Image> renderLayerTree(const Layer& root, Size size, double scale, double now) {
    return ImageRenderer(size, {scale, false}).image([&](DrawContext& c) { drawLayer(root, c, now); });
}

double pixelScale(std::optional<double> windowBackingScale, std::optional<double> screenBackingScale,
                  std::optional<double> contentWidth, double viewWidth) {
    double s = windowBackingScale ? *windowBackingScale : screenBackingScale ? *screenBackingScale : 2.0;
    // Only enlargement counts, and only with a window: backing scale 2 with content 1500 wide over
    // a view of 1000 gives 3, while content 800 wide leaves 2. The test on `viewWidth` keeps zero
    // out of the division.
    if (windowBackingScale && contentWidth && viewWidth > 0) s *= std::max(*contentWidth / viewWidth, 1.0);
    return s;
}

} // namespace platform::ui
