#pragma once

#include "overlay/LiveClock.hpp"
#include "platform/draw/TextLayout.hpp"
#include "platform/view/Geometry.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::ui {
class Layer;
class TextLayer;
} // namespace platform::ui

namespace overlay {

/// Live clocks over a pre-drawn bitmap: small text layers laid exactly over the invisible placeholders
/// the bitmap left for its clock tokens, whose strings are rewritten once a second, on whole seconds
/// of the wall clock, in one transaction. Main thread.
class LowEndClockLayers {
public:
    /// `wallClock` gives seconds since 1970 (tests pass their own).
    explicit LowEndClockLayers(std::function<double()> wallClock = {});
    /// Stops the refresh; the clock layers stay on their host until it drops them.
    ~LowEndClockLayers();
    LowEndClockLayers(const LowEndClockLayers&) = delete;
    LowEndClockLayers& operator=(const LowEndClockLayers&) = delete;

    /// Replaces the clock layers by one per placeholder rectangle (host content points, top-left
    /// origin, shifted by `origin`), each 40 points wider and 4 taller than its placeholder to leave
    /// room for clock texts wider than the sample, drawn in `style` with tabular digits at `scale`
    /// pixels per point; shows the current texts and starts the refresh. No rectangles: no layers and
    /// no refresh.
    void set(platform::ui::Layer& host, platform::Point origin,
             const std::vector<std::pair<platform::Rect, LiveClock::Token>>& rects, const platform::TextStyle& style,
             double scale);
    /// Stops the refresh and removes every clock layer from its host.
    void clear();
    /// Writes the current clock texts into the layers.
    void tick();

    const std::vector<std::pair<std::shared_ptr<platform::ui::TextLayer>, LiveClock::Token>>& layers() const {
        return layers_;
    }
    bool isRefreshing() const { return timer_.has_value(); }

private:
    void stopTimer();

    std::function<double()> wallClock_;
    std::vector<std::pair<std::shared_ptr<platform::ui::TextLayer>, LiveClock::Token>> layers_;
    std::optional<std::uint64_t> timer_;
    platform::TextStyle style_;
};

} // namespace overlay
