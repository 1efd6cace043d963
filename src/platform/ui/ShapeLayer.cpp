/*
 * Stores a polyline with its stroke and fill and draws them on request; the setters call
 * `contentChanged` only when a value really differs.
 */
#include "platform/ui/ShapeLayer.hpp"

namespace platform::ui {

std::shared_ptr<ShapeLayer> ShapeLayer::make() { return std::shared_ptr<ShapeLayer>(new ShapeLayer()); }

void ShapeLayer::setPath(std::vector<Point> points) {
    if (points == path_) return;
    path_ = std::move(points);
    contentChanged();
}

void ShapeLayer::setStroke(Color color, double lineWidth, LineCap cap) {
    if (color == strokeColor_ && lineWidth == lineWidth_ && cap == lineCap_) return;
    strokeColor_ = color;
    lineWidth_ = lineWidth;
    lineCap_ = cap;
    contentChanged();
}

void ShapeLayer::setFillColor(std::optional<Color> color) {
    if (color == fillColor_) return;
    fillColor_ = color;
    contentChanged();
}

void ShapeLayer::drawContents(DrawContext& context) const {
    // Filled before stroking, so the line lies over the fill. Fewer than three points enclose no
    // area, and a line width of zero or less turns the stroke off.
    if (fillColor_ && path_.size() >= 3) context.fillPolygon(path_, *fillColor_);
    if (lineWidth_ > 0) context.strokeLine(path_, lineWidth_, strokeColor_, lineCap_);
}

} // namespace platform::ui
