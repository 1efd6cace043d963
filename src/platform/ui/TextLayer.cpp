/*
 * Holds a styled text and lays it out anew at each draw, so wrapping follows the current width of
 * the bounds.
 */
#include "platform/ui/TextLayer.hpp"

#include "platform/draw/DrawContext.hpp"

namespace platform::ui {

std::shared_ptr<TextLayer> TextLayer::make() { return std::shared_ptr<TextLayer>(new TextLayer()); }

void TextLayer::setString(AttributedText text) {
    // Not compared with the old text: setting an equal one still counts as a change.
    string_ = std::move(text);
    contentChanged();
}

void TextLayer::setWrapped(bool wrapped) {
    if (wrapped == wrapped_) return;
    wrapped_ = wrapped;
    contentChanged();
}

void TextLayer::drawContents(DrawContext& context) const {
    if (string_.text.empty()) return;
    // A copy, so the stored style keeps its own `wrapWidth`.
    AttributedText text = string_;
    if (wrapped_) text.style.wrapWidth = bounds().width;
    context.drawText(TextLayout(text), {bounds().x, bounds().y});
}

} // namespace platform::ui
