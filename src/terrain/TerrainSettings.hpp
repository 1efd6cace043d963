#pragma once

#include "render/settings/SettingsSource.hpp"
#include "terrain/Clipmap.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

namespace terrain {

/// What the ground's renderers, the models' and the mesh body's are built with.
struct TerrainSettings {
    ClipmapSettings clipmap;
    GroundProbeSettings probe;
    LayerCacheSettings layerCache;
    ModelSettings models;
    MeshBodySettings meshBody;

    /// Reads them for a device of that class: the logs, the height cache's budget and check, the models'
    /// switches and the mesh body's once for the process, the rest at each renderer.
    static TerrainSettings read(const render::ConfigurationReads& reads, bool lowEnd);
};

/// The colour cache's settings as the `lcacheColor...` keys give them.
ColorCacheSettings readColorCacheSettings(render::RendererReads settings);

} // namespace terrain
