#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/view/Geometry.hpp"
#include "render/device/PipelineFactory.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace platform {
class View;
}

namespace render {

/// The bytes of the upscale pass's parameters, bound as vertex and fragment bytes 0.
struct UpscaleParams {
    float renderSize[2];  // pixels of the scene region
    float sourceTexel[2]; // 1 / width and 1 / height of the sampled source texture
    float sharpness;      // 0..1
    float peak;           // -1 / (8 - 3 x sharpness): the strongest negative lobe of the sharpen
};
static_assert(sizeof(UpscaleParams) == 24);

/// Renders the scene at a reduced size and brings it to the screen in one full-screen pass (low-end
/// devices). Two modes, by the filter setting:
///
/// - filters 0 to 3 (upscale: nearest, bilinear, bicubic, bilinear with adaptive sharpening): the
///   scene is drawn into the top-left render-size region of screen-size offscreen targets, and the
///   pass scales that region up into a screen-size drawable (`upscaleVertex`/`upscaleFragment`);
/// - filter 4 (sharpen, the default): the scene is drawn into a render-size colour target, the
///   drawable itself is render-size (the window scales it to the screen), and the pass copies it with
///   adaptive sharpening (`sharpenVertex`/`sharpenFragment`).
///
/// While upscaling, the view draws in bgra8Unorm without depth: the pass reads the sRGB scene through
/// a bgra8Unorm view and writes the same encoded bytes into the drawable.
///
/// Main thread only.
class Upscaler {
public:
    /// The settings, read once per process.
    struct Settings {
        /// `upscaleFilter` (4), clamped to 0..4; the function constant `upscaleFilter` of the pass functions.
        std::uint32_t filter = 4;
        /// `upscaleAtNative` (0) non-zero: keep the sharpen pass when the render size equals the screen.
        bool atNative = false;
        /// `upscaleSharpness` (0 with filter 4, else 0.5), clamped to 0..1.
        float sharpness = 0;

        bool presharpen() const { return filter == 4; }
        /// Reads the settings now (the readers of `Renderer`).
        static Settings read();
    };
    /// The process's settings, read on first use.
    static const Settings& settings();

    /// `sceneColorFormat` and `sceneDepthFormat` are the view's own formats, restored when upscaling
    /// goes off.
    Upscaler(const PipelineFactory& factory, gpu::PixelFormat sceneColorFormat, gpu::PixelFormat sceneDepthFormat,
             Settings settings = Upscaler::settings());
    ~Upscaler();
    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    /// Sets the upscaler up for a render size (nullopt: off) on a screen of `screen` pixels and gives
    /// `view` the formats the frame draws with. Returns the drawable size the caller gives the view
    /// (the screen size with filters 0 to 3, the render size with filter 4), or nullopt when upscaling
    /// is off. Reconfiguring with unchanged sizes allocates and logs nothing.
    std::optional<platform::Size> configure(std::optional<platform::Size> renderSize, platform::Size screen,
                                            platform::View& view);

    /// The scene's pass while upscaling (nullptr when off).
    const gpu::RenderPassDescriptor* scenePass() const;
    /// Limits the encoder's viewport and scissor to the render size while upscaling.
    void setViewport(gpu::RenderEncoder& encoder) const;
    /// Encodes the upscale pass into `target` (the drawable's texture); nothing while off.
    void encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& target);

    /// The scene as drawn: the colour target and the size of its top-left region that holds the scene.
    struct Source {
        std::shared_ptr<gpu::Texture> texture;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::optional<Source> source() const;

    /// The render size in whole pixels while upscaling.
    std::optional<platform::Size> renderSize() const;

private:
    bool makePipeline();
    std::optional<platform::Size> off(platform::View& view);

    std::shared_ptr<gpu::Device> device_;
    PipelineFactory factory_;
    gpu::PixelFormat sceneColorFormat_;
    gpu::PixelFormat sceneDepthFormat_;
    Settings settings_;
    std::shared_ptr<gpu::RenderPipeline> pipeline_;
    std::shared_ptr<gpu::Texture> color_;
    std::shared_ptr<gpu::Texture> colorView_;
    std::shared_ptr<gpu::Texture> depth_;
    gpu::RenderPassDescriptor scene_;
    gpu::RenderPassDescriptor output_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> renderSize_;
};

} // namespace render
