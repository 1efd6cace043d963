/*
 * Draws a tree of layers over a drawable, or over a frame laid into it first. Each call composes
 * the tree into groups of quads, finds or uploads a texture for each quad that shows a layer or an
 * image, closes the shared blit encoder, and then draws the groups in order, the last one into the
 * drawable and those before it into offscreen targets. Textures, pipelines and group targets stay
 * cached between calls. The bitmap format and the frame counter, both set early in the call,
 * decide which cached textures still hold, so sources are looked up only after that.
 */
#include "render/frame/OverlayCompositor.hpp"

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerComposition.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

using platform::ui::CompositionGroup;
using platform::ui::CompositionQuad;
using platform::ui::PixelBox;

/// The shader's quad record (std140).
struct QuadRecord {
    // The a, b, c and d of the quad's matrix to pixels. A quad over a whole target of w by h has
    // (w, 0, 0, h), so a unit square grows to the target's size.
    float axes[4];
    // Translation in target pixels, then the target's own size in pixels.
    float offsetSize[4];
    // The part of the texture in use as fractions of its width and height, then the opacity; the
    // last value is padding and stays 0.
    float region[4];
};

/// Frames a texture may go unused (a hidden layer, an image no layer shows) before it is let go.
constexpr std::uint64_t keptFrames = 120;

/// Group targets grow in these steps, so that a fading group that changes size keeps its target.
constexpr int targetStep = 128;

// Moves a clip box by the target's origin and limits it to the target. The far edges are clamped
// from the near ones up, so the unsigned sizes cannot wrap. With dx 100 and a target 128 wide, a
// clip from 150 to 300 becomes x 50, width 78; a clip wholly outside comes out with zero width or
// height.
gpu::ScissorRect scissor(const PixelBox& clip, int dx, int dy, platform::Size target) {
    const int w = int(target.width), h = int(target.height);
    const int x0 = std::clamp(clip.x0 - dx, 0, w), y0 = std::clamp(clip.y0 - dy, 0, h);
    const int x1 = std::clamp(clip.x1 - dx, x0, w), y1 = std::clamp(clip.y1 - dy, y0, h);
    return {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
}

} // namespace

OverlayCompositor::OverlayCompositor(const PipelineFactory& factory)
    : device_(factory.sharedDevice()), factory_(factory) {}

OverlayCompositor::~OverlayCompositor() = default;

// Builds a pipeline once for each pair of pixel format and kind. The lowest bit of the key holds
// the kind, so format 80 gives 160 for the frame and 161 for a group.
std::shared_ptr<gpu::RenderPipeline> OverlayCompositor::pipelineFor(std::uint32_t format, bool group) {
    const std::uint64_t key = std::uint64_t(format) << 1 | (group ? 1 : 0);
    if (const auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
    gpu::RenderPipelineDescriptor d;
    d.label = group ? "Overlay group" : "Overlay";
    auto& colour = d.colorAttachments[0];
    colour.pixelFormat = gpu::PixelFormat(format);
    colour.blendingEnabled = true;
    // Colours are blended as premultiplied: 0.5 at alpha 0.5 over 0.2 gives 0.5 + 0.5 × 0.2 = 0.6.
    // A source with straight alpha would come out too bright.
    colour.sourceRGBBlendFactor = gpu::BlendFactor::one;
    colour.destinationRGBBlendFactor = gpu::BlendFactor::oneMinusSourceAlpha;
    // A group's target gathers coverage like any layer's bitmap; the frame keeps its own alpha.
    colour.sourceAlphaBlendFactor = group ? gpu::BlendFactor::one : gpu::BlendFactor::zero;
    // In a group, alpha 0.5 over 0.5 gathers to 0.75; on the frame the factors zero and one leave
    // the target's alpha as it was.
    colour.destinationAlphaBlendFactor = group ? gpu::BlendFactor::oneMinusSourceAlpha : gpu::BlendFactor::one;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    try {
        pipeline = factory_.renderPipeline(d, "overlayVertex", std::string("overlayFragment"));
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("Nimbrel: overlay pipeline failed: %s", error.what()));
    }
    // A failed pipeline is stored as null too, so the failure is logged once and not tried again
    // on every frame.
    pipelines_[key] = pipeline;
    return pipeline;
}

// With no frame to lay, the pass loads the drawable, and the tree is blended over what it already
// holds.
void OverlayCompositor::encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& drawable,
                               const platform::ui::Layer& root, platform::Size canvas, double now) {
    encodeOver(cmd, drawable, nullptr, root, canvas, now);
}

// Without a frame nothing is encoded and the screen keeps its contents; it does not fall back to
// the other overload.
void OverlayCompositor::encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& screen,
                               const std::shared_ptr<gpu::Texture>& frame, const platform::ui::Layer& root,
                               platform::Size canvas, double now) {
    if (frame) encodeOver(cmd, screen, frame, root, canvas, now);
}

void OverlayCompositor::encodeOver(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& drawable,
                                   const std::shared_ptr<gpu::Texture>& frame, const platform::ui::Layer& root,
                                   platform::Size canvas, double now) {
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones; the width is a divisor further down.
    if (!drawable || !(canvas.width > 0) || !(canvas.height > 0)) return;
    const platform::Size pixels{double(drawable->width()), double(drawable->height())};
    const auto pipeline = pipelineFor(std::uint32_t(drawable->pixelFormat()), false);
    if (!pipeline) return;
    if (!sampler_) {
        gpu::SamplerDescriptor s;
        s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
        s.label = "Overlay";
        sampler_ = device_->makeSampler(s);
    }
    // An sRGB drawable takes linear values: the bitmaps' encoded values are then read through an sRGB
    // format, so that the drawable encodes them back.
    const bool srgb = drawable->pixelFormat() == gpu::PixelFormat::bgra8Unorm_sRGB ||
                      drawable->pixelFormat() == gpu::PixelFormat::rgba8Unorm_sRGB;
    // With an sRGB drawable an encoded 0.5 is read as about 0.21 linear and written back as 0.5,
    // while blending happens in linear values. The order stays BGRA whatever the drawable's is,
    // because it describes the bitmaps' bytes.
    const auto format = std::uint32_t(srgb ? gpu::PixelFormat::bgra8Unorm_sRGB : gpu::PixelFormat::bgra8Unorm);
    // Cached textures carry the old format, so all are uploaded again. Group targets need no
    // clearing here, as groupTarget compares the format itself.
    if (format != format_) textures_.clear();
    format_ = format;
    ++frame_;

    // The canvas fills the drawable's width; its points become the drawable's pixels.
    auto composition = platform::ui::composeLayerTree(root, pixels.width / canvas.width, pixels, now);
    // The frame under the tree is laid whether or not the tree shows anything.
    if (frame && composition.groups.empty()) composition.groups.emplace_back();
    // One source per quad, at the same index. All are gathered before the first render pass opens,
    // because uploading uses a blit encoder that has to be ended by then.
    std::vector<std::vector<Source>> sources(composition.groups.size());
    for (std::size_t g = 0; g < composition.groups.size(); ++g)
        for (const CompositionQuad& quad : composition.groups[g].quads) sources[g].push_back(sourceFor(cmd, quad));
    if (blit_) {
        blit_->endEncoding();
        blit_.reset();
    }
    // Runs after the lookup, so entries used in this frame already carry its number and do not
    // count as idle.
    forgetUnused();
    // Only the last group receives the drawable; the null given to the others sends them to
    // offscreen targets. A false result ends the overlay for this frame.
    for (std::size_t g = 0; g < composition.groups.size(); ++g)
        if (!encodeGroup(cmd, composition, g, sources[g], g + 1 == composition.groups.size() ? drawable : nullptr,
                         frame))
            return;
}

// Draws one group in a render pass of its own. False means only that no encoder could be made; an
// empty group or a missing target or pipeline returns true, so that the later groups are still
// drawn.
bool OverlayCompositor::encodeGroup(gpu::CommandBuffer& cmd, const platform::ui::LayerComposition& composition,
                                    std::size_t index, std::vector<Source>& sources,
                                    const std::shared_ptr<gpu::Texture>& drawable,
                                    const std::shared_ptr<gpu::Texture>& frame) {
    const CompositionGroup& group = composition.groups[index];
    const bool onFrame = drawable != nullptr;
    const bool under = onFrame && frame != nullptr;
    // An empty group needs no pass, except the last one when a frame has to be laid under it.
    if (group.quads.empty() && !under) return true;
    const auto target = onFrame ? drawable : groupTarget(index, group.area);
    const auto pipeline = pipelineFor(std::uint32_t(onFrame ? drawable->pixelFormat() : gpu::PixelFormat(format_)),
                                      !onFrame);
    if (!target || !pipeline) return true;
    // The groups this one shows were drawn before it, each at the top-left of its target.
    for (std::size_t i = 0; i < group.quads.size(); ++i) {
        const int shown = group.quads[i].group;
        // A negative index marks a quad that shows no group and keeps the source found earlier. A
        // quad whose group has no target keeps its empty source and is skipped when drawing.
        if (shown < 0 || std::size_t(shown) >= groupTargets_.size() || !groupTargets_[std::size_t(shown)]) continue;
        const auto& texture = groupTargets_[std::size_t(shown)];
        const PixelBox& area = composition.groups[std::size_t(shown)].area;
        // A target is often larger than its group, so only the used part is sampled: an area 300
        // wide in a target of 384 gives 0.78125.
        sources[i] = {texture, float(area.width()) / float(texture->width()),
                      float(area.height()) / float(texture->height())};
    }
    gpu::RenderPassDescriptor pass;
    auto& colour = pass.colorAttachments[0];
    colour.texture = target;
    // Loading preserves the drawable's picture when no frame is supplied. Group targets are reused
    // between frames and must be cleared, or the last frame's quads would show through.
    colour.loadAction = onFrame && !under ? gpu::LoadAction::load : gpu::LoadAction::clear;
    // Under a frame the clear sets alpha to 1, and the overlay blend never changes it, so the
    // drawable ends up opaque. A group starts transparent and gathers its own coverage.
    colour.clearColor = under ? gpu::ClearColor{0, 0, 0, 1} : gpu::ClearColor{0, 0, 0, 0};
    colour.storeAction = gpu::StoreAction::store;
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return false;
    encoder->setLabel(onFrame ? "Overlay" : "Overlay group");
    encoder->setRenderPipelineState(pipeline);
    encoder->setFragmentSamplerState(sampler_, 0);
    if (under) layFrame(*encoder, frame, *target);
    drawQuads(*encoder, group, sources, *target, onFrame);
    encoder->endEncoding();
    return true;
}

// Draws the quads in list order, later ones over earlier ones. Sources must match the quads index
// for index.
void OverlayCompositor::drawQuads(gpu::RenderEncoder& encoder, const CompositionGroup& group,
                                  const std::vector<Source>& sources, const gpu::Texture& target, bool onFrame) {
    // A group is drawn with its area's origin at its target's.
    const int dx = onFrame ? 0 : group.area.x0, dy = onFrame ? 0 : group.area.y0;
    const platform::Size size{double(target.width()), double(target.height())};
    for (std::size_t i = 0; i < group.quads.size(); ++i) {
        const CompositionQuad& q = group.quads[i];
        const Source& source = sources[i];
        if (!source.texture) continue;
        const gpu::ScissorRect clip = scissor(q.clip, dx, dy, size);
        if (clip.width == 0 || clip.height == 0) continue;
        const auto& m = q.toPixels;
        // Only the translation is shifted by the group's origin; the axes do not depend on it.
        // With an area starting at x 100, a quad at 150 lands at 50 in the target.
        const QuadRecord record{{float(m.a), float(m.b), float(m.c), float(m.d)},
                                {float(m.tx - dx), float(m.ty - dy), float(size.width), float(size.height)},
                                {source.u, source.v, float(q.opacity), 0}};
        encoder.setScissorRect(clip);
        encoder.setVertexBytes(&record, sizeof record, 0);
        encoder.setFragmentTexture(source.texture, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    }
}

void OverlayCompositor::layFrame(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Texture>& frame,
                                 const gpu::Texture& target) {
    // One quad over the whole target, filtered as the window would scale the frame; the frame is opaque
    // over the cleared target, whose alpha stays.
    const float w = float(target.width()), h = float(target.height());
    // The ones in the last row select the whole frame texture at full opacity, whatever its size
    // is compared with the target.
    const QuadRecord record{{w, 0, 0, h}, {0, 0, w, h}, {1, 1, 1, 0}};
    encoder.setScissorRect({0, 0, target.width(), target.height()});
    encoder.setVertexBytes(&record, sizeof record, 0);
    encoder.setFragmentTexture(frame, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
}

// A quad that shows a group gets an empty source here, since its target is not drawn yet;
// encodeGroup fills it in later.
OverlayCompositor::Source OverlayCompositor::sourceFor(gpu::CommandBuffer& cmd, const CompositionQuad& quad) {
    if (quad.group >= 0 || !quad.layer) return {};
    return quad.imageOnly ? imageSource(cmd, *quad.layer) : layerSource(cmd, quad);
}

// Keyed by the image's address, so layers that show the same image share one texture and one
// upload. While that image lives its pixels are not compared again, so a change made in place
// would not appear.
OverlayCompositor::Source OverlayCompositor::imageSource(gpu::CommandBuffer& cmd, const platform::ui::Layer& layer) {
    const auto& image = layer.contents();
    if (!image) return {};
    Cached& cached = textures_[image.get()];
    // An expired owner means the address may now belong to a different image, so the old texture
    // cannot be trusted to match.
    if (!cached.texture || cached.owner.expired()) {
        cached.owner = image;
        cached.texture = upload(cmd, *image, nullptr);
    }
    cached.usedFrame = frame_;
    return {cached.texture};
}

// Rasterises a layer's content only when its revision or scale has changed, its owner has gone or
// it has no texture. A failed attempt leaves the texture null, so it is tried again on the next
// frame that shows the layer.
OverlayCompositor::Source OverlayCompositor::layerSource(gpu::CommandBuffer& cmd, const CompositionQuad& quad) {
    const platform::ui::Layer& layer = *quad.layer;
    Cached& cached = textures_[&layer];
    const bool stale = !cached.texture || cached.owner.expired() || cached.revision != layer.contentRevision() ||
                       cached.scale != quad.rasterScale;
    if (stale) {
        cached.owner = layer.weak_from_this();
        cached.revision = layer.contentRevision();
        cached.scale = quad.rasterScale;
        ++rasterisations_;
        const platform::Rect r = quad.rect;
        const auto image = platform::ImageRenderer(r.size(), {quad.rasterScale, false})
                               .image([&](platform::DrawContext& c) {
                                   // Brings the rectangle's corner to the bitmap's origin: content
                                   // that starts at x −4 is moved right by 4 and is not cut off.
                                   c.translate(-r.x, -r.y);
                                   platform::ui::drawLayerContent(layer, c);
                               });
        cached.texture = image ? upload(cmd, *image, cached.texture) : nullptr;
    }
    cached.usedFrame = frame_;
    if (!cached.texture) return {};
    // Leaves out the part of the last pixel that the rectangle does not cover: 10.3 points at
    // scale 2 are 20.6 pixels, which in a texture 21 wide gives about 0.98. The limit of 1 keeps
    // sampling inside a smaller bitmap.
    return {cached.texture, float(std::min(quad.rect.width * quad.rasterScale / cached.texture->width(), 1.0)),
            float(std::min(quad.rect.height * quad.rasterScale / cached.texture->height(), 1.0))};
}

// Writes into the given texture when size and format match, otherwise into a new one, and returns
// null on failure. The blit encoder opens with the first upload and stays open for the next ones;
// encodeOver ends it.
std::shared_ptr<gpu::Texture> OverlayCompositor::upload(gpu::CommandBuffer& cmd, const platform::Image& image,
                                                        std::shared_ptr<gpu::Texture> reuse) {
    const auto format = gpu::PixelFormat(format_);
    if (!reuse || reuse->width() != image.pixelWidth() || reuse->height() != image.pixelHeight() ||
        reuse->pixelFormat() != format) {
        auto d = gpu::TextureDescriptor::texture2D(format, image.pixelWidth(), image.pixelHeight(), false);
        d.usage = gpu::TextureUsage::shaderRead;
        d.label = "Overlay layer";
        reuse = device_->makeTexture(d);
    }
    if (!reuse) return nullptr;
    if (!blit_) {
        blit_ = cmd.makeBlitCommandEncoder();
        if (!blit_) return nullptr;
        blit_->setLabel("Overlay upload");
    }
    // Staged with this frame's commands, so that frames in flight still show the layer's old texture.
    blit_->copyFromBytes(image.pixels().data(), image.bytesPerRow(), 0, {image.pixelWidth(), image.pixelHeight(), 1},
                         reuse, 0, 0, {0, 0, 0});
    ++uploads_;
    uploadedBytes_ += std::uint64_t(image.bytesPerRow()) * image.pixelHeight();
    return reuse;
}

// The slot follows the group's position in the composition. A target that is large enough in both
// directions is kept even if the group shrinks.
std::shared_ptr<gpu::Texture> OverlayCompositor::groupTarget(std::size_t index, const PixelBox& area) {
    if (groupTargets_.size() <= index) groupTargets_.resize(index + 1);
    auto& target = groupTargets_[index];
    const auto format = gpu::PixelFormat(format_);
    if (target && target->width() >= std::uint32_t(area.width()) && target->height() >= std::uint32_t(area.height()) &&
        target->pixelFormat() == format)
        return target;
    // Rounds up to whole steps: 128 stays 128 and 129 becomes 256.
    const auto grown = [](int v) { return std::uint32_t((v + targetStep - 1) / targetStep * targetStep); };
    auto d = gpu::TextureDescriptor::texture2D(format, grown(area.width()), grown(area.height()), false);
    d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
    d.label = "Overlay group";
    target = device_->makeTexture(d);
    return target;
}

// An entry last used in frame 10 survives frame 130 and goes in frame 131; one whose owner has
// died goes at once. Group targets are not touched.
void OverlayCompositor::forgetUnused() {
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (it->second.owner.expired() || it->second.usedFrame + keptFrames < frame_) it = textures_.erase(it);
        else ++it;
    }
}

// The third value counts cache entries and group slots alike, including those that hold no
// texture.
platform::MemoryLedger::Use OverlayCompositor::memoryUse() const {
    platform::MemoryLedger::Use use{0, 0, textures_.size() + groupTargets_.size(),
                                    "a layer's texture goes once it is unused for 120 frames"};
    for (const auto& [owner, cached] : textures_) use.gpuBytes += gpu::storageBytes(cached.texture.get());
    for (const auto& target : groupTargets_) use.gpuBytes += gpu::storageBytes(target.get());
    return use;
}

} // namespace render
