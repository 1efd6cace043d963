#pragma once

#include "overlay/LabelState.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/ui/LayerView.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Image;
namespace ui {
class ShapeLayer;
}
} // namespace platform

namespace overlay {

/// Draws the frame's place-name labels with layers: per label id a mark, a text and a blurb layer
/// (and a leader line made on first need) whose images are made once per look (text, size,
/// alignment, part, style) and afterwards only moved, scaled and faded. Images come from the low-end
/// bitmaps in the low-end overlay, otherwise from the baked cache. The view spans the canvas scaled to
/// its own width. Main thread.
class LabelLayerView : public platform::ui::LayerView {
public:
    struct Item {
        std::shared_ptr<platform::ui::Layer> dot;
        std::shared_ptr<platform::ui::Layer> text;
        std::shared_ptr<platform::ui::Layer> blurb;
        std::shared_ptr<platform::ui::ShapeLayer> under;
        std::shared_ptr<platform::ui::ShapeLayer> line;
        std::string textKey;
        std::string blurbKey;
        std::string leaderKey;
        std::optional<LabelState::AnchorStyle> dotStyle;
    };

    explicit LabelLayerView(platform::Rect frame = {}, OverlaySettings settings = OverlaySettings::current());

    /// Makes, changes and removes layers so that they show exactly `labels`, in one transaction.
    /// A view of no width ignores the call.
    void update(const std::vector<LabelState>& labels);

    /// Bitmap pixels per view point (1 at start).
    void setPixelScale(double scale) { pixelScale_ = scale > 0 ? scale : 1; }

    const std::map<std::string, Item>& items() const { return items_; }
    const std::vector<std::string>& order() const { return order_; }

private:
    Item& makeItem(const std::string& id);
    void makeLeader(Item& item);
    void placeLeader(Item& item, const LabelState& label, platform::Point a, const platform::Rect& box, double s);
    void placeDot(Item& item, const LabelState& label, platform::Point a);
    std::shared_ptr<const platform::Image> markImage(LabelState::AnchorStyle style) const;
    std::shared_ptr<const platform::Image> textImage(const LabelState& label, platform::Size size, int part) const;
    void setImage(platform::ui::Layer& layer, const std::shared_ptr<const platform::Image>& image) const;
    void placeText(platform::ui::Layer& layer, const platform::Rect& box, double ts) const;
    void removeItem(Item& item);

    OverlaySettings settings_;
    double pixelScale_ = 1;
    std::map<std::string, Item> items_;
    std::vector<std::string> order_;
};

} // namespace overlay
