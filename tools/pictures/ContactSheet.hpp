#pragma once

#include "platform/draw/PNG.hpp"

#include <optional>
#include <string>
#include <vector>

namespace pictures {

/// One picture of a contact sheet and the line written under it.
struct SheetEntry {
    platform::PNGImage image;
    std::string label;
};

/// The pictures side by side, `columns` to a row, each scaled to `thumbWidth` pixels wide (the height
/// keeping the first picture's aspect) over its label, on a dark ground; an entry without a picture
/// leaves its cell dark. Nothing when no entry has a picture.
std::optional<platform::PNGImage> contactSheet(const std::vector<SheetEntry>& entries, int columns, int thumbWidth);

} // namespace pictures
