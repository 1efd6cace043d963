#pragma once

#include "overlay/LowEndClockLayers.hpp"
#include "overlay/OverlayDrawings.hpp"
#include "platform/ui/LayerView.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform {
class Image;
namespace ui {
class TextLayer;
}
} // namespace platform

namespace overlay {

/// The title block, description card and black transition fade of the low-end overlay: the title and
/// card are bitmaps from `LowEndBitmaps` on two plain layers with live clock layers over their clock
/// gaps, and the fade is one black layer. The tour drives it: it shows each site's texts, fades the
/// black layer and lifts the card. Canvas points. Main thread.
class LowEndOverlayView : public platform::ui::LayerView, public std::enable_shared_from_this<LowEndOverlayView> {
public:
    static std::shared_ptr<LowEndOverlayView> make(platform::Rect frame = {});

    void layoutSubviews() override;

    /// Shows a site's title and card; the same texts again change nothing. A bitmap that arrives for
    /// texts shown no longer is dropped.
    void show(const TitleTexts& texts, const std::string& description);
    /// The labels and descriptions options (title and card fade over 0.4 s when they change) and
    /// whether a status line is shown (the card then stands 40 points higher, at once).
    void apply(bool labels, bool descriptions, bool stats);
    /// Fades the black layer from `from` (none: what it shows now) to `to` over `duration` seconds.
    void fade(std::optional<double> from, double to, double duration, bool easeIn);
    /// The opacity the black layer shows now.
    double blackOpacity() const;
    void setCardLift(double lift);
    double cardLift() const { return cardLift_; }
    /// Positions the title and card from the canvas insets.
    void place();
    /// Bitmap pixels per canvas point; the bitmaps drawn from now on follow it.
    void setPixelScale(double scale);

    const std::shared_ptr<platform::ui::Layer>& titleLayer() const { return title_; }
    const std::shared_ptr<platform::ui::Layer>& cardLayer() const { return card_; }
    const std::shared_ptr<platform::ui::Layer>& blackLayer() const { return black_; }
    const std::string& titleKey() const { return titleKey_; }
    const std::string& cardKey() const { return cardKey_; }
    const LowEndClockLayers& titleClock() const { return titleClock_; }
    const LowEndClockLayers& cardClock() const { return cardClock_; }

private:
    explicit LowEndOverlayView(platform::Rect frame);
    void set(platform::ui::Layer& layer, const std::shared_ptr<const platform::Image>& image);
    double rootScale() const;

    std::shared_ptr<platform::ui::Layer> title_;
    std::shared_ptr<platform::ui::Layer> card_;
    std::shared_ptr<platform::ui::Layer> black_;
    std::string titleKey_;
    std::string cardKey_;
    LowEndClockLayers titleClock_;
    LowEndClockLayers cardClock_;
    bool labels_ = true;
    bool descriptions_ = true;
    bool stats_ = false;
    double cardLift_ = 0;
    double pixelScale_ = 1;
};

/// The statistics line on a dark plate near the bottom-left corner, re-laid out only when its text
/// changes or the view is resized; the plate is hidden while the text is empty. Main thread.
class StatusLineView : public platform::ui::LayerView {
public:
    explicit StatusLineView(platform::Rect frame = {});

    /// Shows `text`; an unchanged text does nothing.
    void show(const std::string& text);
    const std::string& text() const { return text_; }
    void layoutSubviews() override;

    const std::shared_ptr<platform::ui::Layer>& plate() const { return plate_; }

private:
    std::shared_ptr<platform::ui::Layer> plate_;
    std::shared_ptr<platform::ui::TextLayer> label_;
    std::string text_;
};

} // namespace overlay
