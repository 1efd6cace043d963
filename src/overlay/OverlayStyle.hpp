#pragma once

#include "platform/view/Geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {
class DrawContext;
class Image;
} // namespace platform

namespace overlay {

/// Joins the fields of the overlay's image keys.
inline constexpr char keySeparator = '\x01';

/// The shortest decimal text that reads back as `value`, with ".0" on whole numbers (312 -> "312.0").
std::string decimalText(double value);

/// How overlay text and marks get their shadows: drawn with the overlay (full), from images rendered
/// once per text (baked) or none (flat). Besides the style, two switches move the labels and the whole
/// title, card and fade onto pre-drawn bitmap layers. Each is read once per process.
enum class OverlayStyle { full, baked, flat };

struct OverlaySettings {
    OverlayStyle style = OverlayStyle::full;
    bool labelLayers = false;
    bool lowEndOverlay = false;

    /// The process-wide settings, from `overlayStyle`, `labelLayers`, `lowEndOverlay` and the device
    /// class, read on first use.
    static const OverlaySettings& current();
    /// The rule behind `current`: the style text counts only when exactly "full", "baked" or "flat".
    static OverlaySettings resolve(const std::optional<std::string>& styleText, std::optional<bool> labelLayers,
                                   std::int64_t lowEndOverlay, bool lowEndDevice);
};

const char* styleName(OverlayStyle style);

/// A drop shadow of overlay text and marks: black at `opacity`, blurred by `radius`, `y` points down.
struct DropShadow {
    double radius = 0;
    double y = 0;
    double opacity = 0;

    /// The key suffix of a baked image with this shadow: separator, then "radius,y,opacity".
    std::string keySuffix() const;
};

/// Draws `content` into a bitmap of `size` points at `scale` and lays `shadow` under it (none: no
/// shadow). The content must leave room for the shadow inside `size`. None when the bitmap cannot be
/// made.
std::shared_ptr<const platform::Image> drawShadowed(platform::Size size, double scale,
                                                    const std::optional<DropShadow>& shadow,
                                                    const std::function<void(platform::DrawContext&)>& content);

/// Images of overlay drawings rendered once and kept by key (texts, size, part, shadow and display
/// scale; never positions or opacities). At most 64: the cache empties whole before a 65th entry.
/// Main thread.
class BakedCache {
public:
    static constexpr std::size_t capacity = 64;

    /// The cached or newly rendered image of a drawing of `size` points with `margin` points of room on
    /// every side (the drawing function draws with its content's top-left at the origin), at `scale`.
    /// A failed rendering stores nothing.
    static std::shared_ptr<const platform::Image> image(const std::string& key, double scale, double margin,
                                                        platform::Size size, const std::optional<DropShadow>& shadow,
                                                        const std::function<void(platform::DrawContext&)>& draw);
    static std::size_t count();
    static bool contains(const std::string& fullKey);
    static void clear();

private:
    static std::unordered_map<std::string, std::shared_ptr<const platform::Image>>& images();
};

/// A text made safe to lay out: invalid UTF-8 sequences replaced.
std::string validText(std::string_view text);
/// `text` in upper case (valid UTF-8).
std::string upperText(std::string_view text);
/// The first `count` characters of `key` with every separator written "|", for the hitch log.
std::string keyLabel(std::string_view key, std::size_t count = 24);

} // namespace overlay
