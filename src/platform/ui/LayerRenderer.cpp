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
    case ContentsGravity::resizeAspect:
    case ContentsGravity::resizeAspectFill: {
        if (!(size.width > 0) || !(size.height > 0)) return bounds;
        const double sx = bounds.width / size.width, sy = bounds.height / size.height;
        const double s = gravity == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const double w = size.width * s, h = size.height * s;
        return {bounds.x + (bounds.width - w) / 2, bounds.y + (bounds.height - h) / 2, w, h};
    }
    }
    return bounds;
}

void drawShadow(const Layer& layer, const Image& image, const Rect& at, DrawContext& context) {
    const Shadow& s = layer.shadow();
    const double scale = image.scale();
    const auto shadow = shadowImage(image, s.radius * scale, s.color);
    if (!shadow) return;
    const double margin = shadowMargin(s.radius * scale) / scale;
    const double kx = at.width / image.size().width, ky = at.height / image.size().height;
    context.drawImage(*shadow,
                      {at.x + s.offset.x - margin * kx, at.y + s.offset.y - margin * ky,
                       shadow->size().width * kx, shadow->size().height * ky},
                      s.opacity);
}

void drawLayer(const Layer& layer, DrawContext& context, double now) {
    if (layer.isHidden()) return;
    const double opacity = layer.presentationOpacity(now);
    if (opacity <= 0) return;
    const Rect bounds = layer.bounds();
    const Point anchor = layer.anchorPoint();
    context.save();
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
    const double imageOpacity = imageOnly ? opacity : 1;

    if (const auto& background = layer.backgroundColor())
        context.fillRoundedRect(bounds, layer.cornerRadius(), *background);
    if (const auto& image = layer.contents()) {
        const Size size{image->pixelWidth() / layer.contentsScale(), image->pixelHeight() / layer.contentsScale()};
        const Rect at = placed(layer.contentsGravity(), size, bounds);
        if (layer.shadow().opacity > 0) drawShadow(layer, *image, at, context);
        context.save();
        if (layer.masksToBounds()) context.clip(bounds);
        context.drawImage(*image, at, imageOpacity);
        context.restore();
    }
    layer.drawContents(context);
    if (layer.masksToBounds()) context.clip(bounds);
    for (const auto& sub : layer.sublayers()) drawLayer(*sub, context, now);

    if (group) context.endLayer(opacity);
    context.restore();
}

} // namespace

void drawLayerTree(const Layer& root, DrawContext& context, double now) { drawLayer(root, context, now); }

std::shared_ptr<const Image> renderLayerTree(const Layer& root, Size size, double scale, double now) {
    return ImageRenderer(size, {scale, false}).image([&](DrawContext& c) { drawLayer(root, c, now); });
}

double pixelScale(std::optional<double> windowBackingScale, std::optional<double> screenBackingScale,
                  std::optional<double> contentWidth, double viewWidth) {
    double s = windowBackingScale ? *windowBackingScale : screenBackingScale ? *screenBackingScale : 2.0;
    if (windowBackingScale && contentWidth && viewWidth > 0) s *= std::max(*contentWidth / viewWidth, 1.0);
    return s;
}

} // namespace platform::ui
