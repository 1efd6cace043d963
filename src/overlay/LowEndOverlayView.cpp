/*
 * Shows site texts as ready-made images and keeps them in step with the options, the canvas insets
 * and a black fade. `show` compares text keys with the stored ones, lays the live clocks, then
 * takes the image from the cache or blanks the layer and requests a render whose completion comes
 * back through `set`. A new image, frame, status flag or lift ends in `place`, which works out
 * both positions afresh. The status line is a separate view that measures its text during layout
 * and uses the same margins.
 */
#include "overlay/LowEndOverlayView.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LowEndBitmaps.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/draw/Image.hpp"
#include "platform/ui/TextLayer.hpp"
#include "platform/ui/Transaction.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

using platform::Rect;
using platform::ui::Layer;

// The view has to be owned by a shared_ptr, because `show` takes a weak reference to itself for
// the render completions.
std::shared_ptr<LowEndOverlayView> LowEndOverlayView::make(Rect frame) {
    return std::shared_ptr<LowEndOverlayView>(new LowEndOverlayView(frame));
}

LowEndOverlayView::LowEndOverlayView(Rect frame)
    : LayerView(frame), title_(Layer::make()), card_(Layer::make()), black_(Layer::make()) {
    setUserInteractionEnabled(false);
    for (const auto& layer : {title_, card_}) {
        layer->setAnchorPoint({0, 0});
        rootLayer()->addSublayer(layer);
    }
    black_->setAnchorPoint({0, 0});
    black_->setBackgroundColor(platform::Color::black());
    black_->setOpacity(0);
    // Added last, so the black layer lies over the title and card and hides both when opaque.
    rootLayer()->addSublayer(black_);
    LowEndBitmaps::setScale(rootScale());
}

double LowEndOverlayView::rootScale() const { return pixelScale_; }

void LowEndOverlayView::setPixelScale(double scale) {
    // Zero, negative and NaN scales fall back to 1.
    pixelScale_ = scale > 0 ? scale : 1;
    LowEndBitmaps::setScale(pixelScale_);
}

void LowEndOverlayView::layoutSubviews() {
    const platform::ui::TransactionScope transaction;
    black_->setFrame({0, 0, frame().width, frame().height});
    place();
}

void LowEndOverlayView::place() {
    // The title bitmap includes its own margin, so its layer starts that much before the text: a
    // left margin of 90 puts the layer at x = 90 - 22 = 68.
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    if (title_->contents())
        title_->setPosition({m.left - OverlayDrawings::titleMargin, m.top - OverlayDrawings::titleMargin});
    // The card is placed by its bottom edge, so its bounds must be current here. On a 1080-point
    // canvas with bottom margin 70, a status line, no lift and a 200-point card, y = 1080 - 70 -
    // 40 - 0 - 200 = 770.
    card_->setPosition(
        {m.left, frame().height - m.bottom - (stats_ ? 40 : 0) - cardLift_ - card_->bounds().height});
}

// The bounds take the image's size, or become empty without an image, and are set before `place`,
// which reads the card's height from them.
void LowEndOverlayView::set(Layer& layer, const std::shared_ptr<const platform::Image>& image) {
    const platform::ui::TransactionScope transaction;
    layer.setContents(image);
    layer.setContentsScale(image ? image->scale() : 1);
    layer.setBounds(image ? Rect{0, 0, image->size().width, image->size().height} : Rect{});
    place();
}

void LowEndOverlayView::show(const TitleTexts& texts, const std::string& description) {
    const std::weak_ptr<LowEndOverlayView> weak = weak_from_this();
    if (const std::string key = LowEndBitmaps::titleKey(texts); key != titleKey_) {
        // Stored before the request, since the completion compares its own key with this one to
        // tell whether its texts are still wanted.
        titleKey_ = key;
        titleClock_.set(*title_, {0, 0}, OverlayDrawings::subtitleClockRects(texts.system, texts.subtitle),
                        OverlayDrawings::subtitleStyle(), LowEndBitmaps::scale());
        if (const auto image = LowEndBitmaps::cached(key)) {
            set(*title_, image);
        } else {
            set(*title_, nullptr);
            LowEndBitmaps::request(key, [texts] { return LowEndBitmaps::title(texts); },
                                   [weak, key](std::shared_ptr<const platform::Image> done) {
                                       // The render can finish after the view is gone; the lock
                                       // then yields null and the image is ignored.
                                       const auto self = weak.lock();
                                       if (self && self->titleKey_ == key) self->set(*self->title_, done);
                                   });
        }
    }
    const std::string key = LowEndBitmaps::cardKey(description);
    // The title is already dealt with at this point, so returning skips only the card. An empty
    // description has an empty key, which is also the initial one, so a first site without a
    // description stops here.
    if (key == cardKey_) return;
    cardKey_ = key;
    cardClock_.set(*card_, {0, 0}, OverlayDrawings::cardClockRects(description, LabelLayoutEngine::cardWidth()),
                   OverlayDrawings::cardStyle(LabelLayoutEngine::cardWidth()), LowEndBitmaps::scale());
    if (key.empty()) {
        set(*card_, nullptr);
    } else if (const auto image = LowEndBitmaps::cached(key)) {
        set(*card_, image);
    } else {
        set(*card_, nullptr);
        LowEndBitmaps::request(key, [description] { return LowEndBitmaps::description(description); },
                               [weak, key](std::shared_ptr<const platform::Image> done) {
                                   const auto self = weak.lock();
                                   if (self && self->cardKey_ == key) self->set(*self->card_, done);
                               });
    }
}

void LowEndOverlayView::apply(bool labels, bool descriptions, bool stats) {
    // Compared before the fields are overwritten; a call that changes only `stats` starts no
    // opacity animation.
    const bool changed = labels != labels_ || descriptions != descriptions_;
    labels_ = labels;
    descriptions_ = descriptions;
    const platform::ui::TransactionScope transaction;
    if (stats != stats_) {
        stats_ = stats;
        place();
    }
    const double now = platform::mediaTime();
    const auto setOpacity = [&](Layer& layer, double target) {
        // Read before the new target is written, so an option changed in the middle of a fade
        // continues from the opacity on screen.
        const double from = layer.presentationOpacity(now);
        layer.setOpacity(target);
        if (changed && from != target)
            layer.addAnimation({from, target, 0.4, 0, false, platform::ui::TimingFunction::easeInEaseOut}, "option",
                               now);
    };
    setOpacity(*title_, labels ? 1 : 0);
    setOpacity(*card_, labels && descriptions ? 1 : 0);
}

void LowEndOverlayView::fade(std::optional<double> from, double to, double duration, bool easeIn) {
    const double now = platform::mediaTime();
    // Read before the running fade is removed below, so that without `from` the new fade starts
    // where the old one stands.
    const double start = from.value_or(black_->presentationOpacity(now));
    black_->removeAnimation("fade");
    const platform::ui::TransactionScope transaction;
    black_->setOpacity(to);
    // With no duration or equal ends the opacity set above is the whole effect; comparing as float
    // ignores differences too small for single precision.
    if (duration > 0 && float(start) != float(to))
        black_->addAnimation({start, to, duration, 0, false,
                              easeIn ? platform::ui::TimingFunction::easeIn : platform::ui::TimingFunction::easeOut},
                             "fade", now);
}

double LowEndOverlayView::blackOpacity() const { return black_->presentationOpacity(platform::mediaTime()); }

void LowEndOverlayView::setCardLift(double lift) {
    if (lift == cardLift_) return;
    cardLift_ = lift;
    const platform::ui::TransactionScope transaction;
    place();
}

StatusLineView::StatusLineView(Rect frame)
    : LayerView(frame), plate_(Layer::make()), label_(platform::ui::TextLayer::make()) {
    setUserInteractionEnabled(false);
    plate_->setAnchorPoint({0, 0});
    plate_->setBackgroundColor(platform::Color::black(0.5));
    plate_->setHidden(true);
    label_->setAnchorPoint({0, 0});
    label_->setWrapped(true);
    plate_->addSublayer(label_);
    rootLayer()->addSublayer(plate_);
}

void StatusLineView::show(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    const platform::ui::TransactionScope transaction;
    label_->setString({validText(text), OverlayDrawings::statusStyle(), {}});
    // Only the string changes here; the plate's size and visibility wait for the layout pass.
    setNeedsLayout();
}

void StatusLineView::layoutSubviews() {
    const platform::ui::TransactionScope transaction;
    plate_->setHidden(text_.empty());
    if (text_.empty()) return;
    const double W = frame().width, H = frame().height;
    const OverlayMargins m = OverlayMargins::from(LabelLayoutEngine::insets());
    const double x = m.left;
    const double available = std::max(W - x - 20, 1.0);
    platform::TextStyle style = OverlayDrawings::statusStyle();
    style.wrapWidth = available;
    const platform::Size measured = platform::TextLayout(validText(text_), style).size();
    // Text measured 300.2 points wide gives w = ceil(301.2) = 302 and a plate of 322, unless the
    // room right of the margin is smaller.
    const double w = std::ceil(std::min(W - x - 20, measured.width + 1));
    const double h = std::ceil(measured.height);
    // With a bottom margin of 70 the plate's lower edge stands 40 points above the canvas bottom.
    // Text 24 points high makes a 44-point plate reaching up to 84, under the card, which `place`
    // then holds at 110.
    plate_->setFrame({x, H - (m.bottom - 30) - h - 20, w + 20, h + 20});
    label_->setFrame({10, 10, w, h + 10});
}

} // namespace overlay
