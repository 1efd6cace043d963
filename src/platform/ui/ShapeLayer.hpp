/*
 * Declares a layer that paints a polyline, optionally filled, as its drawn contents.
 */
#pragma once

#include "platform/draw/DrawContext.hpp"
#include "platform/ui/Layer.hpp"

#include <vector>

namespace platform::ui {

/// A layer that strokes a polyline in its bounds' points (leader lines, ticks).
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make();

    const std::vector<Point>& path() const { return path_; }
    void setPath(std::vector<Point> points);
    void setStroke(Color color, double lineWidth, LineCap cap = LineCap::butt);
    void setFillColor(std::optional<Color> color);

    void drawContents(DrawContext& context) const override;
    // Makes `layerContentExtent` count the whole bounds, whatever the path: points or line width
    // beyond them do not enlarge the extent.
    bool drawsContents() const override { return true; }

private:
    ShapeLayer() = default;
    std::vector<Point> path_;
    Color strokeColor_ = Color::black();
    double lineWidth_ = 1;
    LineCap lineCap_ = LineCap::butt;
    std::optional<Color> fillColor_;
};

} // namespace platform::ui
