#pragma once

#include "giants/CometFrame.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingFrame.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/settings/SettingsSource.hpp"

namespace giants {

/// What the giants' and the comets' renderers are built with.
struct GiantsSettings {
    GiantRendererSettings giant;
    RingSettings rings;
    CometSettings comets;

    /// Reads them for a device of the given class and capabilities: the rings', the comets' and the
    /// layers' debug view once for the process, the colour maps' anisotropy at each renderer.
    static GiantsSettings read(const render::ConfigurationReads& reads, const render::DeviceClass::Traits& traits);
};

RingSettings readRingSettings(render::ProcessReads settings);
CometSettings readCometSettings(render::ProcessReads settings);

} // namespace giants
