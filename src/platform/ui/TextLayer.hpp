#pragma once

#include "platform/draw/TextLayout.hpp"
#include "platform/ui/Layer.hpp"

namespace platform::ui {

/// A layer that draws a text from the top-left of its bounds, wrapped at the bounds' width when
/// `wrapped` (clock layers, the status line).
class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> make();

    const AttributedText& string() const { return string_; }
    void setString(AttributedText text);
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool wrapped);

    void drawContents(DrawContext& context) const override;
    bool drawsContents() const override { return true; }

private:
    TextLayer() = default;
    AttributedText string_;
    bool wrapped_ = false;
};

} // namespace platform::ui
