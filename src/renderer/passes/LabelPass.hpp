#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace overlay {
class LabelProbe;
}

namespace terrain {
class MeshBodyRenderer;
}

namespace renderer {

/// The label anchors: projected in space frames, probed on the GPU in every other frame.
class LabelPass final : public FramePass {
public:
    explicit LabelPass(const FrameResources& resources);
    ~LabelPass() override;

    std::string_view name() const override { return "labels"; }
    bool build(const PassBuild& context) override;
    void connect(const PassShares& shares) override { meshBody_ = shares.meshBody; }
    void onSite(const SiteStep& step) override;
    void forgetHistory() override;
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    FieldAccess access(Stage stage) const override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;

    overlay::LabelProbe* probe() { return probe_.get(); }

private:
    /// The mesh body the labels hide behind.
    const terrain::MeshBodyRenderer* meshBody_ = nullptr;
    const FrameResources& resources_;
    std::unique_ptr<overlay::LabelProbe> probe_;
};

} // namespace renderer
