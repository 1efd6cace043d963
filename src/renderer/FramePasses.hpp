#pragma once

#include "renderer/FramePass.hpp"

namespace atmosphere {
class EyeAdaptation;
}

namespace renderer {

class LabelPass;
class TerrainPass;

/// The renderer's passes, and the two of them the renderer asks itself: the terrain pass whether its
/// pipelines have settled, the labels' pass for its probe.
struct FramePasses {
    FramePassList list;
    TerrainPass* terrain = nullptr;
    LabelPass* labels = nullptr;
};

/// The renderer's passes in the frame's order, with the rebuild and branch orders; the record order
/// follows from what the passes declare they read and write (a list that breaks the frame's rules
/// throws `std::logic_error`). A new drawing subsystem adds its pass file and one line here. The passes
/// draw with `resources`; the sky pass hands `eye` its stars. It lists passes, the slots their
/// owners make and the branches, and wires nothing.
FramePasses makeFramePasses(const FrameResources& resources, atmosphere::EyeAdaptation& eye);

} // namespace renderer
