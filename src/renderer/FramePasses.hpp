#pragma once

#include "renderer/FramePass.hpp"

namespace atmosphere {
class EyeAdaptation;
}

namespace render {

/// The renderer's passes in the frame's order, with the record, rebuild and branch orders. A new
/// drawing subsystem adds its pass file and one line here. The passes draw with `resources`; the sky's
/// pass hands `eye` its stars.
FramePassList makeFramePasses(const FrameResources& resources, atmosphere::EyeAdaptation& eye);

} // namespace render
