/*
 * Paints what a saver view shows without a tour: a black fill, then, depending on `mode`, a
 * picture with a title or a centred message. The measures come from `titleMetrics` and
 * `messageMetrics`, which depend on the view's size alone and have a lower limit, so a small
 * preview and a whole display share the same drawing code. The picture is loaded on first use and
 * shared by all posters through `still()`. Drawing changes no state, so clearing `needsDisplay` is
 * left to the caller.
 */
#include "saver/SaverPosterView.hpp"

#include "data/AppBundle.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Font.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/draw/ShadowBlur.hpp"
#include "platform/draw/TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace saver {
namespace {

constexpr const char* kTitle = "NIMBREL";

platform::Font titleFont(double size) { return platform::Font::named("Futura-Medium", size, platform::Font::Weight::medium); }

// Null without a resource folder or without either image; the poster then shows its title on plain
// black.
std::shared_ptr<const platform::Image> loadStill() {
    const auto& folder = data::AppBundle::code().resourceURL;
    if (!folder) return nullptr;
    if (auto image = platform::Image::named(*folder, "preview")) return image;
    return platform::Image::named(*folder, "thumbnail");
}

} // namespace

// The title is 7.5% of the shorter side, at least 10 points, and the other measures are multiples
// of it. 1920 x 1080 gives size 81, blur 32.4, kern 25.92 and origin (97.2, 77.76); 100 x 100
// would give 7.5 and is raised to 10.
SaverPosterView::TitleMetrics SaverPosterView::titleMetrics(platform::Size bounds) {
    const double s = std::max(0.075 * std::min(bounds.width, bounds.height), 10.0);
    return {s, 0.4 * s, 0.32 * s, {1.2 * s, 0.96 * s}};
}

// The tighter of width and height sets the base, at least 11 points. 1200 x 680 gives base 20,
// title 32, spacing 7 and a width of min(800, 1160) = 800. 200 x 100 is raised to base 11, and the
// width becomes 200 - 22 = 178.
SaverPosterView::MessageMetrics SaverPosterView::messageMetrics(platform::Size bounds) {
    const double s = std::max(std::min(bounds.width / 60, bounds.height / 34), 11.0);
    return {s, 1.6 * s, 0.32 * 1.6 * s, 0.35 * s, std::min(40 * s, bounds.width - 2 * s)};
}

const char* SaverPosterView::messageText() {
    return "This screen saver plays the tour from the Nimbrel app.\n"
           "Install the Nimbrel app, then start the screen saver again.";
}

std::shared_ptr<const platform::Image>& SaverPosterView::still() {
    // A failed load is kept as null and not tried again. The reference can be assigned, which
    // replaces the picture for every poster.
    static std::shared_ptr<const platform::Image> image = loadStill();
    return image;
}

void SaverPosterView::draw(platform::DrawContext& context, platform::Size bounds) const {
    context.fillRect({0, 0, bounds.width, bounds.height}, platform::Color::black());
    if (mode == Mode::poster) drawPoster(context, bounds);
    if (mode == Mode::needsApp) drawNeedsApp(context, bounds);
}

void SaverPosterView::drawPoster(platform::DrawContext& context, platform::Size bounds) const {
    const auto& picture = still();
    // An empty picture is skipped because its size is a divisor below.
    if (picture && picture->size().width > 0 && picture->size().height > 0) {
        const auto size = picture->size();
        // The larger ratio makes the picture fill the view, and the excess is cropped equally on
        // both sides. A 1600 x 1200 picture in 1920 x 1080 has ratios 1.2 and 0.9, so it is drawn
        // 1920 x 1440 from y = -180, and the clip cuts off the rest.
        const double scale = std::max(bounds.width / size.width, bounds.height / size.height);
        const double w = size.width * scale, h = size.height * scale;
        context.save();
        context.clip({0, 0, bounds.width, bounds.height});
        context.drawImage(*picture, {(bounds.width - w) / 2, (bounds.height - h) / 2, w, h});
        context.restore();
    }
    const auto m = titleMetrics(bounds);
    platform::TextStyle style;
    style.font = titleFont(m.size);
    style.color = platform::Color::white(0.92);
    style.letterSpacing = m.kern;
    const platform::TextLayout layout(kTitle, style);
    const auto textSize = layout.size();
    // The origin is the title's bottom-left corner above the view's bottom edge; drawing is top-down.
    const platform::Point topLeft{m.origin.x, bounds.height - m.origin.y - textSize.height};
    const double scale = 2;
    // The title is drawn into an image first, at twice the point size, because the shadow is made
    // from an image and not from text.
    const auto text = platform::ImageRenderer(textSize, {scale, false}).image([&](platform::DrawContext& c) {
        layout.draw(c, {0, 0});
    });
    if (!text) return;
    if (const auto shadow = platform::shadowImage(*text, m.shadowBlur * scale, platform::Color::black(0.6))) {
        // The blur was scaled up to the image's pixels, so the margin is scaled back to points
        // here. The shadow extends past the text by that margin on each side; shifting it up and
        // left by the same amount keeps the two aligned.
        const double grow = platform::shadowMargin(m.shadowBlur * scale) / scale;
        context.drawImage(*shadow, {topLeft.x - grow, topLeft.y - grow, textSize.width + 2 * grow,
                                    textSize.height + 2 * grow});
    }
    context.drawImage(*text, {topLeft.x, topLeft.y, textSize.width, textSize.height});
}

void SaverPosterView::drawNeedsApp(platform::DrawContext& context, platform::Size bounds) const {
    const auto m = messageMetrics(bounds);
    // The base is at least 11, so a view 22 points wide or less has no room for text and stays
    // black.
    if (m.width <= 0) return;
    // The title, an empty line in the title's font, then the message's lines, each centred, with the
    // same spacing between every two lines.
    platform::TextStyle title;
    title.font = titleFont(m.titleSize);
    title.color = platform::Color::white(0.85);
    title.letterSpacing = m.titleKern;
    title.alignment = platform::TextAlignment::centre;
    title.wrapWidth = m.width;
    platform::TextStyle message;
    message.font = platform::Font::system(m.base);
    message.color = platform::Color::white(0.55);
    message.alignment = platform::TextAlignment::centre;
    message.wrapWidth = m.width;

    std::vector<std::optional<platform::TextLayout>> lines;
    lines.emplace_back(platform::TextLayout(kTitle, title));
    lines.emplace_back(std::nullopt);
    lines.emplace_back(platform::TextLayout(messageText(), message));
    const auto metrics = platform::fontMetrics(title.font);
    const double emptyLine = metrics.ascender + metrics.descender + metrics.leading;
    double height = 0;
    // The empty entry counts as one line of the title's font. With heights 40, 40 and 60 and two
    // gaps of 7 the block is 154 high, so in a view 680 high it starts at y = 263.
    for (const auto& line : lines) height += line ? line->size().height : emptyLine;
    height += m.lineSpacing * double(lines.size() - 1);
    double y = (bounds.height - height) / 2;
    const double x = (bounds.width - m.width) / 2;
    for (const auto& line : lines) {
        if (line) line->draw(context, {x, y});
        y += (line ? line->size().height : emptyLine) + m.lineSpacing;
    }
}

} // namespace saver
