// The sky renderer: its construction (settings, pipelines, buffers and assets), the Sun's measured
// visibility, the pipeline rebuild and the draws.

#include "atmosphere/SkyRenderer.hpp"

#include "atmosphere/SkyRecordFiller.hpp"
#include "atmosphere/SkyRendererPipelines.hpp"
#include "atmosphere/StarCatalog.hpp"
#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/Rows.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace atmosphere {

using platform::json::Value;

// The values go into a fresh Assets that loadAssets copies only on success, so a rejected file
// never leaves a mixture of its numbers and the defaults.
SkyRenderer::Assets SkyRenderer::Assets::decode(const Value& v) {
    Assets a;
    a.earthCloudAlbedo = v.required<double>("earthCloudAlbedo");
    a.moonMeanCode = v.required<double>("moonMeanCode");
    a.earthAlbedoScale = v.required<double>("earthAlbedoScale");
    a.sunV = v.required<double>("sunV");
    a.earthLightsRadiance = v.required<double>("earthLightsRadiance");
    return a;
}

// Splits at commas and keeps the pieces that are whole integers. "300,2" gives {240, 6}; "100, 50"
// gives the default, because from_chars does not skip the space before 50 and only one number is
// left.
std::array<int, 2> SkyRenderer::parseSkyGrid(const std::optional<std::string>& text) {
    std::vector<int> numbers;
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        // A comma at the very end is fine: substr at exactly the text's length returns an empty
        // view, which ends the loop.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        int value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The end test rejects a number with trailing characters, such as "96x", which from_chars
        // alone would accept as 96.
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    if (numbers.size() != 2) return {96, 54};
    // The upper bounds keep the grid within the 16-bit indices that drawLowGrid uses: even 241 by
    // 136 corners make 32776, below 65536.
    return {std::clamp(numbers[0], 8, 240), std::clamp(numbers[1], 6, 135)};
}

std::optional<glm::dmat3> SkyRenderer::matrix(const std::optional<std::vector<std::vector<double>>>& rows) {
    if (!rows || rows->size() != 3) return std::nullopt;
    glm::dmat3 m(0.0);
    for (int r = 0; r < 3; ++r) {
        if ((*rows)[r].size() != 3) return std::nullopt;
        // glm indexes the column first, so the row-major input is swapped here: rows[0][1] goes to
        // m[1][0]. With m[r][c] the result would be the transposed, that is the inverse, rotation.
        for (int c = 0; c < 3; ++c) m[c][r] = (*rows)[r][c];
    }
    return m;
}

double SkyRenderer::visibleFraction(std::uint64_t result, double expected, bool counting, bool drewSun) {
    if (!drewSun) return 0;
    if (!counting) return result != 0 ? 1.0 : 0.0;
    // With 200 samples expected, 50 give 0.25 and 230 are capped at 1. When a tiny disc is
    // expected to cover 0.3 of a pixel, dividing would inflate the result, so the raw count is
    // used: one sample gives 1, none gives 0.
    const double n = double(result);
    return std::min(expected > 1 ? n / expected : n, 1.0);
}

std::unique_ptr<SkyRenderer> SkyRenderer::make(const render::PipelineFactory& factory,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               const Settings& settings,
                                               std::optional<std::filesystem::path> skyFolder) {
    std::unique_ptr<SkyRenderer> sky;
    try {
        // The constructor builds the star, Sun, glare and Earth pipelines, and a platform::Error
        // from there ends in a null renderer. The steps after the try block add parts that the
        // draws can do without.
        sky = std::make_unique<SkyRenderer>(factory, colorFormat, depthFormat, settings);
    } catch (const platform::Error& error) {
        platform::Log::system(std::string("sky pipelines failed: ") + error.what());
        return nullptr;
    }
    const std::filesystem::path folder = skyFolder.value_or(data::DataRoot::url() / "sky");
    sky->planets = SkyPlanets::make(factory, colorFormat, depthFormat, folder, settings.planets);
    sky->loadAssets(factory.device(), folder);
    // low_ itself exists even when this is skipped, so later code tests its members for null and
    // never the pointer.
    if (sky->lowEndWanted()) sky->createLowEndObjects();
    return sky;
}

// Members initialise in the order the header declares them, not the order written here. pipelines_
// must stay declared after the factory, the formats and config, since buildBodyPipelines runs on
// this half-built object.
SkyRenderer::SkyRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                         gpu::PixelFormat depthFormat, const Settings& settings)
    : config(settings), device_(factory.device()), factory_(factory), colorFormat_(colorFormat), depthFormat_(depthFormat),
      pipelines_(std::make_unique<Pipelines>(buildBodyPipelines())), low_(std::make_unique<LowEnd>()) {
    gpu::Device& device = device_;
    gpu::DepthStencilDescriptor depth;
    // A sky fragment passes only where its depth is at least the stored one. Larger depth
    // therefore counts as nearer, and terrain already in the depth buffer hides the sky.
    depth.depthCompareFunction = gpu::CompareFunction::greaterEqual;
    depth.label = "Sky depth";
    skyDepth_ = device.makeDepthStencilState(depth);
    // The glare uses this state: it spreads over the terrain in front of the Sun, so the depth
    // buffer must not cut it.
    depth.depthCompareFunction = gpu::CompareFunction::always;
    depth.label = "Sky no depth";
    noDepth_ = device.makeDepthStencilState(depth);

    gpu::SamplerDescriptor s;
    s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
    s.mipFilter = gpu::SamplerMipFilter::linear;
    // Sky maps join up at their left and right edges, so s wraps and filtering shows no seam. The
    // top and bottom edges do not meet, so t clamps.
    s.sAddressMode = gpu::SamplerAddressMode::repeat;
    s.tAddressMode = gpu::SamplerAddressMode::clampToEdge;
    s.label = "Sky";
    sampler_ = device.makeSampler(s);
    // The descriptor is reused, so the planet sampler keeps the filters and address modes above
    // and differs only in anisotropy and label.
    s.maxAnisotropy = 4;
    s.label = "Sky planets";
    planetSampler_ = device.makeSampler(s);

    // One 64-bit counter for each of three frame slots. beginFrame, encodeSunDisc and
    // frameCompleted all index it by slot, so their strides and the slot range must change
    // together.
    visibilityBuffer_ = device.makeBuffer(3 * sizeof(std::uint64_t));
    visibilityBuffer_->setLabel("Sun visibility");
    std::memset(visibilityBuffer_->contents(), 0, 3 * sizeof(std::uint64_t));
    // One block of 4096 bytes per slot. encodeStars and encodeBodies bind it at slot * 4096, so
    // this size and those offsets must agree.
    eyeGridBuffer_ = device.makeBuffer(3 * 4096);
    eyeGridBuffer_->setLabel("Eye background grid");
    std::memset(eyeGridBuffer_->contents(), 0, 3 * 4096);
}

// Defined here because the header only forward-declares Pipelines and LowEnd, and unique_ptr needs
// their complete types to delete them.
SkyRenderer::~SkyRenderer() = default;

// Each asset fails on its own: bad settings keep the defaults, a missing catalogue leaves no
// stars, and a missing texture drops only the Earth.
void SkyRenderer::loadAssets(gpu::Device& device, const std::filesystem::path& folder) {
    std::string problem;
    if (auto decoded = data::decodeFile<Assets>(folder / "sky.json", problem))
        assets = *decoded;
    else
        data::reportUnusableFile("sky settings", folder / "sky.json", problem, "; the sky keeps its default constants");
    if (auto catalog = StarCatalog::load(folder / "stars.bin")) {
        // An empty catalogue creates no buffer. starBuffer then stays null, which is what encode
        // and stars() test.
        if (catalog->count > 0) {
            starBuffer = device.makeBuffer(catalog->records.data(), catalog->records.size() * sizeof(gpu::NBStar));
            starBuffer->setLabel("Stars");
        }
        starCount = catalog->count;
        starPeakMax = catalog->peakMax;
        starFluxMax = catalog->fluxMax;
    }
    // Turns a load failure into a null pointer. The Earth needs both textures, so losing either
    // one stops its disc.
    const auto texture = [&](const char* file, const char* label) -> std::shared_ptr<gpu::Texture> {
        try {
            return data::TextureLoader::load(folder / file, device, std::string(label));
        } catch (const platform::Error& error) {
            data::reportUnusableFile("sky texture", folder / file, error.what(), "; the Earth's disc is not drawn");
            return nullptr;
        }
    };
    earthDay = texture("earth_day.nbt", "Earth day");
    earthAux = texture("earth_aux.nbt", "Earth aux");
    platform::Log::system(platform::stringf("sky assets: %d stars, Earth textures %s", int(starCount),
                                            earthDay && earthAux ? "loaded" : "missing"));
}

// The span points straight into the star buffer, so it is valid only while starBuffer is neither
// replaced nor released.
std::span<const gpu::NBStar> SkyRenderer::stars() const {
    if (!starBuffer) return {};
    return {static_cast<const gpu::NBStar*>(starBuffer->contents()), std::size_t(starCount)};
}

double SkyRenderer::sunVisible() {
    // The override is read without the lock because it is set and read on the main thread. The
    // measured fraction is written by frameCompleted on the completion thread and needs the lock.
    if (sunVisibleOverride) return *sunVisibleOverride;
    std::lock_guard guard(lock_);
    return sunVisibleFraction_;
}

void SkyRenderer::fill(gpu::NBFrameUniforms& u, const render::FrameInput& input, const data::PlanetManifest& manifest,
                       double drawableHeight, double drawableWidth, const glm::dmat4& viewProj, double cameraAltitude,
                       int slot, const std::optional<EyeFrame>& eye) {
    // This signature takes the height before the width, while View wants the width first. Both are
    // doubles, so a swap would compile silently. A new filler per call means no value carries over
    // from the previous frame.
    SkyRecordFiller(*this, u).fill(input, manifest, {drawableWidth, drawableHeight, viewProj, cameraAltitude, slot}, eye);
}

// currentSlot must already be set, and the descriptor must be completed here before the pass's
// encoder is made from it. Only this slot is cleared, since the GPU may still be working with the
// others.
void SkyRenderer::beginFrame(gpu::RenderPassDescriptor& passDescriptor) {
    static_cast<std::uint64_t*>(visibilityBuffer_->contents())[currentSlot] = 0;
    passDescriptor.visibilityResultBuffer = visibilityBuffer_;
}

void SkyRenderer::frameCompleted(int slot, bool drewSun) {
    if (slot < 0 || slot > 2) return;
    // Reading without the lock relies on this slot's commands being finished, so that the GPU no
    // longer writes the counter.
    const std::uint64_t n = static_cast<const std::uint64_t*>(visibilityBuffer_->contents())[slot];
    std::lock_guard guard(lock_);
    lastVisibilityResult_ = n;
    // The expected count comes from the same slot as the result, so a newer frame with a different
    // Sun size cannot skew the fraction.
    sunVisibleFraction_ = visibleFraction(n, expectedSunPixels_[std::size_t(slot)], config.countingVisibility, drewSun);
}

// Works in two phases: the slow pipeline builds happen here, and the returned function only
// installs the results. Until it is called, drawing goes on with the old pipelines.
std::function<void()> SkyRenderer::rebuildForPerfOptions() {
    std::optional<Pipelines> bodies;
    try {
        bodies = buildBodyPipelines();
    } catch (const platform::Error&) {
        // The set is all or nothing: the old pipelines stay.
    }
    // Built independently of the body pipelines, so a failure above does not hold back the low-end
    // set. When the low-end sky is not wanted this stays empty and low_ is left alone.
    std::optional<LowEnd> low;
    if (lowEndWanted()) low = buildLowEnd();
    return [this, weak = std::weak_ptr<bool>(alive_), bodies = std::move(bodies), low = std::move(low)] {
        // alive_ dies with the renderer, so an expired pointer means that `this` is gone. The test
        // does not keep the renderer alive, so this function must run where the destructor cannot
        // run at the same time.
        if (weak.expired()) return;
        if (bodies) *pipelines_ = *bodies;
        if (low) low_->installOver(*low);
    };
}

// The sky's draws in the frame's render pass (stars, Earth, Sun disc with its visibility query, sky
// bodies, glare), the Venus aerial table and the low-end sky with its cloud-deck test.

std::vector<SkyRenderer::Draw> SkyRenderer::drawOrder(std::uint32_t flags, bool stars, bool earth, bool bodies) {
    // The list is built in draw order, with the glare last so that it lies over everything else.
    // Stars, Earth and bodies need both their flag and their data; the Sun disc and glare need no
    // asset, so the flag is enough. With the stars and sunGlare flags but no catalogue, the result
    // is just the glare.
    std::vector<Draw> order;
    if ((flags & gpu::NBSkyFlags::stars) && stars) order.push_back(Draw::stars);
    if ((flags & gpu::NBSkyFlags::earthDisc) && earth) order.push_back(Draw::earth);
    if (flags & gpu::NBSkyFlags::sunDisc) order.push_back(Draw::sunDisc);
    if ((flags & gpu::NBSkyFlags::skyPlanets) && bodies) order.push_back(Draw::bodies);
    if (flags & gpu::NBSkyFlags::sunGlare) order.push_back(Draw::glare);
    return order;
}

void SkyRenderer::bindFrame(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms) const {
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setVertexBuffer(uniforms, 0, 0);
    encoder.setFragmentBuffer(uniforms, 0, 0);
}

void SkyRenderer::encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                         std::uint32_t flags, const std::shared_ptr<gpu::Buffer>& volume) const {
    const bool bodies = planets && !planets->frame.empty();
    const auto order = drawOrder(flags, starBuffer != nullptr, earthDay && earthAux, bodies);
    // Returning before bindFrame leaves the encoder's state untouched when there is nothing to
    // draw.
    if (order.empty()) return;
    bindFrame(encoder, uniforms);
    for (Draw draw : order) {
        switch (draw) {
        case Draw::stars: encodeStars(encoder); break;
        case Draw::earth: encodeEarth(encoder); break;
        case Draw::sunDisc: encodeSunDisc(encoder); break;
        case Draw::bodies: encodeBodies(encoder, uniforms, volume); break;
        case Draw::glare: encodeGlare(encoder); break;
        }
    }
}

void SkyRenderer::encodeStars(gpu::RenderEncoder& encoder) const {
    // Repeats the test made by encode, because space frames call this step directly.
    if (!starBuffer || starCount < 1) return;
    encoder.setDepthStencilState(skyDepth_);
    encoder.setRenderPipelineState(pipelines_->stars);
    encoder.setVertexBuffer(starBuffer, 0, 1);
    encoder.setVertexBuffer(eyeGridBuffer_, std::size_t(currentSlot) * 4096, 2);
    // Each star is one instance of a four-vertex strip, with its record taken from the buffer at
    // index 1.
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(starCount));
}

void SkyRenderer::encodeEarth(gpu::RenderEncoder& encoder) const {
    if (!earthDay || !earthAux) return;
    encoder.setDepthStencilState(skyDepth_);
    encoder.setRenderPipelineState(pipelines_->earth);
    encoder.setFragmentTexture(earthDay, 0);
    encoder.setFragmentTexture(earthAux, 1);
    encoder.setFragmentSamplerState(sampler_, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
}

void SkyRenderer::encodeSunDisc(gpu::RenderEncoder& encoder) const {
    encoder.setDepthStencilState(skyDepth_);
    encoder.setRenderPipelineState(pipelines_->sun);
    // The offset is in bytes: slot 1 gives 8, the second counter, matching the 64-bit index used
    // by beginFrame and frameCompleted.
    encoder.setVisibilityResultMode(
        config.countingVisibility ? gpu::VisibilityResultMode::counting : gpu::VisibilityResultMode::boolean,
        std::size_t(currentSlot) * 8);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    // Switched off at once, otherwise samples of later draws would add to the count and the Sun
    // would seem more visible than it is.
    encoder.setVisibilityResultMode(gpu::VisibilityResultMode::disabled, 0);
}

void SkyRenderer::encodeBodies(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                               const std::shared_ptr<gpu::Buffer>& volume) const {
    if (!planets || planets->frame.empty()) return;
    auto disc = planets->pipeline;
    auto point = planets->pointPipeline;
    // With a volume, each haze pipeline that exists replaces its plain counterpart separately, so
    // a missing one falls back to the plain version instead of losing the body.
    if (volume) {
        const auto haze = planets->hazePipelines();
        if (haze.disc) disc = haze.disc;
        if (haze.point) point = haze.point;
        encoder.setVertexBuffer(volume, 0, 6);
        encoder.setFragmentBuffer(volume, 0, 6);
    }
    encoder.setRenderPipelineState(disc);
    encoder.setDepthStencilState(skyDepth_);
    encoder.setVertexBuffer(uniforms, 0, 0);
    encoder.setFragmentBuffer(uniforms, 0, 0);
    encoder.setFragmentSamplerState(planetSampler_, 0);
    // Tracks which of the two pipelines is set, starting with the disc. For the entries disc,
    // point, point, disc, the point pipeline is set once and the disc pipeline set again once,
    // while the list's order is kept.
    bool pointBound = false;
    for (const auto& entry : planets->frame) {
        const auto flags = std::uint32_t(entry.record.misc.x);
        if (flags & gpu::NBSkyBodyFlags::eyePoint) {
            // Without a point pipeline the eye points are skipped, but discs later in the list are
            // still drawn.
            if (!point) continue;
            if (!pointBound) {
                encoder.setRenderPipelineState(point);
                encoder.setVertexBuffer(eyeGridBuffer_, std::size_t(currentSlot) * 4096, 2);
                pointBound = true;
            }
            encoder.setVertexBytes(&entry.record, sizeof(entry.record), 1);
        } else {
            if (pointBound) encoder.setRenderPipelineState(disc);
            pointBound = false;
            encoder.setVertexBytes(&entry.record, sizeof(entry.record), 1);
            encoder.setFragmentBytes(&entry.record, sizeof(entry.record), 1);
            // White fills every missing texture, so a body never samples the map or rings left
            // bound by the body before it.
            encoder.setFragmentTexture(entry.texture ? entry.texture : planets->white, 0);
            encoder.setFragmentTexture(entry.ringsLit ? entry.ringsLit : planets->white, 1);
            encoder.setFragmentTexture(entry.ringsUnlit ? entry.ringsUnlit : planets->white, 2);
        }
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    }
}

void SkyRenderer::encodeGlare(gpu::RenderEncoder& encoder) const {
    encoder.setDepthStencilState(noDepth_);
    encoder.setRenderPipelineState(pipelines_->glare);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
}

void SkyRenderer::encodeVenusAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!aerialActive || !low_->aerialKernel || !aerialTexture) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    encoder->setLabel("Venus aerial table");
    encoder->setComputePipelineState(low_->aerialKernel);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setTexture(aerialTexture, 0);
    // 64 rows: the table's upper rows stay as they were cleared.
    render::nb_dispatchThreads(*encoder, {64, 64, 1}, {8, 8, 1});
    // An encoder must end before the next one opens on the same command buffer, so the frame's
    // render pass can only follow this.
    encoder->endEncoding();
}

// ----- The low-end sky -----

double SkyRenderer::deckBase(const data::PlanetManifest::Clouds& clouds) {
    // With a top of 70000 and band bases 57000, 47500 and 75000, the result is 47500: the last one
    // lies above the top and is ignored. The minimum is searched for, so the bands may come in any
    // order.
    const double top = clouds.topAltitude.value_or(70000);
    std::optional<double> lowest;
    if (clouds.bands)
        for (const auto& band : *clouds.bands)
            if (band.size() >= 2 && band[0] < top) lowest = lowest ? std::min(*lowest, band[0]) : band[0];
    return lowest.value_or(clouds.baseAltitude.value_or(47500));
}

// Adds extinction times path length for the haze below the first band and then for each band. With
// a ground of 0, the default figures and h = 60000, the haze gives 1e-4 * 16500 = 1.65 and the
// single band 0.0012 * 12500 = 15, in total 16.65.
double SkyRenderer::deckOpticalDepth(const data::PlanetManifest::Clouds& clouds, double minHeight, double h) {
    const double top = clouds.topAltitude.value_or(70000);
    data::Rows bands;
    if (clouds.bands)
        for (const auto& band : data::rowSort(data::rowsWithAtLeast(*clouds.bands, 2)))
            if (band[0] < top) bands.push_back(band);
    // Guarantees at least one band, which bands.front() below depends on.
    if (bands.empty()) bands.push_back({clouds.baseAltitude.value_or(47500), clouds.cloudExtinction.value_or(0.0012)});
    const double hazeBase = clouds.hazeBaseAltitude.value_or(31000);
    // The haze ends at the lowest band's base. The outer max turns a span that would be negative,
    // as for h below the haze base, into zero.
    double tau = clouds.hazeExtinction.value_or(1e-4) *
                 std::max(0.0, std::min(h, bands.front()[0]) - std::max(minHeight, hazeBase));
    for (std::size_t k = 0; k < bands.size(); ++k) {
        // A band reaches up to the next one's base and the last one to the deck's top, so the sum
        // relies on the bands being in ascending order.
        const double bandTop = k + 1 < bands.size() ? bands[k + 1][0] : top;
        tau += bands[k][1] * std::max(0.0, std::min(h, bandTop) - std::max(minHeight, bands[k][0]));
    }
    return tau;
}

bool SkyRenderer::lowEndHidesTerrain(const data::PlanetManifest& manifest, double cameraAltitude) const {
    // The altitude test is negated so that a NaN altitude also returns false. A threshold of zero
    // or less switches the hiding off.
    if (!low_->depth || !manifest.clouds || config.deckHidesTerrain <= 0 || !(cameraAltitude > manifest.minHeight))
        return false;
    // What counts is the depth between the ground and the camera. With a ground of 0, the default
    // deck and a threshold of 6, the terrain is hidden above (6 - 1.65) / 0.0012 + 47500 = 51125
    // m.
    return deckOpticalDepth(*manifest.clouds, manifest.minHeight, cameraAltitude) > config.deckHidesTerrain;
}

void SkyRenderer::drawLowGrid(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                              const std::shared_ptr<gpu::Texture>& cloudTex,
                              const std::shared_ptr<gpu::Texture>& cloudNoise,
                              const std::shared_ptr<gpu::Sampler>& sampler, bool fragmentTextures) const {
    encoder.setRenderPipelineState(pipeline);
    // There is no vertex buffer of positions: the vertex stage gets only the grid's size. The
    // index buffer must have been built for this same config.skyGrid, and the caller must already
    // have bound the frame record at index 0.
    const std::uint32_t size[2] = {std::uint32_t(config.skyGrid[0]), std::uint32_t(config.skyGrid[1])};
    encoder.setVertexBytes(size, sizeof(size), 1);
    encoder.setVertexTexture(cloudTex, 0);
    encoder.setVertexTexture(cloudNoise, 1);
    encoder.setVertexSamplerState(sampler, 0);
    if (fragmentTextures) {
        encoder.setFragmentTexture(cloudTex, 0);
        encoder.setFragmentTexture(cloudNoise, 1);
        encoder.setFragmentSamplerState(sampler, 0);
    }
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, lowGridIndexCount_, gpu::IndexType::uint16,
                                  lowGridIndices_, 0);
}

bool SkyRenderer::encodeLowEndAtmosphere(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                                         const data::PlanetManifest& manifest, double cameraAltitude,
                                         const std::shared_ptr<gpu::Texture>& cloudTex,
                                         const std::shared_ptr<gpu::Texture>& cloudNoise,
                                         const std::shared_ptr<gpu::Sampler>& sampler) const {
    // Returning false before touching the encoder leaves the sky to the renderer's own draw.
    if (!low_->grid || !low_->pixel || !lowGridIndices_) return false;
    const double h = cameraAltitude;
    const auto& clouds = manifest.clouds;
    bool grid = false;
    if (!clouds) {
        // Without air there is nothing to draw, yet the answer is true so that the renderer skips
        // its own sky draw as well.
        if (!manifest.atmosphere || manifest.atmosphere->fogDensity <= 0) return true;
        // When set, the mode decides alone, and anything other than "grid" means per pixel.
        // Otherwise altitude decides: with an atmosphere height of 10000, the grid serves below
        // 15000.
        grid = config.skyLowMode ? *config.skyLowMode == "grid" : h < 1.5 * manifest.atmosphere->height;
    } else {
        // The grid stops 1000 m short of the deck's top, at 69000 for the default. skyLowMode has
        // no say in this choice.
        grid = h < clouds->topAltitude.value_or(70000) - 1000;
    }
    encoder.setVertexBuffer(uniforms, 0, 0);
    encoder.setFragmentBuffer(uniforms, 0, 0);
    if (grid) {
        drawLowGrid(encoder, low_->grid, cloudTex, cloudNoise, sampler, false);
        return true;
    }
    // A single triangle covers the screen. The depth state is left to the caller, since only the
    // deck case below changes it.
    const auto fullScreen = [&](const std::shared_ptr<gpu::RenderPipeline>& pipeline) {
        encoder.setRenderPipelineState(pipeline);
        encoder.setFragmentTexture(cloudTex, 0);
        encoder.setFragmentTexture(cloudNoise, 1);
        encoder.setFragmentSamplerState(sampler, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    };
    // Reached only from 1000 m below the deck's top upwards, where the grid was not chosen. The
    // terrain is hidden here, so the sky draw brings its own depth state.
    if (clouds && lowEndHidesTerrain(manifest, h) && lowDepthState_) {
        const auto& a = clouds->structureAltitudes;
        // The fourth structure altitude is the limit when there is one. The fallbacks agree: a top
        // of 70000 plus 150000 is the 220000 used without a top.
        const double limit = a && a->size() >= 4 ? (*a)[3]
                                                 : (clouds->topAltitude ? *clouds->topAltitude + 150000 : 220000);
        // An unset mode differs from "pixel", so the Venus grid is the default below the limit. At
        // or above the limit the full-screen depth pipeline takes over.
        if (low_->venusGrid && config.skyLowMode != std::optional<std::string>("pixel") && h < limit) {
            encoder.setDepthStencilState(lowDepthState_);
            drawLowGrid(encoder, low_->venusGrid, cloudTex, cloudNoise, sampler, true);
            return true;
        }
        if (low_->depth) {
            encoder.setDepthStencilState(lowDepthState_);
            fullScreen(low_->depth);
            return true;
        }
    }
    fullScreen(low_->pixel);
    return true;
}

} // namespace atmosphere
