// The mesh body's six pipelines, built together once on a worker.

#include "terrain/MeshBodyShared.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"

namespace terrain {

namespace {

// Indices under which the descriptors below set the shader's boolean constants. setBool receives
// the number and not a name, so a changed number here needs the same change in the shader library.
constexpr std::uint32_t enhancedConstant = 40;
constexpr std::uint32_t lowEndConstant = 41;
constexpr std::uint32_t fadeConstant = 42;

// Null constants select the overload for a function without specialisation. A missing function is
// raised as an error, so a descriptor that gets returned has its functions; build catches the
// error and logs it.
std::shared_ptr<gpu::Function> meshFunction(const gpu::Library& library, const std::string& name,
                                            const gpu::FunctionConstantValues* constants) {
    auto function = constants ? library.makeFunction(name, *constants) : library.makeFunction(name);
    if (!function) throw platform::Error("Nimbrel", 2, "no function " + name);
    return function;
}

gpu::RenderPipelineDescriptor bodyDescriptor(const gpu::Library& library, bool enhanced, bool fade, bool lowEnd,
                                             gpu::PixelFormat color, gpu::PixelFormat depth) {
    // Both stages are specialised from the same constants, so vertex and fragment code agree on
    // the variant.
    gpu::FunctionConstantValues constants;
    constants.setBool(enhancedConstant, enhanced);
    constants.setBool(lowEndConstant, lowEnd);
    constants.setBool(fadeConstant, fade);
    gpu::RenderPipelineDescriptor d;
    d.label = std::string(enhanced ? "Mesh body (enhanced)" : "Mesh body (real)") + (fade ? " LOD fade" : "");
    d.vertexFunction = meshFunction(library, "meshVertex", &constants);
    d.fragmentFunction = meshFunction(library, "meshFragment", &constants);
    d.colorAttachments[0].pixelFormat = color;
    d.depthAttachmentPixelFormat = depth;
    return d;
}

// Depth only: there is no fragment function and no colour attachment. The format has to equal that
// of the shadow map texture this pipeline renders into.
gpu::RenderPipelineDescriptor shadowDescriptor(const gpu::Library& library) {
    gpu::RenderPipelineDescriptor d;
    d.label = "Mesh shadow map";
    d.vertexFunction = meshFunction(library, "meshShadowVertex", nullptr);
    d.depthAttachmentPixelFormat = gpu::PixelFormat::depth16Unorm;
    return d;
}

gpu::RenderPipelineDescriptor comaDescriptor(const gpu::Library& library, bool lowEnd, gpu::PixelFormat color,
                                             gpu::PixelFormat depth) {
    gpu::FunctionConstantValues constants;
    constants.setBool(enhancedConstant, true);
    constants.setBool(lowEndConstant, lowEnd);
    gpu::RenderPipelineDescriptor d;
    d.label = "Mesh coma";
    d.vertexFunction = meshFunction(library, "meshComaVertex", nullptr);
    d.fragmentFunction = meshFunction(library, "meshComaSkyFragment", &constants);
    auto& a = d.colorAttachments[0];
    a.pixelFormat = color;
    a.blendingEnabled = true;
    // Source and destination both weigh one, so the coma adds light to the picture: 0.2 over 0.5
    // gives 0.7.
    a.sourceRGBBlendFactor = gpu::BlendFactor::one;
    a.destinationRGBBlendFactor = gpu::BlendFactor::one;
    // The destination's alpha stays as it is.
    a.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    a.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    d.depthAttachmentPixelFormat = depth;
    return d;
}

/// The pipeline, or none with the line the failure logs.
template <class Describe>
std::shared_ptr<gpu::RenderPipeline> build(gpu::Device& device, Describe describe, const std::string& failureFormat) {
    // The descriptor is made inside the try, so a missing function ends here just like a failed
    // pipeline build. The caller gets null and goes on with the next pipeline.
    try {
        return device.makeRenderPipeline(describe());
    } catch (const platform::Error& error) {
        platform::Log::system(failureFormat + error.what());
        return nullptr;
    }
}

} // namespace

void MeshBodyRenderer::Shared::requestPipelines(const std::shared_ptr<Shared>& self) {
    {
        // Test and set happen under one lock, so two callers cannot both queue the build. The lock
        // is released before the work is queued.
        std::lock_guard guard(lock);
        if (pipelinesRequested) return;
        pipelinesRequested = true;
    }
    // Capturing self keeps Shared alive until the worker is done, even if the renderer is
    // destroyed first.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([self] {
        const gpu::BackgroundBuild token;
        if (!token) return;
        const double start = platform::mediaTime();
        const gpu::Library& library = *self->library;
        std::array<Pipeline, 4> body{};
        // The index is enhanced + 2 * fade: enhanced with fade lands at 3, real without fade at 0.
        // Entries 0 and 1 are thus the plain pair and 2 and 3 the fading pair, which the split
        // below relies on.
        for (int fade = 0; fade < 2; ++fade)
            for (int enhanced = 0; enhanced < 2; ++enhanced)
                body[std::size_t(enhanced + 2 * fade)] = build(
                    *self->device,
                    [&] {
                        return bodyDescriptor(library, enhanced != 0, fade != 0, self->lowEnd, self->colorFormat,
                                              self->depthFormat);
                    },
                    platform::stringf("mesh pipeline (enhanced %d): ", enhanced));
        auto shadow = build(*self->device, [&] { return shadowDescriptor(library); }, "mesh shadow pipeline: ");
        auto coma = build(
            *self->device, [&] { return comaDescriptor(library, self->lowEnd, self->colorFormat, self->depthFormat); },
            "mesh coma pipeline: ");
        {
            // Building ran without the lock; it is held just for the pointer assignments, so a
            // frame waits briefly and sees either none of the new pipelines or the whole set.
            std::lock_guard guard(self->lock);
            self->meshPipelines = {body[0], body[1]};
            self->fadePipelines = {body[2], body[3]};
            self->shadowPipeline = shadow;
            self->comaPipeline = coma;
        }
        platform::Log::system(platform::stringf("mesh body pipelines built in %.2f s", platform::mediaTime() - start));
    });
}

bool MeshBodyRenderer::isWarm() {
    std::lock_guard guard(shared_->lock);
    // Before a request there is nothing to wait for, hence true. Afterwards the real body and the
    // shadow pipeline decide; the enhanced, fade and coma pipelines do not count.
    return !shared_->pipelinesRequested || (shared_->meshPipelines[0] && shared_->shadowPipeline);
}

} // namespace terrain
