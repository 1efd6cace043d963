#pragma once

#include "render/device/DeviceClass.hpp"
#include "render/settings/SettingsSource.hpp"
#include "space/CMERenderer.hpp"
#include "space/StarRenderer.hpp"

namespace space {

/// What the space scenes', the Sun's and the space weather's renderers are built with.
struct SpaceSettings {
    StarRendererSettings star;
    CMERenderer::Settings cme;
    /// The device draws with a base instance.
    bool baseInstance = true;
    /// `logModels`: a line about each spacecraft model now and then (the key is read once, with the
    /// ground's models, and handed here by the renderer's configuration).
    bool logModels = false;

    /// Reads them, once for the process, for a device of the given class and capabilities.
    static SpaceSettings read(render::ProcessReads settings, const render::DeviceClass::Traits& traits);
};

/// The space weather's settings, for a device of that class.
CMERenderer::Settings readCMESettings(render::ProcessReads settings, bool lowEnd);

} // namespace space
