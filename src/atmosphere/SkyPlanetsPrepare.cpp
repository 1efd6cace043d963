// The sky bodies of one frame: each body of the site's sky becomes a disc record (textured or tinted,
// with its phase, flattening and rings) or, too small to resolve under the eye model, a point of light.

#include "atmosphere/SkyPlanets.hpp"

#include "data/decoders/VectorValue.hpp"
#include "platform/gpu/Texture.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace atmosphere {

namespace {

bool isGiantName(const std::string& name) {
    return name == "jupiter" || name == "saturn" || name == "uranus" || name == "neptune";
}

using data::vec3Of;

/// The rotation of three rows of three numbers; none for any other shape.
std::optional<glm::dmat3> rowsMatrix(const std::optional<std::vector<std::vector<double>>>& rows) {
    if (!rows || rows->size() != 3) return std::nullopt;
    glm::dmat3 m(0.0);
    // glm indexes a matrix column first, so `m[c][r]` keeps row r of the data as row r of the
    // matrix; swapped indices would give the transpose, turning the opposite way.
    for (int r = 0; r < 3; ++r) {
        if ((*rows)[std::size_t(r)].size() != 3) return std::nullopt;
        for (int c = 0; c < 3; ++c) m[c][r] = (*rows)[std::size_t(r)][std::size_t(c)];
    }
    return m;
}

/// `preferred` or else `other`.
template <typename T>
std::optional<T> either(const std::optional<T>& preferred, const std::optional<T>& other) {
    return preferred ? preferred : other;
}

double luminance(const glm::dvec3& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

/// The filmic curve the frame's tone mapping uses, clamped to [0, 1].
double tone(double x) { return std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }

// Flags travel in a float component of the record. A float holds whole numbers exactly up to 2^24,
// so `prepare` can cast them back and test single bits.
float flagsOf(std::uint32_t flags) { return float(flags); }

} // namespace

/// What one body draws with, decided before its record is written.
struct SkyPlanets::BodyChoice {
    std::shared_ptr<gpu::Texture> texture;
    double mu = 1; // mean linear value the gain is divided by
    std::uint32_t flags = 0;
};

// Converts albedo to the brightness units of the observer's own map: its mean code over its
// albedo. A mean code of 0.3 and an albedo of 0.15 give 2. A missing or non-positive value gives
// 1, which leaves albedos unscaled.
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
    // Emptied before the switch is tested, so a frame without sky bodies ends with zero counts and
    // drops its close-ups.
    frame.clear();
    wantedCloseups_.clear();
    if (switches.skyPlanets && sky && sky->bodies && !sky->bodies->empty()) {
        const double unit = albedoUnit(observer, enhanced);
        for (const auto& body : *sky->bodies)
            prepareBody(body, E, camPos, viewProj, pixA, enhanced, eye, closeups, unit);
        // Discs blend over what is already drawn, so nearer bodies must come later; equal
        // distances keep the sky block's order.
        std::stable_sort(frame.begin(), frame.end(),
                         [](const FrameEntry& a, const FrameEntry& b) { return a.distance > b.distance; });
    }
    lastCount = int(frame.size());
    lastPointCount = int(std::count_if(frame.begin(), frame.end(), [](const FrameEntry& f) {
        return (std::uint32_t(f.record.misc.x) & gpu::NBSkyBodyFlags::eyePoint) != 0;
    }));
    std::erase_if(closeupTextures_, [&](const auto& kv) { return !wantedCloseups_.contains(kv.first); });
}

// Returns false only while the chosen file is still loading, which skips the body. A file that
// gave no texture returns true with `c.texture` empty, so the body is drawn with its tint.
bool SkyPlanets::chooseTexture(const Manifest::Entry* entry, bool enhanced, BodyChoice& c) {
    if (!entry) return true;
    const auto file = enhanced ? either(entry->texture, entry->textureReal) : either(entry->textureReal, entry->texture);
    if (!file) return true;
    c.texture = texture(*file);
    if (!c.texture) return !loadingTextures_.contains(*file); // still loading: left out for now
    const auto mean =
        enhanced ? either(entry->meanLinear, entry->meanLinearReal) : either(entry->meanLinearReal, entry->meanLinear);
    c.mu = mean ? std::max(*mean, 0.001) : 0.25;
    c.flags = gpu::NBSkyBodyFlags::textured;
    if (entry->linearCodes.value_or(false)) c.flags |= gpu::NBSkyBodyFlags::linearCodes;
    return true;
}

void SkyPlanets::chooseCloseup(const Manifest::Entry& entry, bool enhanced, double alpha, double pixA,
                               BodyChoice& c) {
    // No fallback between the variants: a close-up of the other data would not match the map.
    const auto& file = enhanced ? entry.closeup : entry.closeupReal;
    if (!file || int(c.texture->width()) >= switches.closeupMaxSize) return;
    // Screen pixels covered by one texel at the disc's centre, the map's width spanning 2 pi
    // radii. With alpha 0.1, pixA 0.0005 and 2048 texels this is about 0.61, enough to draw the
    // close-up.
    const double texelPixels = alpha * 2 * std::numbers::pi / pixA / double(c.texture->width());
    // A close-up is kept above 0.15, asked for above 0.25 and drawn above 0.5. The gap between the
    // first two stops a view hovering near 0.25 from evicting and reloading it over and over.
    if (texelPixels > 0.15) wantedCloseups_.insert(*file);
    if (texelPixels <= 0.25) return;
    auto closeup = closeupTexture(*file);
    if (closeup && texelPixels > 0.5) c.texture = std::move(closeup);
}

bool SkyPlanets::prepareBody(const data::Tour::Sky::Body& b, const glm::dmat3& E, const glm::dvec3& camPos,
                             const glm::dmat4& viewProj, double pixA, bool enhanced,
                             const std::optional<EyePoint>& eye, bool closeups, double N) {
    const auto m = rowsMatrix(b.bodyToFrame);
    // Earth is left to `SkyRecordFiller::fillEarth`, which writes its disc into the frame
    // uniforms.
    if (b.name == "earth" || b.positionM.size() != 3 || b.sunDir.size() != 3 || !m) return false;
    const glm::dvec3 rel = E * (vec3Of(b.positionM) - camPos);
    const double d = glm::length(rel), R = b.radiusKm * 1000;
    if (!(R > 0) || !std::isfinite(d) || R * 1.0001 >= d) return false;

    const double alpha = std::asin(std::min(R / d, 1.0));
    // A disc under 1.2 pixels in radius is enlarged to that size. An alpha of 0.3 pixels gives a
    // boost of 4, and the gain below is then divided by 16 to keep the total light.
    const double boost = alpha < 1.2 * pixA ? 1.2 * pixA / alpha : 1;
    const auto found = manifest.bodies.find(b.name);
    const Manifest::Entry* entry = found == manifest.bodies.end() ? nullptr : &found->second;
    const double q = std::max(b.polarRadiusKm.value_or(b.radiusKm) / b.radiusKm, 0.5);

    BodyChoice c;
    if (!chooseTexture(entry, enhanced, c)) return false;
    // `entry` is not null here, because `chooseTexture` sets a texture only from an entry.
    if (closeups && switches.closeups && boost == 1 && c.texture) chooseCloseup(*entry, enhanced, alpha, pixA, c);

    const std::string kind =
        entry && entry->kind ? *entry->kind : (isGiantName(b.name) ? std::string("giant") : std::string("terrain"));
    if (kind == "terrain") c.flags |= gpu::NBSkyBodyFlags::airless;
    const double A = b.albedo ? *b.albedo : (entry && entry->albedo ? *entry->albedo : 0.3);
    glm::dvec3 tint(1);
    if (!c.texture) {
        const auto colour = b.colour ? b.colour : (entry ? entry->colour : std::nullopt);
        if (colour && colour->size() == 3) tint = vec3Of(*colour);
    }

    const std::optional<Rings>* rings = nullptr;
    double extent = 1;
    // Only resolved discs get rings. After this block a non-null `rings` also means the data is
    // there, so later uses dereference it directly.
    if (boost == 1 && (isGiantName(b.name) || b.rings.value_or(false))) {
        rings = &ringData(b.name);
        if (*rings) {
            c.flags |= gpu::NBSkyBodyFlags::rings;
            extent = (*rings)->outer / R;
        } else {
            rings = nullptr;
        }
    }
    // Dividing by the map's mean brings an average texel out at N * A. With N 2, A 0.3, mu 0.25
    // and no boost the gain is 2.4.
    const double g = N * A / c.mu / (boost * boost);
    const double k = rings ? (entry && entry->minnaertK ? *entry->minnaertK : 0.9)
                           : (entry && entry->minnaertK ? *entry->minnaertK : (kind == "giant" ? 0.9 : 1.0));

    gpu::NBSkyBody record;
    // z times the gain in `sun.w` gives back N, free of the body's albedo and map mean; the floor
    // avoids a division by zero when the albedo is 0.
    record.rings = rings ? glm::vec4(float((*rings)->inner / R), float((*rings)->outer / R),
                                     float(N / std::max(g, 1e-12)), float(k))
                         : glm::vec4(0, 0, 0, float(k));
    const glm::dvec3 u = rel / d;
    // Depth is taken at the near point of the surface, not the centre; the floor keeps that point
    // off the camera when the body almost touches it.
    const glm::dvec4 clip = viewProj * glm::dvec4(u * std::max(d - R, 0.001 * d), 1);
    const double depth = clip.w > 0 && clip.z / clip.w > 0 ? std::min(clip.z / clip.w, 1.0) : 0;
    const glm::dvec3 s = glm::normalize(E * vec3Of(b.sunDir));
    record.colour = glm::vec4(glm::vec3(tint), float(pixA));

    if (boost > 1 && eye && pointPipeline) {
        const auto p = discPhotometry(-u, s, (c.flags & gpu::NBSkyBodyFlags::airless) != 0, k);
        const double x = eye->sunColourLuminance * eye->frameExposure * N * A * p.litMean;
        // Spreads the light of a 1.2 pixel disc at its tone-mapped lit level over a Gaussian of
        // `starSigma`, giving the highest peak allowed. A lit share of 0.5, a tone of 0.8 and a
        // sigma of 1 give 0.288.
        const double cap = switches.pointCap ? p.litFraction * tone(x) * std::numbers::pi * 1.2 * 1.2 /
                                                   (2 * std::numbers::pi * eye->starSigma * eye->starSigma)
                                             : std::numeric_limits<double>::infinity();
        const double flux = eye->sunIlluminance * A * p.mean * alpha * alpha;
        c.flags |= gpu::NBSkyBodyFlags::eyePoint;
        const double L = luminance(tint);
        // Scaled to luminance 1, so the tint carries hue only and the flux alone sets the
        // brightness.
        record.colour = glm::vec4(glm::vec3(L > 1e-6 ? tint / L : glm::dvec3(1)), float(pixA));
        // Reuses the ring components: rings need a boost of exactly 1 and points a boost above 1,
        // so they never clash.
        record.rings = glm::vec4(float(flux), float(cap), 0, float(k));
    }
    record.misc = glm::vec4(flagsOf(c.flags), 0, float(depth), 0);

    const double drawn = R * boost;
    const auto rect = screenRect(u, std::asin(std::min(drawn * extent / d, 1.0)), viewProj, pixA);
    if (!rect) return false;
    record.rect = *rect;
    // In units of the drawn radius, so a boosted body is described as nearer by its boost.
    record.centre = glm::vec4(glm::vec3(rel / drawn), float(1 / q));
    record.sun = glm::vec4(glm::vec3(s), float(g));
    const glm::dmat3 toENU = E * *m;
    for (int i = 0; i < 3; ++i) record.bodyToENU[i] = glm::vec4(glm::vec3(toENU[i]), 0);
    FrameEntry f{record, c.texture, nullptr, nullptr, d};
    if (rings) f.ringsLit = (*rings)->lit, f.ringsUnlit = (*rings)->unlit;
    frame.push_back(std::move(f));
    return true;
}

} // namespace atmosphere
