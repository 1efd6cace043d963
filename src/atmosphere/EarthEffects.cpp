/*
 * Prepares and draws the Earth's share of a frame: `prepare` turns a manifest, a site and the
 * camera into one uniform record, writes it to the buffer of the frame's slot and keeps a copy in
 * `last_`. The encode calls that follow compute the tables, the sky view, the aerial volumes, the
 * ground's air and the eye probe from that record, and some of them add flags to it. The pipeline
 * getters and the bind calls come after them, because they choose pipelines and textures by
 * `frame_`, `last_` and `site_`. An inactive `prepare` makes the later steps return early. Site
 * textures load on a queue of their own and show up in a later frame, so drawing goes on with
 * placeholders meanwhile.
 */
#include "atmosphere/EarthEffects.hpp"

#include "atmosphere/EarthGroundAir.hpp"
#include "atmosphere/EarthRecord.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <glm/geometric.hpp>
#include <numbers>

namespace atmosphere {

namespace {

/// Nearest whole multiple of 360 removed, halves away from zero.
double wrapDegrees(double d) { return d - 360.0 * std::round(d / 360.0); }

} // namespace

EarthEffects::EarthEffects(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                           gpu::PixelFormat depthFormat, Settings settings)
    : device_(factory.device()), factory_(factory),
      settings_(settings), tables_(std::make_unique<EarthTables>(factory)),
      pipelines_(std::make_unique<EarthPipelines>(factory, colorFormat, depthFormat,
                                                  settings.canyonTwins())),
      loadQueue_("nimbrel.earth-textures", platform::QualityOfService::userInitiated),
      aerial_(std::make_unique<EarthAerialTable>(factory.device(), settings.aerialTable())) {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        // One record buffer for each of the three slots. An allocation may come back null and is
        // kept as null, so code that writes through the pointer tests it first.
        buffers_[i] = device_.makeBuffer(sizeof(gpu::NBEarthUniforms));
        if (buffers_[i]) buffers_[i]->setLabel("Earth " + std::to_string(i));
    }
}

EarthEffects::~EarthEffects() {
    // Neither a prewarm nor a texture load may outlive the object they write to.
    if (auto group = runningPrewarm()) group->wait();
    // An empty synchronous job comes back only after the loads queued before it, which is how the
    // queue is drained.
    loadQueue_.sync([] {});
}

// The argument is moved away first, so everything below reads `host_` and not `host`.
void EarthEffects::setHost(Host host) {
    host_ = std::move(host);
    pipelines_->setBuilds({host_.terrainVariantCount, host_.debugViews, host_.airPerVertex, host_.cloudVeilFromTable,
                          host_.runJobs});
    // Null on the paths that march the air elsewhere; the encode, bind and build steps test the
    // pointer instead of the host's setting.
    groundAir_ = host_.airPerVertex ? std::make_unique<EarthGroundAir>(factory_) : nullptr;
}

// Reads the atmosphere from `last_`, so the answer belongs to the planet prepared last and means
// nothing before the first active `prepare`.
glm::dvec3 EarthEffects::zenithDepth(double altitude) const { return earth::zenithDepth(last_, altitude); }

// Logs once per planet id, although both `prepare` and `encodeTables` come here again and again.
// The empty list is tested before the insert, so a planet without mended values isn't marked as
// logged.
void EarthEffects::logMended(const data::PlanetManifest& manifest, const std::vector<std::string>& mended) {
    if (mended.empty() || !mendedLogged_.insert(manifest.id).second) return;
    std::string names;
    for (const auto& name : mended) names += (names.empty() ? "" : ", ") + name;
    platform::Log::system(platform::stringf("earth block of %s out of range (%s): defaults or limits used",
                                            manifest.id.c_str(), names.c_str()));
}

// The order of the steps matters: the folder is set before any texture is asked for, the clouds
// come before the sky because the sky view depends on their flag, and `off` is applied once those
// flags are set. The buffer and `last_` are written last, from the finished record.
EarthEffects::Frame EarthEffects::prepare(int slot, const data::PlanetManifest& manifest,
                                          const std::filesystem::path& folder, const render::FrameInput& input,
                                          bool enhanced, double cameraAltitude, double exposure,
                                          const std::optional<EyeFrame>& eye) {
    // `slot_` later indexes three-element arrays without another check, so a slot of 5 becomes 2
    // and a negative one 0.
    slot_ = std::clamp(slot, 0, 2);
    if (!settings_.effects || !manifest.earth) {
        // Only `frame_` is reset. `last_` and `site_` keep the values of the last active frame,
        // which is why the other methods look at `frame_.active` before they use them.
        frame_ = {};
        return frame_;
    }
    // The textures asked for below are looked up in this folder; a change of folder empties the
    // cache first, so no map of the former world is found under the same name.
    setFolder(folder);
    const bool polar = host_.polar && host_.polar(input.camera, manifest);
    const data::PlanetManifest::Earth& e = *manifest.earth;
    const data::EarthSite* site = input.earth.get();

    // Starts from zero, so flags and site fields that no step below sets stay off.
    gpu::NBEarthUniforms u{};
    logMended(manifest, earth::fillAtmosphere(u, e, manifest.radius, manifest.flattening));
    const double sunRadiusDeg = input.sky ? input.sky->sunAngularRadiusDeg : 0.2666;
    // The fourth component is the Sun's angular radius in radians: the default of 0.2666 degrees
    // gives about 0.00465.
    u.sun = glm::vec4(data::PlanetManifest::Earth::triple(e.sunColor, {1.0f, 0.985f, 0.96f}),
                      static_cast<float>(sunRadiusDeg * std::numbers::pi / 180.0));
    const double lat = input.camera.latDeg * std::numbers::pi / 180.0;
    // The planet's axis in the camera's east, north, up frame, with the radius in the fourth
    // component, where `adjustSky` reads it again. At latitude 30 the axis is (0, 0.866, 0.5); at
    // the north pole it points straight up.
    u.polePole = glm::vec4(0.0f, static_cast<float>(std::cos(lat)), static_cast<float>(std::sin(lat)),
                           static_cast<float>(manifest.radius));
    u.flags = gpu::NBEarthFlags::always;
    prepareClouds(u, e, site, input);
    prepareNight(u, e, site, input);
    bool canyon = prepareStrata(u, site, input, manifest.radius);
    // With `canyonPipelines` off, the canyon twin is taken for every frame whenever twins exist,
    // not only for frames whose strata are ready.
    if (!settings_.canyonPipelines) canyon = canyon || settings_.canyonTwins();
    if (enhanced) u.flags |= gpu::NBEarthFlags::enhanced;
    prepareLightsAndSky(u, manifest, site, input, cameraAltitude, exposure);
    // Runs after the helpers so that a switched-off feature wins over whatever they decided. Flags
    // added after `prepare` escape this mask, so `encodeGroundAir` tests `off` for itself.
    u.flags &= ~settings_.off;
    u.skySteps = earth::skySteps(settings_.skySteps, e.skySteps, cameraAltitude, settings_.lowEnd);
    u.terrainSteps = earth::terrainSteps(settings_.terrainSteps, e.terrainSteps, cameraAltitude, settings_.lowEnd);
    u.aurora = glm::vec4(0.0f, 90000.0f, 400000.0f, 16.0f);
    u.aerial.y = static_cast<float>(cameraAltitude);
    prepareEye(u, manifest, exposure, eye);

    // The GPU reads the buffer and the CPU reads `last_`. A later step that changes a flag in one
    // of them has to keep the other in agreement.
    if (const auto& b = buffers_[static_cast<std::size_t>(slot_)]; b && b->contents())
        std::memcpy(b->contents(), &u, sizeof u);
    last_ = u;
    lastAltitude_ = cameraAltitude;
    lastExposure_ = static_cast<float>(exposure);
    frame_ = {true, polar, canyon};
    return frame_;
}

// The site's opacity multiplies the planet's (0.8 and 0.5 give 0.4), while the site's altitude
// replaces the planet's. Each map comes from `texture`, so it is null until its load has finished.
void EarthEffects::prepareClouds(gpu::NBEarthUniforms& u, const data::PlanetManifest::Earth& e,
                                 const data::EarthSite* site, const render::FrameInput& input) {
    double opacity = e.cloudOpacity.value_or(1.0);
    if (site && site->cloudOpacity) opacity *= *site->cloudOpacity;
    const double altitude = site && site->cloudAltitude ? *site->cloudAltitude : e.cloudAltitude.value_or(2500.0);
    u.cloud = glm::vec4(static_cast<float>(altitude), static_cast<float>(e.cloudAlbedo.value_or(0.85)),
                        static_cast<float>(opacity), static_cast<float>(e.cloudShadow.value_or(0.85)));
    // The ground and the sky bind the map whenever it is there; the record uses it when it is seen.
    site_.worldClouds = texture(e.clouds);
    if (opacity > 0 && site_.worldClouds) u.flags |= gpu::NBEarthFlags::clouds;
    site_.clouds = site ? texture(site->clouds) : nullptr;
    // The site's clouds need a window of exactly four numbers, their own map loaded and the global
    // layer already flagged; without any of these the frame shows the global layer alone.
    if (site && site->cloudWindow && site->cloudWindow->size() == 4 && site_.clouds &&
        (u.flags & gpu::NBEarthFlags::clouds)) {
        u.cloudSite = earth::window(*site->cloudWindow, input.camera);
        u.flags |= gpu::NBEarthFlags::siteClouds;
    }
}

// Follows the pattern of the clouds: the world's map sets the main flag, and the site's map counts
// only on top of it. The site's gain scales the radiance and leaves the decode exponent in the
// fourth component as it is.
void EarthEffects::prepareNight(gpu::NBEarthUniforms& u, const data::PlanetManifest::Earth& e,
                                const data::EarthSite* site, const render::FrameInput& input) {
    const float gain = static_cast<float>(site && site->nightGain ? *site->nightGain : 1.0);
    u.night = glm::vec4(data::PlanetManifest::Earth::triple(e.nightRadiance, {5.58e-6f, 4.28e-6f, 2.42e-6f}) * gain,
                        static_cast<float>(e.nightDecode.value_or(2.2)));
    // Default for frames without the sky-view table; `prepareLightsAndSky` replaces it with the
    // table's scale in the fourth component.
    u.exposure = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    site_.worldNight = texture(e.nightLights);
    if (site_.worldNight) u.flags |= gpu::NBEarthFlags::nightLights;
    site_.night = site ? texture(site->nightLights) : nullptr;
    if (site && site->nightWindow && site->nightWindow->size() == 4 && site_.night &&
        (u.flags & gpu::NBEarthFlags::nightLights)) {
        u.nightSite = earth::window(*site->nightWindow, input.camera);
        u.flags |= gpu::NBEarthFlags::siteNight;
    }
}

// Returns true only when the strata can be drawn in this frame, and that result selects the canyon
// pipeline twin.
bool EarthEffects::prepareStrata(gpu::NBEarthUniforms& u, const data::EarthSite* site, const render::FrameInput& input,
                                 double radius) {
    // Cleared before the early returns, or `bindTerrain` would go on binding the table of the last
    // canyon.
    site_.strata = nullptr;
    if (!settings_.canyonStrata || settings_.lowEnd || !site || !site->strata) return false;
    const data::EarthSite::Strata& s = *site->strata;
    // Written as a negated comparison so that NaN limits are refused too. It also keeps the span
    // below from being zero when it is inverted.
    if (s.ref.size() != 2 || s.dip.size() != 2 || !(s.zMin < s.zMax)) return false;
    auto table = texture(s.table);
    if (!table) return false;
    site_.strata = table;
    const double camLon = input.camera.lonDeg, camLat = input.camera.latDeg;
    const double perDeg = radius * std::numbers::pi / 180.0;
    // Stores the inverse of the height span: limits of 500 and 2500 give 0.0005, so a height less
    // `zMin`, times this, runs from 0 to 1.
    u.strata = glm::vec4(static_cast<float>(s.zMin), static_cast<float>(1.0 / (s.zMax - s.zMin)),
                         static_cast<float>(s.dip[0]), static_cast<float>(s.dip[1]));
    // Offsets are taken from the camera in double precision before they shrink to float. The
    // longitude is wrapped: a reference at 179.5 seen from -179.5 differs by 359 degrees and
    // becomes -1. The last two components are lengths per degree of longitude, at the reference's
    // latitude, and per degree of latitude.
    u.strataRef = glm::vec4(static_cast<float>(wrapDegrees(s.ref[0] - camLon)), static_cast<float>(s.ref[1] - camLat),
                            static_cast<float>(perDeg * std::cos(s.ref[1] * std::numbers::pi / 180.0)),
                            static_cast<float>(perDeg));
    // The debug switch travels in the sign of the blur, so 1.5 becomes -1.5 and needs no field of
    // its own.
    const double blur = settings_.canyonDebug ? -settings_.canyonBlur : settings_.canyonBlur;
    u.strata2 = glm::vec4(static_cast<float>(s.base), static_cast<float>(settings_.canyonWall.x),
                          static_cast<float>(settings_.canyonWall.y), static_cast<float>(blur));
    u.flags |= gpu::NBEarthFlags::strata;
    return true;
}

// Needs the cloud flag from `prepareClouds`, and must run before `off` is applied. The moon and
// airglow flags are settled first, then the sky view, then the spectral mode, which depends on the
// sky view.
void EarthEffects::prepareLightsAndSky(gpu::NBEarthUniforms& u, const data::PlanetManifest& manifest,
                                       const data::EarthSite* site, const render::FrameInput& input,
                                       double cameraAltitude, double exposure) {
    const data::PlanetManifest::Earth& e = *manifest.earth;
    const double wind = site && site->windSpeed ? *site->windSpeed : e.windSpeed.value_or(7.0);
    // The first component grows linearly with the wind: the default speed of 7 gives 0.003 +
    // 0.03584 = 0.03884.
    u.ocean = glm::vec4(static_cast<float>(0.003 + 0.00512 * wind), static_cast<float>(e.oceanVariation.value_or(0.6)),
                        static_cast<float>(e.skyReflection.value_or(1.0)), static_cast<float>(e.waterAlbedoScale.value_or(1.0)));
    u.airglow = glm::vec4(data::PlanetManifest::Earth::triple(e.airglowRadiance, {7.2e-10f, 1.6e-9f, 2.4e-10f}) / 15039.6f,
                          97000.0f);
    u.airglow2 = glm::vec4(data::PlanetManifest::Earth::triple(e.airglowRadiance2, {8e-10f, 4.4e-10f, 1.2e-10f}) / 12533.0f,
                           88000.0f);
    u.airglowWidth = glm::vec4(6000.0f, 5000.0f, static_cast<float>(e.cloudDetail.value_or(0.5)),
                               static_cast<float>(input.time));
    const bool airglow = site && site->airglow ? *site->airglow : e.airglow.value_or(true);
    if (airglow) u.flags |= gpu::NBEarthFlags::airglow;
    if (settings_.lowEnd) u.flags |= gpu::NBEarthFlags::lowEnd;

    if (input.sky && input.sky->bodies && !input.sky->bodies->empty() && (!site || site->moonLight.value_or(true))) {
        if (auto moon = earth::moonTerm(*input.sky, input.camera, manifest.radius)) {
            // The moon's term is stored even when it gives no light, so readers have to test the
            // `moonLight` flag and not the vector.
            u.moon = moon->moon;
            if (moon->lights) u.flags |= gpu::NBEarthFlags::moonLight;
        }
    }
    const std::uint32_t moonOrGlow = gpu::NBEarthFlags::moonLight | gpu::NBEarthFlags::airglow;
    if (settings_.lowEnd && cameraAltitude < 500000 && (u.flags & moonOrGlow)) {
        const double lon = input.camera.lonDeg * std::numbers::pi / 180.0, lat = input.camera.latDeg * std::numbers::pi / 180.0;
        const glm::dvec3 radial(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
        // The dot product of the two unit vectors is the sine of the Sun's elevation, and the
        // limit is the sine of 15 degrees. On low-end devices a Sun at 20 degrees (0.342)
        // therefore drops moonlight and airglow, while one at 10 degrees (0.174) keeps them.
        if (glm::dot(glm::normalize(input.sunDirection), radial) > 0.25881904510252074) u.flags &= ~moonOrGlow;
    }

    const bool underClouds = (u.flags & gpu::NBEarthFlags::clouds) != 0;
    if (settings_.skyView && cameraAltitude < 20000 && (!underClouds || settings_.skyViewUnderClouds)) {
        if (tables_->skyViewReady()) {
            u.flags |= gpu::NBEarthFlags::skyView;
            const float s = static_cast<float>(std::max(exposure, 1e-30));
            // The scale follows the exposure only when the two differ by more than a factor of
            // ten, so small changes leave the table's scale alone. From a scale of 1, an exposure
            // of 5 keeps it and one of 12 replaces it. The floor of 1e-30 keeps the logarithm
            // finite at zero exposure.
            if (skyViewScale_ <= 0 || std::fabs(std::log10(s / skyViewScale_)) > 1) skyViewScale_ = s;
            u.exposure = glm::vec4(1.0f, 0.0f, 0.0f, skyViewScale_);
        }
    }
    // Mode 2 forces spectral drawing. Mode 1 gives it to capable devices and, in the low-end
    // class, to frames with the sky-view table; without that table such a device gets only the
    // spectral sky, and only above the height in `shape.y`. Other values leave both flags off.
    if (settings_.spectral == 2) {
        u.flags |= gpu::NBEarthFlags::spectral;
    } else if (settings_.spectral == 1) {
        if (!settings_.lowEnd || (u.flags & gpu::NBEarthFlags::skyView)) u.flags |= gpu::NBEarthFlags::spectral;
        else if (settings_.spectralSky && cameraAltitude > u.shape.y) u.flags |= gpu::NBEarthFlags::spectralSky;
    }
}

void EarthEffects::prepareEye(gpu::NBEarthUniforms& u, const data::PlanetManifest& manifest, double exposure,
                              const std::optional<EyeFrame>& eye) {
    const auto& rule = manifest.earth->night;
    // The factor for frames without an eye equals 128000 / pi, the same conversion `eyeProbe` uses
    // for its log. A mesopic weight of 0 goes with it.
    double K = 40743.66543152521, La = 10000, m = 0;
    if (eye) {
        K = eye->cdm2PerUnit;
        La = eye->adaptation;
        m = rule && rule->mesopic ? *rule->mesopic : 1.0;
    }
    const double groundLux = rule && rule->groundLux ? *rule->groundLux : 0.002;
    // Dividing by the exposure turns exposed values back into luminance: with the default factor,
    // an exposure of 2 gives about 20372. The floor guards against an exposure of zero.
    u.night2 = glm::vec4(static_cast<float>(K / std::max(exposure, 1e-30)), static_cast<float>(La),
                         static_cast<float>(m), static_cast<float>(groundLux / 128000.0));
    // The glow is divided by the same factor, so it follows the eye's conversion when there is
    // one. `cdm2PerUnit` must not be zero.
    const double g = (rule && rule->skyGlow ? *rule->skyGlow : 7e-5) / K;
    u.skyGlow = glm::vec4(static_cast<float>(1.06 * g), static_cast<float>(g), static_cast<float>(0.86 * g), 0.0f);
}

// Scales the record in place, so it may run only once on each fresh frame record; a second call
// would dim the Sun twice.
void EarthEffects::adjustSky(gpu::NBFrameUniforms& uniforms, double cameraAltitude) {
    if (!frame_.active) return;
    const glm::dvec3 tau = zenithDepth(cameraAltitude);
    const double T = earth::sunTransmittance(tau, uniforms.sunENU.z, last_.polePole.w, cameraAltitude);
    applySkyTerms(uniforms, glm::vec4(glm::vec3(tau), 1.0f), T);
    // The disc and its glare take each channel's own transmittance: `T` is the green channel's, and a
    // grey disc dimmed by it is a pale ghost of a setting Sun against its red glow.
    const glm::vec3 tint(earth::sunReddening(tau, uniforms.sunENU.z));
    uniforms.sunColor = glm::vec4(glm::vec3(uniforms.sunColor) * tint, uniforms.sunColor.w);
}

void EarthEffects::applySkyTerms(gpu::NBFrameUniforms& uniforms, const glm::vec4& extinction, double transmittance) {
    uniforms.skyExtinction = extinction;
    uniforms.sun[2] *= static_cast<float>(transmittance);
    uniforms.sun[3] *= static_cast<float>(transmittance);
    // The negated comparison also switches the disc and glare off when the transmittance is NaN.
    if (!(transmittance >= 0.0001)) uniforms.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
}

// Never waits for a file. It returns the cached texture, or null after queueing the load if none
// is under way, and callers simply ask again in a later frame. A name that failed is not tried
// again until the folder changes.
std::shared_ptr<gpu::Texture> EarthEffects::texture(const std::optional<std::string>& name) {
    if (!name) return nullptr;
    std::filesystem::path folder;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        if (!folder_) return nullptr;
        if (auto hit = texCache_.find(*name); hit != texCache_.end()) return hit->second;
        // The insert both tests and marks the name, so two threads asking at once start one load.
        // Failed names are tested first and so never get marked as loading.
        if (texFailed_.count(*name) || !texLoading_.insert(*name).second) return nullptr;
        // The folder and its generation are copied under the same lock, so the pair matches even
        // if another thread changes the folder right after.
        folder = *folder_;
        generation = folderGeneration_;
    }
    // The destructor drains the queue, so the load never outlives the object.
    loadQueue_.async([this, name = *name, folder, generation] { loadTexture(name, folder, generation); });
    return nullptr;
}

// Reads the file without holding the lock, so frames can look up textures meanwhile, and takes the
// lock only to store the result.
void EarthEffects::loadTexture(const std::string& name, const std::filesystem::path& folder, std::uint64_t generation) {
    std::shared_ptr<gpu::Texture> loaded;
    try {
        // A name that would leave the world folder fails as a missing file does.
        if (const auto path = data::safeJoin(folder, name)) loaded = data::TextureLoader::load(*path, device_, name);
    } catch (const std::exception&) {
        loaded = nullptr;
    }
    {
        std::lock_guard guard(lock_);
        // A load asked for in a world folder that has since been left belongs to no world any more.
        if (generation != folderGeneration_) return;
        // Must come after the generation test: once the folder has changed, an entry of this name
        // belongs to the new folder's load, and erasing it would let that load be queued a second
        // time.
        texLoading_.erase(name);
        if (loaded) {
            texCache_[name] = loaded;
            return;
        }
        texFailed_.insert(name);
    }
    platform::Log::system(platform::stringf("earth texture %s failed", name.c_str()));
}

// Does nothing for the folder already set, so it can be called every frame. Otherwise clearing the
// three collections lets the same names load afresh, and the new generation makes loads still
// running drop their results. Textures held by a frame live on through their shared pointers.
void EarthEffects::setFolder(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    if (folder_ == folder) return;
    texCache_.clear();
    texFailed_.clear();
    texLoading_.clear();
    ++folderGeneration_;
    folder_ = folder;
}

// Only starts the loads. The returned pointers are dropped on purpose, since the cache keeps the
// textures for the frames that ask later.
void EarthEffects::preload(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                           const std::vector<data::Tour::Site>& sites) {
    if (!manifest.earth) return;
    setFolder(folder);
    texture(manifest.earth->clouds);
    texture(manifest.earth->nightLights);
    for (const auto& site : sites) {
        if (!site.earth) continue;
        texture(site.earth->clouds);
        texture(site.earth->nightLights);
        if (site.earth->strata) texture(site.earth->strata->table);
    }
}

// Creates one black texel on first use. If the device can't make it, the result is null and the
// next call tries again.
const std::shared_ptr<gpu::Texture>& EarthEffects::black() const {
    if (!black_) {
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r8Unorm, 1, 1, false);
        d.label = "Earth black";
        black_ = device_.makeTexture(d);
        const std::uint8_t zero = 0;
        if (black_) black_->replaceRegion(gpu::Region{{0, 0, 0}, {1, 1, 1}}, 0, &zero, 1);
    }
    return black_;
}

namespace {
// The probes form 18 rows of 32, as the log in `eyeProbe` indexes them, with three floats each:
// 6912 bytes. The result vectors in the class are sized with the same 576 and have to change with
// it.
constexpr std::size_t probeCount = 576;
constexpr std::size_t probeBytes = probeCount * 3 * sizeof(float);
} // namespace

// Records the probe pass into the buffer of the current slot; `eyeProbe` reads it in a later
// frame. It needs an active `prepare` and finished tables.
void EarthEffects::encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                  const data::PlanetManifest& manifest, const std::shared_ptr<gpu::Texture>& colour,
                                  double cameraAltitude) {
    if (!frame_.active || !settings_.eyeProbe || !settings_.eyeModel || !tables_->built()) return;
    if (probeBuffers_.empty()) {
        // Collected locally and moved over only when all three exist, so `probeBuffers_` is either
        // empty or complete and a failed allocation is tried again in the next frame.
        std::vector<std::shared_ptr<gpu::Buffer>> made;
        for (int i = 0; i < 3; ++i) {
            auto b = device_.makeBuffer(probeBytes);
            if (!b) return;
            b->setLabel("Earth eye probe " + std::to_string(i));
            made.push_back(std::move(b));
        }
        probeBuffers_ = std::move(made);
    }
    if (!probeKernel_ && !probeKernelFailed_) {
        try {
            probeKernel_ = factory_.computePipeline("earthEyeKernel");
        } catch (const std::exception& error) {
            // Latched so that a kernel that doesn't compile is not compiled again every frame;
            // `probeAwaitsTables` also reads it, to stop waiting.
            probeKernelFailed_ = true;
            platform::Log::system(platform::stringf("earth eye probe kernel failed: %s", error.what()));
        }
    }
    if (!probeKernel_) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    const std::shared_ptr<gpu::Texture>& placeholder = black();
    auto orBlack = [&](const std::shared_ptr<gpu::Texture>& t) { return t ? t : placeholder; };
    const auto slot = static_cast<std::size_t>(slot_);
    encoder->setLabel("Earth eye probe");
    encoder->setComputePipelineState(probeKernel_);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffers_[slot], 0, 1);
    encoder->setBuffer(probeBuffers_[slot], 0, 2);
    encoder->setTexture(tables_->transmittance(), 0);
    encoder->setTexture(tables_->multiScatter(), 1);
    encoder->setTexture(tables_->irradiance(), 2);
    encoder->setTexture(orBlack(texture(manifest.earth->clouds)), 3);
    encoder->setTexture(orBlack(texture(manifest.earth->nightLights)), 4);
    encoder->setTexture(orBlack(colour), 5);
    encoder->setSamplerState(tables_->sampler(), 0);
    // 576 threads in groups of 64 make nine full groups.
    encoder->dispatchThreads({static_cast<std::uint32_t>(probeCount), 1, 1}, {64, 1, 1});
    encoder->endEncoding();
    // Notes whose light this slot will hold. `eyeProbe` compares it with the planet it is asked
    // for, so a probe of another world is never handed over.
    probeOwner_[slot] = manifest.id;
    probeInside_[slot] = cameraAltitude < last_.shape.y;
}

// Reads the buffer without waiting for the GPU, so the slot's earlier commands must have finished.
// It gives nothing for a slot out of range, before the first probe, or when the slot was drawn for
// another planet or has been forgotten.
std::optional<EyeProbe> EarthEffects::eyeProbe(int slot, const data::PlanetManifest& manifest) {
    if (!settings_.eyeProbe || !manifest.earth || slot < 0 || static_cast<std::size_t>(slot) >= probeBuffers_.size() ||
        probeOwner_[static_cast<std::size_t>(slot)] != manifest.id)
        return std::nullopt;
    const auto& buffer = probeBuffers_[static_cast<std::size_t>(slot)];
    const auto* entries = static_cast<const float*>(buffer->contents());
    if (!entries) return std::nullopt;
    double peak = 0;
    for (std::size_t i = 0; i < probeCount; ++i) {
        // Each probe wrote its radiance, a ground mark and a light value; only the maximum of the
        // last is kept.
        probeRadiance_[i] = entries[3 * i];
        probeGround_[i] = entries[3 * i + 1];
        peak = std::max(peak, static_cast<double>(entries[3 * i + 2]));
    }
    // Writes at most one line a second, taking column 16 of each row from top to bottom. A "g"
    // marks a probe that met the ground.
    if (settings_.probeLog && platform::mediaTime() - probeLogTime_ > 1.0) {
        probeLogTime_ = platform::mediaTime();
        std::string line = "EARTH probe center column cd/m^2 (top -> bottom): ";
        for (std::size_t row = 0; row < 18; ++row) {
            const std::size_t i = 32 * row + 16;
            line += platform::stringf("%s%.3g%s", row ? " " : "", probeRadiance_[i] * 128000.0 / std::numbers::pi,
                                      probeGround_[i] > 0.5f ? "g" : "");
        }
        line += platform::stringf(" peak light %.3g units", peak);
        platform::Log::out(line);
    }
    // The extinction and the moon come from the record prepared last, while `insideAtmosphere` was
    // stored with the slot when its probe was encoded.
    const glm::dvec3 tau = zenithDepth(lastAltitude_);
    double moonLux = 0;
    if (last_.flags & gpu::NBEarthFlags::moonLight) {
        const double z = last_.moon.z;
        // Moonlight falls off with the length of its path through the air. With a depth of 0.1, a
        // moon at z = 0.5 keeps exp(-0.2), or 82 percent. The floor of 0.02 bounds the path at the
        // horizon, and from -0.01 down the moon gives nothing.
        moonLux = z <= -0.01 ? 0.0 : last_.moon.w * 128000.0 * std::exp(-tau.g / std::max(z, 0.02));
    }
    EyeProbe probe;
    probe.radiance = probeRadiance_;
    probe.ground = probeGround_;
    probe.insideAtmosphere = probeInside_[static_cast<std::size_t>(slot)];
    probe.moonENU = glm::dvec3(last_.moon);
    probe.moonLux = moonLux;
    probe.extinctionV = tau.g;
    probe.rule = manifest.earth->night;
    probe.peakLight = peak;
    probeRead_ = true;
    return probe;
}

// Doesn't look at `frame_`, so it can be asked before the frame is prepared.
bool EarthEffects::probeAwaitsTables(const data::PlanetManifest& manifest) {
    return settings_.effects && manifest.earth && settings_.eyeProbe && settings_.eyeModel && !probeKernelFailed_ &&
           !tables_->built() && !pipelines_->failed();
}

// ----- Tables -----

void EarthEffects::buildKernels() {
    // Without the table kernels the Earth's pipelines have nothing to read, so the failure is
    // latched there and `failed` reports it.
    if (!tables_->buildKernels(*aerial_)) pipelines_->latchFailure();
    if (groundAir_) groundAir_->build();
}

// Does its work once for a planet and returns at once while the tables match the manifest. If no
// prewarm is running, the kernels are built right here and the frame waits for them.
void EarthEffects::encodeTables(gpu::CommandBuffer& cmd, const data::PlanetManifest& manifest) {
    if (!frame_.active || !manifest.earth || tables_->builtFor(manifest)) return;
    // A frame never waits for the world's prewarm, which builds the kernels in the background (a second
    // or two on a CPU rasteriser): the frames before it ends draw the ground without the Earth's effects.
    if (!tables_->kernelsBuilt()) {
        if (runningPrewarm()) {
            // Remembered for `awaitsFirstProbe`, which then holds back the Earth's pipelines until
            // the eye has read a probe.
            drewBeforeTables_ = true;
            return;
        }
        buildKernels();
        if (!tables_->kernelsBuilt()) return;
    }
    // The callback fills a fresh record with the atmosphere alone instead of passing `last_`, so
    // nothing of the camera or the site reaches the tables through it.
    tables_->encode(cmd, manifest, [&] {
        gpu::NBEarthUniforms u{};
        logMended(manifest, earth::fillAtmosphere(u, *manifest.earth, manifest.radius, manifest.flattening));
        return u;
    });
}

void EarthEffects::encodeSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                 const glm::dvec3& sunDirENU, double cameraAltitude) {
    // `prepare` sets this flag only when the table is ready and `off` allows it, so the flag alone
    // decides here.
    if (!frame_.active || !(last_.flags & gpu::NBEarthFlags::skyView)) return;
    tables_->encodeSkyView(cmd, frameUniforms, buffers_[static_cast<std::size_t>(slot_)], last_, sunDirENU,
                           cameraAltitude, {settings_.skyViewBands, settings_.skyViewDirTol, settings_.skyViewLog},
                           black());
}

void EarthEffects::encodeAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                const glm::dvec3& sunDirENU, double cameraAltitude) {
    if (!frame_.active || !tables_->built()) {
        // Without this, `bindTerrain` could still find volumes of an earlier frame active and bind
        // them.
        aerial_->deactivate();
        return;
    }
    const auto& buffer = buffers_[static_cast<std::size_t>(slot_)];
    if (aerial_->encode(cmd, frameUniforms, buffer, tables_->transmittance(), tables_->multiScatter(), sunDirENU,
                        cameraAltitude, lastExposure_)) {
        // `last_` was filled before this pass ran, so its success and the scale of the volumes in
        // front are noted afterwards.
        last_.flags |= gpu::NBEarthFlags::aerial;
        last_.aerial.x = aerial_->schedule().frontScale;
    }
}

// Has to run after `prepare`, which would overwrite the flag set here, and before
// `terrainPipeline`, which chooses by it.
void EarthEffects::encodeGroundAir(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                   const std::shared_ptr<gpu::Buffer>& vertices, std::uint32_t instanceCount) {
    // Like the record's other feature bits, `earthOff` switches it off: the vertices march the air themselves.
    if (!frame_.active || !groundAir_ || !tables_->built() || (settings_.off & gpu::NBEarthFlags::groundAir)) return;
    const auto& record = buffers_[static_cast<std::size_t>(slot_)];
    if (!record || !record->contents()) return;
    const EarthGroundAir::Inputs inputs{frameUniforms,           record, vertices, instanceCount, tables_->transmittance(),
                                        tables_->multiScatter(), tables_->sampler()};
    if (!groundAir_->encode(cmd, slot_, inputs)) return;
    // Set in the mapped record for the shaders and in `last_` for the choice of pipeline. If only
    // one had it, the twin and its record would disagree on who works out the air.
    static_cast<gpu::NBEarthUniforms*>(record->contents())->flags |= gpu::NBEarthFlags::groundAir;
    last_.flags |= gpu::NBEarthFlags::groundAir;
}

// ----- Pipelines -----

void EarthEffects::prewarm(const data::PlanetManifest& manifest) {
    if (!settings_.effects || !manifest.earth) return;
    // The job captures `this`, which holds because the destructor waits for the running prewarm.
    pipelines_->prewarm([this] { buildKernels(); }, tables_->kernelsBuilt());
}

std::shared_ptr<gpu::RenderPipeline> EarthEffects::terrainPipeline(int variant) const {
    // The prewarm stores each pipeline as soon as it is built, and its table kernels may come last: a
    // frame drawn with the pipelines before the tables exist reads black in their place, and the ground
    // and the sky come out black.
    if (!frame_.active || !tables_->built() || awaitsFirstProbe()) return nullptr;
    // The frames whose ground's air kernel ran take the twin that reads it.
    return pipelines_->terrain(variant, frame_.polar, frame_.canyon, (last_.flags & gpu::NBEarthFlags::groundAir) != 0);
}

std::shared_ptr<gpu::RenderPipeline> EarthEffects::skyPipeline() const {
    // The same conditions as for the ground, so the ground and the sky change over to the Earth's
    // pipelines together.
    if (!frame_.active || !tables_->built() || awaitsFirstProbe()) return nullptr;
    return pipelines_->sky();
}

// A slot that has drawn no probe doesn't wait, so a probe that can't be drawn doesn't hold the
// Earth's pipelines back for good.
bool EarthEffects::awaitsFirstProbe() const {
    // The eye knows how much to lift the Earth's night only from its probe, which comes back three
    // frames after the first one drawn over the tables: the Earth's night drawn before, at an exposure
    // that never saw it, is black. Where the tables came in while the frames drew the plain ground and
    // sky, those frames go on drawing them, and the frame whose eye read the probe draws the Earth's.
    return drewBeforeTables_ && !probeRead_ && !probeOwner_[static_cast<std::size_t>(slot_)].empty();
}

std::function<void()> EarthEffects::rebuildForPerfOptions() { return pipelines_->rebuildForPerfOptions(); }

EarthEffects::SiteMaps EarthEffects::siteMaps() const {
    // A site without maps of its own binds the world's in their slots, which its record leaves unread:
    // maps of one role share their kind (format, powers of two, a chain of levels), and a CPU rasteriser
    // compiles the ground's and the sky's pipelines for the kinds of image bound, so that the orbit after
    // the canyon would compile them again for the black placeholder.
    return {site_.clouds ? site_.clouds : site_.worldClouds, site_.night ? site_.night : site_.worldNight};
}

// Fills the slots shared by the ground and the sky, with the black texel wherever a table or map
// is still missing. The ground also reads the tables in its vertex stage; the sky leaves that
// stage alone.
void EarthEffects::bindCommon(gpu::RenderEncoder& encoder, bool vertex) const {
    const std::shared_ptr<gpu::Texture>& placeholder = black();
    auto orBlack = [&](const std::shared_ptr<gpu::Texture>& t) { return t ? t : placeholder; };
    const auto& buffer = buffers_[static_cast<std::size_t>(slot_)];
    const auto& sampler = tables_->sampler();
    if (vertex) {
        encoder.setVertexBuffer(buffer, 0, 11);
        encoder.setVertexTexture(orBlack(tables_->transmittance()), 23);
        encoder.setVertexTexture(orBlack(tables_->multiScatter()), 24);
        encoder.setVertexTexture(orBlack(tables_->irradiance()), 30);
        encoder.setVertexSamplerState(sampler, earthSamplerSlot);
    }
    encoder.setFragmentBuffer(buffer, 0, 11);
    encoder.setFragmentTexture(orBlack(tables_->transmittance()), 23);
    encoder.setFragmentTexture(orBlack(tables_->multiScatter()), 24);
    encoder.setFragmentTexture(orBlack(tables_->irradiance()), 30);
    const SiteMaps maps = siteMaps();
    encoder.setFragmentTexture(orBlack(site_.worldClouds), 25);
    encoder.setFragmentTexture(orBlack(maps.clouds), 26);
    encoder.setFragmentTexture(orBlack(site_.worldNight), 27);
    encoder.setFragmentTexture(orBlack(maps.night), 28);
    // The strata's slot starts out black, and `bindTerrain` replaces it when the frame has a
    // table.
    encoder.setFragmentTexture(placeholder, 29);
    encoder.setFragmentSamplerState(sampler, earthSamplerSlot);
}

// The common bindings go first, because the strata bound at the end take over a slot they fill.
// Vertex slots 25 and 26 hold the aerial volumes and are separate from the fragment slots of the
// same numbers, which hold clouds.
void EarthEffects::bindTerrain(gpu::RenderEncoder& encoder) const {
    if (!frame_.active) return;
    bindCommon(encoder, true);
    // Both tests are needed: the table must be active for this frame, and a finished volume must
    // exist to be read.
    const bool valid = aerial_->active() && aerial_->front();
    const auto& volumeBlack = aerial_->black();
    encoder.setVertexTexture(valid ? aerial_->front()->L : volumeBlack, 25);
    encoder.setVertexTexture(valid ? aerial_->front()->T : volumeBlack, 26);
    if (groundAir_) groundAir_->bind(encoder, slot_, black());
    if (site_.strata) encoder.setFragmentTexture(site_.strata, 29);
}

void EarthEffects::bindSky(gpu::RenderEncoder& encoder) const {
    if (!frame_.active) return;
    bindCommon(encoder, false);
    const auto& skyView = tables_->skyViewOrStandIn();
    encoder.setFragmentTexture(skyView ? skyView : black(), 22);
}

// Counts the bytes of the four tables and of the cached site textures, but only the latter as
// entries. The lock is needed because the loads add to the cache from their own queue.
platform::MemoryLedger::Use EarthEffects::memoryUse() const {
    platform::MemoryLedger::Use use{0, 0, 0, "the site textures of the world folder on screen; fixed tables"};
    if (tables_)
        for (const auto* table : {&tables_->transmittance(), &tables_->multiScatter(), &tables_->irradiance(),
                                  &tables_->skyView()})
            use.gpuBytes += gpu::storageBytes(table->get());
    const std::lock_guard guard(lock_);
    use.entries = texCache_.size();
    for (const auto& [name, texture] : texCache_) use.gpuBytes += gpu::storageBytes(texture.get());
    return use;
}

} // namespace atmosphere
