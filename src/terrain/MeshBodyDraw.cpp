// The mesh body's GPU work: the sun shadow map, the body's clusters (with the level cross-fade) and the
// coma over the sky.

#include "terrain/MeshBodyShared.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"

#include <array>

namespace terrain {

// The projection is fitted to this level's bounding box and the map's width, so assets must
// already hold a shadow map. All clusters are drawn, because one outside the camera's view can
// still throw a shadow into it. shadow_ is replaced only after the pass is encoded, which keeps
// the stored matrix matched to the depths in the map.
bool MeshBodyRenderer::renderShadow(gpu::CommandBuffer& cmd, const MeshBodyAssets& assets, const MeshLevel& level,
                                    const glm::dvec3& sun, const Pipeline& pipeline) {
    const auto projection = MeshBodyFrame::shadowProjection(sun, level.bboxMin, level.bboxMax, assets.shadowMap->width());
    gpu::NBMeshUniforms record{};
    record.shadowMatrix = projection.matrix;
    gpu::RenderPassDescriptor pass;
    pass.depthAttachment.texture = assets.shadowMap;
    pass.depthAttachment.loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.clearDepth = 1.0;
    pass.depthAttachment.storeAction = gpu::StoreAction::store;
    const auto encoder = cmd.makeRenderCommandEncoder(pass);
    // Without an encoder the map keeps what it showed, and so does the state that describes it: the
    // next frame tries again.
    if (!encoder) return false;
    encoder->setLabel("Mesh shadow map");
    encoder->setRenderPipelineState(pipeline);
    encoder->setDepthStencilState(shadowDepthState_);
    // The shadow axes satisfy r x u = d while depth grows along d, so the image is mirrored. A
    // triangle that winds counter-clockwise from outside appears clockwise along the sunlight, and
    // culling front faces therefore keeps the side turned to the sun.
    encoder->setCullMode(gpu::CullMode::front);
    encoder->setFrontFacingWinding(gpu::Winding::counterClockwise);
    // The bias grows with a triangle's slope, so that a lit surface does not shadow itself where
    // one texel covers a range of depths.
    encoder->setDepthBias(0, 1.5f, 0.002f);
    encoder->setVertexBytes(&record, sizeof record, 1);
    for (const MeshCluster& c : level.clusters) {
        encoder->setVertexBuffer(level.vertices, 0, 0);
        // indexStart counts 16-bit indices, hence two bytes each: a start of 300 is byte offset
        // 600. vertexStart is added to every index, which lets a level hold more vertices than 16
        // bits can address.
        encoder->drawIndexedPrimitives(gpu::PrimitiveType::triangle, c.indexCount, gpu::IndexType::uint16, level.indices,
                                       2 * std::size_t(c.indexStart), 1, std::int32_t(c.vertexStart));
    }
    encoder->endEncoding();
    shadow_ = projection;
    ++shadowRenders_;
    return true;
}

// The pointers must come from this same level, since their ranges refer to its buffers. Pipeline
// and fragment bytes are the caller's to set beforehand.
void MeshBodyRenderer::drawClusters(gpu::RenderEncoder& encoder, const MeshLevel& level,
                                    const std::vector<const MeshCluster*>& clusters) {
    encoder.setVertexBuffer(level.vertices, 0, 0);
    for (const MeshCluster* c : clusters)
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, c->indexCount, gpu::IndexType::uint16, level.indices,
                                      2 * std::size_t(c->indexStart), 1, std::int32_t(c->vertexStart));
}

void MeshBodyRenderer::encodeMesh(gpu::RenderEncoder& encoder, bool wireframe) {
    if (!drawLevel_ || !frameUniform_) return;
    encoder.setRenderPipelineState(drawPipeline_);
    encoder.setDepthStencilState(depthState_);
    encoder.setCullMode(gpu::CullMode::back);
    encoder.setFrontFacingWinding(gpu::Winding::counterClockwise);
    encoder.setTriangleFillMode(wireframe ? gpu::TriangleFillMode::lines : gpu::TriangleFillMode::fill);
    encoder.setVertexBuffer(frameUniform_, 0, 1);
    encoder.setFragmentBuffer(frameUniform_, 0, 1);
    encoder.setFragmentTexture(assets_ && assets_->shadowMap ? assets_->shadowMap : placeholderShadow_, 0);
    // The pair is the fade's progress and a sign that tells the two levels apart. At progress 0.3
    // the new level gets {0.3, 1} and the old one {0.3, -1}; without a fade the pair is {1, 1}.
    const std::array<float, 2> incoming{fadeLevel_ ? choice_.progress : 1.0f, 1.0f};
    encoder.setFragmentBytes(incoming.data(), sizeof incoming, 2);
    drawClusters(encoder, *drawLevel_, visible_);
    if (fadeLevel_) {
        // Only the pipeline and the bytes change here; depth state, culling, uniforms and shadow
        // map stay set on the encoder from the first level.
        encoder.setRenderPipelineState(fadePipeline_);
        const std::array<float, 2> outgoing{choice_.progress, -1.0f};
        encoder.setFragmentBytes(outgoing.data(), sizeof outgoing, 2);
        drawClusters(encoder, *fadeLevel_, fadeVisible_);
    }
    // Fill mode persists on the encoder, so later draws would come out as lines after a wireframe
    // body.
    encoder.setTriangleFillMode(gpu::TriangleFillMode::fill);
}

bool MeshBodyRenderer::wantsComa(bool enhanced) {
    if (!enhanced || !drawLevel_ || !frameUniform_) return false;
    {
        std::lock_guard guard(shared_->lock);
        if (!shared_->comaPipeline) return false;
    }
    return record_.coma.x > 0;
}

void MeshBodyRenderer::encodeComaSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::DepthStencilState>& skyDepth) {
    Pipeline coma;
    {
        // The pipeline is copied under the lock, so the encoding below runs without holding it.
        std::lock_guard guard(shared_->lock);
        coma = shared_->comaPipeline;
    }
    if (!frameUniform_ || !coma) return;
    encoder.setRenderPipelineState(coma);
    encoder.setDepthStencilState(skyDepth);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentBuffer(frameUniform_, 0, 1);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

} // namespace terrain
