// The renderer's passes: one small class per drawing subsystem, each calling its sub-renderer at the
// frame's fixed steps, and the list that puts them in order. Sub-renderers are read from the renderer
// at every frame (a failable one may be absent), never kept.

#include "renderer/FramePasses.hpp"

#include "atmosphere/AuroraRenderer.hpp"
#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/CometRenderer.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "render/FrameUniforms.hpp"
#include "render/PerfOptions.hpp"
#include "renderer/Renderer.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "space/SunCaption.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace render {

namespace {

using Stage = FramePass::Stage;
using Owners = std::vector<std::shared_ptr<PerfPipelineOwner>>;

/// An owner held through the renderer, which owns it.
std::shared_ptr<PerfPipelineOwner> through(const std::shared_ptr<Renderer>& renderer, PerfPipelineOwner* owner) {
    return std::shared_ptr<PerfPipelineOwner>(renderer, owner);
}

/// A pass of the renderer: it reaches its sub-renderer through the renderer at every call.
class RendererPass : public FramePass {
public:
    explicit RendererPass(Renderer& renderer) : r(renderer) {}

protected:
    /// The sub-renderers the ground and the sky draw with.
    TerrainRenderer::Neighbours neighbours() const {
        return {r.skyBodies.get(), r.earth.get(), r.volume.get(), r.models.get()};
    }

    Renderer& r;
};

/// The ground of terrain worlds: the ground probe and the clipmap, the layer cache and the terrain draw.
class TerrainPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "terrain"; }
    std::uint32_t stages() const override { return Stage::view | Stage::prepass; }
    void prepare(Stage, FrameContext& f) override {
        if (f.terrainWorld) r.terrain().updateClipmap(f);
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        if (f.terrainWorld) r.terrain().encodeGroundPrepass(cmd, f);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        r.terrain().encodeGround(encoder, f, neighbours());
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        owners.push_back(std::shared_ptr<PerfPipelineOwner>(self, &r.terrain()));
    }
    bool warm() override { return r.terrain().warm(); }
};

/// The sky the renderer draws itself behind terrain and mesh bodies.
class SkyPass final : public RendererPass {
public:
    SkyPass(Renderer& renderer, bool afterTerrain) : RendererPass(renderer), afterTerrain_(afterTerrain) {}
    std::string_view name() const override { return afterTerrain_ ? "sky" : "meshSky"; }
    std::uint32_t stages() const override { return 0; }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (!afterTerrain_) {
            // The terrain pass leaves this state behind; a mesh body's frame sets it here.
            encoder.setCullMode(gpu::CullMode::none);
            encoder.setDepthStencilState(r.frameResources().skyDepth);
        }
        r.terrain().encodeSky(encoder, f, afterTerrain_, neighbours());
    }

private:
    bool afterTerrain_;
};

/// The label anchors: projected in space frames, probed on the GPU in every other frame.
class LabelPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "labels"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        const FrameInput& in = *f.input;
        const data::PlanetManifest& manifest = *f.manifest;
        overlay::LabelProbe& probe = *r.labelProbe;
        if (in.space && r.space) {
            // No GPU probe in space frames: the space pass projected the anchors on the CPU.
            if (probe.onFrame) probe.onFrame(in, f.spaceLabels);
            return;
        }
        probe.meshOcclusion = nullptr;
        if (manifest.isMeshBody()) {
            probe.meshOcclusion = [weak = r.weak_from_this(), radius = manifest.radius](
                                      const overlay::LabelProbe::Anchor& anchor, const data::CameraPose& camera) {
                const auto renderer = weak.lock();
                if (!renderer) return -1.0;
                constexpr double toRad = std::numbers::pi / 180.0;
                const double lat = anchor.latDeg * toRad, lon = anchor.lonDeg * toRad;
                const glm::dvec3 point = (radius + anchor.alt) * glm::dvec3(std::cos(lat) * std::cos(lon),
                                                                            std::cos(lat) * std::sin(lon), std::sin(lat));
                return renderer->meshBody->occlusion(point, terrain::MeshBodyRenderer::cameraPosition(camera, radius),
                                                     anchor.radius.value_or(40));
            };
        }
        const bool terrainLabels = !manifest.isGiant() && !manifest.isMeshBody() && !manifest.isStar();
        probe.frame(cmd, f.slot, f.uniformBuffer, f.heights, r.frameResources().heightSampler, in, manifest, f.viewProj,
                    f.preparedDrawableSize.height, terrainLabels);
    }
};

/// Landers, rovers and spacecraft on the ground.
class ModelsPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "models"; }
    std::uint32_t stages() const override { return Stage::draw | Stage::prepass; }
    void prepare(Stage, FrameContext& f) override {
        f.models = r.models->prepare(f.slot, *f.input, *f.manifest, f.viewProj, f.drawableSize.height,
                                     r.terrain().clipmap());
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        if (f.terrainWorld)
            r.models->encodePrepass(cmd, f.uniformBuffer, f.heights, f.colours, r.frameResources().heightSampler,
                                    r.frameResources().colorSampler);
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        owners.push_back(through(self, r.models.get()));
    }
    bool warm() override {
        std::lock_guard guard(r.models->lock);
        return r.models->terrainVariants.size() >= r.models->terrainVariantsPending.size();
    }
};

/// The bodies of the sky: the Sun's visibility, the sky block of the record and their drawing.
class SkyBodiesPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "skyBodies"; }
    std::uint32_t stages() const override { return Stage::sunVisibility | Stage::record | Stage::prepass; }
    void prepare(Stage stage, FrameContext& f) override {
        atmosphere::SkyRenderer* sky = r.skyBodies.get();
        if (!sky) return;
        if (stage == Stage::sunVisibility) {
            sky->sunVisibleOverride = f.spaceSunVisibility;
            f.sunVisible = sky->sunVisible();
        } else {
            sky->fill(f.uniforms, *f.input, *f.manifest, f.drawableSize.height, f.drawableSize.width, f.viewProj,
                      f.cameraAltitude, f.slot, f.eye);
        }
    }
    void encodePrepass(gpu::CommandBuffer&, FrameContext& f) override {
        if (r.skyBodies) r.skyBodies->beginFrame(*f.pass);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (r.skyBodies) r.skyBodies->encode(encoder, f.uniformBuffer, f.uniforms.skyFlags, nullptr);
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        if (r.skyBodies) owners.push_back(through(self, r.skyBodies.get()));
        if (r.skyBodies && r.skyBodies->planets) owners.push_back(through(self, r.skyBodies->planets.get()));
    }
};

/// The Venus cloud deck's aerial view, drawn by the sky renderer where the volume effects would be.
class CloudDeckPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "cloudDeck"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        if (f.manifest->clouds && r.skyBodies) r.skyBodies->encodeVenusAerial(cmd, f.uniformBuffer);
    }
};

/// The Earth's atmosphere: the eye probe, its frame and sky adjustments, its tables and views.
class EarthPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "earth"; }
    std::uint32_t stages() const override { return Stage::eyeProbe | Stage::record | Stage::prepass; }
    void prepare(Stage stage, FrameContext& f) override {
        atmosphere::EarthEffects& earth = *r.earth;
        if (stage == Stage::eyeProbe) {
            f.eyeProbe = earth.eyeProbe(f.slot, *f.manifest);
            return;
        }
        f.earth = earth.prepare(f.slot, *f.manifest, f.planet->folder(), *f.input, f.enhanced, f.cameraAltitude,
                                f.uniforms.exposure, f.eye);
        if (f.earth.active) earth.adjustSky(f.uniforms, f.cameraAltitude);
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        if (!f.earth.active) return;
        atmosphere::EarthEffects& earth = *r.earth;
        const glm::dvec3 sunENU{f.uniforms.sunENU.x, f.uniforms.sunENU.y, f.uniforms.sunENU.z};
        earth.encodeTables(cmd, *f.manifest);
        const data::LoadedLayer* firstGlobal = nullptr;
        for (const auto& layer : f.planet->globalLayers())
            if (!firstGlobal && layer.descriptor.global.value_or(false)) firstGlobal = &layer;
        earth.encodeEyeProbe(cmd, f.uniformBuffer, *f.manifest, firstGlobal ? firstGlobal->color : nullptr,
                             f.cameraAltitude);
        earth.encodeSkyView(cmd, f.uniformBuffer, sunENU, f.cameraAltitude);
        earth.encodeAerial(cmd, f.uniformBuffer, sunENU, f.cameraAltitude);
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        owners.push_back(through(self, r.earth.get()));
    }
    bool warm() override {
        std::lock_guard guard(r.earth->lock);
        return !r.earth->prewarming;
    }
};

/// The aurora: its light in the eye probe, and the eye it draws with.
class AuroraPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "aurora"; }
    std::uint32_t stages() const override { return Stage::eyeProbe | Stage::draw; }
    void prepare(Stage stage, FrameContext& f) override {
        if (!f.input->aurora) return;
        atmosphere::AuroraRenderer* aurora = r.aurora();
        if (!aurora) return;
        if (stage == Stage::eyeProbe)
            aurora->addToProbe(f.eyeProbe);
        else
            aurora->eye = f.eye;
    }
};

/// Hazes and plumes: their frame, exposure and sky adjustments, pre-passes and plumes.
class VolumePass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "volume"; }
    std::uint32_t stages() const override { return Stage::record | Stage::prepass; }
    void prepare(Stage, FrameContext& f) override {
        atmosphere::VolumeEffects& volume = *r.volume;
        const gpu::NBFrameUniforms& u = f.uniforms;
        atmosphere::VolumeEffects::View view;
        view.right = glm::dvec3(u.cameraRight);
        view.up = glm::dvec3(u.cameraUp);
        view.back = glm::dvec3(u.cameraBack);
        view.tanHalfFovY = f.tanHalfFov;
        view.aspect = f.aspect;
        view.drawableHeight = f.renderSize.height;
        f.volume = volume.prepare(f.slot, *f.manifest, *f.input, f.cameraAltitude, f.enhanced, view);
        if (f.volume.active()) {
            FrameUniforms::multiplyExposure(f.uniforms, f.volume.exposure);
            volume.adjustSky(f.uniforms, *f.manifest, f.cameraAltitude);
        }
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        if (f.manifest->clouds) return;
        if (f.volume.skyLimb) r.volume->encodeLimb(cmd, f.uniformBuffer);
        if (f.volume.active()) r.volume->encodePrepass(cmd, f.uniformBuffer);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (f.volume.plumes && !f.manifest->clouds) r.volume->encodePlumes(encoder, f.uniformBuffer);
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        owners.push_back(through(self, r.volume.get()));
    }
    bool warm() override {
        std::lock_guard guard(r.volume->lock);
        return !r.volume->prewarming;
    }
};

/// A giant's rings: the near plane and exposure they own, the disc gain, their pre-pass and drawing.
class RingsPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "rings"; }
    std::uint32_t stages() const override { return Stage::nearPlane | Stage::exposure | Stage::prepass; }
    void prepare(Stage stage, FrameContext& f) override {
        giants::RingRenderer* rings = ringWorld(f);
        if (!rings) return;
        const FrameInput& in = *f.input;
        if (stage == Stage::nearPlane) {
            f.ownedNearPlane = rings->nearPlane(in, f.planet.get());
            return;
        }
        if (const auto scale = rings->exposureScale(in, f.planet.get())) FrameUniforms::multiplyExposure(f.uniforms, *scale);
        // Only a giant's disc takes the gain.
        if (r.giant) f.diskGain = rings->diskGain(in, f.planet.get(), f.uniforms.exposure).value_or(1);
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        giants::RingRenderer* rings = ringWorld(f);
        drawn_ = rings && rings->encodePrepass(cmd, *f.input, *f.planet, f.uniformBuffer, f.enhanced,
                                               f.drawableSize.height, f.slot);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (drawn_ && r.rings) r.rings->encode(encoder, f.uniformBuffer, f.slot);
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        if (r.rings) owners.push_back(through(self, r.rings.get()));
    }

private:
    giants::RingRenderer* ringWorld(const FrameContext& f) const {
        return f.manifest->isGiant() ? r.rings.get() : nullptr;
    }
    bool drawn_ = false;
};

/// A giant's disc.
class GiantPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "giant"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::exposure); }
    void prepare(Stage, FrameContext& f) override {
        if (r.giant) r.giant->diskGain = static_cast<float>(f.diskGain);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        r.giant->encode(encoder, f.uniformBuffer, *f.planet, *f.input, f.enhanced, f.drawableSize.height, f.slot,
                        f.detailTier);
    }
    void perfOwners(const std::shared_ptr<Renderer>& self, Owners& owners) override {
        if (r.giant) owners.push_back(through(self, r.giant.get()));
    }
};

/// Coronal mass ejections and the aurora of frames that are not space frames.
class SpaceWeatherPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "spaceWeather"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        f.spaceWeather = f.input->space ? 0
                                        : r.encodeSpaceWeatherPrepass(cmd, *f.input, *f.manifest, f.uniformBuffer,
                                                                      f.uniforms.exposure);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (f.spaceWeather) r.encodeSpaceWeather(encoder, f.spaceWeather);
    }
};

/// Space scenes: the Sun's visibility and the sky of a heliocentric camera, the space frame, its passes.
class SpacePass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "space"; }
    std::uint32_t stages() const override { return Stage::view | Stage::record | Stage::prepass; }
    void prepare(Stage stage, FrameContext& f) override {
        const FrameInput& in = *f.input;
        if (stage == Stage::view) {
            f.spaceSunVisibility = in.space ? std::optional<double>(space::SpaceRenderer::sunVisibility(
                                                  *in.space, f.viewProj, f.drawableSize, in.camera.fovYDeg))
                                            : std::nullopt;
        } else if (in.space) {
            space::SpaceRenderer::adjustSky(f.uniforms, *in.space);
            f.spaceLabels = space::SpaceRenderer::projectLabels(*in.space, f.viewProj, f.preparedDrawableSize);
        } else {
            f.spaceLabels.clear();
        }
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        f.spaceFrame.reset();
        if (!f.input->space) return;
        space::SpaceFrame frame = spaceFrame(f);
        if (r.space) r.space->prepare(cmd, frame);
        f.spaceFrame = std::move(frame);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        r.space->encode(encoder, *f.spaceFrame, *f.input->space, r.skyBodies.get(), f.uniforms.skyFlags,
                        data::f4(f.viewProj), f.slot);
    }

private:
    static space::SpaceFrame spaceFrame(const FrameContext& f) {
        const FrameInput& in = *f.input;
        const auto& s = *in.space;
        space::SpaceFrame frame;
        frame.siteId = s.scene ? s.scene->siteId() : std::string();
        frame.siteTime = s.siteTime;
        frame.tdb = s.tdb;
        frame.cameraPosition = s.camera.position;
        frame.forward = s.camera.forward;
        frame.right = glm::normalize(glm::cross(s.camera.forward, s.camera.up));
        frame.up = s.camera.up;
        frame.viewProj = f.viewProj;
        frame.nearPlane = f.nearPlane;
        frame.pixelAngle = f.pixelAngle;
        frame.drawableSize = f.drawableSize;
        frame.exposure = f.uniforms.exposure;
        const double au = 1.495978707e11 / std::max(glm::length(s.camera.position), 1.0);
        frame.sunIrradianceAtCamera = au * au;
        frame.uniforms = f.uniformBuffer;
        frame.bodies = s.bodies;
        frame.enhanced = f.enhanced;
        frame.star = in.star;
        if (in.star && in.star->faceImaged.value_or(false) && s.scene)
            if (const auto end = space::StarSpacePass::endCamera(*s.scene))
                frame.sunFacing = space::SunFacing{end->first, end->second};
        return frame;
    }
};

/// A comet, an asteroid or a small moon drawn as a mesh, with a comet's coma.
class MeshBodyPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "meshBody"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override {
        drawn = coma = false;
        if (!f.manifest->isMeshBody()) return;
        const terrain::MeshBodyRenderer::FrameContext context{*f.input, *f.manifest, f.proj,     f.view,
                                                              f.uniforms.exposure, f.enhanced, f.drawableSize, f.slot};
        drawn = r.meshBody->prepare(cmd, *f.planet, context);
        coma = drawn && r.meshBody->wantsComa(f.enhanced);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (drawn && !(f.debugFlags & gpu::NBDebugFlags::hideGeometry)) r.meshBody->encodeMesh(encoder, f.wireframe);
    }
    bool warm() override { return r.meshBody->isWarm(); }

    bool drawn = false;
    bool coma = false;
};

/// The coma's sky over a mesh body, after the renderer's sky.
class ComaPass final : public RendererPass {
public:
    ComaPass(Renderer& renderer, const MeshBodyPass& body) : RendererPass(renderer), body_(body) {}
    std::string_view name() const override { return "coma"; }
    std::uint32_t stages() const override { return 0; }
    void encode(gpu::RenderEncoder& encoder, FrameContext&) override {
        if (body_.coma) r.meshBody->encodeComaSky(encoder, r.frameResources().skyDepth);
    }

private:
    const MeshBodyPass& body_;
};

/// The Sun: its flags in the record, the caption, and the Sun world's drawing.
class StarPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "star"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::record); }
    void prepare(Stage, FrameContext& f) override {
        const FrameInput& in = *f.input;
        gpu::NBFrameUniforms& u = f.uniforms;
        if (f.manifest->isStar()) {
            u.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
        } else if (!in.space) {
            space::SunCaption::shared().clear();
        }
        if (in.space && in.star && in.star->channels && !in.star->channels->empty()) {
            const auto [filter, hAlpha] = space::StarSpacePass::viewWeights(*in.star, in.space->siteTime);
            const double k = std::max(0.0, 1 - filter - hAlpha);
            u.sun[2] *= static_cast<float>(k);
            u.stars[0] *= static_cast<float>(k);
            u.eyeGrid[2] *= static_cast<float>(k);
            if (k <= 0) u.skyFlags &= ~gpu::NBSkyFlags::stars;
        }
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        space::StarRenderer& star = *r.star;
        view = star.view(*f.input, *f.manifest, f.proj, f.aspect, f.uniforms.exposure, f.drawableSize.height,
                         f.enhanced);
        const glm::dvec3 sunColour(glm::vec3(f.uniforms.sunColor));
        if (const auto assets = star.assets(*f.planet))
            star.encode(encoder, *assets, f.manifest->radius, *view, f.slot, sunColour);
    }
    void perfOwners(const std::shared_ptr<Renderer>&, Owners& owners) override {
        if (r.star) owners.push_back(r.star);
    }

    std::optional<space::StarRenderer::View> view;
};

/// The Sun's occulter, drawn last in the Sun world's frame.
class OcculterPass final : public RendererPass {
public:
    OcculterPass(Renderer& renderer, const StarPass& star) : RendererPass(renderer), star_(star) {}
    std::string_view name() const override { return "occulter"; }
    std::uint32_t stages() const override { return 0; }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (star_.view) r.star->encodeOcculter(encoder, *star_.view, f.slot);
    }

private:
    const StarPass& star_;
};

/// Comets in the sky: their light in the eye's background, their preparation and drawing.
class CometsPass final : public RendererPass {
public:
    using RendererPass::RendererPass;
    std::string_view name() const override { return "comets"; }
    std::uint32_t stages() const override { return Stage::eye | Stage::record; }
    void prepare(Stage stage, FrameContext& f) override {
        giants::CometRenderer* comets = r.comets.get();
        if (!comets) return;
        if (stage == Stage::eye)
            comets->addEyeBackground(f.eyeFrame, *f.input, f.aspect);
        else
            comets->prepare(*f.input, *f.manifest, f.uniforms.exposure, f.uniforms.skyExtinction, f.eye);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (r.comets) r.comets->encode(encoder, f.uniformBuffer);
    }
};

} // namespace

FramePassList makeFramePasses(Renderer& renderer) {
    FramePassList list;
    const auto add = [&](auto pass) -> auto& {
        auto& added = *pass;
        list.add(std::move(pass));
        return added;
    };
    // The frame's order: the CPU stages and the pre-passes run through the passes in this order.
    auto& terrain = add(std::make_unique<TerrainPass>(renderer));
    add(std::make_unique<LabelPass>(renderer));
    auto& models = add(std::make_unique<ModelsPass>(renderer));
    auto& skyBodies = add(std::make_unique<SkyBodiesPass>(renderer));
    auto& earth = add(std::make_unique<EarthPass>(renderer));
    add(std::make_unique<AuroraPass>(renderer));
    auto& volume = add(std::make_unique<VolumePass>(renderer));
    add(std::make_unique<CloudDeckPass>(renderer));
    auto& rings = add(std::make_unique<RingsPass>(renderer));
    auto& giant = add(std::make_unique<GiantPass>(renderer));
    auto& spaceWeather = add(std::make_unique<SpaceWeatherPass>(renderer));
    auto& space = add(std::make_unique<SpacePass>(renderer));
    auto& meshBody = add(std::make_unique<MeshBodyPass>(renderer));
    auto& star = add(std::make_unique<StarPass>(renderer));
    auto& comets = add(std::make_unique<CometsPass>(renderer));
    auto& sky = add(std::make_unique<SkyPass>(renderer, true));
    auto& meshSky = add(std::make_unique<SkyPass>(renderer, false));
    auto& coma = add(std::make_unique<ComaPass>(renderer, meshBody));
    auto& occulter = add(std::make_unique<OcculterPass>(renderer, star));

    // The order in which passes adjust the frame record: each reads what the ones before it wrote.
    list.setRecordOrder({&skyBodies, &space, &star, &volume, &earth, &comets});
    // The owners of a performance-option rebuild.
    list.setRebuildOrder({&terrain, &models, &volume, &earth, &skyBodies, &giant, &rings, &star});
    // What the main pass draws: exactly one branch by world kind.
    list.setBranch(FrameBranch::space, {&space});
    list.setBranch(FrameBranch::sun, {&star, &skyBodies, &spaceWeather, &occulter});
    list.setBranch(FrameBranch::giant, {&giant, &skyBodies, &rings, &spaceWeather});
    list.setBranch(FrameBranch::mesh, {&meshBody, &meshSky, &coma});
    list.setBranch(FrameBranch::terrain, {&terrain, &sky, &comets, &volume, &spaceWeather});
    return list;
}

} // namespace render
