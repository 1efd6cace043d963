#pragma once

#include "render/device/DeviceClass.hpp"
#include "atmosphere/AuroraRecord.hpp"
#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeResponse.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "giants/CometFrame.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingFrame.hpp"
#include "space/CMERenderer.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/Clipmap.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

namespace renderer {

/// What the giants' and the comets' renderers are built with.
struct GiantsSettings {
    giants::GiantRendererSettings giant;
    giants::RingSettings rings;
    giants::CometSettings comets;
};

/// What the space scenes', the Sun's and the space weather's renderers are built with.
struct SpaceSettings {
    space::StarRendererSettings star;
    space::CMERenderer::Settings cme;
    /// The device draws with a base instance.
    bool baseInstance = true;
    /// `logModels`: a line about each spacecraft model now and then.
    bool logModels = false;
};

/// What the ground's parts, the models' and the mesh body's renderers are built with.
struct TerrainSettings {
    terrain::ClipmapSettings clipmap;
    terrain::GroundProbeSettings probe;
    terrain::LayerCacheSettings layerCache;
    terrain::ModelSettings models;
    terrain::MeshBodySettings meshBody;
};

/// What the sky, the Earth's effects, the volumes, the aurora and the eye are built with.
struct AtmosphereSettings {
    /// The sky's, with its sky bodies'.
    atmosphere::SkyRenderer::Settings sky;
    /// The Earth's effects', with its aerial table's.
    atmosphere::EarthEffects::Settings earth;
    /// The hazes' and the plumes'.
    atmosphere::VolumeEffects::Settings volume;
    atmosphere::aurora::Settings aurora;
    atmosphere::EyeSettings eye;
};

/// What the drawing subsystems are built with, one struct per folder, read by the renderer's
/// configuration: the settings read once per process the first time, the others at each renderer's
/// construction, as each has always been read.
struct SubsystemSettings {
    GiantsSettings giants;
    SpaceSettings space;
    TerrainSettings terrain;
    AtmosphereSettings atmosphere;

    /// Reads them for a device of the given class and capabilities.
    static SubsystemSettings read(const render::DeviceClass::Traits& traits);
};

/// The colour cache's settings as the `lcacheColor...` keys give them now.
terrain::ColorCacheSettings readColorCacheSettings();

/// The aurora's settings as the defaults hold them now, for a device of that class.
atmosphere::aurora::Settings readAuroraSettings(bool lowEnd);

/// The space weather's settings as the defaults hold them now, for a device of that class.
space::CMERenderer::Settings readCMESettings(bool lowEnd);

} // namespace renderer
