#pragma once

#include "platform/view/Geometry.hpp"

#include <functional>
#include <memory>

namespace platform {

class DrawContext;
class Image;

/// The pixel density and opacity of an `ImageRenderer`'s bitmap. A scale of 0 or less counts as 1;
/// `opaque` is kept, while the bitmap always has an alpha channel.
struct ImageRendererFormat {
    double scale = 1;
    bool opaque = false;
};

/// Draws into a fresh sRGB bitmap of `size` points at the format's scale and returns it as an image.
/// One renderer per call; usable on any thread.
class ImageRenderer {
public:
    ImageRenderer(Size size, ImageRendererFormat format = {});

    /// The pixel dimensions: max(1, ceil(points x scale)) on each side.
    Size pixelSize() const;
    /// The drawing function works in points, origin at the top-left, y down. Returns none when the
    /// bitmap cannot be made (too large for the machine): the caller goes without the image.
    std::shared_ptr<const Image> image(const std::function<void(DrawContext&)>& draw) const;

    Size size;
    ImageRendererFormat format;

private:
    double effectiveScale() const { return format.scale > 0 ? format.scale : 1; }
};

} // namespace platform
