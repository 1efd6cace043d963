#pragma once

#include "platform/draw/Font.hpp"

#include <pango/pango.h>

namespace platform::detail {

/// This thread's text context (72 dpi, so that one point is one unit), made on first use.
PangoContext* textContext();

/// A Pango description of `font`; the caller frees it.
PangoFontDescription* fontDescription(const Font& font);

} // namespace platform::detail
