#pragma once

#include "platform/view/Geometry.hpp"

#include <memory>
#include <optional>

namespace platform {
class DrawContext;
class Image;
} // namespace platform

namespace platform::ui {

class Layer;

/// Draws a layer tree as it presents at `now` (media time) into a drawing context whose points are
/// the root's superlayer points.
void drawLayerTree(const Layer& root, DrawContext& context, double now);

/// What `layer` itself shows (its background, its image with the image's shadow, its drawn contents),
/// without sublayers, opacity or geometry, in its bounds' points; the image at `imageOpacity`.
void drawLayerContent(const Layer& layer, DrawContext& context, double imageOpacity = 1);
/// The part of the layer's bounds' coordinates that its own drawing covers; empty when it draws nothing.
Rect layerContentExtent(const Layer& layer);
/// Where the layer's image lies in its bounds' coordinates (empty without an image).
Rect layerImageRect(const Layer& layer);
/// The layer shows its image as it is: no background, drawn contents or shadow.
bool showsImageOnly(const Layer& layer);

/// The whole tree drawn into a transparent bitmap of `size` points at `scale` pixels per point; none
/// when the bitmap cannot be made.
std::shared_ptr<const Image> renderLayerTree(const Layer& root, Size size, double scale, double now);

/// The bitmap pixels per point of a view: the window's backing scale (without a window, the main
/// screen's; without either, 2), times how much larger the window's content is than the view (never
/// less than 1).
double pixelScale(std::optional<double> windowBackingScale, std::optional<double> screenBackingScale,
                  std::optional<double> contentWidth, double viewWidth);

} // namespace platform::ui
