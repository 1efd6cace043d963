#pragma once

#include "atmosphere/AuroraRecord.hpp"
#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeResponse.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/settings/SettingsSource.hpp"

#include <cstdint>

namespace atmosphere {

/// What the sky, the Earth's effects, the volumes, the aurora and the eye are built with.
struct AtmosphereSettings {
    /// The sky's, with its sky bodies'.
    SkyRenderer::Settings sky;
    /// The Earth's effects', with its aerial table's.
    EarthEffects::Settings earth;
    /// The hazes' and the plumes'.
    VolumeEffects::Settings volume;
    aurora::Settings aurora;
    EyeSettings eye;

    /// What the reader takes besides the settings: the device's class and capabilities and what the
    /// renderer decided of them.
    struct Device {
        render::DeviceClass::Traits traits;
        /// The Earth's sky reads the sky-view table under a global cloud layer too (a CPU rasteriser).
        bool skyViewUnderClouds = false;
        /// The low-end terrain shader bits the pipelines are built with.
        std::uint32_t lowEndTerrainBits = 0;
    };

    /// Reads them: the sky's, the aurora's, the eye's and the volumes' once for the process, the sky
    /// bodies' and the Earth's at each renderer.
    static AtmosphereSettings read(const render::ConfigurationReads& reads, const Device& device);
};

/// The aurora's settings, for a device of that class.
aurora::Settings readAuroraSettings(render::ProcessReads settings, bool lowEnd);

/// The hazes' and the plumes' settings, for a device of that class with those low-end terrain bits.
VolumeEffects::Settings readVolumeSettings(render::ProcessReads settings, bool lowEnd, std::uint32_t lowEndTerrainBits);

} // namespace atmosphere
