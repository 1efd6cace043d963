#pragma once

#include "render/settings/SettingsSource.hpp"

/// Where the overlay reads its settings and asks the device class: its keys hold for the process.
namespace overlay {

/// The overlay's keys, each as the process first read it.
render::ProcessReads overlayReads();
/// The device plays in the low-end class.
bool lowEndDevice();

} // namespace overlay
