/*
 * Turns the bodies of a site's sky into draw records for one frame and builds the pipelines for
 * them. `make` sets up the pipelines, manifest and texture store once; `prepare` then rebuilds
 * `frame` from nothing, passing each body through texture choice, close-up choice, photometry and
 * a screen rectangle before sorting far to near. A body smaller than a minimum size on screen is
 * enlarged and dimmed to match, or becomes a point of light when an eye model is given. The haze
 * pipelines arrive from a background build and are shared under a lock, apart from the plain ones.
 */
#include "atmosphere/SkyPlanets.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/VectorValue.hpp"
#include "gpu/FunctionConstants.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace atmosphere {

using platform::json::Value;

namespace {

/// Blending of a disc (premultiplied over) or a point of light (additive).
gpu::RenderPipelineColorAttachment blended(gpu::PixelFormat color, bool additive) {
    gpu::RenderPipelineColorAttachment a;
    a.pixelFormat = color;
    a.blendingEnabled = true;
    // The source colour is already multiplied by its alpha, hence the factor one. Over a
    // background of 0.5, a colour of 0.3 with alpha 0.6 gives 0.3 + 0.5 * 0.4 = 0.5 as a disc and
    // 0.8 as a point. The alpha factors zero and one leave the target's alpha as it was.
    a.sourceRGBBlendFactor = gpu::BlendFactor::one;
    a.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    a.destinationRGBBlendFactor = additive ? gpu::BlendFactor::one : gpu::BlendFactor::oneMinusSourceAlpha;
    a.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    return a;
}

// One kind of pipeline as data. The two `Specialised` flags tell which stage takes the haze
// constant; the other stage is fetched without constants.
struct PipelineSpec {
    const char* label;
    const char* hazeLabel;
    const char* vertex;
    const char* fragment;
    bool vertexSpecialised;
    bool fragmentSpecialised;
    bool additive;
};

// Throws when either function is missing, so each caller needs a `try`: `buildWithTwins` falls
// back or gives null, `startHazeVariants` goes without the variant.
gpu::RenderPipelineDescriptor descriptor(const PipelineSpec& spec, bool haze, const std::string& vertex,
                                         const std::string& fragment, const render::PipelineFactory& factory,
                                         gpu::PixelFormat color, gpu::PixelFormat depth) {
    gpu::FunctionConstantValues constants;
    constants.setBool(gpu::constant::hazeVariant, haze);
    gpu::RenderPipelineDescriptor d;
    d.label = haze ? spec.hazeLabel : spec.label;
    d.vertexFunction = factory.function(vertex, spec.vertexSpecialised ? &constants : nullptr);
    d.fragmentFunction = factory.function(fragment, spec.fragmentSpecialised ? &constants : nullptr);
    if (!d.vertexFunction) throw platform::Error("Nimbrel", 2, "no function " + vertex);
    if (!d.fragmentFunction) throw platform::Error("Nimbrel", 2, "no function " + fragment);
    d.colorAttachments[0] = blended(color, spec.additive);
    d.depthAttachmentPixelFormat = depth;
    return d;
}

/// The half twins first when they are active (their failure logged), then the plain functions; none
/// when those fail too.
std::shared_ptr<gpu::RenderPipeline> buildWithTwins(const PipelineSpec& spec, bool haze,
                                                    const render::PipelineFactory& factory, gpu::PixelFormat color,
                                                    gpu::PixelFormat depth) {
    // Each stage falls back by itself, so a function without a half twin is paired with the other
    // stage's twin.
    if (factory.halfActive()) {
        try {
            return factory.build(descriptor(spec, haze, factory.halfName(spec.vertex).value_or(spec.vertex),
                                            factory.halfName(spec.fragment).value_or(spec.fragment), factory, color,
                                            depth));
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\" with the half twins failed, without: %s",
                                                    spec.label, error.what()));
        }
    }
    try {
        return factory.build(descriptor(spec, haze, spec.vertex, spec.fragment, factory, color, depth));
    } catch (const platform::Error&) {
        return nullptr;
    }
}

// The last three values are vertex specialised, fragment specialised and additive: a disc takes
// the haze constant in its fragment stage and covers what lies behind, a point takes it in its
// vertex stage and adds its light.
constexpr PipelineSpec discSpec{"Sky planets", "Sky planets (haze)", "skyPlanetVertex", "skyPlanetFragment",
                                false, true, false};
constexpr PipelineSpec pointSpec{"Sky points (eye)", "Sky points (eye, haze)", "skyPointVertex", "starFragment",
                                 true, false, true};

/// Two unit vectors completing `v` to an orthonormal basis.
std::pair<glm::dvec3, glm::dvec3> discBasis(const glm::dvec3& v) {
    // The cross product of nearly parallel vectors is close to zero and cannot be normalised, so a
    // `v` near the z axis is crossed with x instead: (0, 0, 1) gives a = (0, 1, 0) and b = (-1, 0,
    // 0).
    const glm::dvec3 axis = std::abs(v.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
    const glm::dvec3 a = glm::normalize(glm::cross(v, axis));
    // Needs no normalising, as `v` and `a` are perpendicular unit vectors; this holds only if `v`
    // comes in with length one.
    return {a, glm::cross(v, a)};
}

} // namespace


// Every key is optional. The plain and `Real` keys form pairs, and the choosers below pick one by
// `enhanced`; for the maps and mean values the other of the pair steps in when the first is
// absent, for close-ups it does not.
SkyPlanets::Manifest::Entry SkyPlanets::Manifest::Entry::decode(const Value& v) {
    Entry e;
    e.texture = v.optional<std::string>("texture");
    e.textureReal = v.optional<std::string>("textureReal");
    e.meanLinear = v.optional<double>("meanLinear");
    e.meanLinearReal = v.optional<double>("meanLinearReal");
    e.meanCode = v.optional<double>("meanCode");
    e.meanCodeReal = v.optional<double>("meanCodeReal");
    e.albedo = v.optional<double>("albedo");
    e.colour = v.optional<std::vector<double>>("colour");
    e.kind = v.optional<std::string>("kind");
    e.minnaertK = v.optional<double>("minnaertK");
    e.linearCodes = v.optional<bool>("linearCodes");
    e.closeup = v.optional<std::string>("closeup");
    e.closeupReal = v.optional<std::string>("closeupReal");
    return e;
}

SkyPlanets::Manifest SkyPlanets::Manifest::decode(const Value& v) {
    Manifest m;
    m.bodies = v.required<std::map<std::string, Entry>>("bodies");
    return m;
}

// Builds both within the call; either member may come back null, and callers test each one.
SkyPlanets::Pipelines SkyPlanets::makePipelines(bool haze, const render::PipelineFactory& factory,
                                                gpu::PixelFormat color, gpu::PixelFormat depth) {
    return {buildWithTwins(discSpec, haze, factory, color, depth),
            buildWithTwins(pointSpec, haze, factory, color, depth)};
}

// Averages the reflected light over the disc as seen, by sampling a 10 by 10 grid across it and
// taking the sphere's normal at each sample. Both vectors must be unit vectors pointing away from
// the body. The result is the mean over the whole disc, the mean over its lit part and the lit
// share, so the first is the product of the other two.
SkyPlanets::Photometry SkyPlanets::discPhotometry(const glm::dvec3& toViewer, const glm::dvec3& sun, bool airless,
                                                  double minnaertK) {
    const auto [a, b] = discBasis(toViewer);
    int onDisc = 0, lit = 0;
    double sum = 0;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            // Samples sit at cell centres, from -0.9 to 0.9 in steps of 0.2; 80 of the 100 fall
            // inside the unit circle.
            const double x = ((i + 0.5) / 10) * 2 - 1, y = ((j + 0.5) / 10) * 2 - 1;
            if (x * x + y * y >= 1) continue;
            ++onDisc;
            const glm::dvec3 n = x * b + y * a + std::sqrt(1 - x * x - y * y) * toViewer;
            const double mu0 = glm::dot(sun, n);
            if (mu0 <= 0) continue;
            const double mu = std::max(glm::dot(toViewer, n), 0.02);
            // Both laws give 1 where sun and viewer stand overhead: 0.4 + 1.2 / 2 for an airless
            // body, and 1 to any power for the other. With `minnaertK` at 1 the second is plain
            // `mu0`; below 1 it brightens towards the limb, where `mu` is small.
            sum += airless ? 0.4 * mu0 + 1.2 * mu0 / (mu0 + mu)
                           : std::pow(std::max(mu0, 1e-4), minnaertK) * std::pow(mu, minnaertK - 1);
            ++lit;
        }
    }
    // A disc with no lit sample gives zeros rather than a division by zero.
    return {sum / std::max(onDisc, 1), lit ? sum / lit : 0.0, double(lit) / std::max(onDisc, 1)};
}

// The rectangle, in normalised device coordinates, around a cone of half angle `radius` about the
// unit vector `dir`; none when the cone is off screen or wholly behind the camera.
std::optional<glm::vec4> SkyPlanets::screenRect(const glm::dvec3& dir, double radius, const glm::dmat4& viewProj,
                                                double pixA) {
    // The cone is widened by 3 percent and three pixels so that the polygon of samples and soft
    // edges stay inside. The limit is 0.49 pi, just short of a right angle, so the ring of samples
    // stays on the side `dir` points to.
    const double alpha = std::min(radius * 1.03 + 3 * pixA, 1.5393804002589986);
    const auto [a, b] = discBasis(dir);
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    bool behind = false, projected = false;
    const auto take = [&](const glm::dvec3& p) {
        // With a fourth component of 0 the point is a direction, so any translation in the matrix
        // has no effect.
        const glm::dvec4 c = viewProj * glm::dvec4(p, 0);
        // Dividing by a `w` that is zero or negative would blow up or mirror the point, so it is
        // only noted.
        if (c.w <= 1e-6) {
            behind = true;
            return;
        }
        projected = true;
        minX = std::min(minX, c.x / c.w), maxX = std::max(maxX, c.x / c.w);
        minY = std::min(minY, c.y / c.w), maxY = std::max(maxY, c.y / c.w);
    };
    for (int i = 0; i < 24; ++i) {
        const double theta = 2 * std::numbers::pi * i / 24;
        take(dir * std::cos(alpha) + (a * std::cos(theta) + b * std::sin(theta)) * std::sin(alpha));
    }
    take(dir);
    // When the cone straddles the camera plane its outline has no finite bounds, so the whole
    // screen is taken; when no sample projects there is nothing to draw.
    if (behind) return projected ? std::optional(glm::vec4(-1, -1, 1, 1)) : std::nullopt;
    if (maxX < -1 || minX > 1 || maxY < -1 || minY > 1) return std::nullopt;
    return glm::vec4(std::clamp(minX, -1.0, 1.0), std::clamp(minY, -1.0, 1.0), std::clamp(maxX, -1.0, 1.0),
                     std::clamp(maxY, -1.0, 1.0));
}

// Never fails: a list that cannot be read is reported and replaced by an empty one, so each body
// finds no entry and gets its defaults.
SkyPlanets::Manifest SkyPlanets::loadManifest(const std::filesystem::path& url) {
    std::string problem;
    auto manifest = data::decodeFile<Manifest>(url, problem);
    if (!manifest) data::reportUnusableFile("sky bodies list", url, problem, "; the sky bodies are drawn untextured");
    return std::move(manifest).value_or(Manifest{});
}

std::unique_ptr<SkyPlanets> SkyPlanets::make(const render::PipelineFactory& factory, gpu::PixelFormat color,
                                             gpu::PixelFormat depth, const std::filesystem::path& skyFolder,
                                             const Switches& switches) {
    gpu::Device& device = factory.device();
    auto pipelines = makePipelines(false, factory, color, depth);
    // Only the disc pipeline is essential. A missing point pipeline is tolerated, and small bodies
    // are then drawn as enlarged discs.
    if (!pipelines.disc) {
        platform::Log::system("sky planet pipeline failed");
        return nullptr;
    }
    auto planets = std::make_unique<SkyPlanets>();
    planets->pipeline = std::move(pipelines.disc);
    planets->pointPipeline = std::move(pipelines.point);
    // Must be set before `startHazeVariants`, which reads the factory and formats from it.
    planets->context_ = {factory, color, depth};
    planets->startHazeVariants();
    planets->manifest = loadManifest(skyFolder / "bodies.json");
    planets->textures_ = std::make_unique<SkyPlanetTextures>(&device, skyFolder);
    planets->switches = switches;
    const std::uint32_t opaqueWhite = 0xffffffffu;
    planets->white = device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 1, 1, false));
    planets->white->replaceRegion(gpu::Region::make2D(0, 0, 1, 1), 0, &opaqueWhite, 4);
    platform::Log::system(platform::stringf("sky planets: %d bodies in sky/bodies.json",
                                            int(planets->manifest.bodies.size())));
    return planets;
}

// Only the low-end class needs this, as elsewhere `chooseTexture` loads the map within the call.
// Starting early shortens the time in which `prepareBody` leaves a body out because its map is
// still loading.
void SkyPlanets::prefetch(const std::optional<data::Tour::Sky>& sky, bool enhanced) {
    if (!switches.lowEnd || !switches.skyPlanets || !sky || !sky->bodies) return;
    for (const auto& body : *sky->bodies) {
        const auto it = manifest.bodies.find(body.name);
        if (it == manifest.bodies.end()) continue;
        const auto& e = it->second;
        // Must pick the same file as `chooseTexture`, or the load would be for a map no frame asks
        // for. With `enhanced` set and only `textureReal` listed, both take `textureReal`.
        const auto& file = enhanced ? (e.texture ? e.texture : e.textureReal) : (e.textureReal ? e.textureReal : e.texture);
        if (file) textures_->loadInBackground(*file);
    }
}

SkyPlanets::Pipelines SkyPlanets::hazePipelines() const {
    // The pair is copied under the lock, so the caller's pointers stay valid when a background
    // build replaces the members afterwards.
    std::lock_guard guard(haze_->lock);
    return haze_->pipelines;
}

void SkyPlanets::startHazeVariants() {
    // Built on the device's build thread; each variant is used once it exists.
    const Context& c = context_;
    for (const PipelineSpec* spec : {&discSpec, &pointSpec}) {
        // The `try` is inside the loop so that a missing function for one kind does not stop the
        // other.
        try {
            // The plain function names are used here, not the half twins. The callback holds the
            // shared haze state rather than this object, so it may run after the object is gone.
            c.factory->buildInBackground(
                descriptor(*spec, true, spec->vertex, spec->fragment, *c.factory, c.color, c.depth),
                [haze = haze_, point = spec == &pointSpec](std::shared_ptr<gpu::RenderPipeline> built,
                                                           const platform::Error*) {
                    // A failed build leaves the slot as it was.
                    if (!built) return;
                    std::lock_guard guard(haze->lock);
                    (point ? haze->pipelines.point : haze->pipelines.disc) = std::move(built);
                });
        } catch (const platform::Error&) {
            // No haze variant: the plain pipeline draws through haze too.
        }
    }
}

// Works in two steps: the pipelines are built during this call, and the returned function swaps
// them in when the caller runs it. Drawing goes on with the old ones in between.
std::function<void()> SkyPlanets::rebuildForPerfOptions() {
    // An object without a factory returns a function that does nothing, so the caller can run the
    // result without testing it.
    if (!context_.factory) return [] {};
    auto plain = std::make_shared<Pipelines>(makePipelines(false, *context_.factory, context_.color, context_.depth));
    auto haze = std::make_shared<Pipelines>(makePipelines(true, *context_.factory, context_.color, context_.depth));
    return [this, alive = std::weak_ptr<Haze>(haze_), plain, haze] {
        if (alive.expired()) return;
        // A pipeline that failed to build is null and leaves the old one in use, here and for the
        // haze pair.
        if (plain->disc) pipeline = plain->disc;
        if (plain->point) pointPipeline = plain->point;
        // The haze members are also written by the callbacks of `startHazeVariants`, hence the
        // lock; the plain ones above are not.
        std::lock_guard guard(haze_->lock);
        if (haze->disc) haze_->pipelines.disc = haze->disc;
        if (haze->point) haze_->pipelines.point = haze->point;
    };
}

// The sky bodies of one frame: each body of the site's sky becomes a disc record (textured or tinted,
// with its phase, flattening and rings) or, too small to resolve under the eye model, a point of light.

namespace {

bool isGiantName(const std::string& name) {
    return name == "jupiter" || name == "saturn" || name == "uranus" || name == "neptune";
}

using data::vec3Of;

/// The rotation of three rows of three numbers; none for any other shape.
std::optional<glm::dmat3> rowsMatrix(const std::optional<std::vector<std::vector<double>>>& rows) {
    if (!rows || rows->size() != 3) return std::nullopt;
    glm::dmat3 m(0.0);
    for (int r = 0; r < 3; ++r) {
        if ((*rows)[std::size_t(r)].size() != 3) return std::nullopt;
        // glm indexes by column first, so the indices are swapped to keep the rows as rows: {0,
        // -1, 0}, {1, 0, 0}, {0, 0, 1} carries (1, 0, 0) to (0, 1, 0).
        for (int c = 0; c < 3; ++c) m[c][r] = (*rows)[std::size_t(r)][std::size_t(c)];
    }
    return m;
}

/// `preferred` or else `other`.
template <typename T>
std::optional<T> either(const std::optional<T>& preferred, const std::optional<T>& other) {
    return preferred ? preferred : other;
}

// The weights add up to 1, so a grey of 0.5 has a luminance of 0.5.
double luminance(const glm::dvec3& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

/// The filmic curve the frame's tone mapping uses, clamped to [0, 1].
double tone(double x) { return std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }

// Stores the flags as a number, not as a bit pattern; `prepare` converts them back the same way. A
// float holds whole numbers exactly up to 2^24, so flags must stay in the low 24 bits.
float flagsOf(std::uint32_t flags) { return float(flags); }

} // namespace

/// What one body draws with, decided before its record is written.
struct SkyPlanets::BodyChoice {
    // Null means the body is drawn in its tint alone, with `mu` left at 1.
    std::shared_ptr<gpu::Texture> texture;
    double mu = 1; // mean linear value the gain is divided by
    std::uint32_t flags = 0;
};

// The scale that turns an albedo into display brightness, taken from the world the observer stands
// on: a mean code of 0.24 at albedo 0.12 gives 2, so a sky body of albedo 0.3 aims at 0.6. An
// unknown observer, or a value that is absent or not positive, gives 1.
double SkyPlanets::albedoUnit(const std::string& observer, bool enhanced) const {
    const auto it = manifest.bodies.find(observer);
    if (it == manifest.bodies.end()) return 1;
    const Manifest::Entry& e = it->second;
    if (!e.albedo || !(*e.albedo > 0)) return 1;
    const auto code = enhanced ? either(e.meanCode, e.meanCodeReal) : either(e.meanCodeReal, e.meanCode);
    return code && *code > 0 ? *code / *e.albedo : 1;
}

void SkyPlanets::prepare(const data::Tour::Sky* sky, const std::string& observer, const glm::dmat3& E,
                         const glm::dvec3& camPos, const glm::dmat4& viewProj, double pixA, bool enhanced,
                         const std::optional<EyePoint>& eye, bool closeups) {
    // Both are cleared even when there is nothing to draw, so a frame without sky bodies leaves no
    // old records and lets go of all close-ups.
    frame.clear();
    wantedCloseups_.clear();
    if (switches.skyPlanets && sky && sky->bodies && !sky->bodies->empty()) {
        const double unit = albedoUnit(observer, enhanced);
        for (const auto& body : *sky->bodies)
            prepareBody(body, E, camPos, viewProj, pixA, enhanced, eye, closeups, unit);
        // Farthest first, so that with blending a nearer body covers one behind it; the stable
        // sort keeps list order at equal distances, so they do not swap between frames.
        std::stable_sort(frame.begin(), frame.end(),
                         [](const FrameEntry& a, const FrameEntry& b) { return a.distance > b.distance; });
    }
    lastCount = int(frame.size());
    lastPointCount = int(std::count_if(frame.begin(), frame.end(), [](const FrameEntry& f) {
        return (std::uint32_t(f.record.misc.x) & gpu::NBSkyBodyFlags::eyePoint) != 0;
    }));
    // Must follow the loop, which fills the wanted set.
    textures_->keepCloseups(wantedCloseups_);
}

// False means only that the map is still loading and the body should wait. No entry, no file or a
// failed load give true without a texture, and the body is then drawn tinted.
bool SkyPlanets::chooseTexture(const Manifest::Entry* entry, bool enhanced, BodyChoice& c) {
    if (!entry) return true;
    const auto file = enhanced ? either(entry->texture, entry->textureReal) : either(entry->textureReal, entry->texture);
    if (!file) return true;
    c.texture = textures_->texture(*file, switches.lowEnd);
    if (!c.texture) return !textures_->loadingTexture(*file); // still loading: left out for now
    const auto mean =
        enhanced ? either(entry->meanLinear, entry->meanLinearReal) : either(entry->meanLinearReal, entry->meanLinear);
    // The gain is divided by this value, so the floor of 0.001 keeps a nearly black map from
    // giving a huge gain; 0.25 stands in when the manifest lists no mean.
    c.mu = mean ? std::max(*mean, 0.001) : 0.25;
    c.flags = gpu::NBSkyBodyFlags::textured;
    if (entry->linearCodes.value_or(false)) c.flags |= gpu::NBSkyBodyFlags::linearCodes;
    return true;
}

// Needs `c.texture` set, since its width is read. Three rising thresholds keep a close-up from
// flickering in and out: above 0.15 pixels per texel a loaded one is kept, above 0.25 it is asked
// for, and above 0.5 it is shown.
void SkyPlanets::chooseCloseup(const Manifest::Entry& entry, bool enhanced, double alpha, double pixA,
                               BodyChoice& c) {
    // No fallback between the variants: a close-up of the other data would not match the map.
    const auto& file = enhanced ? entry.closeup : entry.closeupReal;
    if (!file || int(c.texture->width()) >= switches.closeupMaxSize) return;
    // The map's width spans the full turn of 2 pi, so a texel at the disc's centre covers 2 pi /
    // width body radii. With `alpha` 0.1, `pixA` 0.001 and a width of 2048 that is about 0.31
    // pixels: the close-up is loaded but not yet shown.
    const double texelPixels = alpha * 2 * std::numbers::pi / pixA / double(c.texture->width());
    if (texelPixels > 0.15) wantedCloseups_.insert(*file);
    if (texelPixels <= 0.25) return;
    auto closeup = textures_->closeup(*file, switches.closeupMaxSize);
    // Null while it loads or after a failure, and the body map then stays.
    if (closeup && texelPixels > 0.5) c.texture = std::move(closeup);
}

// Appends one record to `frame` and returns true, or returns false and adds nothing. Textures and
// close-ups are asked for before the screen test, so a body out of view still loads and keeps its
// own.
bool SkyPlanets::prepareBody(const data::Tour::Sky::Body& b, const glm::dmat3& E, const glm::dvec3& camPos,
                             const glm::dmat4& viewProj, double pixA, bool enhanced,
                             const std::optional<EyePoint>& eye, bool closeups, double N) {
    const auto m = rowsMatrix(b.bodyToFrame);
    if (b.name == "earth" || b.positionM.size() != 3 || b.sunDir.size() != 3 || !m) return false;
    // The camera is subtracted in double precision before the rotation; only the scaled result is
    // narrowed to float for the record.
    const glm::dvec3 rel = E * (vec3Of(b.positionM) - camPos);
    const double d = glm::length(rel), R = b.radiusKm * 1000;
    // Written as `!(R > 0)` so that a radius that is not a number is refused too. A camera inside
    // the body, or within a ten-thousandth of its radius above the surface, gets no record.
    if (!(R > 0) || !std::isfinite(d) || R * 1.0001 >= d) return false;

    const double alpha = std::asin(std::min(R / d, 1.0));
    // Bodies are drawn at least 1.2 pixels in radius. One with a true radius of 0.3 pixels gets a
    // boost of 4, and its gain is divided by 16 below, so that its total light stays the same.
    const double boost = alpha < 1.2 * pixA ? 1.2 * pixA / alpha : 1;
    const auto found = manifest.bodies.find(b.name);
    const Manifest::Entry* entry = found == manifest.bodies.end() ? nullptr : &found->second;
    // Polar over equatorial radius, 1 when no polar radius is given: 54000 over 60000 km is 0.9,
    // stored below as 1 / 0.9. The floor of 0.5 limits that stored value to 2.
    const double q = std::max(b.polarRadiusKm.value_or(b.radiusKm) / b.radiusKm, 0.5);

    BodyChoice c;
    if (!chooseTexture(entry, enhanced, c)) return false;
    // A texture is only ever set from a manifest entry, so `entry` is not null here.
    if (closeups && switches.closeups && boost == 1 && c.texture) chooseCloseup(*entry, enhanced, alpha, pixA, c);

    const std::string kind =
        entry && entry->kind ? *entry->kind : (isGiantName(b.name) ? std::string("giant") : std::string("terrain"));
    if (kind == "terrain") c.flags |= gpu::NBSkyBodyFlags::airless;
    // The site's own albedo comes first, then the manifest's, then 0.3.
    const double A = b.albedo ? *b.albedo : (entry && entry->albedo ? *entry->albedo : 0.3);
    glm::dvec3 tint(1);
    if (!c.texture) {
        const auto colour = b.colour ? b.colour : (entry ? entry->colour : std::nullopt);
        if (colour && colour->size() == 3) tint = vec3Of(*colour);
    }

    const std::optional<SkyPlanetTextures::Rings>* rings = nullptr;
    double extent = 1;
    // Enlarged bodies get no rings, which also leaves the record's ring slots free for the point
    // of light. Other bodies need the site's `rings` flag, the four giants do not.
    if (boost == 1 && (isGiantName(b.name) || b.rings.value_or(false))) {
        rings = &textures_->rings(b.name);
        if (*rings) {
            c.flags |= gpu::NBSkyBodyFlags::rings;
            extent = (*rings)->outer / R;
        } else {
            rings = nullptr;
        }
    }
    // With a unit of 2, an albedo of 0.3, a map mean of 0.25 and no boost the gain is 2.4, which
    // brings the map's mean to the wanted 0.6.
    const double g = N * A / c.mu / (boost * boost);
    const double k = rings ? (entry && entry->minnaertK ? *entry->minnaertK : 0.9)
                           : (entry && entry->minnaertK ? *entry->minnaertK : (kind == "giant" ? 0.9 : 1.0));

    gpu::NBSkyBody record;
    // Radii are in units of the body's radius. The third value undoes the body's own albedo and
    // map mean: it comes to `mu / A`, as the boost is 1 whenever there are rings. The floor avoids
    // a division by zero for an albedo of 0.
    record.rings = rings ? glm::vec4(float((*rings)->inner / R), float((*rings)->outer / R),
                                     float(N / std::max(g, 1e-12)), float(k))
                         : glm::vec4(0, 0, 0, float(k));
    const glm::dvec3 u = rel / d;
    // Depth is taken at the body's nearest point, not its centre, and kept at least a thousandth
    // of the distance ahead of the camera. It is 0 when that point is behind the camera or its
    // depth is not positive.
    const glm::dvec4 clip = viewProj * glm::dvec4(u * std::max(d - R, 0.001 * d), 1);
    const double depth = clip.w > 0 && clip.z / clip.w > 0 ? std::min(clip.z / clip.w, 1.0) : 0;
    const glm::dvec3 s = glm::normalize(E * vec3Of(b.sunDir));
    record.colour = glm::vec4(glm::vec3(tint), float(pixA));

    // Without an eye model or a point pipeline a small body goes on as an enlarged disc with the
    // reduced gain.
    if (boost > 1 && eye && pointPipeline) {
        const auto p = discPhotometry(-u, s, (c.flags & gpu::NBSkyBodyFlags::airless) != 0, k);
        const double x = eye->sunColourLuminance * eye->frameExposure * N * A * p.litMean;
        // The cap is the peak of a Gaussian of width `starSigma` holding the light of a 1.2 pixel
        // disc at the tone-mapped brightness of its lit part. For a sigma of 0.6 the factor is
        // 1.44 / 0.72 = 2. Switched off, it is infinite and limits nothing.
        const double cap = switches.pointCap ? p.litFraction * tone(x) * std::numbers::pi * 1.2 * 1.2 /
                                                   (2 * std::numbers::pi * eye->starSigma * eye->starSigma)
                                             : std::numeric_limits<double>::infinity();
        // Uses the true angular radius, not the enlarged one, so the flux falls to a quarter at
        // twice the distance.
        const double flux = eye->sunIlluminance * A * p.mean * alpha * alpha;
        c.flags |= gpu::NBSkyBodyFlags::eyePoint;
        const double L = luminance(tint);
        // The colour is scaled to a luminance of 1, since the flux already carries the brightness;
        // a tint that is almost black becomes white.
        record.colour = glm::vec4(glm::vec3(L > 1e-6 ? tint / L : glm::dvec3(1)), float(pixA));
        // A point reuses the ring slots for its flux and cap; the `eyePoint` flag tells the two
        // readings apart.
        record.rings = glm::vec4(float(flux), float(cap), 0, float(k));
    }
    // Written after the point branch, which adds a flag.
    record.misc = glm::vec4(flagsOf(c.flags), 0, float(depth), 0);

    const double drawn = R * boost;
    // With rings the rectangle must reach their outer edge. A camera closer than that edge gives a
    // ratio above 1, which is held to 1 for the arcsine and then limited by `screenRect`.
    const auto rect = screenRect(u, std::asin(std::min(drawn * extent / d, 1.0)), viewProj, pixA);
    if (!rect) return false;
    record.rect = *rect;
    // The centre is in units of the drawn radius, so an enlarged body is a unit sphere to the
    // shader like any other.
    record.centre = glm::vec4(glm::vec3(rel / drawn), float(1 / q));
    record.sun = glm::vec4(glm::vec3(s), float(g));
    // Applied right to left: from the body's axes to the site's frame, then by `E` to the axes
    // `rel` and `s` are in.
    const glm::dmat3 toENU = E * *m;
    for (int i = 0; i < 3; ++i) record.bodyToENU[i] = glm::vec4(glm::vec3(toENU[i]), 0);
    // The record shares ownership of its textures, so a close-up dropped by `keepCloseups` lives
    // on until the frame is rebuilt.
    FrameEntry f{record, c.texture, nullptr, nullptr, d};
    if (rings) f.ringsLit = (*rings)->lit, f.ringsUnlit = (*rings)->unlit;
    frame.push_back(std::move(f));
    return true;
}

} // namespace atmosphere
