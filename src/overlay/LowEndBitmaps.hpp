#pragma once

#include "overlay/OverlayDrawings.hpp"
#include "platform/view/Geometry.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Image;
}

namespace overlay {

/// The overlay's pre-drawn bitmaps of the low-end style: title blocks, description cards, label texts,
/// dots and markers drawn on the serial queue "nimbrel.bitmaps", one at a time, kept under a text key
/// (at most 160: the cache empties whole before more) and shown by layers. The main thread only asks
/// by key and gets the image at once or, through a completion on the main queue, a moment later.
namespace LowEndBitmaps {

using ImagePtr = std::shared_ptr<const platform::Image>;

inline constexpr std::size_t capacity = 160;

/// Pixel scale of the bitmaps drawn from now on (1 at start). Any thread.
double scale();
void setScale(double scale);
/// Shadow blur per point of shadow radius: the setting `cgShadowBlur`, 2 when absent.
double blurPerRadius();

/// The cached image of `key`, or none. Any thread.
ImagePtr cached(const std::string& key);
/// Renders `key` with `render` on the bitmap queue unless it is cached or already on its way; `done`,
/// when given, always gets the image on the main queue, later. Any thread.
void request(const std::string& key, std::function<ImagePtr()> render, std::function<void(ImagePtr)> done = {});
/// Forgets every image (tests).
void clear();
std::size_t count();

std::string titleKey(const TitleTexts& texts);
/// Empty for an empty description.
std::string cardKey(const std::string& description);
std::string labelKey(const std::string& name, const std::optional<std::string>& blurb, bool trailing,
                     platform::Size size);

ImagePtr dot();
ImagePtr marker();
ImagePtr title(const TitleTexts& texts);
ImagePtr description(const std::string& description);
ImagePtr label(const std::string& name, const std::optional<std::string>& blurb, bool trailing, platform::Size size);

/// Requests the dot and each label's two alignments.
void prebakeLabels(const std::vector<std::pair<std::string, std::optional<std::string>>>& labels);
/// Requests the marker and each label's name alone and, with a blurb, name and blurb apart at full size.
void prebakeSpaceLabels(const std::vector<std::pair<std::string, std::optional<std::string>>>& labels);
/// Requests a site's title and, unless the description is empty, its card.
void prebakeSite(const TitleTexts& texts, const std::string& description);

/// Waits until every render queued so far has run (tests and tools).
void drain();

} // namespace LowEndBitmaps

} // namespace overlay
