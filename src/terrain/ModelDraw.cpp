// The models' frame: the records and uniforms written into the slot's buffers, the snap kernel that
// sets the models on the ground, the cached sun shadow map and the lit draws.

#include "terrain/ModelRenderer.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"
#include "terrain/Clipmap.hpp"

#include <cstring>

namespace terrain {

// Fills the slot's instance and uniform buffers and returns whether any model is to be drawn. It
// has to run before encodePrepass, bindTerrain and encodeMain, which read the slot, the flags and
// the draw lists it leaves behind.
bool ModelRenderer::prepare(int frameSlot, const render::FrameInput& input, const data::PlanetManifest& manifest,
                            const glm::dmat4& viewProj, double drawableHeight, const Clipmap& clipmap,
                            std::optional<double> ground) {
    frameSlot_ = std::clamp(frameSlot, 0, 2);
    frame_.draws.clear();
    frame_.casters.clear();
    // The flags drop before the early return below, so a frame with nothing to place makes
    // encodePrepass and encodeMain return at once, even though instanceCount_ still holds an older
    // count.
    active_ = shadowActive_ = false;
    takeLoadedMeshes();
    if (placements_.empty() || !mainPipeline_ || hideModels_) return false;

    // logCount_ is tested here before its increment and further down after it, so both tests pick
    // the same frame: a count of 120 gives 0 here and 121 % 120 = 1 there.
    const bool logDue = logModels_ && logCount_ % 120 == 0;
    ModelFrame::Input in;
    in.placements = &placements_;
    in.meshes = &meshes_;
    in.missionTime = missionTime;
    in.frame = &input;
    in.manifest = &manifest;
    in.viewProj = viewProj;
    in.drawableHeight = drawableHeight;
    in.levels = &clipmap.levels;
    in.finestCellMetres = clipmap.finestCellMetres;
    in.debugTint = debugTint_;
    // The snap pipeline is among the conditions because the shadow pass is encoded from
    // encodePrepass, which returns early without it.
    in.shadowPossible = shadowsEnabled_ && shadowTexture_ && shadowPipeline_ && snapPipeline_;
    in.groundGuess = ground;
    in.logFirst = logDue;
    auto* records = static_cast<gpu::NBModelInstance*>(instanceBuffers_[std::size_t(frameSlot_)]->contents());
    active_ = frame_.prepare(in, records);
    instanceCount_ = frame_.instanceCount;
    shadowActive_ = frame_.shadowActive;

    if (logModels_ && ++logCount_ % 120 == 1) {
        platform::Log::system(platform::stringf("models %d placements, %d instances, %d draws, %d casters, %ld tris, pipeline %s",
                                                int(placements_.size()), instanceCount_, int(frame_.draws.size()),
                                                int(frame_.casters.size()), frame_.triangles, mainPipeline_ ? "ok" : "nil"));
        for (int k = 0; k < instanceCount_; ++k) {
            const auto& r = records[k];
            platform::Log::out(platform::stringf("  inst %d at (%.1f, %.1f, %.1f) h0 %.1f", k, double(r.model[3].x),
                                                 double(r.model[3].y), double(r.model[3].z), double(r.height)));
        }
    }
    // Without uniforms there is neither a draw nor a shadow, and the slot's uniform buffer keeps
    // its earlier contents.
    if (!frame_.hasUniforms) return false;
    if (shadowActive_) decideShadowRender();
    std::memcpy(uniformBuffers_[std::size_t(frameSlot_)]->contents(), &frame_.uniforms, sizeof frame_.uniforms);
    return active_;
}

// Decides whether the shadow map must be drawn again by comparing a key of everything gathered
// here with the key of the last map drawn. The comparison is exact, so any changed float forces a
// redraw.
void ModelRenderer::decideShadowRender() {
    if (!shadowCache_) {
        shadowNeedsRender_ = true;
        return;
    }
    shadowKey_.clear();
    shadowKey_.insert(shadowKey_.end(), frame_.lightFrame.begin(), frame_.lightFrame.end());
    const auto* records = static_cast<const gpu::NBModelInstance*>(instanceBuffers_[std::size_t(frameSlot_)]->contents());
    for (const ModelDraw& c : frame_.casters) {
        const auto& r = records[c.instanceIndex];
        // Six floats per caster follow the eight of the light frame, so two casters make a key of
        // 20. The clipmap cell and window are included so that a caster passing to another level
        // redraws the map even when its given height is unchanged.
        shadowKey_.insert(shadowKey_.end(), {float(c.instanceIndex), float(c.lod), r.levelCellDeg, r.levelHalfCells,
                                             r.height, r.offset});
    }
    // An unchanged map is still refreshed now and then: the counter is 0 after a render and grows
    // by one per skipped frame, so 30 frames reuse the map and the 31st draws it again.
    shadowNeedsRender_ = shadowKey_ != lastShadowKey_ || framesSinceShadow_ > 29;
}

const std::shared_ptr<gpu::Texture>& ModelRenderer::shadowOrPlaceholder() const {
    return shadowTexture_ ? shadowTexture_ : placeholderShadow_;
}

// Runs the snap kernel over the slot's records, then the shadow pass. Encode it before the passes
// that draw models, since they read the same instance buffer the kernel works on.
void ModelRenderer::encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                  const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                                  const std::array<std::shared_ptr<gpu::Texture>, 5>& colorTextures,
                                  const std::shared_ptr<gpu::Sampler>& heightSampler,
                                  const std::shared_ptr<gpu::Sampler>& colorSampler) {
    if (instanceCount_ <= 0 || !(active_ || shadowActive_) || !snapPipeline_) return;
    const auto slot = std::size_t(frameSlot_);
    if (auto encoder = cmd.makeComputeCommandEncoder()) {
        encoder->setLabel("Model snap");
        encoder->setComputePipelineState(snapPipeline_);
        encoder->setBuffer(frameUniforms, 0, 0);
        encoder->setBuffer(uniformBuffers_[slot], 0, 2);
        encoder->setBuffer(instanceBuffers_[slot], 0, 3);
        const auto count = std::uint32_t(instanceCount_);
        encoder->setBytes(&count, sizeof count, 4);
        for (std::uint32_t i = 0; i < 5; ++i) {
            encoder->setTexture(heightTextures[i], i);
            encoder->setTexture(colorTextures[i], i + 5);
        }
        encoder->setSamplerState(heightSampler, 0);
        encoder->setSamplerState(colorSampler, 1);
        // The GL layer runs a kernel's groups at the size it declares.
        render::nb_dispatchThreads(*encoder, {count, 1, 1}, snapPipeline_->threadgroupSize());
        encoder->endEncoding();
    }
    // The shadow comes after the kernel so that the casters are drawn from the records as the
    // kernel left them.
    if (shadowActive_) encodeShadow(cmd);
}

void ModelRenderer::encodeShadow(gpu::CommandBuffer& cmd) {
    if (!shadowTexture_ || !shadowPipeline_) return;
    // A skipped frame leaves the texture as it is and only ages it; decideShadowRender reads that
    // age in the next frame.
    if (!shadowNeedsRender_) {
        ++framesSinceShadow_;
        return;
    }
    gpu::RenderPassDescriptor pass;
    pass.depthAttachment.texture = shadowTexture_;
    pass.depthAttachment.loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.clearDepth = 1.0;
    // The depth must be stored, not discarded, because later frames may sample this map without
    // drawing it again.
    pass.depthAttachment.storeAction = gpu::StoreAction::store;
    const auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    // The key is taken over only once an encoder exists, so a failed attempt leaves the old key in
    // place. Swapping keeps the storage of both vectors; decideShadowRender clears the stale one
    // before refilling it.
    std::swap(shadowKey_, lastShadowKey_);
    framesSinceShadow_ = 0;
    ++shadowRenders_;
    encoder->setLabel("Model shadow");
    encoder->setRenderPipelineState(shadowPipeline_);
    encoder->setDepthStencilState(shadowDepthState_);
    encoder->setCullMode(gpu::CullMode::none);
    encoder->setDepthBias(1.0f, 2.0f, 0.01f);
    encoder->setVertexBuffer(uniformBuffers_[std::size_t(frameSlot_)], 0, 2);
    for (const ModelDraw& c : frame_.casters) encodeDraw(*encoder, c, false);
    encoder->endEncoding();
}

// Draws one instance with its own call, from one mesh buffer that holds both vertices and indices
// at byte offsets. The mesh is a bare pointer, so its owner must keep it alive until this has run.
void ModelRenderer::encodeDraw(gpu::RenderEncoder& encoder, const ModelDraw& draw, bool fragment) {
    const data::ModelLOD& level = draw.mesh->level(draw.lod);
    const auto& instances = instanceBuffers_[std::size_t(frameSlot_)];
    // The bind offset selects the record, so the shader finds its instance at the start of buffer
    // 3: index 3 binds three record sizes in.
    const std::size_t at = sizeof(gpu::NBModelInstance) * std::size_t(draw.instanceIndex);
    encoder.setVertexBuffer(instances, at, 3);
    if (fragment) encoder.setFragmentBuffer(instances, at, 3);
    encoder.setVertexBuffer(draw.mesh->buffer, std::size_t(level.vertexOffset), 4);
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, std::uint32_t(level.indexCount), gpu::IndexType::uint32,
                                  draw.mesh->buffer, std::size_t(level.indexOffset));
}

void ModelRenderer::bindTerrain(gpu::RenderEncoder& encoder) {
    // The terrain's vertex buffer 2 holds the ground's vertices: its model variants read the uniforms
    // at vertex buffer 5.
    const auto& uniforms = uniformBuffers_[std::size_t(frameSlot_)];
    encoder.setVertexBuffer(uniforms, 0, 5);
    encoder.setFragmentBuffer(uniforms, 0, 2);
    encoder.setFragmentTexture(shadowOrPlaceholder(), 21);
}

// Draws the visible models into the caller's open pass. No depth-stencil state is set here, so the
// one already on the encoder stays in force.
void ModelRenderer::encodeMain(gpu::RenderEncoder& encoder) {
    if (!active_ || !mainPipeline_) return;
    encoder.pushDebugGroup("Models");
    encoder.setRenderPipelineState(mainPipeline_);
    encoder.setCullMode(gpu::CullMode::none);
    const auto& uniforms = uniformBuffers_[std::size_t(frameSlot_)];
    // Index 2 is where the terrain keeps its vertices, so terrain drawn later on the same encoder
    // must bind its own buffer again.
    encoder.setVertexBuffer(uniforms, 0, 2);
    encoder.setFragmentBuffer(uniforms, 0, 2);
    encoder.setFragmentTexture(shadowOrPlaceholder(), 21);
    for (const ModelDraw& d : frame_.draws) encodeDraw(encoder, d, true);
    encoder.popDebugGroup();
}

} // namespace terrain
