#include "space/SpacePasses.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"

namespace space {

void CMESpacePass::prepare(gpu::CommandBuffer&, const SpaceFrame&) { drew = false; }

void CMESpacePass::encode(gpu::RenderEncoder&, const SpaceFrame&, SpaceStage) {}

SpaceModelPass::SpaceModelPass(gpu::Device& device, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat)
    : depthState(device.makeDepthStencilState({gpu::CompareFunction::greaterEqual, true, "Space models"})),
      shadowDepthState(device.makeDepthStencilState({gpu::CompareFunction::less, true, "Space model shadows"})) {}

void SpaceModelPass::prepare(gpu::CommandBuffer&, const SpaceFrame&) {}

void SpaceModelPass::encode(gpu::RenderEncoder&, const SpaceFrame&, SpaceStage) {}

} // namespace space
