#pragma once

#include "overlay/LabelState.hpp"
#include "overlay/LowEndClockLayers.hpp"
#include "overlay/OverlayDrawings.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/ui/LayerView.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {
class TextLayer;
}

namespace overlay {

class LabelLayerView;
class LowEndOverlayView;
class StatusLineView;

/// What a playing tour shows over its world, as the tour hands it to the overlay.
struct OverlayModel {
    TitleTexts title;
    std::string description;
    /// A failure message, the statistics line, or `statsMarker` while the statistics line view shows
    /// `statsLine`; empty: no status line.
    std::string statusText;
    std::string statsLine;
    bool labelsEnabled = true;
    bool descriptionsEnabled = true;
    bool isPaused = false;
    bool hidePauseIcon = false;
    /// 0 clear to 0.998 nearly black.
    double transitionOpacity = 0;
    double cardLift = 0;
    std::string sunChannel;
    std::string sunDetail;

    bool operator==(const OverlayModel&) const = default;
};

/// The status text that hands the statistics line to its own view.
inline const std::string statsMarker = std::string(1, '\x01') + "stats";

/// The live 2D overlay of a playing tour on the design canvas: place labels, the title block, the
/// description card, the Sun caption, the status line, the pause icon and the black transition fade,
/// back to front. Text is drawn into images only when it changes (cached by key in the baked style,
/// without shadow in the flat one); clocks in a subtitle or description are text layers over the
/// invisible gaps the images leave, so they never freeze. In the low-end overlay the title, card and
/// fade move to a `LowEndOverlayView`. Main thread.
class OverlayView : public platform::ui::LayerView {
public:
    explicit OverlayView(platform::Rect frame = {}, OverlaySettings settings = OverlaySettings::current());
    ~OverlayView() override;

    /// Shows `model`: only what changed is touched, in one transaction; the labels every time.
    void update(const OverlayModel& model, const std::vector<LabelState>& labels);
    void layoutSubviews() override;
    /// Bitmap pixels per canvas point.
    void setPixelScale(double scale);

    const OverlayModel& model() const { return model_; }
    const std::shared_ptr<LabelLayerView>& labelLayer() const { return labels_; }
    const std::shared_ptr<LowEndOverlayView>& lowEndOverlay() const { return lowEnd_; }
    const std::shared_ptr<StatusLineView>& statusLine() const { return statusLine_; }
    const std::shared_ptr<platform::ui::Layer>& titleLayer() const { return title_; }
    const std::shared_ptr<platform::ui::Layer>& cardLayer() const { return card_; }
    const std::shared_ptr<platform::ui::Layer>& statusPlate() const { return statusPlate_; }
    const std::shared_ptr<platform::ui::Layer>& pauseLayer() const { return pause_; }
    const std::shared_ptr<platform::ui::Layer>& blackLayer() const { return black_; }
    const std::shared_ptr<platform::ui::Layer>& sunCaption() const { return sun_; }
    /// The card's height in canvas points, 0 while no card is shown.
    double cardHeight() const;

    /// The Sun caption has room beside a full-width card.
    static bool sunCaptionBesideCard();

private:
    void showTitle();
    void showCard();
    void showStatus();
    void showSun(const OverlayModel& old, bool first);
    void showPause();
    void applyOptions(const OverlayModel& old, bool first);
    void placeAll();

    OverlaySettings settings_;
    OverlayModel model_;
    bool shown_ = false;
    double pixelScale_ = 1;
    std::shared_ptr<LabelLayerView> labels_;
    std::shared_ptr<platform::ui::Layer> title_;
    std::shared_ptr<platform::ui::Layer> card_;
    std::shared_ptr<platform::ui::Layer> sun_;
    /// The texts the Sun caption's image shows; kept while it fades out after its channel emptied.
    std::pair<std::string, std::string> sunShown_;
    /// The caption's lift above the bottom margin, easing from one value to the next.
    struct SunRaise {
        double from = 0;
        double to = 0;
        double start = 0;
        double at(double now) const;
    } sunRaise_;
    std::shared_ptr<platform::ui::Layer> statusPlate_;
    std::shared_ptr<platform::ui::TextLayer> statusText_;
    std::shared_ptr<StatusLineView> statusLine_;
    std::shared_ptr<platform::ui::Layer> pause_;
    std::shared_ptr<platform::ui::Layer> black_;
    std::shared_ptr<LowEndOverlayView> lowEnd_;
    LowEndClockLayers titleClock_;
    LowEndClockLayers cardClock_;
};

} // namespace overlay
