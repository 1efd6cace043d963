#pragma once

// The sky renderer's pipeline sets, shared by its source files.

#include "atmosphere/SkyRenderer.hpp"

namespace atmosphere {

/// The four body pipelines, built and replaced together.
struct SkyRenderer::Pipelines {
    std::shared_ptr<gpu::RenderPipeline> stars;
    std::shared_ptr<gpu::RenderPipeline> sun;
    std::shared_ptr<gpu::RenderPipeline> glare;
    std::shared_ptr<gpu::RenderPipeline> earth;
};

/// The low-end sky's pipelines and the Venus aerial kernel; each may be none.
struct SkyRenderer::LowEnd {
    std::shared_ptr<gpu::RenderPipeline> grid;
    std::shared_ptr<gpu::RenderPipeline> pixel;
    std::shared_ptr<gpu::RenderPipeline> depth;
    std::shared_ptr<gpu::RenderPipeline> venusGrid;
    std::shared_ptr<gpu::ComputePipeline> aerialKernel;

    /// Takes each object `rebuilt` has, keeping its own where the rebuild gave none.
    void installOver(const LowEnd& rebuilt) {
        if (rebuilt.grid) grid = rebuilt.grid;
        if (rebuilt.pixel) pixel = rebuilt.pixel;
        if (rebuilt.depth) depth = rebuilt.depth;
        if (rebuilt.venusGrid) venusGrid = rebuilt.venusGrid;
        if (rebuilt.aerialKernel) aerialKernel = rebuilt.aerialKernel;
    }
};

} // namespace atmosphere
