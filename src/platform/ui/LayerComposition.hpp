#pragma once

#include "platform/ui/Layer.hpp"
#include "platform/view/Geometry.hpp"

#include <vector>

namespace platform::ui {

/// Whole pixels [x0, x1) x [y0, y1) of a target.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    PixelBox intersected(const PixelBox& o) const;
    PixelBox united(const PixelBox& o) const;
    bool operator==(const PixelBox&) const = default;
};

/// One textured rectangle of a composition: what a layer draws itself, or a group drawn before.
struct CompositionQuad {
    /// The layer whose own drawing the quad shows; none for a group.
    const Layer* layer = nullptr;
    /// The group the quad shows (an index into the composition's groups); -1 for a layer.
    int group = -1;
    /// The layer shows its image as it is, so the image itself is the texture; otherwise its drawing
    /// is made into a bitmap of `rect` at `rasterScale` pixels per point.
    bool imageOnly = false;
    /// What the texture covers, in the layer's bounds coordinates.
    Rect rect;
    double rasterScale = 1;
    /// The unit square (texture coordinates, y down) onto the target's pixels.
    AffineTransform toPixels;
    double opacity = 1;
    /// The target pixels the quad may touch (clipping included); never empty.
    PixelBox clip;
};

/// Quads drawn in order into one target. A translucent layer with more than one quad below it is
/// drawn as a group first and laid down as one quad with its opacity, so that its parts do not show
/// through one another.
struct CompositionGroup {
    std::vector<CompositionQuad> quads;
    /// The target pixels its quads touch; a group's quads are drawn into a target of this size whose
    /// origin is the box's.
    PixelBox area;
};

/// A layer tree as quads: groups in drawing order (every group after the groups it shows); the last
/// is the tree itself, drawn over the frame.
struct LayerComposition {
    std::vector<CompositionGroup> groups;
};

/// The tree of `root` as it presents at `now` (media time) over a target of `pixels`, at `scale`
/// pixels per root point. Hidden and fully transparent layers and quads outside the target are left out.
LayerComposition composeLayerTree(const Layer& root, double scale, Size pixels, double now);

} // namespace platform::ui
