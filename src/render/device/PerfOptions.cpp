/*
 * Keeps one on/off value per performance option for the whole process and answers queries about
 * them on low-end devices; elsewhere options read as off and changes are ignored. The first use of
 * the store fills the values from launch arguments and stored settings, and later queries take
 * them from memory under a mutex. A change goes through `set`, which updates the value and the
 * generation together, then stores, logs and posts the notification outside the lock. The toggle
 * test feeds that same path from timed blocks on the main queue.
 */
#include "render/device/PerfOptions.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/settings/SettingsStore.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

namespace render {

namespace perfOption {

namespace {
struct Info {
    std::string_view raw;
    std::uint32_t shaderBit;
    bool pipelineRelevant;
};
// Indexed by the enum's numeric value, so the rows must stay in the order of `PerfOption`. The
// second column holds bit values ready to be ORed, not bit positions: `layerCache` has 2 here,
// though its bit in `mask` is 8.
constexpr std::array<Info, 7> infos = {{
    {"vertexLighting", 1, true},
    {"halfPrecision", 0, true},
    {"screenMesh", 0, false},
    {"layerCache", 2, true},
    {"sharpUpscale", 0, false},
    {"frameRate30", 0, false},
    {"colorCache", 4, true},
}};
const Info& info(PerfOption option) { return infos[static_cast<std::size_t>(option)]; }
} // namespace

std::string_view rawValue(PerfOption option) { return info(option).raw; }

std::optional<PerfOption> fromRawValue(std::string_view raw) {
    for (PerfOption option : allCases)
        if (info(option).raw == raw) return option;
    return std::nullopt;
}

std::string settingsKey(PerfOption option) { return "perf." + std::string(rawValue(option)); }
std::uint32_t shaderBit(PerfOption option) { return info(option).shaderBit; }
bool isPipelineRelevant(PerfOption option) { return info(option).pipelineRelevant; }

} // namespace perfOption

namespace {

/// A launch argument text read as a switch: after blanks, one sign and leading zeros,
/// a Y, y, T, t or a digit 1 to 9 means on; anything else off. Trailing characters do not matter.
bool textBoolValue(std::string_view text) {
    // "-007" skips the sign and zeros and stops at 7, so it is on; "0.5" stops at the point and is
    // off.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Blank texts and texts of zeros only, such as "00", end here.
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    return text.substr(first, last - first + 1);
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b". The pieces are views into `text`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) parts.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::optional<double> parseDouble(std::string_view text) {
    // `std::from_chars` accepts no leading plus, so one is removed here; "+-5" keeps its plus and
    // is rejected.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "40s" is not a number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double secondsSinceStart() { return platform::wallClock() - data::LaunchClock::processStart(); }

} // namespace

struct PerfOptions::Store {
    std::mutex lock; // guards the fields below
    std::array<bool, 7> values{};
    std::uint64_t gen = 0;

    Store() { readAll(); }
    void readAll() {
        // The settings are read into a local array first, so the lock is held only for the copy.
        std::array<bool, 7> read{};
        for (PerfOption option : perfOption::allCases) read[std::size_t(option)] = readSetting(option);
        std::lock_guard guard(lock);
        values = read;
        gen = 0;
    }
    bool value(PerfOption option) {
        std::lock_guard guard(lock);
        return values[std::size_t(option)];
    }
};

PerfOptions::Store& PerfOptions::store() {
    static auto* s = new Store; // never destroyed: pipeline builds may ask while the process exits
    return *s;
}

bool PerfOptions::readSetting(PerfOption option) {
    const std::string key = perfOption::settingsKey(option);
    // A launch argument wins over a stored value. Its text form goes through `textBoolValue`,
    // while a stored text further down is ignored and leaves the option on.
    if (const auto argument = platform::Defaults::argument(key)) {
        if (const auto* text = argument->ifString()) return textBoolValue(*text);
        return argument->asBool();
    }
    if (const auto stored = settingsStore().object(key)) {
        switch (stored->kind()) {
        case platform::DefaultsValue::Kind::boolean:
        case platform::DefaultsValue::Kind::integer:
        case platform::DefaultsValue::Kind::real: return stored->asBool();
        default: break;
        }
    }
    return true;
}

bool PerfOptions::isOn(PerfOption option) {
    if (!DeviceClass::lowEnd()) return false;
    return store().value(option);
}

// Bits follow enum positions: with only `vertexLighting` and `layerCache` on, this gives 1 | 8 =
// 9, whereas `shaderBits` gives 1 | 2 = 3.
std::uint32_t PerfOptions::mask() {
    std::uint32_t bits = 0;
    for (PerfOption option : perfOption::allCases)
        if (isOn(option)) bits |= 1u << static_cast<unsigned>(option);
    return bits;
}

std::uint32_t PerfOptions::shaderBits() {
    std::uint32_t bits = 0;
    for (PerfOption option : perfOption::allCases)
        if (isOn(option)) bits |= perfOption::shaderBit(option);
    return bits;
}

void PerfOptions::logAtLaunchOnce() {
    // Renderers may be built on several threads at once.
    static std::atomic<bool> logged{false};
    // The class is tested first, so a call on another device class does not use up the single log;
    // the exchange lets just one of several threads through.
    if (!DeviceClass::lowEnd() || logged.exchange(true)) return;
    platform::Log::system(platform::stringf("PERFOPT at launch: %s (mask %u)", summary().c_str(), mask()));
}

std::string PerfOptions::summary() {
    std::string text;
    for (PerfOption option : perfOption::allCases) {
        if (!text.empty()) text += ' ';
        text += perfOption::rawValue(option);
        text += isOn(option) ? "=1" : "=0";
    }
    return text;
}

std::uint64_t PerfOptions::gen() {
    Store& s = store();
    std::lock_guard guard(s.lock);
    return s.gen;
}

void PerfOptions::set(PerfOption option, bool value, bool persist) {
    if (!DeviceClass::lowEnd()) return;
    Store& s = store();
    bool old;
    {
        // The lock must end with this block: `mask()` below takes the same non-recursive mutex
        // through `isOn`, as may observers of the notification.
        std::lock_guard guard(s.lock);
        old = s.values[std::size_t(option)];
        s.values[std::size_t(option)] = value;
        // Raised under the same lock as the value, so whoever reads the new generation also finds
        // the new value.
        if (old != value && perfOption::isPipelineRelevant(option)) ++s.gen;
    }
    if (persist) settingsStore().set(perfOption::settingsKey(option), value);
    if (old == value) return;
    const std::string raw(perfOption::rawValue(option));
    platform::Log::system(platform::stringf("PERFOPT %s -> %d (t=%.1f s, mask %u)", raw.c_str(), value ? 1 : 0,
                                            secondsSinceStart(), mask()));
    // Posted after the store is updated, so observers that query the option see its new value.
    platform::NotificationCenter::defaultCenter().post(changed, option);
}

void PerfOptions::startToggleTest() {
    if (!DeviceClass::lowEnd()) return;
    const auto list = settingsStore().string("perfToggleTest");
    if (!list) return;
    for (std::string_view piece : split(*list, ',')) {
        const auto parts = split(piece, '@');
        // Exactly two non-empty parts are required: "layerCache", "@40" and "layerCache@1@2" are
        // all logged as bad, and the loop goes on with the next item.
        const auto option = parts.size() == 2 ? perfOption::fromRawValue(trimmed(parts[0])) : std::nullopt;
        const auto at = parts.size() == 2 ? parseDouble(trimmed(parts[1])) : std::nullopt;
        if (!option || !at) {
            const std::string item(piece);
            platform::Log::system(platform::stringf("PERFOPT bad -perfToggleTest item \"%s\" (key@seconds)", item.c_str()));
            continue;
        }
        // Times count from process start, not from this call: "@40" handled 3 s after the start
        // waits 37 s, and a time already past gives 0.
        const double delay = std::max(0.0, *at - secondsSinceStart());
        platform::DispatchQueue::main().asyncAfter(delay, [option = *option] {
            // The value is read when the block fires, so "layerCache@40,layerCache@70" flips the
            // option at 40 s and back at 70 s.
            PerfOptions::set(option, !store().value(option), false);
        });
    }
}

namespace testing {
void resetPerfOptions() { PerfOptions::store().readAll(); }
} // namespace testing

} // namespace render
