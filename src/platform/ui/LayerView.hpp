#pragma once

#include "platform/draw/Color.hpp"
#include "platform/view/Geometry.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {

class Layer;

/// A view that hosts its own layer, with a top-left origin: the base of the overlay's views, which
/// place their layers in `layoutSubviews`. Its frame is in its superview's points. Main thread.
class LayerView {
public:
    explicit LayerView(Rect frame = {});
    virtual ~LayerView();
    LayerView(const LayerView&) = delete;
    LayerView& operator=(const LayerView&) = delete;

    const std::shared_ptr<Layer>& rootLayer() const { return rootLayer_; }

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    /// Resizes the view and marks it as needing layout.
    void setFrameSize(Size size);

    /// When false, the view and its subviews are invisible to hit testing.
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool enabled) { interaction_ = enabled; }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    /// Also the root layer's background.
    void setBackgroundColor(std::optional<Color> color);

    /// Adds `view` on top of the others; its root layer joins this view's root layer.
    void addSubview(const std::shared_ptr<LayerView>& view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<LayerView>>& subviews() const { return subviews_; }

    /// The frontmost view under `point` (this view's superview points), or none; views without
    /// interaction are skipped with their subviews.
    LayerView* hitTest(Point point);

    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    /// Lays out this view (when it needs it) and its subviews: calls `layoutSubviews`.
    void layoutIfNeeded();
    /// Places the layers; nothing in the base.
    virtual void layoutSubviews();

private:
    std::shared_ptr<Layer> rootLayer_;
    Rect frame_;
    bool interaction_ = true;
    bool needsLayout_ = true;
    std::optional<Color> backgroundColor_;
    std::vector<std::shared_ptr<LayerView>> subviews_;
    LayerView* superview_ = nullptr;
};

} // namespace platform::ui
