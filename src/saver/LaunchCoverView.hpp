#pragma once

#include "platform/ui/LayerView.hpp"
#include "tour/LaunchCoverDisplay.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform::ui {
class Layer;
}

namespace saver {

/// The opaque cover over the tour's view while the first world loads and warms up. In full it shows a
/// background picture and the "NIMBREL" wordmark, which fades in once loading has begun; plain (the
/// default inside a screen-saver host) it is black only. The tour controller decides when to lift it
/// (through `LaunchCover::setDisplay`); it never comes back. It never takes clicks. Main thread.
class LaunchCoverView : public platform::ui::LayerView, public tour::LaunchCoverDisplay {
public:
    /// `clock`: media-clock seconds for the fades (the media clock when empty).
    LaunchCoverView(platform::Rect frame, bool plain, std::function<double()> clock = {});

    /// Fades the wordmark in over 0.9 s, from what it shows now (full cover only).
    void showWordmark() override;
    /// Fades the whole cover out over `duration` seconds, from the opacity it shows now.
    void reveal(double duration) override;

    /// The bitmap pixels per point; a change renders the wordmark again at the next layout.
    void setPixelScale(double scale);
    double pixelScale() const { return pixelScale_; }

    void layoutSubviews() override;

    bool plain() const { return plain_; }
    const std::shared_ptr<platform::ui::Layer>& image() const { return image_; }
    const std::shared_ptr<platform::ui::Layer>& wordmark() const { return wordmark_; }

    /// The wordmark's font size and letter spacing in a cover of `bounds` points.
    struct WordmarkMetrics {
        double fontSize = 0;
        double kern = 0;
    };
    static WordmarkMetrics wordmarkMetrics(platform::Size bounds);

private:
    void renderWordmark(double fontSize, double kern);

    bool plain_;
    std::function<double()> clock_;
    std::shared_ptr<platform::ui::Layer> image_;
    std::shared_ptr<platform::ui::Layer> wordmark_;
    std::string wordmarkKey_;
    double pixelScale_ = 1;
};

} // namespace saver
