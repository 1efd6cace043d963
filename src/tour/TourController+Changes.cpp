/*
 * Turns requests for another site or planet into a fade to black, a switch in the dark and a fade
 * back. requestChange merges requests that arrive during the fade into one pending change and sets
 * the earliest time to act; applyPendingChange waits for that time and a black screen, then takes
 * one step per call, so it has to be called repeatedly. With the cover up or no tour loaded, a
 * request acts at once without a fade. scheduleAutoSwitch feeds timed steps into the same path.
 */
#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "render/FrameRate.hpp"
#include "render/Settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace tour {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

/// The whole of `text` read as a finite number of seconds; none for anything else.
std::optional<double> seconds(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot read but accepts "inf": "5x" fails on
    // `stop`, "inf" on the finite test.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// The pieces of a comma-separated list, trimmed, without empty ones.
std::vector<std::string_view> listItems(std::string_view text) {
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = trimmed(text.substr(0, comma));
        if (!item.empty()) items.push_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace

void TourController::requestChange(const PendingChange& change) {
    if (coverPhase_ != CoverPhase::off || !tour_) {
        if (const auto* steps = std::get_if<Steps>(&change)) {
            if (steps->count >= 1) {
                advanceSite();
            } else {
                retreatSite();
            }
        } else if (!loadPlanetOrNext(std::get<Planet>(change).id, false)) {
            startNextSiteOfWorld();
        }
        return;
    }
    fadeInPending_ = false;
    const bool wasPending = pendingChange_.has_value();
    // A planet replaces whatever is pending and steps add up (+1, +1, -1 gives +1); steps that
    // arrive after a planet are dropped.
    if (!pendingChange_ || std::holds_alternative<Planet>(change)) {
        pendingChange_ = change;
    } else if (auto* pending = std::get_if<Steps>(&*pendingChange_)) {
        pending->count += std::get<Steps>(change).count;
    }
    if (wasPending) return;
    const double now = platform::mediaTime();
    // Two frames of margin but at least 0.1 s: at 30 fps two frames are 67 ms, so 0.1 s wins.
    const double settle = std::max(2 * render::FrameRate::refreshesPerFrame() / 60.0, 0.1);
    double fadeEnd;
    if (fadeTarget_ != 1) {
        fadeOutEnd_ = now + 0.45;
        setFade(1, 0.45);
        fadeEnd = fadeOutEnd_;
    } else {
        fadeEnd = std::max(now, fadeOutEnd_);
    }
    pendingBlackAt_ = fadeEnd + settle;
}

bool TourController::applyPendingChange() {
    const double now = platform::mediaTime();
    if (!pendingChange_ || now < pendingBlackAt_ || !screenIsBlack(now)) return false;
    // Steps that cancel out to 0 start no site; the unchanged count then makes the end of this
    // method fade the old site back in.
    const int starts = siteStarts_;
    if (const auto* planet = std::get_if<Planet>(&*pendingChange_)) {
        // Copied because the reset below destroys the planet that `planet` points to.
        const std::string id = planet->id;
        pendingChange_.reset();
        if (!loadPlanetOrNext(id, false)) startNextSiteOfWorld();
    } else {
        const int n = std::get<Steps>(*pendingChange_).count;
        if (n >= 2 || n <= -2) {
            // A count of 3 leaves 2 pending, and holdBlack_ is then set while the site starts
            // because more steps follow.
            pendingChange_ = Steps{n > 0 ? n - 1 : n + 1};
        } else {
            pendingChange_.reset();
        }
        holdBlack_ = pendingChange_.has_value();
        if (n > 0) advanceSite();
        if (n < 0) retreatSite();
        holdBlack_ = false;
    }
    if (!pendingChange_ && siteStarts_ == starts) setFade(0, 1.5);
    return true;
}

void TourController::scheduleAutoSwitch() {
    const auto value = render::textSetting("autoSwitch");
    if (!value) return;
    for (const auto item : listItems(*value)) {
        const char letter = item.back();
        // "5n, 12.5p" steps forward at 5 s and back at 12.5 s, both counted from this call; a bare
        // "n" has no number and is skipped.
        const auto delay = seconds(item.substr(0, item.size() - 1));
        if ((letter != 'n' && letter != 'p') || !delay) continue;
        platform::DispatchQueue::main().asyncAfter(
            *delay, platform::weakly(weak_from_this(), [letter](TourController& self) {
                platform::Log::system(platform::stringf("autoSwitch %c", letter));
                self.requestChange(Steps{letter == 'n' ? 1 : -1});
            }));
    }
}

} // namespace tour
