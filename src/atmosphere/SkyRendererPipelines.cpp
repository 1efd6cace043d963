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
#include "render/device/DeviceClass.hpp"

#include <vector>

namespace atmosphere {

namespace {

enum class Blend { none, additive, premultiplied };

struct Formats {
    gpu::PixelFormat color;
    gpu::PixelFormat depth;
};

std::shared_ptr<gpu::RenderPipeline> build(gpu::Device& device, const gpu::Library& library, Formats formats,
                                           const std::string& label, const std::string& vertex,
                                           const std::string& fragment, Blend blend) {
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.vertexFunction = library.makeFunction(vertex);
    if (!d.vertexFunction) throw platform::Error("Nimbrel", 2, "no function " + vertex);
    d.fragmentFunction = library.makeFunction(fragment);
    if (!d.fragmentFunction) throw platform::Error("Nimbrel", 2, "no function " + fragment);
    auto& c = d.colorAttachments[0];
    c.pixelFormat = formats.color;
    if (blend != Blend::none) {
        c.blendingEnabled = true;
        c.sourceRGBBlendFactor = gpu::BlendFactor::one;
        c.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
        c.destinationRGBBlendFactor =
            blend == Blend::additive ? gpu::BlendFactor::one : gpu::BlendFactor::oneMinusSourceAlpha;
        c.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    }
    d.depthAttachmentPixelFormat = formats.depth;
    return device.makeRenderPipeline(d);
}

/// The half twins first when active (a failure logged), then the plain names; the plain build's
/// error is thrown.
std::shared_ptr<gpu::RenderPipeline> buildWithTwins(gpu::Device& device, const gpu::Library& library, Formats formats,
                                                    const std::string& label, const std::string& vertex,
                                                    const std::string& fragment, Blend blend) {
    if (render::DeviceClass::halfActive()) {
        try {
            return build(device, library, formats, label,
                         render::DeviceClass::halfName(library, vertex).value_or(vertex),
                         render::DeviceClass::halfName(library, fragment).value_or(fragment), blend);
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\" with the half twins failed, without: %s",
                                                    label.c_str(), error.what()));
        }
    }
    return build(device, library, formats, label, vertex, fragment, blend);
}

std::shared_ptr<gpu::ComputePipeline> buildKernel(gpu::Device& device, const gpu::Library& library,
                                                  const std::string& name) {
    const auto function = library.makeFunction(name);
    if (!function) throw platform::Error("Nimbrel", 2, "no venusAerialKernel");
    return device.makeComputePipeline(function, "Venus aerial table");
}

std::shared_ptr<gpu::ComputePipeline> buildAerialKernel(gpu::Device& device, const gpu::Library& library) {
    const std::string name = "venusAerialKernel";
    if (!library.hasFunction(name)) return nullptr;
    if (render::DeviceClass::halfActive()) {
        try {
            return buildKernel(device, library, render::DeviceClass::halfName(library, name).value_or(name));
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\" with the half twins failed, without: %s",
                                                    name.c_str(), error.what()));
        }
    }
    try {
        return buildKernel(device, library, name);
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
            for (int index : {v, v + 1, v + x + 1, v + 1, v + x + 2, v + x + 1})
                indices.push_back(std::uint16_t(index));
        }
    }
    return indices;
}

} // namespace

SkyRenderer::Pipelines SkyRenderer::buildBodyPipelines() const {
    const Formats f{colorFormat_, depthFormat_};
    const char* glareFragment = config.lowEnd ? "glareFragmentLow" : "glareFragment";
    Pipelines p;
    p.stars = buildWithTwins(device_, library_, f, "Stars", "starVertex", "starFragment", Blend::additive);
    p.sun = buildWithTwins(device_, library_, f, "Sun disc", "sunVertex", "sunFragment", Blend::additive);
    p.glare = buildWithTwins(device_, library_, f, "Sun glare", "glareVertex", glareFragment, Blend::additive);
    p.earth = buildWithTwins(device_, library_, f, "Earth", "earthVertex", "earthFragment", Blend::premultiplied);
    return p;
}

SkyRenderer::LowEnd SkyRenderer::buildLowEnd() const {
    const Formats f{colorFormat_, depthFormat_};
    const auto pipe = [&](const std::string& label, const std::string& vertex,
                          const std::string& fragment) -> std::shared_ptr<gpu::RenderPipeline> {
        try {
            return buildWithTwins(device_, library_, f, label, vertex, fragment, Blend::none);
        } catch (const platform::Error& error) {
            platform::Log::system(
                platform::stringf("low-end sky pipeline \"%s\" failed: %s", label.c_str(), error.what()));
            return nullptr;
        }
    };
    LowEnd low;
    low.aerialKernel = buildAerialKernel(device_, library_);
    low.grid = pipe("Sky (low-end grid)", "skyLowGridVertex", "skyLowGridFragment");
    low.pixel = pipe("Sky (low-end)", "skyVertex", "skyLowFragment");
    low.depth = pipe("Sky (low-end, no terrain)", "skyVertex", "skyLowFragmentDepth");
    low.venusGrid = pipe("Sky (low-end, cloud-top grid)", "skyVenusGridVertex", "skyVenusGridFragment");
    return low;
}

bool SkyRenderer::lowEndWanted() const { return config.lowEnd || config.skyLow; }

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
    depth.depthCompareFunction = gpu::CompareFunction::always;
    depth.depthWriteEnabled = true;
    depth.label = "Sky low-end depth";
    lowDepthState_ = device_.makeDepthStencilState(depth);

    const auto indices = gridIndices(config.skyGrid[0], config.skyGrid[1]);
    lowGridIndices_ = device_.makeBuffer(indices.data(), indices.size() * sizeof(std::uint16_t));
    lowGridIndices_->setLabel("Sky grid indices");
    lowGridIndexCount_ = std::uint32_t(indices.size());
}

} // namespace atmosphere
