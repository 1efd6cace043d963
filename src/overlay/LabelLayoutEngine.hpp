#pragma once

#include "overlay/LabelState.hpp"
#include "platform/draw/Font.hpp"
#include "platform/view/Geometry.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace overlay {

/// Places the texts of the place-name labels around their anchors on the design canvas every frame,
/// without overlaps, with memory: texts fade instead of popping, keep their slot while it fits, move
/// to a better slot only after 1.2 s and come back after 0.4 s of fit once hidden. Canvas points,
/// origin at the top-left, y down.
///
/// The engine also holds the process-wide facts of the design canvas: its size and safe-area insets
/// (each access under one lock, as the space label planner reads them on a background queue), the
/// label fonts, the anchor style, the rectangle texts must stay in and the width of the description
/// card. An instance is used on the main thread only; the static members on any thread.
class LabelLayoutEngine {
public:
    /// One candidate label of a frame.
    struct Input {
        std::string id;
        std::string name;
        std::optional<std::string> blurb; // absent or empty: the name only
        platform::Point point;             // the anchor on the canvas
        double distance = 0;               // from the camera, metres
        bool hidden = false;               // the anchor is occluded this frame
        double windowFade = 1;             // 0..1, the label's show window
        double priority = 0;
        bool noDot = false;                // no anchor mark
    };

    /// What the engine remembers of a label between frames.
    struct Memory {
        int slot = 0;
        bool textShown = false;
        double textAlpha = 0;
        double visibility = 0;
        platform::Point offset;            // the text box's top-left from the anchor, smoothed
        std::optional<double> betterSince; // a lower slot has fitted since, while the text stayed
        std::optional<double> fitSince;    // the hidden text has had a fitting slot since
        double lastSeen = 0;
    };

    /// A text box's size and the height of its first (name) line.
    using Measured = std::pair<platform::Size, double>;
    using Measurer = std::function<Measured(const std::string& name, const std::optional<std::string>& blurb)>;

    static constexpr int slotCount = 16;

    /// Measures with `measureText`.
    LabelLayoutEngine();
    /// Measures with `measurer` (tests and tools).
    explicit LabelLayoutEngine(Measurer measurer);

    /// One frame of placement at `now` (monotonic seconds): the labels to draw, in placement order.
    /// `obstacles` are the overlay's panels, drawn over the labels: no text, nor the line from an
    /// anchor to its text, is placed on one, and an anchor a panel covers is hidden as if occluded.
    std::vector<LabelState> layout(const std::vector<Input>& inputs, const std::vector<platform::Rect>& obstacles,
                                   double now);
    /// The same into `out`, reusing its storage: a steady frame allocates nothing.
    void layout(const std::vector<Input>& inputs, const std::vector<platform::Rect>& obstacles, double now,
                std::vector<LabelState>& out);

    /// `measureText` through a cache of at most about 400 entries (emptied wholesale when it grows past).
    Measured measure(const std::string& name, const std::optional<std::string>& blurb);
    /// Forgets every label and the time of the last frame; the next frame has no time step.
    void reset();

    /// The text box of a label with the name and blurb fonts (a blurb wraps at 520 points). Any thread.
    static Measured measureText(const std::string& name, const std::optional<std::string>& blurb);
    /// The 16 candidate offsets of a text box's top-left from its anchor, best first: eight near slots
    /// (right, left, above and below) and eight far ones.
    static std::array<platform::Point, slotCount> slots(platform::Size size, double nameHeight);
    /// The rectangle label texts must lie in, from the canvas size and insets.
    static platform::Rect safe();
    /// The width limit of the description card: the width the card's text wraps at and the overlay
    /// draws the card's plate with (its padding added).
    static double cardWidth();
    static double cardWidth(platform::Size canvas, const platform::EdgeInsets& insets);

    static platform::Size size();
    static void setSize(platform::Size size);
    static platform::EdgeInsets insets();
    static void setInsets(platform::EdgeInsets insets);

    static const platform::Font& nameFont();
    static const platform::Font& blurbFont();
    /// Anchors are ticks unless the `labelAnchor` setting is "dot" (read once).
    static bool tickStyle();
    /// The distance between an anchor and its text in the slots: 34 with ticks, 18 with dots.
    static double gap();

    std::unordered_map<std::string, Memory> memory;
    std::unordered_map<std::string, Measured> sizeCache;
    std::optional<double> lastTime;
    /// Times a text was shown in a slot other than its remembered one (never reset).
    int slotChanges = 0;
    /// Times a text was shown or hidden (never reset).
    int textToggles = 0;

private:
    struct Placement;
    bool fits(const Placement& p, int slot, const std::vector<platform::Rect>& obstacles) const;
    void place(Placement& p, const std::vector<platform::Rect>& obstacles, double now, double dt);
    void emit(const Input& input, const Placement& p, LabelState& out) const;

    Measurer measurer_;
    // Per-frame scratch, kept between frames so that a steady frame allocates nothing.
    std::vector<Memory*> memories_;
    std::vector<double> weights_;
    std::vector<char> covered_;
    std::vector<double> scores_;
    std::vector<std::size_t> order_;
    std::vector<std::pair<std::size_t, platform::Rect>> dots_;
    std::vector<platform::Rect> placed_;
    std::string keyScratch_;
    platform::Rect safeScratch_;
};

} // namespace overlay
