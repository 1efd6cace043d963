/*
 * Builds the overlay's layers once, then on each update compares the new model with the stored one
 * and redraws only the parts whose inputs changed. The show methods give layers their images and
 * bounds, placeAll positions them from those bounds, and showSun comes last because the caption's
 * height depends on the card. With the low-end overlay, title_, card_ and black_ stay null, and
 * the methods that use them return early or turn to lowEnd_. A layout pass places everything but
 * the Sun caption again from the stored model, without drawing.
 */
#include "overlay/OverlayView.hpp"

#include "overlay/LabelLayerView.hpp"
#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LowEndOverlayView.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/ui/TextLayer.hpp"
#include "platform/ui/Transaction.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

using platform::Rect;
using platform::Size;
using platform::ui::Layer;

namespace {

// With the anchor at the top-left corner, a position is that corner, and a new image size does not
// shift it.
std::shared_ptr<Layer> cornerLayer() {
    auto layer = Layer::make();
    layer->setAnchorPoint({0, 0});
    return layer;
}

// No image, whether cleared or failed to render, leaves the layer with empty bounds, so code that
// reads its height gets 0.
void setImage(Layer& layer, const std::shared_ptr<const platform::Image>& image) {
    layer.setContents(image);
    layer.setContentsScale(image ? image->scale() : 1);
    layer.setBounds(image ? Rect{0, 0, image->size().width, image->size().height} : Rect{});
}

/// Sets a layer's opacity, fading from what it shows now over `duration` when `animate`.
void setOpacity(Layer& layer, double target, bool animate, double duration = 0.4) {
    const double now = platform::mediaTime();
    // Read before the new value is set, so a fade that interrupts another starts from the opacity
    // on screen instead of jumping.
    const double from = layer.presentationOpacity(now);
    layer.setOpacity(target);
    if (animate && from != target)
        layer.addAnimation({from, target, duration, 0, false, platform::ui::TimingFunction::easeInEaseOut}, "option",
                           now);
}

/// Room around the Sun caption's text for its shadow.
constexpr double sunMargin = 16;

} // namespace

// Layers and views are added back to front, so the order here is the stacking order. The black
// fade, or the low-end view in its place, comes last and lies over the rest.
OverlayView::OverlayView(Rect frame, OverlaySettings settings) : LayerView(frame), settings_(settings) {
    setUserInteractionEnabled(false);
    labels_ = std::make_shared<LabelLayerView>(Rect{0, 0, frame.width, frame.height}, settings_);
    addSubview(labels_);
    // These pointers stay null in the low-end overlay; later code tests them to tell the two
    // arrangements apart.
    if (!settings_.lowEndOverlay) {
        title_ = cornerLayer();
        card_ = cornerLayer();
        rootLayer()->addSublayer(title_);
        rootLayer()->addSublayer(card_);
    }
    sun_ = cornerLayer();
    sun_->setOpacity(0);
    rootLayer()->addSublayer(sun_);
    statusPlate_ = cornerLayer();
    statusPlate_->setBackgroundColor(platform::Color::black(0.5));
    statusPlate_->setCornerRadius(settings_.style == OverlayStyle::full ? 8 : 0);
    statusPlate_->setHidden(true);
    statusText_ = platform::ui::TextLayer::make();
    statusText_->setAnchorPoint({0, 0});
    // Must agree with placeAll, which measures the same text with a wrap width.
    statusText_->setWrapped(true);
    statusPlate_->addSublayer(statusText_);
    rootLayer()->addSublayer(statusPlate_);
    statusLine_ = std::make_shared<StatusLineView>(Rect{0, 0, frame.width, frame.height});
    addSubview(statusLine_);
    pause_ = cornerLayer();
    pause_->setHidden(true);
    rootLayer()->addSublayer(pause_);
    if (settings_.lowEndOverlay) {
        lowEnd_ = LowEndOverlayView::make({0, 0, frame.width, frame.height});
        addSubview(lowEnd_);
    } else {
        black_ = cornerLayer();
        black_->setBackgroundColor(platform::Color::black());
        black_->setOpacity(0);
        rootLayer()->addSublayer(black_);
    }
}

OverlayView::~OverlayView() = default;

void OverlayView::setPixelScale(double scale) {
    // Zero or a negative scale falls back to 1, since bitmaps are rendered at this scale.
    pixelScale_ = scale > 0 ? scale : 1;
    labels_->setPixelScale(pixelScale_);
    if (lowEnd_) lowEnd_->setPixelScale(pixelScale_);
}

void OverlayView::update(const OverlayModel& model, const std::vector<LabelState>& labels) {
    const platform::ui::TransactionScope transaction;
    // Copied before model_ is replaced: the show methods read the new model from model_, and the
    // comparisons need the old one.
    const OverlayModel old = model_;
    // The first update draws every part even where the model equals a default one, as nothing has
    // been set up yet.
    const bool first = !shown_;
    model_ = model;
    shown_ = true;
    if (first || old.title != model.title) showTitle();
    if (first || old.description != model.description) showCard();
    applyOptions(old, first);
    if (first || old.statusText != model.statusText || old.statsLine != model.statsLine) showStatus();
    if (first || old.isPaused != model.isPaused || old.hidePauseIcon != model.hidePauseIcon) showPause();
    if (lowEnd_) {
        lowEnd_->show(model.title, model.description);
        lowEnd_->apply(model.labelsEnabled, model.descriptionsEnabled, !model.statusText.empty());
        lowEnd_->setCardLift(model.cardLift);
        if (first || old.transitionOpacity != model.transitionOpacity)
            lowEnd_->fade(std::nullopt, model.transitionOpacity, 0, false);
    } else if (first || old.transitionOpacity != model.transitionOpacity) {
        // Set without an animation of its own; the model's value is the fade as it stands.
        black_->setOpacity(model.transitionOpacity);
    }
    // Must follow showCard, because the card's top is found from its image height. showSun in turn
    // needs the card's image and opacity settled, as cardHeight reads both.
    placeAll();
    showSun(old, first);
    labels_->update(labels);
}

void OverlayView::applyOptions(const OverlayModel& old, bool first) {
    // The low-end view gets the same switches through its own apply.
    if (!title_) return;
    // Nothing fades on the first update; the layers start out in their final state.
    const bool labelsChanged = !first && old.labelsEnabled != model_.labelsEnabled;
    const bool descriptionsChanged = !first && old.descriptionsEnabled != model_.descriptionsEnabled;
    setOpacity(*title_, model_.labelsEnabled ? 1 : 0, labelsChanged);
    // The card needs both switches and a text. It fades when the descriptions switch flips, while
    // a text that arrives or empties takes effect at once.
    const bool card = model_.labelsEnabled && model_.descriptionsEnabled && !model_.description.empty();
    setOpacity(*card_, card ? 1 : 0, descriptionsChanged);
}

void OverlayView::showTitle() {
    if (!title_) return;
    const TitleTexts& texts = model_.title;
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    // Kept at 1 or more so that a view without a size, as before its first layout, still gives a
    // usable width.
    const double maxWidth = std::max(frame().width - m.left - m.right, 1.0);
    const Size size = OverlayDrawings::titleSize(texts, maxWidth);
    constexpr double margin = OverlayDrawings::titleMargin;
    const DropShadow shadow{8, 2, 0.6};
    const auto draw = [&](platform::DrawContext& c) { OverlayDrawings::drawTitle(c, texts, maxWidth); };
    std::shared_ptr<const platform::Image> image;
    if (settings_.style == OverlayStyle::baked) {
        std::string key = "title";
        // Each text has its own separator, even an empty one, so the same words in different
        // fields give different keys.
        for (const std::string* t : {&texts.system, &texts.planet, &texts.site, &texts.subtitle})
            key += keySeparator + *t;
        image = BakedCache::image(key + shadow.keySuffix(), pixelScale_, margin, size, shadow, draw);
    } else {
        const std::optional<DropShadow> live =
            settings_.style == OverlayStyle::full ? std::optional(shadow) : std::nullopt;
        // Uses the same margin as the baked image, even without a shadow, so placeAll can subtract
        // titleMargin in every style.
        image = drawShadowed({size.width + 2 * margin, size.height + 2 * margin}, pixelScale_, live,
                             [&](platform::DrawContext& c) {
                                 c.translate(margin, margin);
                                 draw(c);
                             });
    }
    setImage(*title_, image);
    titleClock_.set(*title_, {0, 0}, OverlayDrawings::subtitleClockRects(texts.system, texts.subtitle),
                    OverlayDrawings::subtitleStyle(), pixelScale_);
}

void OverlayView::showCard() {
    if (!card_) return;
    const std::string& text = model_.description;
    // The clocks are cleared with the image, or they would go on running over a card that is gone.
    if (text.empty()) {
        setImage(*card_, nullptr);
        cardClock_.clear();
        return;
    }
    const double width = LabelLayoutEngine::cardWidth();
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    // The height passed leaves out both margins and the 40 points by which placeAll raises the
    // card over a status text. With a height of 800 and margins of 20 that is 720.
    const Size size = OverlayDrawings::cardSize(text, width, frame().height - m.top - m.bottom - 40);
    const auto draw = [&](platform::DrawContext& c) { OverlayDrawings::drawCard(c, text, size, width); };
    // Drawn without margin or shadow, so the layer's height is the card's own height, as placeAll
    // and cardHeight take it to be.
    const auto image = settings_.style == OverlayStyle::baked
                           ? BakedCache::image("description" + std::string(1, keySeparator) + text, pixelScale_, 0,
                                               size, std::nullopt, draw)
                           : drawShadowed(size, pixelScale_, std::nullopt, draw);
    setImage(*card_, image);
    cardClock_.set(*card_, {0, 0}, OverlayDrawings::cardClockRects(text, width), OverlayDrawings::cardStyle(width),
                   pixelScale_);
}

void OverlayView::showStatus() {
    // The marker starts with a control character, so a plain message reading "stats" is still
    // shown on the plate. The line view and the plate exclude each other: each is emptied or
    // hidden when the other is in use.
    const bool stats = model_.statusText == statsMarker;
    statusLine_->show(stats ? model_.statsLine : std::string());
    const bool plain = !stats && !model_.statusText.empty();
    statusPlate_->setHidden(!plain);
    if (plain) statusText_->setString({validText(model_.statusText), OverlayDrawings::statusStyle(), {}});
}

void OverlayView::showPause() {
    const bool shown = model_.isPaused && !model_.hidePauseIcon;
    pause_->setHidden(!shown);
    // The icon is drawn when first needed and then kept. A failed drawing leaves no contents, so a
    // later showing tries again.
    if (shown && !pause_->contents()) {
        const Size size = OverlayDrawings::pauseIconSize();
        setImage(*pause_, drawShadowed(size, pixelScale_, std::nullopt, [&](platform::DrawContext& c) {
                     OverlayDrawings::drawPauseIcon(c, {0, 0, size.width, size.height});
                 }));
    }
}

void OverlayView::showSun(const OverlayModel& old, bool first) {
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    const double W = frame().width, H = frame().height;
    // An emptied caption keeps its last texts while it fades out.
    const std::pair<std::string, std::string> texts{model_.sunChannel, model_.sunDetail};
    // Text that has not changed keeps its image, also when the channel empties and the same
    // caption comes back.
    if (!texts.first.empty() && (texts != sunShown_ || first)) {
        const Size size = OverlayDrawings::sunCaptionSize(texts.first, texts.second, W - m.left - m.right);
        const std::optional<DropShadow> shadow =
            settings_.style == OverlayStyle::flat ? std::nullopt : std::optional(DropShadow{6, 2, 0.6});
        setImage(*sun_, drawShadowed({size.width + 2 * sunMargin, size.height + 2 * sunMargin}, pixelScale_, shadow,
                                     [&](platform::DrawContext& c) {
                                         c.translate(sunMargin, sunMargin);
                                         OverlayDrawings::drawSunCaption(c, texts.first, texts.second, size);
                                     }));
        sunShown_ = texts;
    }
    // Above the card when the two do not fit side by side; it moves there in 0.25 s.
    const double h = cardHeight();
    // Beside the card the caption rests at the bottom margin. Otherwise it clears the card: a
    // height of 120 and a lift of 10 raise it by 150, while no card and no lift give 0.
    const double target = sunCaptionBesideCard() ? 0 : h + model_.cardLift + (h > 0 ? 20 : 0);
    const double now = platform::mediaTime();
    if (first) sunRaise_ = {target, target, now};
    else if (target != sunRaise_.to) sunRaise_ = {sunRaise_.at(now), target, now};
    // Worked out from the clock on each call, so the move advances only as update is called.
    const double raise = sunRaise_.at(now);
    const Rect bounds = sun_->bounds();
    // The image has sunMargin around the text, which is added back here. With W 1000, a right
    // margin of 20 and an image 232 wide, x is 764 and the text ends at 980.
    sun_->setPosition({W - m.right - bounds.width + sunMargin, H - m.bottom - raise - bounds.height + sunMargin});

    const double opacity = model_.labelsEnabled && !model_.sunChannel.empty() ? 1 : 0;
    if (opacity == sun_->opacity()) return; // a fade under way runs on
    // A caption that comes or goes takes 0.6 s; a flip of the labels switch takes 0.4 s.
    setOpacity(*sun_, opacity, !first, old.sunChannel != model_.sunChannel ? 0.6 : 0.4);
}

double OverlayView::SunRaise::at(double now) const {
    // After 0.1 s p is 0.4; from 0.25 s on it stays at 1, so the lift rests at its target.
    const double p = std::clamp((now - start) / 0.25, 0.0, 1.0);
    return from + (to - from) * platform::ui::OpacityAnimation::ease(platform::ui::TimingFunction::easeInEaseOut, p);
}

double OverlayView::cardHeight() const {
    // Tests the opacity set on the layer, not the one on screen: a card that starts to fade out
    // counts as 0 at once, and the caption begins to come down with it.
    if (card_) return card_->opacity() > 0 && card_->contents() ? card_->bounds().height : 0;
    if (lowEnd_) return lowEnd_->cardLayer()->opacity() > 0 ? lowEnd_->cardLayer()->bounds().height : 0;
    return 0;
}

bool OverlayView::sunCaptionBesideCard() {
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    // The caption is given 340 points and the gap 48. With side margins of 20 and a card 400 wide,
    // the canvas must be at least 828 wide. Whether a card is shown plays no part.
    return LabelLayoutEngine::size().width - m.left - m.right - 48 - LabelLayoutEngine::cardWidth() >= 340;
}

void OverlayView::layoutSubviews() {
    const platform::ui::TransactionScope transaction;
    placeAll();
}

void OverlayView::placeAll() {
    const double W = frame().width, H = frame().height;
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    for (const auto& view : subviews()) view->setFrame({0, 0, W, H});
    // The statistics marker counts as a status text too, so the card also makes room for the
    // statistics line.
    const bool status = !model_.statusText.empty();
    if (title_) {
        title_->setPosition({m.left - OverlayDrawings::titleMargin, m.top - OverlayDrawings::titleMargin});
        // Measured up from the bottom: with H 800, a bottom margin of 20, a status text, no lift
        // and a card 120 high, the top is at 620.
        card_->setPosition({m.left, H - m.bottom - (status ? 40 : 0) - model_.cardLift - card_->bounds().height});
    }
    if (black_) black_->setFrame({0, 0, W, H});
    // A hidden plate needs no measuring; update calls showStatus before this method, so a plate
    // just revealed is sized in the same pass.
    if (!statusPlate_->isHidden()) {
        platform::TextStyle style = OverlayDrawings::statusStyle();
        style.wrapWidth = std::max(W - m.left - 40, 1.0);
        const Size size = platform::TextLayout(statusText_->string().text, style).size();
        // Rounded up so that a fraction of a point cannot clip the text or wrap it differently.
        const double w = std::ceil(size.width), h = std::ceil(size.height);
        // The plate has 10 points of padding on each side and ends 30 points below the bottom
        // margin's edge. As the card ends 40 above that edge, the two stay apart.
        statusPlate_->setFrame({m.left, H - (m.bottom - 30) - h - 20, w + 20, h + 20});
        statusText_->setFrame({10, 10, w, h});
    }
    const Size icon = OverlayDrawings::pauseIconSize();
    pause_->setFrame({W - m.right - icon.width, m.top, icon.width, icon.height});
    // Runs after the frames are set, so the subviews lay out at their new size within the caller's
    // transaction.
    for (const auto& view : subviews()) view->layoutIfNeeded();
}

} // namespace overlay
