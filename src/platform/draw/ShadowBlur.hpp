#pragma once

#include "platform/draw/Color.hpp"

#include <memory>

namespace platform {

class Image;

/// The shadow of an image: its alpha blurred by about `radius` pixels (three box passes, close to a
/// Gaussian of that radius) and filled with `color`, grown by the blur on every side, at the image's
/// scale. `margin()` of the result's growth in pixels is ceil(radius) x 3. None for an empty image.
std::shared_ptr<const Image> shadowImage(const Image& source, double radius, const Color& color);

/// How many pixels the shadow of `radius` grows an image by on each side.
int shadowMargin(double radius);

} // namespace platform
