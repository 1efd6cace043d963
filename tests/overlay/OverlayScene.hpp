/*
 * Holds the canvas steady for tests that lay out panels, since the layout engine keeps its size
 * and insets in static state. A test may resize the canvas freely, because the old values come
 * back even after a failed assertion. Bitmaps drawn in the background arrive only once they are
 * settled explicitly.
 */
#pragma once

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LowEndBitmaps.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/dispatch/RunLoop.hpp"

#include <gtest/gtest.h>

namespace overlay_tests {

/// Puts the layout engine's canvas to 1920 x 1080 without insets, and back afterwards.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        size_ = overlay::LabelLayoutEngine::size();
        insets_ = overlay::LabelLayoutEngine::insets();
        overlay::LabelLayoutEngine::setSize({1920, 1080});
        overlay::LabelLayoutEngine::setInsets({});
    }
    void TearDown() override {
        overlay::LabelLayoutEngine::setSize(size_);
        overlay::LabelLayoutEngine::setInsets(insets_);
    }

    /// Waits for the bitmap queue and runs the completions it queued on the main queue.
    static void settleBitmaps() {
        // Drain first: a completion is on the main queue only after its bitmap is drawn, so an
        // earlier run could miss it.
        overlay::LowEndBitmaps::drain();
        platform::RunLoop::main().runFor(0.02);
    }

    static overlay::OverlayModel siteModel() {
        overlay::OverlayModel m;
        m.title = {"Solar System", "Mars", "Olympus Mons", "The tallest volcano"};
        m.description = "A shield volcano three times the height of Everest, wider than the plains around it.";
        return m;
    }

    static constexpr overlay::OverlaySettings full{overlay::OverlayStyle::full, false, false};
    static constexpr overlay::OverlaySettings baked{overlay::OverlayStyle::baked, true, false};
    static constexpr overlay::OverlaySettings lowEnd{overlay::OverlayStyle::baked, true, true};

private:
    platform::Size size_;
    platform::EdgeInsets insets_;
};

} // namespace overlay_tests
