// The sky renderer's construction: its settings, pipelines, buffers and assets, the Sun's measured
// visibility and the pipeline rebuild.

#include "atmosphere/SkyRenderer.hpp"

#include "atmosphere/SkyRendererPipelines.hpp"
#include "atmosphere/StarCatalog.hpp"
#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace atmosphere {

using platform::json::Value;

SkyRenderer::Assets SkyRenderer::Assets::decode(const Value& v) {
    Assets a;
    a.earthCloudAlbedo = v.required<double>("earthCloudAlbedo");
    a.moonMeanCode = v.required<double>("moonMeanCode");
    a.earthAlbedoScale = v.required<double>("earthAlbedoScale");
    a.sunV = v.required<double>("sunV");
    a.earthLightsRadiance = v.required<double>("earthLightsRadiance");
    return a;
}

SkyRenderer::Settings SkyRenderer::Settings::read(bool countingSupported) {
    using namespace render;
    Settings s;
    s.cameraStarModel = textSetting("starModel") == std::optional<std::string>("camera");
    s.starGain = doubleSetting("starGain").value_or(1.0);
    s.starFloor = doubleSetting("starFloor").value_or(0.012);
    s.starGamma = doubleSetting("starGamma").value_or(0.5);
    s.starSigma = doubleSetting("starSigma").value_or(1.0);
    s.skyBodies = intSetting("skyBodies", 1) != 0;
    s.debugEarth = double(intSetting("debugEarth", 0));
    s.venusAerial = intSetting("venusAerial", 1) != 0;
    s.venusInDeck = intSetting("venusInDeck", 1) != 0;
    s.logSky = boolSetting("logSky");
    s.countingVisibility = intSetting("sunVisCounting", countingSupported ? 1 : 0) != 0;
    s.skyLow = intSetting("skyLow", 0) != 0;
    s.skyLowMode = textSetting("skyLowMode");
    s.skyGrid = parseSkyGrid(textSetting("skyGrid"));
    s.deckHidesTerrain = doubleSetting("deckHidesTerrain").value_or(6.0);
    return s;
}

const SkyRenderer::Settings& SkyRenderer::settings() {
    static const Settings s = Settings::read(render::DeviceClass::countingOcclusion());
    return s;
}

std::array<int, 2> SkyRenderer::parseSkyGrid(const std::optional<std::string>& text) {
    std::vector<int> numbers;
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        int value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    if (numbers.size() != 2) return {96, 54};
    return {std::clamp(numbers[0], 8, 240), std::clamp(numbers[1], 6, 135)};
}

std::optional<glm::dmat3> SkyRenderer::matrix(const std::optional<std::vector<std::vector<double>>>& rows) {
    if (!rows || rows->size() != 3) return std::nullopt;
    glm::dmat3 m(0.0);
    for (int r = 0; r < 3; ++r) {
        if ((*rows)[r].size() != 3) return std::nullopt;
        for (int c = 0; c < 3; ++c) m[c][r] = (*rows)[r][c];
    }
    return m;
}

double SkyRenderer::visibleFraction(std::uint64_t result, double expected, bool counting, bool drewSun) {
    if (!drewSun) return 0;
    if (!counting) return result != 0 ? 1.0 : 0.0;
    const double n = double(result);
    return std::min(expected > 1 ? n / expected : n, 1.0);
}

std::unique_ptr<SkyRenderer> SkyRenderer::make(gpu::Device& device, const gpu::Library& library,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               std::optional<std::filesystem::path> skyFolder,
                                               std::optional<Settings> settings) {
    std::unique_ptr<SkyRenderer> sky;
    try {
        sky = std::make_unique<SkyRenderer>(device, library, colorFormat, depthFormat);
    } catch (const platform::Error& error) {
        platform::Log::system(std::string("sky pipelines failed: ") + error.what());
        return nullptr;
    }
    if (settings) sky->config = *settings;
    const std::filesystem::path folder = skyFolder.value_or(data::DataRoot::url() / "sky");
    sky->planets = SkyPlanets::make(device, library, colorFormat, depthFormat, folder);
    sky->loadAssets(device, folder);
    if (sky->lowEndWanted()) sky->createLowEndObjects();
    return sky;
}

SkyRenderer::SkyRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                         gpu::PixelFormat depthFormat)
    : device_(device), library_(library), colorFormat_(colorFormat), depthFormat_(depthFormat),
      pipelines_(std::make_unique<Pipelines>(buildBodyPipelines())), low_(std::make_unique<LowEnd>()) {
    gpu::DepthStencilDescriptor depth;
    depth.depthCompareFunction = gpu::CompareFunction::greaterEqual;
    depth.label = "Sky depth";
    skyDepth_ = device.makeDepthStencilState(depth);
    depth.depthCompareFunction = gpu::CompareFunction::always;
    depth.label = "Sky no depth";
    noDepth_ = device.makeDepthStencilState(depth);

    gpu::SamplerDescriptor s;
    s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
    s.mipFilter = gpu::SamplerMipFilter::linear;
    s.sAddressMode = gpu::SamplerAddressMode::repeat;
    s.tAddressMode = gpu::SamplerAddressMode::clampToEdge;
    s.label = "Sky";
    sampler_ = device.makeSampler(s);
    s.maxAnisotropy = 4;
    s.label = "Sky planets";
    planetSampler_ = device.makeSampler(s);

    visibilityBuffer_ = device.makeBuffer(3 * sizeof(std::uint64_t));
    visibilityBuffer_->setLabel("Sun visibility");
    std::memset(visibilityBuffer_->contents(), 0, 3 * sizeof(std::uint64_t));
    eyeGridBuffer_ = device.makeBuffer(3 * 4096);
    eyeGridBuffer_->setLabel("Eye background grid");
    std::memset(eyeGridBuffer_->contents(), 0, 3 * 4096);
}

SkyRenderer::~SkyRenderer() = default;

void SkyRenderer::loadAssets(gpu::Device& device, const std::filesystem::path& folder) {
    if (auto decoded = data::decodeFile<Assets>(folder / "sky.json")) assets = *decoded;
    if (auto catalog = StarCatalog::load(folder / "stars.bin")) {
        if (catalog->count > 0) {
            starBuffer = device.makeBuffer(catalog->records.data(), catalog->records.size() * sizeof(gpu::NBStar));
            starBuffer->setLabel("Stars");
        }
        starCount = catalog->count;
        starPeakMax = catalog->peakMax;
        starFluxMax = catalog->fluxMax;
    }
    const auto texture = [&](const char* file, const char* label) -> std::shared_ptr<gpu::Texture> {
        try {
            return data::TextureLoader::load(folder / file, device, std::string(label));
        } catch (const platform::Error&) {
            return nullptr;
        }
    };
    earthDay = texture("earth_day.nbt", "Earth day");
    earthAux = texture("earth_aux.nbt", "Earth aux");
    platform::Log::system(platform::stringf("sky assets: %d stars, Earth textures %s", int(starCount),
                                            earthDay && earthAux ? "loaded" : "missing"));
}

std::span<const gpu::NBStar> SkyRenderer::stars() const {
    if (!starBuffer) return {};
    return {static_cast<const gpu::NBStar*>(starBuffer->contents()), std::size_t(starCount)};
}

double SkyRenderer::sunVisible() {
    if (sunVisibleOverride) return *sunVisibleOverride;
    std::lock_guard guard(lock_);
    return sunVisibleFraction_;
}

void SkyRenderer::beginFrame(gpu::RenderPassDescriptor& passDescriptor) {
    static_cast<std::uint64_t*>(visibilityBuffer_->contents())[currentSlot] = 0;
    passDescriptor.visibilityResultBuffer = visibilityBuffer_;
}

void SkyRenderer::frameCompleted(int slot, bool drewSun) {
    if (slot < 0 || slot > 2) return;
    const std::uint64_t n = static_cast<const std::uint64_t*>(visibilityBuffer_->contents())[slot];
    std::lock_guard guard(lock_);
    lastVisibilityResult_ = n;
    sunVisibleFraction_ = visibleFraction(n, expectedSunPixels_[std::size_t(slot)], config.countingVisibility, drewSun);
}

std::function<void()> SkyRenderer::rebuildForPerfOptions() {
    std::optional<Pipelines> bodies;
    try {
        bodies = buildBodyPipelines();
    } catch (const platform::Error&) {
        // The set is all or nothing: the old pipelines stay.
    }
    std::optional<LowEnd> low;
    if (lowEndWanted()) low = buildLowEnd();
    return [this, weak = std::weak_ptr<bool>(alive_), bodies = std::move(bodies), low = std::move(low)] {
        if (weak.expired()) return;
        if (bodies) *pipelines_ = *bodies;
        if (low) low_->installOver(*low);
    };
}

} // namespace atmosphere
