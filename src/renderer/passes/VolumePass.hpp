/*
 * Declares the frame pass that owns the volume effects and passes the renderer's build, world,
 * prepare and encode calls on to them.
 */
#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace atmosphere {
class VolumeEffects;
}

namespace renderer {

/// Hazes and plumes: their frame, exposure and sky adjustments, pre-passes and plumes.
class VolumePass final : public FramePass {
public:
    VolumePass();
    // Defined in the source file, because destroying the unique_ptr needs the complete
    // VolumeEffects type, which is only forward-declared here.
    ~VolumePass() override;

    std::string_view name() const override { return "volume"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    void onWorld(const WorldStep& step) override;

    std::uint32_t stages() const override { return Stage::record | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override;
    bool warm() override;

    // Null until build has run; the pass keeps ownership, so the pointer must not outlive it.
    atmosphere::VolumeEffects* effects() const { return volume_.get(); }

private:
    std::unique_ptr<atmosphere::VolumeEffects> volume_;
};

} // namespace renderer
