#pragma once

#include "render/settings/SettingsSource.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <memory>

namespace gpu {
class Device;
}
namespace platform {
class Defaults;
}

/// Where the tour reads its settings and asks the device class, the tour's settings that are read once
/// per process, and its fixed texts.
namespace tour::settings {

/// The keys the tour reads, from the program's store at the moment it reads them.
render::TourReads reads();
/// The program's store, for what the tour keeps there between runs (the scene deck, the world played
/// last, the site levels) and the lists it reads.
platform::Defaults& store();
/// The device plays in the low-end class.
bool lowEnd();
/// The process's device, for a view that has none of its own (none without a usable GPU).
std::shared_ptr<gpu::Device> processDevice();

/// The texts shown instead of a tour.
inline constexpr const char* unsupportedGPUText = "Nimbrel needs a GPU with OpenGL 4.5.";
inline constexpr const char* rendererUnavailableText = "OpenGL unavailable";

/// A stored option read as a boolean, `fallback` when the key is absent.
bool boolOption(std::string_view key, bool fallback);

/// `launchCover` (1) is not 0 and `startPaused` is not set.
bool launchCoverEnabled();
/// `quickReveal`: on by default in the screen saver, which this program is.
bool quickReveal();
/// Least time in the cover's warming phase, seconds.
double coverMinWarm();
/// The reveal comes at the latest this long after warming began, seconds.
double coverTimeout();
/// Consecutive on-time ticks the reveal waits for (at 60 fps).
int coverOnTimeFrames();
/// Fade-out time of the cover, seconds.
double coverRevealSeconds();
/// How far the site clock sweeps ahead while warming, seconds.
double coverSweepSeconds();
/// `siteLevels` (1) non-zero: the low-end class remembers each site's level.
bool useSiteLevels();

/// The pieces of a comma-separated list: split at every comma, each trimmed of white space when
/// `trim` is set; empty pieces are left out.
std::vector<std::string_view> listItems(std::string_view text, bool trim = true);
/// The whole of `text` as a finite number (no white space around it); none for anything else.
std::optional<double> number(std::string_view text);

} // namespace tour::settings
