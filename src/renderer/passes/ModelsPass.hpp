/*
 * Declares the pass that owns the model renderer and lends it to the frame as a plain pointer.
 */
#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace terrain {
class ModelRenderer;
}

namespace renderer {

/// Landers, rovers and spacecraft on the ground.
class ModelsPass final : public FramePass {
public:
    // The resources are kept by reference and their samplers are read at each pre-pass, so they
    // must outlive the pass.
    explicit ModelsPass(const FrameResources& resources);
    // Defined in the source file, where ModelRenderer is a complete type, as deleting it through
    // the unique_ptr requires.
    ~ModelsPass() override;

    std::string_view name() const override { return "models"; }
    bool build(const PassBuild& context) override;
    void onWorld(const WorldStep& step) override;
    void onSite(const SiteStep& step) override;
    void applyOptions(const PassOptions& options) override;
    std::uint32_t stages() const override { return Stage::draw | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    // The stage goes unused, because draw is the one stage prepared here; the pre-pass has its own
    // method.
    void prepare(Stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override;
    void frameCompleted(int slot, bool drewSun) override;
    bool warm() override;
    bool siteSettled() override;

    terrain::ModelRenderer* renderer() const { return models_.get(); }

private:
    const FrameResources& resources_;
    std::unique_ptr<terrain::ModelRenderer> models_;
};

} // namespace renderer
