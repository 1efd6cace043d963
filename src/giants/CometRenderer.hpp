#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "giants/CometFrame.hpp"
#include "gpu/NBComet.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/vec4.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace giants {

/// The test comet of the `cometTest` setting: the comet block in `<root>/earth/comets/<name>.json`.
/// None when the name is not a plain file name (a "/" or ".." would leave the folder), the file cannot
/// be read, or it does not decode ("-cometTest <name>: <error>").
std::optional<data::CometSky> loadTestComet(const std::filesystem::path& root, const std::string& name);

/// Draws the comet of a terrain site into its sky, screen-blended over what is there, and adds its light
/// to the eye's background grid one frame later. The comet's two textures and their small CPU copies
/// load in the background, keyed by world, comet and wide image: sites of one world showing the same
/// comet share them, another world loads its own. A key that failed to load is logged once and tried
/// again at the next site. `prepare`, `addEyeBackground` and `encode` belong to the main thread.
class CometRenderer {
public:
    /// None when the library lacks the comet's functions ("comet shaders missing") or its pipeline
    /// cannot be built ("comet pipeline failed: <error>").
    static std::unique_ptr<CometRenderer> make(const render::PipelineFactory& factory,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               const CometSettings& settings = {});
    CometRenderer(gpu::Device& device, std::shared_ptr<gpu::RenderPipeline> pipeline,
                  const CometSettings& settings = {});
    ~CometRenderer();

    /// A site starts: keys that failed to load may be tried again.
    void beginSite();
    /// Adds the light of the comet prepared in the previous frame to the eye's background.
    void addEyeBackground(atmosphere::EyeFrame& eye, const render::FrameInput& input, double aspect);
    /// Makes the frame's record and starts the textures' load when needed; the comet is drawn only once
    /// both textures of its id are installed.
    void prepare(const render::FrameInput& input, const data::PlanetManifest& manifest, double exposure,
                 const glm::vec4& skyExtinction, const std::optional<atmosphere::EyeFrame>& eye);
    /// One full-screen triangle over the sky, when the frame's comet is active.
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms);

    /// Whether the last `prepare` made the comet drawn, and its record.
    bool active() const { return active_; }
    const gpu::NBComet& record() const { return uniforms_; }
    /// The key of the installed textures, and the number of loads started so far.
    std::optional<std::string> loadedKey() const;
    int loadsStarted() const;
    /// The installed textures (wide, inner); none before a load finished.
    std::pair<std::shared_ptr<gpu::Texture>, std::shared_ptr<gpu::Texture>> textures() const;

private:
    CometSettings settings_;
    struct Shared;
    /// The frame's comet (the site's, else the test comet) and the world folder its textures lie in.
    const data::CometSky* cometFor(const render::FrameInput& input, const data::PlanetManifest* manifest,
                                   std::string_view* folder) const;
    void load(const data::CometSky& comet, std::string_view folder);

    gpu::Device& device_;
    std::shared_ptr<gpu::RenderPipeline> pipeline_;
    std::shared_ptr<gpu::DepthStencilState> depth_;
    std::shared_ptr<gpu::Sampler> sampler_;
    std::shared_ptr<Shared> shared_;
    gpu::NBComet uniforms_;
    bool active_ = false;
};

} // namespace giants
