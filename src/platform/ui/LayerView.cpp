/*
 * Keeps a tree of views in step with a tree of layers: adding, removing, resizing or colouring a
 * view does the same to its root layer. A superview shares ownership of its subviews, and they
 * point back to it with a plain pointer. Layout is deferred: a new size only marks the view, and
 * `layoutIfNeeded` later works from the top down.
 */
#include "platform/ui/LayerView.hpp"

#include "platform/ui/Layer.hpp"

#include <algorithm>

namespace platform::ui {

LayerView::LayerView(Rect frame) : rootLayer_(Layer::make()) {
    rootLayer_->setAnchorPoint({0, 0});
    setFrame(frame);
}

LayerView::~LayerView() {
    // A subview held elsewhere can outlive this view, so its back pointer must not dangle.
    for (const auto& sub : subviews_) sub->superview_ = nullptr;
}

void LayerView::setFrame(Rect frame) {
    // Compared before `frame_` is overwritten; a mere move needs no layout.
    if (frame.size() != frame_.size()) needsLayout_ = true;
    frame_ = frame;
    rootLayer_->setFrame(frame);
}

void LayerView::setFrameSize(Size size) { setFrame({frame_.x, frame_.y, size.width, size.height}); }

void LayerView::setBackgroundColor(std::optional<Color> color) {
    backgroundColor_ = color;
    rootLayer_->setBackgroundColor(color);
}

void LayerView::addSubview(const std::shared_ptr<LayerView>& view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps a view under one superview; adding it again moves it to the top.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(view);
    rootLayer_->addSublayer(view->rootLayer_);
}

void LayerView::removeFromSuperview() {
    LayerView* parent = superview_;
    if (!parent) return;
    superview_ = nullptr;
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                   siblings.end());
    rootLayer_->removeFromSuperlayer();
}

LayerView* LayerView::hitTest(Point point) {
    if (!interaction_ || rootLayer_->isHidden()) return nullptr;
    // The far edges are outside, so views side by side do not both claim a point. Subviews are not
    // asked about points outside this frame.
    const bool inside = point.x >= frame_.minX() && point.x < frame_.maxX() && point.y >= frame_.minY() &&
                        point.y < frame_.maxY();
    if (!inside) return nullptr;
    const Point local{point.x - frame_.x, point.y - frame_.y};
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (LayerView* hit = (*it)->hitTest(local)) return hit;
    return this;
}

void LayerView::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared first, so that a `setNeedsLayout` from within `layoutSubviews` is kept for the
        // next pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    for (const auto& sub : subviews_) sub->layoutIfNeeded();
}

void LayerView::layoutSubviews() {}

} // namespace platform::ui
