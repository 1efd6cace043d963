/*
 * Declares the rings' pass, which carries the outcome of its pre-pass over to the drawing of the
 * same frame.
 */
#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace giants {
class RingRenderer;
}

namespace renderer {

/// A giant's rings: the near plane and exposure they own, the disc gain, their pre-pass and drawing.
class RingsPass final : public FramePass {
public:
    RingsPass();
    ~RingsPass() override;

    std::string_view name() const override { return "rings"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    // build returns true even when make gives no renderer, so this is where its absence shows.
    bool built() const override { return rings_ != nullptr; }
    void onWorld(const WorldStep& step) override;

    // The main drawing is not listed here, though access describes its fields; encode does that
    // work.
    std::uint32_t stages() const override { return Stage::nearPlane | Stage::exposure | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override;

    giants::RingRenderer* renderer() const { return rings_.get(); }

private:
    giants::RingRenderer* ringWorld(const FrameContext& f) const;

    std::unique_ptr<giants::RingRenderer> rings_;
    // Copied from the configuration in build; it decides whether a preload step loads the rings.
    bool lowEnd_ = false;
    // Whether the latest pre-pass encoded rings. encode relies on it, so the pre-pass must run
    // first.
    bool drawn_ = false;
};

} // namespace renderer
