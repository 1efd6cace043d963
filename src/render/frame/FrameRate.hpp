#pragma once

#include "render/settings/SettingsSource.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace render {

/// The pacing of the whole program: one frame per display refresh (60 fps) or one per two refreshes
/// (30 fps), and where a paced frame is presented. Read by the quality ladder, the frame, the
/// presentation and the tour.
///
/// `refreshesPerFrame` is written on the main thread (by the tour whenever it applies the frame rate)
/// and read on the main thread; the values are atomics so that a stray reader elsewhere sees a whole
/// value.
class FrameRate {
public:
    /// Display refreshes per drawn frame: 1 (60 fps) or 2 (30 fps).
    static int refreshesPerFrame();
    /// Sets the pacing (values outside 1..2 are clamped into it).
    static void setRefreshesPerFrame(int refreshes);
    /// The paced frame period in seconds: `refreshesPerFrame` / 60.
    static double period();

    /// Whether the renderer presents each frame at its target time at 30 fps pacing on a low-end
    /// device (setting `fr30PresentAt`, default 1, non-zero).
    static bool presentAtArg();
    /// How many 60 Hz refreshes after the tick's timestamp a paced frame is presented: the setting
    /// `fr30PresentSlot`, default 3, clamped to 1..4.
    static int presentSlot();

    /// Reads the settings, once per process, from `settings` and sets the initial pacing: 30 fps on a
    /// low-end device
    /// whose `frameRate30` performance option is on, else 60 fps. The program calls it once at start-up
    /// before the first frame; until then the values are those of a device that is not low-end with no
    /// settings. Later calls change nothing.
    static void start(bool lowEnd, bool frameRate30On, ProcessReads settings);

    /// The rule of `presentSlot` for a setting value.
    static int clampedPresentSlot(std::int64_t setting);
};

} // namespace render
