/*
 * Puts one text layer over each clock placeholder of a bitmap and rewrites the strings from a
 * run-loop timer. `set` first drops the previous layers and timer, then builds the new layers,
 * writes their texts once and starts the timer, whose callback is `tick`. `clear` undoes both
 * halves, the timer first.
 */
#include "overlay/LowEndClockLayers.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/ui/TextLayer.hpp"
#include "platform/ui/Transaction.hpp"

#include <cmath>

namespace overlay {

LowEndClockLayers::LowEndClockLayers(std::function<double()> wallClock)
    : wallClock_(wallClock ? std::move(wallClock) : std::function<double()>(platform::wallClock)) {}

// The timer's callback holds a bare `this`, so it must be removed before the object goes.
LowEndClockLayers::~LowEndClockLayers() { stopTimer(); }

void LowEndClockLayers::stopTimer() {
    if (timer_) platform::RunLoop::main().removeTimer(*timer_);
    timer_.reset();
}

void LowEndClockLayers::clear() {
    stopTimer();
    platform::ui::TransactionScope transaction;
    for (const auto& [layer, token] : layers_) layer->removeFromSuperlayer();
    layers_.clear();
}

void LowEndClockLayers::set(platform::ui::Layer& host, platform::Point origin,
                            const std::vector<std::pair<platform::Rect, LiveClock::Token>>& rects,
                            const platform::TextStyle& style, double scale) {
    clear();
    if (rects.empty()) return;
    style_ = style;
    style_.font = LiveClock::tabular(style.font);
    // A wrap width that came with the bitmap's text style, as the card's does, must not break a
    // clock text across lines.
    style_.wrapWidth.reset();
    {
        platform::ui::TransactionScope transaction;
        for (const auto& [rect, token] : rects) {
            auto layer = platform::ui::TextLayer::make();
            layer->setContentsScale(scale);
            layer->setAnchorPoint({0, 0});
            layer->setFrame({origin.x + rect.minX(), origin.y + rect.minY(), rect.width + 40, rect.height + 4});
            host.addSublayer(layer);
            layers_.emplace_back(std::move(layer), token);
        }
    }
    tick();
    // Every clock on screen changes together, on the whole seconds of the wall clock.
    const double wall = wallClock_();
    // With the wall clock at 1000.25 the first fire is 0.75 s away; at exactly 1000 it is a full
    // second away, as the `tick` above has just written that second's text.
    const double firstFire = platform::mediaTime() + (std::floor(wall) + 1 - wall);
    timer_ = platform::RunLoop::main().addTimer(firstFire, 1.0, [this](double) { tick(); });
}

void LowEndClockLayers::tick() {
    const double now = wallClock_();
    platform::ui::TransactionScope transaction;
    for (const auto& [layer, token] : layers_) layer->setString({LiveClock::text(token, now), style_, {}});
}

} // namespace overlay
