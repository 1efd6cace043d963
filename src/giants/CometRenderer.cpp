/*
 * Loads a comet's two images in the background, draws them over the frame and adds their light to
 * the eye's background. Each frame `prepare` must come first: it picks the comet, starts a load if
 * needed and fills `uniforms_` and `active_`, which `addEyeBackground` and `encode` rely on. The
 * load job and the renderer meet only in `Shared`, under its lock. The job publishes both textures
 * together or neither, and a failed key rests until `beginSite`.
 */
#include "giants/CometRenderer.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/RegularFile.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/device/ShaderFunctions.hpp"

#include <mutex>
#include <set>

namespace giants {

namespace {

namespace names = render::ShaderFunctions;

// Width caps for the CPU copies: `CPUImage::load` takes the first level no wider than this. An
// image without such a level gives no copy, and the comet is then drawn without adding light to
// the eye.
constexpr int wideCopyWidth = 192, innerCopyWidth = 64;

/// Screen blend: colour = source x (1 - destination) + destination; the frame's alpha stays.
void screenBlending(gpu::RenderPipelineColorAttachment& c) {
    // With source and destination both 0.5 the result is 0.5 * (1 - 0.5) + 0.5 = 0.75, so values
    // within 0 to 1 never sum past 1.
    c.blendingEnabled = true;
    c.rgbBlendOperation = c.alphaBlendOperation = gpu::BlendOperation::add;
    c.sourceRGBBlendFactor = gpu::BlendFactor::oneMinusDestinationColor;
    c.destinationRGBBlendFactor = gpu::BlendFactor::one;
    c.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    c.destinationAlphaBlendFactor = gpu::BlendFactor::one;
}

/// The process's test comet (`name`), decided on first use.
const data::CometSky* testComet(const std::optional<std::string>& name) {
    // The static is initialised once, so the first call's name decides for the whole process. A
    // failed load is remembered as well and not repeated.
    static const std::optional<data::CometSky> comet = [&]() -> std::optional<data::CometSky> {
        if (!name) return std::nullopt;
        return loadTestComet(data::DataRoot::url(), *name);
    }();
    return comet ? &*comet : nullptr;
}

/// The texture of `file` (`path`: none for a name that would leave the folder), or none with `failures`
/// naming the file and why: the job logs the pair's failures once.
std::shared_ptr<gpu::Texture> loadTexture(const std::string& file, const std::optional<std::filesystem::path>& path,
                                          gpu::Device& device, const std::string& label, std::string& failures) {
    std::string problem = data::missingFileProblem();
    if (path) {
        try {
            return data::TextureLoader::load(*path, device, label);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    // The text is appended straight after the key in the log line, hence the leading colon: ": a
    // (reason), b (reason)".
    failures += (failures.empty() ? ": " : ", ") + file + " (" + problem + ")";
    return nullptr;
}

/// Whether `key` is the texture key of (`folder`, `id`, `file`), or with no file, any key of that
/// folder and comet.
bool keyOf(const std::optional<std::string>& key, std::string_view folder, std::string_view id, const std::string* file) {
    if (!key) return false;
    std::string_view k = *key;
    // Matches the layout built by `cometTextureKey` without building a string. After the pieces
    // are stripped only the file name is left, which must match whole.
    for (std::string_view piece : {folder, std::string_view("/"), id, std::string_view("/")}) {
        if (!k.starts_with(piece)) return false;
        k.remove_prefix(piece.size());
    }
    return !file || k == *file;
}

} // namespace

std::optional<data::CometSky> loadTestComet(const std::filesystem::path& root, const std::string& name) {
    // A name that would reach outside the comets' folder counts as a file that is not there.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    // A missing file is passed over silently here; only one that exists but does not decode is
    // logged.
    const auto text = platform::regular_file::read(root / "earth" / "comets" / (name + ".json"), std::size_t(1) << 24);
    if (!text) return std::nullopt;
    try {
        return platform::json::decode<data::CometSky>(*text);
    } catch (const std::exception& error) {
        platform::Log::system("-cometTest " + name + ": " + error.what());
        return std::nullopt;
    }
}

/// What the background loads share with the renderer, under `lock`.
struct CometRenderer::Shared {
    std::mutex lock;
    // Set only while both textures are present.
    std::optional<std::string> loadedKey;
    // The key of the newest load asked for; a job whose key no longer equals it discards its
    // result.
    std::optional<std::string> loading;
    std::shared_ptr<gpu::Texture> wide, inner;
    std::shared_ptr<const CometImages> cpu;
    std::set<std::string> failed; // not tried again before the next site
    std::set<std::string> logged; // logged once per process
    int loads = 0;
};

std::unique_ptr<CometRenderer> CometRenderer::make(const render::PipelineFactory& factory,
                                                   gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                   const CometSettings& settings) {
    const std::string vertex(names::cometVertex), fragment(names::cometFragment);
    // Checked before any pipeline is built, so that missing shaders get a log line of their own.
    if (!factory.library().hasFunction(vertex) || !factory.library().hasFunction(fragment)) {
        platform::Log::system("comet shaders missing");
        return nullptr;
    }
    gpu::RenderPipelineDescriptor d;
    d.label = "Comet";
    d.colorAttachments[0].pixelFormat = colorFormat;
    screenBlending(d.colorAttachments[0]);
    d.depthAttachmentPixelFormat = depthFormat;
    try {
        auto pipeline = factory.renderPipeline(d, vertex, fragment);
        // Thrown only to reach the handler below, which logs the reason and returns null like any
        // other pipeline failure.
        if (!pipeline) throw std::runtime_error("no pipeline");
        auto renderer = std::make_unique<CometRenderer>(factory.device(), std::move(pipeline), settings);
        // Without its depth test the comet would cover the ground; without its sampler nothing is read.
        if (!renderer->depth_ || !renderer->sampler_) throw std::runtime_error("no depth or sampler state");
        return renderer;
    } catch (const std::exception& error) {
        platform::Log::system(std::string("comet pipeline failed: ") + error.what());
        return nullptr;
    }
}

CometRenderer::CometRenderer(gpu::Device& device, std::shared_ptr<gpu::RenderPipeline> pipeline,
                             const CometSettings& settings)
    : settings_(settings), device_(device), pipeline_(std::move(pipeline)), shared_(std::make_shared<Shared>()) {
    // Either state may come back null here; `make` checks both before handing the renderer out.
    depth_ = device.makeDepthStencilState({gpu::CompareFunction::greaterEqual, false, "Comet"});
    gpu::SamplerDescriptor s;
    s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
    s.mipFilter = gpu::SamplerMipFilter::linear;
    s.label = "Comet";
    sampler_ = device.makeSampler(s);
}

CometRenderer::~CometRenderer() = default;

void CometRenderer::beginSite() {
    std::lock_guard guard(shared_->lock);
    // Only the failures are forgotten. Loaded textures stay, and so does `logged`, so a key that
    // fails again at the next site is retried without a second log line.
    shared_->failed.clear();
}

const data::CometSky* CometRenderer::cometFor(const render::FrameInput& input, const data::PlanetManifest* manifest,
                                              std::string_view* folder) const {
    // A comet in the frame's input wins over the test comet. Both the returned pointer and
    // `folder` are borrowed, from the input, the manifest or the process-wide test comet, and must
    // not outlive them.
    if (input.comet) {
        if (folder) *folder = manifest ? std::string_view(manifest->id) : std::string_view();
        return input.comet.get();
    }
    if (folder) *folder = "earth";
    return testComet(settings_.testName);
}

void CometRenderer::prepare(const render::FrameInput& input, const data::PlanetManifest& manifest, double exposure,
                            const glm::vec4& skyExtinction, const std::optional<atmosphere::EyeFrame>& eye) {
    // Cleared first, so that each early return below leaves the comet out of this frame.
    active_ = false;
    std::string_view folder;
    const data::CometSky* comet = settings_.enabled ? cometFor(input, &manifest, &folder) : nullptr;
    if (!comet) return;
    // Checked before `load`, so a sky without a usable rotation starts no file reading.
    const auto rotation = skyRotation(input.sky.get());
    if (!rotation) return;
    load(*comet, folder);
    {
        // Textures of the same comet loaded for another wide image serve until the new ones replace them.
        std::lock_guard guard(shared_->lock);
        // Textures of a different comet or world do not qualify, so nothing is drawn until the
        // right pair has arrived.
        if (!shared_->wide || !shared_->inner || !keyOf(shared_->loadedKey, folder, comet->id, nullptr)) return;
    }
    uniforms_ = cometRecord(*comet, *rotation, input.camera, exposure, skyExtinction, eye ? &*eye : nullptr,
                            settings_);
    // A vector or colour the block gives as a huge number would put no number on screen.
    active_ = finiteRecord(uniforms_);
}

void CometRenderer::load(const data::CometSky& comet, std::string_view folder) {
    std::string key;
    {
        // A frame whose textures are in, or on their way, compares the key piece by piece and allocates
        // nothing.
        std::lock_guard guard(shared_->lock);
        if (keyOf(shared_->loadedKey, folder, comet.id, &comet.wide.file) ||
            keyOf(shared_->loading, folder, comet.id, &comet.wide.file))
            return;
        key = cometTextureKey(folder, comet);
        if (shared_->failed.count(key)) return;
        // Overwriting this disowns a job still running for another key. If the same key is asked
        // for again meanwhile, two jobs may run for it: the first to finish clears `loading`, and
        // the second then finds no match and stops.
        shared_->loading = key;
        ++shared_->loads;
    }
    // A missing folder or refused name is not handled here: the empty path goes to the job, where
    // `loadTexture` reports it and the key is marked as failed.
    const auto base = data::DataRoot::worldFolder(folder);
    const auto widePath = base ? data::safeJoin(*base, comet.wide.file) : std::nullopt;
    const auto innerPath = base ? data::safeJoin(*base, comet.inner.file) : std::nullopt;
    // The job holds `Shared` weakly, so a pending load does not keep a destroyed renderer's state
    // alive, but it holds the device strongly while it works. Names and paths are copied because
    // the comet block may be gone by then.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([weak = std::weak_ptr<Shared>(shared_), device = device_.weak_from_this().lock(), key, widePath,
                innerPath, wideFile = comet.wide.file, innerFile = comet.inner.file] {
            // GPU objects are made on this worker's context: not while the process exits.
            const gpu::BackgroundBuild token;
            if (!token || weak.expired() || !device) return;
            std::string failures;
            auto wide = loadTexture(wideFile, widePath, *device, "Comet wide", failures);
            auto inner = loadTexture(innerFile, innerPath, *device, "Comet inner", failures);
            // These copies are read from the files separately, and their failure does not fail the
            // load.
            std::optional<CPUImage> wideCopy, innerCopy;
            if (widePath) wideCopy = CPUImage::load(*widePath, wideCopyWidth);
            if (innerPath) innerCopy = CPUImage::load(*innerPath, innerCopyWidth);
            // Locked only after the slow work, and checked again since the renderer may have been
            // destroyed meanwhile.
            const auto shared = weak.lock();
            if (!shared) return;
            std::lock_guard guard(shared->lock);
            if (shared->loading != key) return;
            shared->loading.reset();
            if (wide && inner) {
                shared->wide = std::move(wide);
                shared->inner = std::move(inner);
                shared->loadedKey = key;
                // The pair is immutable once published, so `addEyeBackground` can read it after
                // releasing the lock.
                shared->cpu = wideCopy && innerCopy
                                  ? std::make_shared<const CometImages>(CometImages{std::move(*wideCopy), std::move(*innerCopy)})
                                  : nullptr;
                return;
            }
            // A failure also removes the previous textures, including those of the same comet that
            // were serving in the meantime.
            shared->wide.reset();
            shared->inner.reset();
            shared->loadedKey.reset();
            shared->failed.insert(key);
            // `insert` reports true only for a key not seen before, which limits the message to
            // one per key and process.
            if (shared->logged.insert(key).second) platform::Log::system("comet textures missing for " + key + failures);
        });
}

void CometRenderer::addEyeBackground(atmosphere::EyeFrame& eye, const render::FrameInput& input, double aspect) {
    if (!active_ || !eye.enabled) return;
    // The folder is not needed here, so no manifest is passed. `input` has to be the one given to
    // `prepare`, because `uniforms_` was computed from its comet and camera.
    const data::CometSky* comet = cometFor(input, nullptr, nullptr);
    if (!comet) return;
    std::shared_ptr<const CometImages> cpu;
    {
        std::lock_guard guard(shared_->lock);
        // Taking a reference keeps the images alive while the grid is computed outside the lock,
        // even if a job replaces them.
        cpu = shared_->cpu;
    }
    if (cpu) addCometLight(eye, uniforms_, *comet, *cpu, input.camera, aspect);
}

void CometRenderer::encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms) {
    if (!active_) return;
    std::shared_ptr<gpu::Texture> wide, inner;
    {
        std::lock_guard guard(shared_->lock);
        // Both are taken under one lock, so they belong to the same load. They can be gone
        // although `prepare` saw them, since a failing job may have cleared them in between, hence
        // the second check.
        wide = shared_->wide;
        inner = shared_->inner;
    }
    if (!wide || !inner) return;
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setDepthStencilState(depth_);
    encoder.setRenderPipelineState(pipeline_);
    encoder.setFragmentBuffer(uniforms, 0, 0);
    // The record goes in at index 1 beside the frame's uniforms at 0, and the wide image at
    // texture 0 before the inner at 1; the fragment function must use the same indices.
    encoder.setFragmentBytes(&uniforms_, sizeof uniforms_, 1);
    encoder.setFragmentTexture(wide, 0);
    encoder.setFragmentTexture(inner, 1);
    encoder.setFragmentSamplerState(sampler_, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

std::optional<std::string> CometRenderer::loadedKey() const {
    std::lock_guard guard(shared_->lock);
    return shared_->loadedKey;
}

int CometRenderer::loadsStarted() const {
    std::lock_guard guard(shared_->lock);
    // Counts loads when they are started, so failed and discarded ones are included.
    return shared_->loads;
}

std::pair<std::shared_ptr<gpu::Texture>, std::shared_ptr<gpu::Texture>> CometRenderer::textures() const {
    std::lock_guard guard(shared_->lock);
    return {shared_->wide, shared_->inner};
}

} // namespace giants
