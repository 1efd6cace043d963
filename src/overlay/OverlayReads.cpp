/*
 * Ties the overlay to the process settings and device class kept by render.
 */
#include "overlay/OverlayReads.hpp"

#include "render/device/DeviceClass.hpp"

namespace overlay {

render::ProcessReads overlayReads() { return render::ProcessReads(render::processSettings()); }

bool lowEndDevice() { return render::DeviceClass::lowEnd(); }

} // namespace overlay
