#include "renderer/SubsystemSettings.hpp"

namespace renderer {

SubsystemSettings SubsystemSettings::read(const render::ConfigurationReads& reads,
                                          const render::DeviceClass::Traits& traits,
                                          const render::PlatformRules& platform, std::uint32_t lowEndTerrainBits) {
    SubsystemSettings s;
    s.giants = giants::GiantsSettings::read(reads, traits);
    s.space = space::SpaceSettings::read(reads.process, traits);
    s.terrain = terrain::TerrainSettings::read(reads, traits.lowEnd);
    // One key logs the ground's models and the space scenes' alike: its one reader is the ground's.
    s.space.logModels = s.terrain.models.log;
    s.atmosphere = atmosphere::AtmosphereSettings::read(
        reads, {traits, platform.earthSkyViewUnderClouds, lowEndTerrainBits});
    return s;
}

} // namespace renderer
