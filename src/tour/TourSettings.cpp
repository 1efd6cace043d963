/*
 * Gives the tour its settings from the render layer's store and device class, along with two small
 * text parsers. The launch cover, quick reveal and site level switches sit in function-local
 * statics, so the first call fixes their value for the rest of the process, and the cover's
 * timings follow from quickReveal(). boolOption, by contrast, asks the store again on each call.
 */
#include "tour/TourSettings.hpp"

#include "render/device/DeviceClass.hpp"
#include "render/settings/SettingsStore.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace tour::settings {

render::TourReads reads() { return render::TourReads(render::storeSettings()); }

platform::Defaults& store() { return render::settingsStore(); }

bool lowEnd() { return render::DeviceClass::lowEnd(); }

std::shared_ptr<gpu::Device> processDevice() { return render::DeviceClass::device(); }

bool boolOption(std::string_view key, bool fallback) {
    return reads().present(key) ? reads().flag(key) : fallback;
}

bool launchCoverEnabled() {
    static const bool on = reads().integer("launchCover", 1) != 0 && !reads().flag("startPaused");
    return on;
}

bool quickReveal() {
    static const bool on = reads().integer("quickReveal", 1) != 0;
    return on;
}

double coverMinWarm() { return quickReveal() ? 0.3 : 0.8; }
double coverTimeout() { return quickReveal() ? 3.0 : 6.0; }
int coverOnTimeFrames() { return quickReveal() ? 15 : 45; }
double coverRevealSeconds() { return quickReveal() ? 0.8 : 1.0; }
double coverSweepSeconds() { return quickReveal() ? 1.5 : 6.0; }

bool useSiteLevels() {
    static const bool on = reads().integer("siteLevels", 1) != 0;
    return on;
}

// The views point into the caller's text, which must outlive them. For " a, ,b" the result is "a"
// and "b" when trimmed, but " a", " " and "b" when not.
std::vector<std::string_view> listItems(std::string_view text, bool trim) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string_view> items;
    while (true) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (trim && !item.empty() && blank(item.front())) item.remove_prefix(1);
        while (trim && !item.empty() && blank(item.back())) item.remove_suffix(1);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

std::optional<double> number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "1.5x" yields 1.5 but fails the
    // end test. It also accepts "inf", which the finite test turns away.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace tour::settings
