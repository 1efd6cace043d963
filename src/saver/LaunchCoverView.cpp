/*
 * Builds and animates the launch cover from two layers, a background image and a wordmark above
 * it. Layout sizes the image and redraws the wordmark bitmap only when its font size or pixel
 * scale has changed. The two fades follow one pattern: read the opacity shown now, set the final
 * opacity on the layer, then add an animation between them. A plain cover keeps both layers but
 * gives them no contents.
 */
#include "saver/LaunchCoverView.hpp"

#include "data/AppBundle.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Font.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/draw/TextLayout.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Transaction.hpp"

#include <algorithm>
#include <cmath>

namespace saver {
namespace {

std::shared_ptr<const platform::Image> launchBackground() {
    const auto& folder = data::AppBundle::code().resourceURL;
    return folder ? platform::Image::named(*folder, "LaunchBackground") : nullptr;
}

} // namespace

// The wordmark starts at opacity 0 and without a bitmap: the first layout draws it and
// showWordmark makes it visible.
LaunchCoverView::LaunchCoverView(platform::Rect frame, bool plain, std::function<double()> clock)
    : LayerView(frame), plain_(plain), clock_(clock ? std::move(clock) : std::function<double()>(platform::mediaTime)),
      image_(platform::ui::Layer::make()), wordmark_(platform::ui::Layer::make()) {
    setBackgroundColor(platform::Color::black());
    setUserInteractionEnabled(false);
    const platform::ui::TransactionScope transaction;
    if (!plain_) image_->setContents(launchBackground());
    image_->setContentsGravity(platform::ui::ContentsGravity::resizeAspectFill);
    image_->setMasksToBounds(true);
    platform::ui::Shadow shadow;
    shadow.color = platform::Color::black();
    shadow.opacity = 0.6;
    shadow.radius = 10;
    shadow.offset = {0, 3};
    wordmark_->setShadow(shadow);
    wordmark_->setOpacity(0);
    rootLayer()->addSublayer(image_);
    rootLayer()->addSublayer(wordmark_);
}

// Scales from a 1920 by 1080 design by the tighter side, but not below 0.55. A 960 by 540 cover
// gives 0.5, raised to 0.55, so the font size is 35.2 and the kern 11.264. Empty bounds keep the
// scale at 1.
LaunchCoverView::WordmarkMetrics LaunchCoverView::wordmarkMetrics(platform::Size bounds) {
    double s = 1;
    if (bounds.width > 0 && bounds.height > 0) s = std::max(std::min(bounds.height / 1080, bounds.width / 1920), 0.55);
    return {64 * s, 0.32 * 64 * s};
}

void LaunchCoverView::setPixelScale(double scale) {
    if (scale == pixelScale_) return;
    pixelScale_ = scale;
    setNeedsLayout();
}

void LaunchCoverView::layoutSubviews() {
    const platform::ui::TransactionScope transaction;
    const auto bounds = frame();
    image_->setFrame({0, 0, bounds.width, bounds.height});
    if (plain_) return;
    const auto m = wordmarkMetrics({bounds.width, bounds.height});
    // The kern follows from the font size, so these two values settle the whole bitmap. The stored
    // key starts empty, which makes the first layout draw.
    const std::string key = platform::stringf("%g,%g", m.fontSize, pixelScale_);
    if (key != wordmarkKey_) {
        wordmarkKey_ = key;
        renderWordmark(m.fontSize, m.kern);
    }
    // At 1920 by 1080 the kern is 20.48, so the position is x = 960 + 10.24 = 970.24 and y = 540 -
    // 43.2 = 496.8.
    wordmark_->setPosition({bounds.width / 2 + 0.5 * m.kern, bounds.height / 2 - 0.04 * bounds.height});
}

void LaunchCoverView::renderWordmark(double fontSize, double kern) {
    platform::TextStyle style;
    style.font = platform::Font::named("Futura-Medium", fontSize, platform::Font::Weight::medium);
    style.color = platform::Color::white(0.92);
    style.letterSpacing = kern;
    const platform::TextLayout layout("NIMBREL", style);
    const platform::Size size{std::ceil(layout.size().width), std::ceil(layout.size().height)};
    const auto bitmap = platform::ImageRenderer(size, {pixelScale_, false}).image([&](platform::DrawContext& c) {
        layout.draw(c, {0, 0});
    });
    wordmark_->setContents(bitmap);
    wordmark_->setContentsScale(pixelScale_);
    // Without a bitmap the bounds become empty.
    wordmark_->setBounds({0, 0, bitmap ? bitmap->size().width : 0, bitmap ? bitmap->size().height : 0});
}

void LaunchCoverView::showWordmark() {
    if (plain_) return;
    const double now = clock_();
    // Read before the opacity is set to 1 below, so that a repeated call goes on from what is on
    // screen.
    const double from = wordmark_->presentationOpacity(now);
    {
        const platform::ui::TransactionScope transaction;
        wordmark_->setOpacity(1);
    }
    platform::ui::OpacityAnimation fade;
    fade.from = from;
    fade.to = 1;
    fade.duration = 0.9;
    fade.beginTime = now + 0.05;
    // The fade begins 0.05 s from now while the layer's own opacity is already 1; filling
    // backwards holds the start value until then.
    fade.fillBackwards = true;
    fade.timing = platform::ui::TimingFunction::easeOut;
    wordmark_->addAnimation(fade, "fade", now);
}

void LaunchCoverView::reveal(double duration) {
    const double now = clock_();
    const auto& root = rootLayer();
    // From what the cover shows now, so a second reveal never jumps back up.
    const double from = root->presentationOpacity(now);
    {
        const platform::ui::TransactionScope transaction;
        // The layer itself ends at 0, so the cover stays hidden once the animation is over.
        root->setOpacity(0);
    }
    platform::ui::OpacityAnimation fade;
    fade.from = from;
    fade.to = 0;
    fade.duration = duration;
    fade.beginTime = now;
    fade.fillBackwards = true;
    fade.timing = platform::ui::TimingFunction::easeInEaseOut;
    root->addAnimation(fade, "fade", now);
}

} // namespace saver
