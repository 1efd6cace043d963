#pragma once

#include "renderer/FramePass.hpp"

namespace render {

class Renderer;

/// The renderer's passes in the frame's order, with the record, rebuild and branch orders. A new
/// drawing subsystem adds its pass class and one line here.
FramePassList makeFramePasses(Renderer& renderer);

} // namespace render
