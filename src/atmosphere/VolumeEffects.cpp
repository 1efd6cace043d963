#include "atmosphere/VolumeEffects.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "atmosphere/PlumeRecords.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/ExposureCurve.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace atmosphere {
namespace {

/// Bytes of the haze aerial table after the block: 32 x 8 x 32 cells of 48 bytes.
constexpr std::size_t hazeTableBytes = 393216;

} // namespace

const char* VolumeEffects::skyKey(SkyKind kind) {
    switch (kind) {
    case SkyKind::haze: return "haze";
    case SkyKind::grid: return "grid";
    case SkyKind::limb: return "limb";
    case SkyKind::gridTab: return "gridTab";
    }
    return "haze";
}

VolumeEffects::Settings VolumeEffects::Settings::read() {
    Settings s;
    s.lowEnd = render::DeviceClass::lowEnd();
    s.effects = render::intSetting("volumeEffects", 1) != 0;
    s.gridBelow = render::doubleSetting("hazeSkyGridBelow");
    s.limb = render::intSetting("hazeLimb", 1) != 0;
    const auto gridLow = render::doubleSetting("hazeGridLow");
    s.gridLow = gridLow ? *gridLow != 0 : s.lowEnd;
    s.gridLowSize = HazeLayers::gridSize(render::textSetting("hazeGridLowSize").value_or(""));
    s.table = s.lowEnd && render::intSetting("hazeTable", 1) != 0;
    s.tableTextures = s.table && (render::lowEndTerrain() & 0x10u) == 0;
    s.layeredKernel = s.table && (render::intSetting("hazeTabThreads", 1) != 0 || s.tableTextures);
    s.skyTab = s.table && s.gridLow && s.layeredKernel && render::intSetting("hazeSkyTab", 1) != 0;
    s.plumeSplat = render::doubleSetting("plumeSplat");
    const double scale = render::doubleSetting("plumeScale").value_or(s.lowEnd ? 0.35 : 0.5);
    s.plumeScale = std::clamp(std::isfinite(scale) ? scale : 1.0, 0.05, 1.0);
    s.plumeSegments = std::uint32_t(std::clamp<std::int64_t>(render::intSetting("plumeSegments", 1), 1, 8));
    const double cutoff = render::doubleSetting("plumeCutoff").value_or(9);
    s.plumeCutoff = float(std::clamp(std::isfinite(cutoff) ? cutoff : 9.0, 1.0, 16.0));
    return s;
}

const VolumeEffects::Settings& VolumeEffects::Settings::process() {
    static const Settings settings = read();
    return settings;
}

VolumeEffects::VolumeEffects(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                             gpu::PixelFormat depthFormat)
    : VolumeEffects(device, library, colorFormat, depthFormat, Settings::process()) {}

VolumeEffects::VolumeEffects(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                             gpu::PixelFormat depthFormat, Settings settings)
    : device_(device), library_(library), colorFormat_(colorFormat), depthFormat_(depthFormat),
      settings_(std::move(settings)) {
    const std::size_t length = sizeof(gpu::NBVolumeUniforms) + (settings_.table ? hazeTableBytes : 0);
    for (int slot = 0; slot < 3; ++slot) {
        auto made = device.makeBuffer(length);
        if (made) made->setLabel("Volume " + std::to_string(slot));
        buffers_.push_back(std::move(made));
    }
}

VolumeEffects::~VolumeEffects() {
    // A prewarm still building holds this object: let it end first.
    if (auto group = runningPrewarm()) group->wait();
}

VolumeEffects::Frame VolumeEffects::prepare(int slot, const data::PlanetManifest& manifest,
                                            const render::FrameInput& input, double cameraAltitude, bool enhanced,
                                            const View& view) {
    slot_ = std::clamp(slot, 0, 2);
    buffer = buffers_[std::size_t(slot_)];
    if (view.drawableHeight > 0 && std::isfinite(view.drawableHeight)) {
        const double aspect = view.aspect > 0 && std::isfinite(view.aspect) ? view.aspect : 16.0 / 9.0;
        viewPixels_ = {int(std::round(view.drawableHeight * aspect)), int(std::round(view.drawableHeight))};
    }
    frame_ = {};
    plumeCount_ = 0;
    if (!settings_.effects || !enhanced) return frame_;
    gpu::NBVolumeUniforms block{};
    if (manifest.haze && !manifest.haze->layers.empty()) {
        const data::Haze& haze = *manifest.haze;
        frame_.haze = true;
        frame_.hazeBands = std::any_of(haze.layers.begin(), haze.layers.end(),
                                       [](const data::Haze::Layer& l) { return l.kind == "bands"; });
        HazeLayers::fill(block, haze, settings_.lowEnd);
        frame_.exposure = data::exposureCurve(haze.exposureCurve, cameraAltitude);
        const double hazeTop = HazeLayers::top(haze);
        if (settings_.table && cameraAltitude < hazeTop) {
            frame_.hazeTable = true;
            block.terrainSteps = 0;
        }
        const double gridBelow = settings_.gridBelow.value_or(haze.skyGridBelow.value_or(0.4 * hazeTop));
        frame_.skyGrid = cameraAltitude < gridBelow;
        const double limbTop = HazeLayers::limbTop(haze);
        if (!frame_.skyGrid && settings_.limb && cameraAltitude > limbTop + 1000) {
            frame_.skyLimb = true;
            HazeLayers::LimbView limbView{view.right, view.up, view.back, view.tanHalfFovY, view.aspect,
                                          view.drawableHeight};
            const auto [rows, columns] = HazeLayers::fillLimb(block, manifest.radius, cameraAltitude, limbTop, limbView);
            frame_.limbSize = {rows, columns};
        }
    }
    if (manifest.plumes && !manifest.plumes->sources.empty()) {
        frame_.plumes = true;
        splatPlumes_ = PlumeRecords::splats(*manifest.plumes, settings_.plumeSplat, settings_.lowEnd);
        std::vector<std::size_t> skipped;
        plumeCount_ = PlumeRecords::fill(block, *manifest.plumes, input.camera,
                                         {manifest.radius, manifest.flattening}, &skipped);
        if (!skipped.empty() && reportedPlumes_.insert(manifest.id).second)
            platform::Log::system(platform::stringf("%zu plumes of %s left out: their shapes cannot be drawn",
                                                    skipped.size(), manifest.id.c_str()));
    }
    block.flags = (frame_.haze ? gpu::NBVolumeFlags::haze : 0u) | (frame_.plumes ? gpu::NBVolumeFlags::plumes : 0u);
    if (frame_.haze) {
        const glm::dvec3 up = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg).up;
        const double mu = glm::dot(input.sunDirection, up);
        block.sunTransmittance =
            float(std::exp(-HazeLayers::tauUpGreen(*manifest.haze, cameraAltitude) / std::max(mu, 0.05)));
        block.groundTransmittance = float(std::exp(-HazeLayers::tauUpGreen(*manifest.haze, 0)));
    }
    if (buffer && buffer->contents()) std::memcpy(buffer->contents(), &block, sizeof block);
    return frame_;
}

void VolumeEffects::adjustSky(gpu::NBFrameUniforms& uniforms, const data::PlanetManifest& manifest,
                              double cameraAltitude) {
    if (!frame_.haze || !manifest.haze) return;
    const double tau = HazeLayers::tauUpGreen(*manifest.haze, cameraAltitude);
    applyHaze(uniforms, tau, std::exp(-tau / std::max(double(uniforms.sunENU.z), 0.05)));
}

void VolumeEffects::applyHaze(gpu::NBFrameUniforms& uniforms, double opticalDepth, double sunTransmittance) {
    for (int lane = 0; lane < 3; ++lane) uniforms.skyExtinction[lane] += static_cast<float>(opticalDepth);
    uniforms.sun[2] *= static_cast<float>(sunTransmittance);
    uniforms.sun[3] *= static_cast<float>(sunTransmittance);
    if (!(sunTransmittance >= 0.002)) uniforms.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
    if (opticalDepth > 6) uniforms.skyFlags &= ~gpu::NBSkyFlags::stars;
}

std::shared_ptr<gpu::RenderPipeline> VolumeEffects::terrainPipeline(int variant) {
    if (!frame_.haze || failed()) return nullptr;
    return findOrBuild(terrain_, std::to_string(variant) + "-haze", [&] { return buildTerrain(variant, true); });
}

VolumeEffects::SkyKind VolumeEffects::skyKind() {
    if (frame_.skyGrid) {
        if (settings_.skyTab && frame_.hazeTable && !frame_.hazeBands) {
            std::lock_guard guard(lock);
            if (hazeTableKernel_) return SkyKind::gridTab;
        }
        return SkyKind::grid;
    }
    return frame_.skyLimb ? SkyKind::limb : SkyKind::haze;
}

std::shared_ptr<gpu::RenderPipeline> VolumeEffects::skyPipeline() {
    if (!frame_.haze || failed()) return nullptr;
    const SkyKind kind = skyKind();
    return findOrBuild(sky_, skyKey(kind), [&] { return buildSky(kind, true); });
}

std::uint32_t VolumeEffects::skyVertexCount() const {
    if (!frame_.skyGrid) return 3;
    return settings_.gridLow ? 0 : 55296;
}

std::pair<int, int> VolumeEffects::plumeTargetSize() const {
    return PlumeRecords::targetSize(viewPixels_.first, viewPixels_.second, settings_.plumeScale);
}

std::size_t VolumeEffects::builtTerrainCount() {
    std::lock_guard guard(lock);
    return terrain_.size();
}

std::size_t VolumeEffects::builtSkyCount() {
    std::lock_guard guard(lock);
    return sky_.size();
}

} // namespace atmosphere
