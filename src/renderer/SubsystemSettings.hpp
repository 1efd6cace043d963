#pragma once

#include "giants/CometFrame.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingFrame.hpp"

namespace renderer {

/// What the giants' and the comets' renderers are built with.
struct GiantsSettings {
    giants::GiantRendererSettings giant;
    giants::RingSettings rings;
    giants::CometSettings comets;
};

/// What the drawing subsystems are built with, one struct per folder, read by the renderer's
/// configuration: the settings read once per process the first time, the others at each renderer's
/// construction, as each has always been read.
struct SubsystemSettings {
    GiantsSettings giants;

    /// Reads them for a device of the given class (`indirectDraw`: the device draws indirectly).
    static SubsystemSettings read(bool lowEnd, bool indirectDraw);
};

} // namespace renderer
