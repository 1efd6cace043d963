#include "atmosphere/SkyPlanets.hpp"

#include "data/decoders/FileData.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace atmosphere {

using platform::json::Value;

namespace {

constexpr std::uint32_t hazeConstant = 8;

/// Blending of a disc (premultiplied over) or a point of light (additive).
gpu::RenderPipelineColorAttachment blended(gpu::PixelFormat color, bool additive) {
    gpu::RenderPipelineColorAttachment a;
    a.pixelFormat = color;
    a.blendingEnabled = true;
    a.sourceRGBBlendFactor = gpu::BlendFactor::one;
    a.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    a.destinationRGBBlendFactor = additive ? gpu::BlendFactor::one : gpu::BlendFactor::oneMinusSourceAlpha;
    a.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    return a;
}

struct PipelineSpec {
    const char* label;
    const char* hazeLabel;
    const char* vertex;
    const char* fragment;
    bool vertexSpecialised;
    bool fragmentSpecialised;
    bool additive;
};

gpu::RenderPipelineDescriptor descriptor(const PipelineSpec& spec, bool haze, const std::string& vertex,
                                         const std::string& fragment, const gpu::Library& library,
                                         gpu::PixelFormat color, gpu::PixelFormat depth) {
    gpu::FunctionConstantValues constants;
    constants.setBool(hazeConstant, haze);
    gpu::RenderPipelineDescriptor d;
    d.label = haze ? spec.hazeLabel : spec.label;
    d.vertexFunction = spec.vertexSpecialised ? library.makeFunction(vertex, constants) : library.makeFunction(vertex);
    d.fragmentFunction =
        spec.fragmentSpecialised ? library.makeFunction(fragment, constants) : library.makeFunction(fragment);
    if (!d.vertexFunction) throw platform::Error("Nimbrel", 2, "no function " + vertex);
    if (!d.fragmentFunction) throw platform::Error("Nimbrel", 2, "no function " + fragment);
    d.colorAttachments[0] = blended(color, spec.additive);
    d.depthAttachmentPixelFormat = depth;
    return d;
}

/// The half twins first when they are active (their failure logged), then the plain functions; none
/// when those fail too.
std::shared_ptr<gpu::RenderPipeline> buildWithTwins(const PipelineSpec& spec, bool haze, gpu::Device& device,
                                                    const gpu::Library& library, gpu::PixelFormat color,
                                                    gpu::PixelFormat depth) {
    if (render::DeviceClass::halfActive()) {
        try {
            return device.makeRenderPipeline(
                descriptor(spec, haze, render::DeviceClass::halfName(library, spec.vertex).value_or(spec.vertex),
                           render::DeviceClass::halfName(library, spec.fragment).value_or(spec.fragment), library,
                           color, depth));
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\" with the half twins failed, without: %s",
                                                    spec.label, error.what()));
        }
    }
    try {
        return device.makeRenderPipeline(descriptor(spec, haze, spec.vertex, spec.fragment, library, color, depth));
    } catch (const platform::Error&) {
        return nullptr;
    }
}

constexpr PipelineSpec discSpec{"Sky planets", "Sky planets (haze)", "skyPlanetVertex", "skyPlanetFragment",
                                false, true, false};
constexpr PipelineSpec pointSpec{"Sky points (eye)", "Sky points (eye, haze)", "skyPointVertex", "starFragment",
                                 true, false, true};

/// Two unit vectors completing `v` to an orthonormal basis.
std::pair<glm::dvec3, glm::dvec3> discBasis(const glm::dvec3& v) {
    const glm::dvec3 axis = std::abs(v.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
    const glm::dvec3 a = glm::normalize(glm::cross(v, axis));
    return {a, glm::cross(v, a)};
}

} // namespace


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

SkyPlanets::RingBlock::R SkyPlanets::RingBlock::R::decode(const Value& v) {
    R r;
    r.innerRadius = v.required<double>("innerRadius");
    r.outerRadius = v.required<double>("outerRadius");
    r.profile = v.required<std::string>("profile");
    r.unlitProfile = v.optional<std::string>("unlitProfile");
    return r;
}

SkyPlanets::RingBlock SkyPlanets::RingBlock::decode(const Value& v) {
    RingBlock b;
    b.rings = v.optional<R>("rings");
    return b;
}

SkyPlanets::Pipelines SkyPlanets::makePipelines(bool haze, gpu::Device& device, const gpu::Library& library,
                                                gpu::PixelFormat color, gpu::PixelFormat depth) {
    return {buildWithTwins(discSpec, haze, device, library, color, depth),
            buildWithTwins(pointSpec, haze, device, library, color, depth)};
}

SkyPlanets::Photometry SkyPlanets::discPhotometry(const glm::dvec3& toViewer, const glm::dvec3& sun, bool airless,
                                                  double minnaertK) {
    const auto [a, b] = discBasis(toViewer);
    int onDisc = 0, lit = 0;
    double sum = 0;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const double x = ((i + 0.5) / 10) * 2 - 1, y = ((j + 0.5) / 10) * 2 - 1;
            if (x * x + y * y >= 1) continue;
            ++onDisc;
            const glm::dvec3 n = x * b + y * a + std::sqrt(1 - x * x - y * y) * toViewer;
            const double mu0 = glm::dot(sun, n);
            if (mu0 <= 0) continue;
            const double mu = std::max(glm::dot(toViewer, n), 0.02);
            sum += airless ? 0.4 * mu0 + 1.2 * mu0 / (mu0 + mu)
                           : std::pow(std::max(mu0, 1e-4), minnaertK) * std::pow(mu, minnaertK - 1);
            ++lit;
        }
    }
    return {sum / std::max(onDisc, 1), lit ? sum / lit : 0.0, double(lit) / std::max(onDisc, 1)};
}

std::optional<glm::vec4> SkyPlanets::screenRect(const glm::dvec3& dir, double radius, const glm::dmat4& viewProj,
                                                double pixA) {
    const double alpha = std::min(radius * 1.03 + 3 * pixA, 1.5393804002589986);
    const auto [a, b] = discBasis(dir);
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    bool behind = false, projected = false;
    const auto take = [&](const glm::dvec3& p) {
        const glm::dvec4 c = viewProj * glm::dvec4(p, 0);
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
    if (behind) return projected ? std::optional(glm::vec4(-1, -1, 1, 1)) : std::nullopt;
    if (maxX < -1 || minX > 1 || maxY < -1 || minY > 1) return std::nullopt;
    return glm::vec4(std::clamp(minX, -1.0, 1.0), std::clamp(minY, -1.0, 1.0), std::clamp(maxX, -1.0, 1.0),
                     std::clamp(maxY, -1.0, 1.0));
}

SkyPlanets::Manifest SkyPlanets::loadManifest(const std::filesystem::path& url) {
    return data::decodeFile<Manifest>(url).value_or(Manifest{});
}

std::unique_ptr<SkyPlanets> SkyPlanets::make(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat color,
                                             gpu::PixelFormat depth, const std::filesystem::path& skyFolder) {
    auto pipelines = makePipelines(false, device, library, color, depth);
    if (!pipelines.disc) {
        platform::Log::system("sky planet pipeline failed");
        return nullptr;
    }
    auto planets = std::make_unique<SkyPlanets>();
    planets->pipeline = std::move(pipelines.disc);
    planets->pointPipeline = std::move(pipelines.point);
    planets->context_ = {&device, &library, color, depth};
    planets->startHazeVariants();
    planets->manifest = loadManifest(skyFolder / "bodies.json");
    const std::uint32_t opaqueWhite = 0xffffffffu;
    planets->white = device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 1, 1, false));
    planets->white->replaceRegion(gpu::Region::make2D(0, 0, 1, 1), 0, &opaqueWhite, 4);
    platform::Log::system(platform::stringf("sky planets: %d bodies in sky/bodies.json",
                                            int(planets->manifest.bodies.size())));
    return planets;
}

void SkyPlanets::prepare(const data::Tour::Sky*, const std::string&, const glm::dmat3&,
                         const glm::dvec3&, const glm::dmat4&, double, bool, const std::optional<EyePoint>&, bool) {
    frame.clear();
    lastCount = 0;
    lastPointCount = 0;
}

void SkyPlanets::prefetch(const std::optional<data::Tour::Sky>&, bool) {}

SkyPlanets::Pipelines SkyPlanets::hazePipelines() const {
    std::lock_guard guard(haze_->lock);
    return haze_->pipelines;
}

void SkyPlanets::startHazeVariants() {
    // Built on the device's build thread; each variant is used once it exists.
    const Context& c = context_;
    for (const PipelineSpec* spec : {&discSpec, &pointSpec}) {
        try {
            c.device->makeRenderPipeline(
                descriptor(*spec, true, spec->vertex, spec->fragment, *c.library, c.color, c.depth),
                [haze = haze_, point = spec == &pointSpec](std::shared_ptr<gpu::RenderPipeline> built,
                                                           const platform::Error*) {
                    if (!built) return;
                    std::lock_guard guard(haze->lock);
                    (point ? haze->pipelines.point : haze->pipelines.disc) = std::move(built);
                });
        } catch (const platform::Error&) {
            // No haze variant: the plain pipeline draws through haze too.
        }
    }
}

std::function<void()> SkyPlanets::rebuildForPerfOptions() {
    if (!context_.device) return [] {};
    auto plain = std::make_shared<Pipelines>(
        makePipelines(false, *context_.device, *context_.library, context_.color, context_.depth));
    auto haze = std::make_shared<Pipelines>(
        makePipelines(true, *context_.device, *context_.library, context_.color, context_.depth));
    return [this, alive = std::weak_ptr<Haze>(haze_), plain, haze] {
        if (alive.expired()) return;
        if (plain->disc) pipeline = plain->disc;
        if (plain->point) pointPipeline = plain->point;
        std::lock_guard guard(haze_->lock);
        if (haze->disc) haze_->pipelines.disc = haze->disc;
        if (haze->point) haze_->pipelines.point = haze->point;
    };
}

} // namespace atmosphere
