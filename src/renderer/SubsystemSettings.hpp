#pragma once

#include "atmosphere/AtmosphereSettings.hpp"
#include "giants/GiantsSettings.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/settings/SettingsSource.hpp"
#include "space/SpaceSettings.hpp"
#include "terrain/TerrainSettings.hpp"

#include <cstdint>

namespace renderer {

/// What the drawing subsystems are built with, one struct per folder, each read in its folder.
struct SubsystemSettings {
    giants::GiantsSettings giants;
    space::SpaceSettings space;
    terrain::TerrainSettings terrain;
    atmosphere::AtmosphereSettings atmosphere;

    /// Reads them for a device of the given class and capabilities, whose kind of renderer has the
    /// given rules and whose pipelines are built with those low-end terrain bits.
    static SubsystemSettings read(const render::ConfigurationReads& reads, const render::DeviceClass::Traits& traits,
                                  const render::PlatformRules& platform, std::uint32_t lowEndTerrainBits);
};

} // namespace renderer
