// The sky renderer's pipelines: the stars, Sun, glare and Earth set, and the low-end sky with the Venus
// aerial kernel, each trying the half-precision twins first where they are active.

#include "atmosphere/SkyRendererPipelines.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"

#include <vector>

namespace atmosphere {

namespace {

// Builds the sky's pipelines and the fixed objects of the low-end sky. Render pipelines go through
// one builder that sets formats and blending, wrapped by a step that tries the half-precision
// functions and falls back to the plain ones. The two sets differ in how they fail: an error in
// the stars, Sun, glare and Earth set reaches the caller, while a low-end pipeline is logged and
// left null. The draw and fill code tests those null pointers to choose another path.
// createLowEndObjects also makes the aerial table, the depth state and the grid indices those
// draws rely on.
enum class Blend { none, additive, premultiplied };

// The attachment formats a pipeline is built for; they must match those of the render pass it is
// used in.
struct Formats {
    gpu::PixelFormat color;
    gpu::PixelFormat depth;
};

std::shared_ptr<gpu::RenderPipeline> build(const render::PipelineFactory& factory, Formats formats,
                                           const std::string& label, const std::string& vertex,
                                           const std::string& fragment, Blend blend) {
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.vertexFunction = factory.function(vertex);
    d.fragmentFunction = factory.function(fragment);
    auto& c = d.colorAttachments[0];
    c.pixelFormat = formats.color;
    if (blend != Blend::none) {
        c.blendingEnabled = true;
        c.sourceRGBBlendFactor = gpu::BlendFactor::one;
        // Source zero and destination one leave the target's alpha unchanged whichever blend is
        // chosen; only the colour is mixed.
        c.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
        // Additive light is summed: 0.3 over 0.5 gives 0.8. Premultiplied colour first dims what
        // lies behind: 0.3 with alpha 0.4 over 0.5 gives 0.3 + 0.5 × 0.6 = 0.6.
        c.destinationRGBBlendFactor =
            blend == Blend::additive ? gpu::BlendFactor::one : gpu::BlendFactor::oneMinusSourceAlpha;
        c.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    }
    d.depthAttachmentPixelFormat = formats.depth;
    return factory.build(d);
}

/// The half twins first when active (a failure logged), then the plain names; the plain build's
/// error is thrown.
std::shared_ptr<gpu::RenderPipeline> buildWithTwins(const render::PipelineFactory& factory, Formats formats,
                                                    const std::string& label, const std::string& vertex,
                                                    const std::string& fragment, Blend blend) {
    if (factory.halfActive()) {
        try {
            // A function without a twin keeps its plain name, so a half-precision stage can be
            // paired with a plain one.
            return build(factory, formats, label, factory.halfName(vertex).value_or(vertex),
                         factory.halfName(fragment).value_or(fragment), blend);
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\" with the half twins failed, without: %s",
                                                    label.c_str(), error.what()));
        }
    }
    return build(factory, formats, label, vertex, fragment, blend);
}

std::shared_ptr<gpu::ComputePipeline> buildKernel(const render::PipelineFactory& factory, const std::string& name) {
    return factory.build(factory.function(name), "Venus aerial table");
}

// Never lets a platform::Error out: the result is null if the library lacks the function or the
// plain build fails. fillVenusDeck then leaves aerialActive false, so the table is neither
// computed nor announced to the shaders.
std::shared_ptr<gpu::ComputePipeline> buildAerialKernel(const render::PipelineFactory& factory) {
    const std::string name = "venusAerialKernel";
    if (!factory.library().hasFunction(name)) return nullptr;
    if (factory.halfActive()) {
        try {
            return buildKernel(factory, factory.halfName(name).value_or(name));
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\" with the half twins failed, without: %s",
                                                    name.c_str(), error.what()));
        }
    }
    try {
        return buildKernel(factory, name);
    } catch (const platform::Error&) {
        platform::Log::system("Venus aerial kernel failed");
        return nullptr;
    }
}

/// Two triangles per cell of an x by y grid of (x + 1) by (y + 1) vertices, cells row by row.
std::vector<std::uint16_t> gridIndices(int x, int y) {
    std::vector<std::uint16_t> indices;
    indices.reserve(std::size_t(6 * x * y));
    for (int i = 0; i < y; ++i) {
        for (int j = 0; j < x; ++j) {
            const int v = i * (x + 1) + j;
            // The two triangles share the edge from v + 1 to v + x + 1. With x = 4, the cell in
            // row 1, column 2 has v = 7 and gives 7, 8, 12 and 8, 13, 12. Indices are stored in 16
            // bits, so (x + 1)(y + 1) may be at most 65536, which a grid of 255 by 255 cells just
            // reaches.
            for (int index : {v, v + 1, v + x + 1, v + 1, v + x + 2, v + x + 1})
                indices.push_back(std::uint16_t(index));
        }
    }
    return indices;
}

} // namespace

// These four have no fallback beyond the plain functions, so a failed plain build throws and no
// partial set is returned. Stars, Sun and glare add light, whereas the Earth can cover what was
// drawn before it.
SkyRenderer::Pipelines SkyRenderer::buildBodyPipelines() const {
    const Formats f{colorFormat_, depthFormat_};
    const char* glareFragment = config.lowEnd ? "glareFragmentLow" : "glareFragment";
    Pipelines p;
    p.stars = buildWithTwins(factory_, f, "Stars", "starVertex", "starFragment", Blend::additive);
    p.sun = buildWithTwins(factory_, f, "Sun disc", "sunVertex", "sunFragment", Blend::additive);
    p.glare = buildWithTwins(factory_, f, "Sun glare", "glareVertex", glareFragment, Blend::additive);
    p.earth = buildWithTwins(factory_, f, "Earth", "earthVertex", "earthFragment", Blend::premultiplied);
    return p;
}

// Each pipeline may fail on its own. Without grid or pixel, encodeLowEndAtmosphere returns false;
// without depth, the terrain is never treated as hidden; without venusGrid, the full-screen draw
// takes its place.
SkyRenderer::LowEnd SkyRenderer::buildLowEnd() const {
    const Formats f{colorFormat_, depthFormat_};
    // Turns a failed build into a logged null, so that one failure doesn't stop the others from
    // being built. Blending is off, so the low-end sky replaces the colour beneath it.
    const auto pipe = [&](const std::string& label, const std::string& vertex,
                          const std::string& fragment) -> std::shared_ptr<gpu::RenderPipeline> {
        try {
            return buildWithTwins(factory_, f, label, vertex, fragment, Blend::none);
        } catch (const platform::Error& error) {
            platform::Log::system(
                platform::stringf("low-end sky pipeline \"%s\" failed: %s", label.c_str(), error.what()));
            return nullptr;
        }
    };
    LowEnd low;
    low.aerialKernel = buildAerialKernel(factory_);
    low.grid = pipe("Sky (low-end grid)", "skyLowGridVertex", "skyLowGridFragment");
    low.pixel = pipe("Sky (low-end)", "skyVertex", "skyLowFragment");
    low.depth = pipe("Sky (low-end, no terrain)", "skyVertex", "skyLowFragmentDepth");
    low.venusGrid = pipe("Sky (low-end, cloud-top grid)", "skyVenusGridVertex", "skyVenusGridFragment");
    return low;
}

bool SkyRenderer::lowEndWanted() const { return config.lowEnd || config.skyLow; }

// Has to run before the low-end draws, which use the objects made here, and again if
// config.skyGrid changes, because the indices are built for one grid size.
void SkyRenderer::createLowEndObjects() {
    *low_ = buildLowEnd();

    gpu::TextureDescriptor table = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 64, 132, false);
    table.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    table.storageMode = gpu::StorageMode::gpuPrivate;
    table.label = "Venus aerial table";
    aerialTexture = device_.makeTexture(table);
    // The kernel writes the first 64 rows only; the rest must read as zero, not as whatever the
    // allocation held.
    const std::vector<std::uint16_t> zeros(std::size_t(64) * 132 * 4, 0);
    aerialTexture->replaceRegion(gpu::Region::make2D(0, 0, 64, 132), 0, zeros.data(), 64 * 8);

    gpu::DepthStencilDescriptor depth;
    // Passing every sample and writing depth lets the sky set the depth when it is drawn in place
    // of hidden terrain.
    depth.depthCompareFunction = gpu::CompareFunction::always;
    depth.depthWriteEnabled = true;
    depth.label = "Sky low-end depth";
    lowDepthState_ = device_.makeDepthStencilState(depth);

    const auto indices = gridIndices(config.skyGrid[0], config.skyGrid[1]);
    lowGridIndices_ = device_.makeBuffer(indices.data(), indices.size() * sizeof(std::uint16_t));
    lowGridIndices_->setLabel("Sky grid indices");
    // Six indices per cell, so a 32 by 32 grid has 6144. drawLowGrid passes this count to the
    // indexed draw, so it must be updated along with the buffer.
    lowGridIndexCount_ = std::uint32_t(indices.size());
}

} // namespace atmosphere
