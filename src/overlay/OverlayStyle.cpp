/*
 * Decides once per process how the overlay is drawn, and renders its drawings into bitmaps with an
 * optional shadow beneath. The settings come from three keys, with the device class filling in for
 * absent ones. BakedCache looks a drawing up by key and scale and, on a miss, has drawShadowed
 * render it and keeps the result in one static map, which the memory ledger also reads.
 */
#include "overlay/OverlayStyle.hpp"

#include "overlay/OverlayReads.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/draw/ShadowBlur.hpp"
#include "platform/draw/TextLayout.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "render/diagnostics/HitchLog.hpp"

#include <charconv>
#include <cmath>

namespace overlay {

std::string decimalText(double value) {
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code needs no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The letters catch texts that need no ".0": "1e+22" has an "e", "inf" and "nan" have an "n".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

OverlaySettings OverlaySettings::resolve(const std::optional<std::string>& styleText, std::optional<bool> labelLayers,
                                         std::int64_t lowEndOverlay, bool lowEndDevice) {
    // The device class only sets defaults. With nothing set, a low-end device gets baked, label
    // layers and, as lowEndOverlay reads 1, the low-end overlay; labelLayers set to false turns
    // off both layer switches.
    OverlaySettings s;
    s.style = lowEndDevice ? OverlayStyle::baked : OverlayStyle::full;
    if (styleText == "full") s.style = OverlayStyle::full;
    if (styleText == "baked") s.style = OverlayStyle::baked;
    if (styleText == "flat") s.style = OverlayStyle::flat;
    s.labelLayers = labelLayers.value_or(lowEndDevice);
    s.lowEndOverlay = s.labelLayers && lowEndOverlay != 0;
    return s;
}

const OverlaySettings& OverlaySettings::current() {
    static const OverlaySettings settings = [] {
        const render::ProcessReads reads = overlayReads();
        // Stays empty when the key is absent, so that resolve can tell "not set" from "set to
        // false".
        std::optional<bool> layers;
        if (reads.present("labelLayers")) layers = reads.flag("labelLayers");
        return resolve(reads.text("overlayStyle"), layers, reads.integer("lowEndOverlay", 1), lowEndDevice());
    }();
    return settings;
}

const char* styleName(OverlayStyle style) {
    switch (style) {
    case OverlayStyle::full: return "full";
    case OverlayStyle::baked: return "baked";
    case OverlayStyle::flat: return "flat";
    }
    // Reached only by a value outside the enum.
    return "full";
}

std::string DropShadow::keySuffix() const {
    return std::string(1, keySeparator) + decimalText(radius) + "," + decimalText(y) + "," + decimalText(opacity);
}

std::shared_ptr<const platform::Image> drawShadowed(platform::Size size, double scale,
                                                    const std::optional<DropShadow>& shadow,
                                                    const std::function<void(platform::DrawContext&)>& content) {
    // The content is drawn once alone, its shadow is made from those pixels, and a second pass
    // lays the two together. If the shadow fails, the plain image is still returned.
    const platform::ImageRenderer renderer(size, {scale, false});
    auto plain = renderer.image(content);
    if (!plain || !shadow || shadow->opacity <= 0) return plain;
    // The blur works in pixels: a radius of 8 points at scale 2 becomes 16. The margin is divided
    // by the same scale to get back to points.
    const double s = plain->scale();
    const auto blurred = platform::shadowImage(*plain, shadow->radius * s, platform::Color::black(shadow->opacity));
    if (!blurred) return plain;
    const double m = platform::shadowMargin(shadow->radius * s) / s;
    return renderer.image([&](platform::DrawContext& c) {
        // The shadow goes first so that the content covers it.
        c.drawImage(*blurred, {-m, -m + shadow->y, size.width + 2 * m, size.height + 2 * m});
        c.drawImage(*plain, {0, 0, size.width, size.height});
    });
}

std::unordered_map<std::string, std::shared_ptr<const platform::Image>>& BakedCache::images() {
    static std::unordered_map<std::string, std::shared_ptr<const platform::Image>> map;
    // Main thread, as the cache is.
    static auto* memory = new platform::MemoryLedger::Entry("overlay drawings", [] {
        platform::MemoryLedger::Use use{0, 0, map.size(), "emptied whole before a 65th entry"};
        for (const auto& [key, image] : map)
            if (image) use.cpuBytes += image->pixels().capacity();
        return use;
    });
    (void)memory;
    return map;
}

std::shared_ptr<const platform::Image> BakedCache::image(const std::string& key, double scale, double margin,
                                                         platform::Size size, const std::optional<DropShadow>& shadow,
                                                         const std::function<void(platform::DrawContext&)>& draw) {
    // Only the key and scale are compared, so the key must name whatever else changes the drawing.
    const std::string full = key + keySeparator + decimalText(scale);
    auto& map = images();
    if (const auto it = map.find(full); it != map.end()) return it->second;
    auto image = render::HitchLog::time([&] { return "baked " + keyLabel(key); }, 0.0, [&] {
        return drawShadowed({size.width + 2 * margin, size.height + 2 * margin}, scale, shadow,
                            [&](platform::DrawContext& c) {
                                c.translate(margin, margin);
                                draw(c);
                            });
    });
    if (!image) return nullptr;
    // Emptying comes after the failure check, so a failed rendering costs no entries. Layers that
    // hold a dropped image keep it alive through their own pointer.
    if (map.size() >= capacity) map.clear();
    map.emplace(full, image);
    return image;
}

std::size_t BakedCache::count() { return images().size(); }
// Expects the key as stored, with the separator and scale at its end, such as "2.0".
bool BakedCache::contains(const std::string& fullKey) { return images().count(fullKey) != 0; }
void BakedCache::clear() { images().clear(); }

std::string validText(std::string_view text) { return platform::validUTF8(text); }

std::string upperText(std::string_view text) { return platform::uppercased(text); }

std::string keyLabel(std::string_view key, std::size_t count) {
    std::string out(key.substr(0, count));
    for (char& c : out)
        if (c == keySeparator) c = '|';
    return out;
}

} // namespace overlay
