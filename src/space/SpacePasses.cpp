/*
 * Clears the drew flag each frame and encodes nothing.
 */
#include "space/SpacePasses.hpp"


namespace space {

void CMESpacePass::prepare(gpu::CommandBuffer&, const SpaceFrame&) { drew = false; }

void CMESpacePass::encode(gpu::RenderEncoder&, const SpaceFrame&, SpaceStage) {}

} // namespace space
