#pragma once

#include "platform/view/Geometry.hpp"

#include <memory>

namespace platform {
class DrawContext;
class Image;
} // namespace platform

namespace saver {

/// What a saver view shows when it plays no tour, and what lies under the tour when it does: black,
/// the poster (a still picture with the title) for a preview, or the message that the companion app's
/// planet data are needed. The coordinator sets the mode after every reconcile. Main thread.
class SaverPosterView {
public:
    enum class Mode { black, poster, needsApp };

    /// The poster title's measures in a view of `bounds` points.
    struct TitleMetrics {
        double size = 0;
        double shadowBlur = 0;
        double kern = 0;
        /// Where the title's bottom-left corner sits, measured from the view's bottom-left corner.
        platform::Point origin;
    };
    static TitleMetrics titleMetrics(platform::Size bounds);

    /// The needs-app message's measures in a view of `bounds` points.
    struct MessageMetrics {
        double base = 0;
        double titleSize = 0;
        double titleKern = 0;
        double lineSpacing = 0;
        double width = 0;
    };
    static MessageMetrics messageMetrics(platform::Size bounds);

    /// The message's two sentences.
    static const char* messageText();

    Mode mode = Mode::black;
    /// Set by whoever changes the mode; the host redraws and clears it.
    bool needsDisplay = true;

    /// Draws the whole view (origin top-left, y down) for `bounds` points.
    void draw(platform::DrawContext& context, platform::Size bounds) const;

    /// The poster picture shared by every poster: the program's "preview" image, else "thumbnail"; none
    /// without either. Tests may set it.
    static std::shared_ptr<const platform::Image>& still();

private:
    void drawPoster(platform::DrawContext& context, platform::Size bounds) const;
    void drawNeedsApp(platform::DrawContext& context, platform::Size bounds) const;
};

} // namespace saver
