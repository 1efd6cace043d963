/*
 * Has the scene drawn at a reduced size into a texture of its own, then draws that texture into
 * the frame's target through a filter or sharpening shader. `configure()` comes first: it makes
 * the pipeline and textures, fills the scene pass and sets the view's formats. `renderSize_` marks
 * upscaling as on, and without it the other methods return nothing or do nothing. When
 * presharpening, both texture and drawable have the render size; otherwise both have the screen's
 * size and the scene fills only a corner of the texture. A failure on the way goes through
 * `off()`, which leaves the view drawing directly.
 */
#include "render/frame/Upscaler.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/View.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace render {

namespace {

// Sizes beyond any texture a device makes; larger values only have to stay representable.
constexpr double largestSide = 1 << 16;

/// Whole pixels of a size component, at least 1 (also for sizes that are not finite numbers).
std::uint32_t wholePixels(double value) {
    // Written as a negation so that NaN, which fails every comparison, lands here with 0.4 and
    // negative values.
    if (!(value >= 1)) return 1;
    // The limit comes before the conversion, so even infinity gives a representable number, 65536.
    return static_cast<std::uint32_t>(std::lround(std::min(value, largestSide)));
}

std::shared_ptr<gpu::Texture> makeTarget(gpu::Device& device, gpu::PixelFormat format, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t usage, gpu::StorageMode storage,
                                         const char* label) {
    auto descriptor = gpu::TextureDescriptor::texture2D(format, width, height, false);
    descriptor.usage = usage;
    descriptor.storageMode = storage;
    descriptor.label = label;
    return device.makeTexture(descriptor);
}

} // namespace

Upscaler::Settings Upscaler::Settings::read() {
    Settings s;
    // Values outside the range are pulled in: 7 becomes 4 and -1 becomes 0.
    s.filter = static_cast<std::uint32_t>(std::clamp<std::int64_t>(render::intSetting("upscaleFilter", 4), 0, 4));
    s.atNative = render::intSetting("upscaleAtNative", 0) != 0;
    const double sharpness = render::doubleSetting("upscaleSharpness").value_or(s.presharpen() ? 0.0 : 0.5);
    // NaN fails the comparison and becomes 0. The range 0 to 1 also keeps the divisor `8 - 3s` in
    // `encode()` between 8 and 5.
    s.sharpness = static_cast<float>(sharpness > 0 ? std::min(sharpness, 1.0) : 0.0);
    return s;
}

// Read once for the process, so later changes to the settings have no effect here.
const Upscaler::Settings& Upscaler::settings() {
    static const Settings once = Settings::read();
    return once;
}

Upscaler::Upscaler(const PipelineFactory& factory, gpu::PixelFormat sceneColorFormat,
                   gpu::PixelFormat sceneDepthFormat, Settings settings)
    : device_(factory.sharedDevice()), factory_(factory), sceneColorFormat_(sceneColorFormat),
      sceneDepthFormat_(sceneDepthFormat), settings_(settings) {
    // The target's old pixels are not loaded, so the draw has to cover all of it.
    output_.colorAttachments[0].loadAction = gpu::LoadAction::dontCare;
    output_.colorAttachments[0].storeAction = gpu::StoreAction::store;
}

Upscaler::~Upscaler() = default;

bool Upscaler::makePipeline() {
    gpu::FunctionConstantValues constants;
    // The filter is fixed into the pipeline when it is made, while the sharpness travels with each
    // frame's parameters.
    constants.setUInt(gpu::constant::upscaleFilter, settings_.filter);
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "Upscale";
    // This has to match the colour format `configure()` gives the view, whose drawable the pass
    // writes.
    descriptor.colorAttachments[0].pixelFormat = gpu::PixelFormat::bgra8Unorm;
    const bool sharpen = settings_.presharpen();
    try {
        pipeline_ = factory_.renderPipeline(descriptor,
                                                sharpen ? "sharpenVertex" : "upscaleVertex",
                                                std::string(sharpen ? "sharpenFragment" : "upscaleFragment"),
                                                &constants, true);
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("UPSCALE pipeline failed: %s", error.what()));
        // With the pipeline left empty, `configure()` turns upscaling off and tries again the next
        // time it is asked for.
        pipeline_.reset();
    }
    return pipeline_ != nullptr;
}

std::optional<platform::Size> Upscaler::configure(std::optional<platform::Size> renderSize, platform::Size screen,
                                                  platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!renderSize) return off(view);
    // Within a pixel of the screen the sharpen pass would only copy: it stays off unless asked for.
    const bool atScreen = std::abs(renderSize->width - screen.width) < 1 && std::abs(renderSize->height - screen.height) < 1;
    if (atScreen && settings_.presharpen() && !settings_.atNative) return off(view);
    if (!pipeline_ && !makePipeline()) return off(view);

    const std::uint32_t screenW = wholePixels(screen.width), screenH = wholePixels(screen.height);
    // The render size is held to the screen's, so the scene's viewport always fits the colour and
    // depth textures.
    const std::uint32_t w = std::min(wholePixels(renderSize->width), screenW);
    const std::uint32_t h = std::min(wholePixels(renderSize->height), screenH);
    const bool sharpen = settings_.presharpen();
    // For a 3840 x 2160 screen at scale 0.5 the texture is 1920 x 1080 when sharpening, else 3840
    // x 2160. In the second case a new scale only moves the viewport and no texture is remade.
    const std::uint32_t targetW = sharpen ? w : screenW, targetH = sharpen ? h : screenH;

    // Depth has the screen's size in both modes, so only a new screen size remakes it. Memoryless
    // storage keeps nothing after the pass, hence the clear at its start and no store at its end.
    if (!depth_ || depth_->width() != screenW || depth_->height() != screenH) {
        depth_ = makeTarget(*device_, sceneDepthFormat_, screenW, screenH, gpu::TextureUsage::renderTarget,
                            gpu::StorageMode::memoryless, "Upscale depth");
        if (!depth_) {
            platform::Log::system("UPSCALE depth allocation failed: upscaling stays off");
            return off(view);
        }
        scene_.depthAttachment.texture = depth_;
        scene_.depthAttachment.loadAction = gpu::LoadAction::clear;
        scene_.depthAttachment.storeAction = gpu::StoreAction::dontCare;
    }
    // Taken from the view on each call, since its clear value may change while the texture stays.
    scene_.depthAttachment.clearDepth = view.clearDepth();

    if (!color_ || color_->width() != targetW || color_->height() != targetH) {
        // Noted before `color_` is replaced, so that a mere resize does not log "on" again.
        const bool wasOn = color_ != nullptr;
        color_ = makeTarget(*device_, sceneColorFormat_, targetW, targetH,
                            gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget |
                                gpu::TextureUsage::pixelFormatView,
                            gpu::StorageMode::gpuPrivate, "Upscale source");
        // The view shows the same pixels as bgra8Unorm, the format the pass writes too, so the
        // shader gets the stored values without sRGB decoding if the scene's format is an sRGB
        // one. The `pixelFormatView` usage above permits it.
        colorView_ = color_ ? color_->makeTextureView(gpu::PixelFormat::bgra8Unorm) : nullptr;
        if (!colorView_) {
            platform::Log::system("UPSCALE target allocation failed: upscaling stays off");
            return off(view);
        }
        auto& attachment = scene_.colorAttachments[0];
        attachment.texture = color_;
        attachment.loadAction = gpu::LoadAction::clear;
        attachment.storeAction = gpu::StoreAction::store;
        if (!wasOn)
            platform::Log::system(platform::stringf("UPSCALE on (filter %u, sharpness %.2f)", settings_.filter,
                                                    double(settings_.sharpness)));
    }
    scene_.colorAttachments[0].clearColor = view.clearColor();

    const platform::Size drawable = sharpen ? platform::Size{double(w), double(h)}
                                            : platform::Size{double(screenW), double(screenH)};
    // Reached after every step that can fail, so setting `renderSize_` here marks a complete
    // setup. The log line appears only when the size changes.
    if (!renderSize_ || *renderSize_ != std::pair(w, h)) {
        platform::Log::system(platform::stringf("UPSCALE render %ux%u -> %ux%u", w, h,
                                                static_cast<unsigned>(drawable.width),
                                                static_cast<unsigned>(drawable.height)));
        renderSize_ = std::pair(w, h);
    }

    // The view's own depth is not used while upscaling.
    if (view.colorPixelFormat() != gpu::PixelFormat::bgra8Unorm) view.setColorPixelFormat(gpu::PixelFormat::bgra8Unorm);
    if (view.depthStencilPixelFormat() != gpu::PixelFormat::invalid)
        view.setDepthStencilPixelFormat(gpu::PixelFormat::invalid);
    return drawable;
}

// Drops the textures and gives the view back the scene's colour and depth formats. The pipeline is
// kept for the next time, and the empty result lets `configure()` return this call directly.
std::optional<platform::Size> Upscaler::off(platform::View& view) {
    if (renderSize_) platform::Log::system("UPSCALE off (drawable = render size)");
    renderSize_.reset();
    color_.reset();
    colorView_.reset();
    depth_.reset();
    // The pass descriptor holds references of its own, which would keep the textures' memory in
    // use.
    scene_.colorAttachments[0].texture.reset();
    scene_.depthAttachment.texture.reset();
    if (view.colorPixelFormat() != sceneColorFormat_) view.setColorPixelFormat(sceneColorFormat_);
    if (view.depthStencilPixelFormat() != sceneDepthFormat_) view.setDepthStencilPixelFormat(sceneDepthFormat_);
    return std::nullopt;
}

const gpu::RenderPassDescriptor* Upscaler::scenePass() const { return renderSize_ ? &scene_ : nullptr; }

void Upscaler::setViewport(gpu::RenderEncoder& encoder) const {
    if (!renderSize_) return;
    const auto [w, h] = *renderSize_;
    encoder.setViewport({0, 0, double(w), double(h), 0, 1});
    // The texture may be larger than the render size, so the scissor keeps clears by drawing and
    // oversized shapes out of the unused part.
    encoder.setScissorRect({0, 0, w, h});
}

void Upscaler::encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& target) {
    if (!renderSize_ || !colorView_ || !pipeline_ || !target) return;
    output_.colorAttachments[0].texture = target;
    const auto encoder = cmd.makeRenderCommandEncoder(output_);
    // The pass descriptor does not keep the drawable's texture beyond this frame.
    output_.colorAttachments[0].texture.reset();
    if (!encoder) return;
    encoder->setLabel("Upscale");
    encoder->setRenderPipelineState(pipeline_);
    const float s = settings_.sharpness;
    // The render size and the texel size are sent separately because the scene may fill only part
    // of the texture. The last value runs from -1/8 at sharpness 0 to -1/5 at 1; 0.5 gives about
    // -0.154.
    const UpscaleParams params{{float(renderSize_->first), float(renderSize_->second)},
                               {1.0f / float(colorView_->width()), 1.0f / float(colorView_->height())},
                               s,
                               -1.0f / (8.0f - 3.0f * s)};
    encoder->setVertexBytes(&params, sizeof params, 0);
    encoder->setFragmentBytes(&params, sizeof params, 0);
    encoder->setFragmentTexture(colorView_, 0);
    // Three vertices with no vertex buffer, only the parameters: the vertex function has to work
    // out the corners from the vertex index.
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
}

std::optional<Upscaler::Source> Upscaler::source() const {
    if (!renderSize_ || !color_) return std::nullopt;
    // The size goes along with the texture, whose own width and height may be the screen's and not
    // those of the drawn part.
    return Source{color_, renderSize_->first, renderSize_->second};
}

std::optional<platform::Size> Upscaler::renderSize() const {
    if (!renderSize_) return std::nullopt;
    return platform::Size{double(renderSize_->first), double(renderSize_->second)};
}

} // namespace render
