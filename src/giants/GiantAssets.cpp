/*
 * Turns a giant world's config and image files into the GPU resources of its disc, and keeps the
 * set for the world being drawn. A build reads planet.json first, then fills the layer list with
 * the base layer at its head, and then adds the wind table, the noise volume and the ring
 * profiles; a part that is absent is left out and the rest goes on. The cache gets its sets from a
 * build function, either ahead of time through a preload or on demand when a frame asks. The two
 * paths meet only in the parked fields, which are touched under the lock.
 */
#include "giants/GiantAssets.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace giants {

namespace {

constexpr double degToRad = std::numbers::pi / 180;

/// The base layer: the world's first surface layer, when it has a colour texture and an extent.
void addBaseLayer(GiantAssets& a, const data::PlanetResources& planet) {
    if (planet.globalLayers().empty()) return;
    const data::LoadedLayer& base = planet.globalLayers().front();
    const auto& d = base.descriptor;
    if (!base.color || d.originDeg.size() < 2 || d.sizeDeg.size() < 2) return;
    gpu::NBGiantLayer desc;
    desc.originDeg = {float(d.originDeg[0]), float(d.originDeg[1])};
    desc.sizeDeg = {float(d.sizeDeg[0]), float(d.sizeDeg[1])};
    desc.blendMargin = float(d.blendMargin.value_or(0.05));
    // The coverage flag comes from the giant config and not from the layer's own descriptor, so
    // `a.config` must be filled before this runs.
    desc.flags = (d.global.value_or(false) ? gpu::NBGiantLayerFlags::global : 0u) |
                 (a.config.globalCoverage.value_or(false) ? gpu::NBGiantLayerFlags::coverage : 0u);
    desc.gain = 1;
    const auto& t = *base.color;
    a.layers.push_back({finishLayer(desc, t.width(), t.height(), t.mipmapLevelCount()), base.color});
}

/// The record of one giant layer, or none when a rectangle lacks its extent.
std::optional<gpu::NBGiantLayer> layerRecord(const GiantConfig::Layer& l) {
    gpu::NBGiantLayer desc;
    const std::string kind = l.kind.value_or("rect");
    if (kind == "polarNorth" || kind == "polarSouth") {
        desc.kind = kind == "polarNorth" ? 1 : 2;
        // A polar map has no origin; its largest colatitude goes into both size components, and
        // `finishLayer` derives the texel size from x.
        const float c = float(l.maxColatDeg.value_or(30));
        desc.sizeDeg = {c, c};
    } else {
        // A list with fewer than two numbers counts as absent, since both elements are read below.
        if (!l.originDeg || !l.sizeDeg || l.originDeg->size() < 2 || l.sizeDeg->size() < 2) return std::nullopt;
        desc.originDeg = {float((*l.originDeg)[0]), float((*l.originDeg)[1])};
        desc.sizeDeg = {float((*l.sizeDeg)[0]), float((*l.sizeDeg)[1])};
    }
    desc.blendMargin = float(l.blendMargin.value_or(0.12));
    desc.flags = l.coverage.value_or(false) ? gpu::NBGiantLayerFlags::coverage : 0u;
    desc.gain = float(l.gain.value_or(1));
    return desc;
}

void addGiantLayers(GiantAssets& a, data::PlanetResources& planet) {
    if (!a.config.layers) return;
    // Runs after the base layer is added, because the room is what that left of the 4 places: 3
    // with a base layer, 4 without. The subtraction is unsigned, so the list must never hold more
    // than 4 here.
    const std::size_t room = 4 - a.layers.size();
    const auto& list = *a.config.layers;
    // The bound counts config entries, not layers added: an entry skipped for a missing texture or
    // extent still uses up its turn.
    for (std::size_t i = 0; i < std::min(room, list.size()); ++i) {
        const GiantConfig::Layer& l = list[i];
        const std::string& file = planet.enhanced() && l.enhancedColor ? *l.enhancedColor : l.color;
        auto tex = planet.texture(file);
        if (!tex) continue;
        const auto desc = layerRecord(l);
        if (!desc) continue;
        a.layers.push_back({finishLayer(*desc, tex->width(), tex->height(), tex->mipmapLevelCount()), tex});
    }
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

} // namespace

// The kind and the size in degrees must be set beforehand, as they decide how the texel size is
// worked out.
gpu::NBGiantLayer finishLayer(gpu::NBGiantLayer desc, std::uint32_t width, std::uint32_t height,
                              std::uint32_t levelCount) {
    // The count becomes signed before the subtraction, so 0 levels give a largest level of 0
    // instead of wrapping round to a huge number.
    desc.maxLod = float(std::max<int>(int(levelCount) - 1, 0));
    const float w = float(std::max(width, 1u)), h = float(std::max(height, 1u));
    if (desc.kind != 0) {
        // The height of a polar image spans twice the largest colatitude, from rim to rim through
        // the pole: 30 degrees over 600 rows gives 60 / 600 = 0.1 degrees per texel, used for both
        // axes.
        const float t = 2 * desc.sizeDeg.x / h;
        desc.texelDeg = {t, t};
    } else {
        desc.texelDeg = {desc.sizeDeg.x / w, desc.sizeDeg.y / h};
    }
    return desc;
}

std::shared_ptr<const GiantAssets> buildGiantAssets(data::PlanetResources& planet, gpu::Device& device) {
    const auto& manifest = planet.manifest();
    GiantManifest extras = readGiantManifest(planet.folder() / "planet.json", manifest.id);
    auto a = std::make_shared<GiantAssets>();
    a->folder = planet.folder();
    a->config = extras.giant.value_or(GiantConfig{});
    a->rings = std::move(extras.rings);
    // Set even when `addBaseLayer` turns the layer down for want of an extent, because
    // `stillValid` compares it with whatever the world shows, not with the layer list.
    if (!planet.globalLayers().empty()) a->baseTexture = planet.globalLayers().front().color;
    addBaseLayer(*a, planet);
    addGiantLayers(*a, planet);
    if (const auto rates = windRates(a->config.wind, manifest.radius, manifest.flattening))
        a->wind = makeWindTexture(*rates, device);
    if (a->config.noise) a->noise = loadNoise(planet.folder(), *a->config.noise, device);
    if (a->rings) {
        a->ringLit = planet.texture(a->rings->profile);
        if (a->rings->unlitProfile) a->ringUnlit = planet.texture(*a->rings->unlitProfile);
    }
    platform::Log::system(platform::stringf("giant %s: %zu layer(s), wind %s, noise %s, rings %s", manifest.id.c_str(),
                                            a->layers.size(), yesNo(a->wind != nullptr), yesNo(a->noise != nullptr),
                                            yesNo(a->rings && a->ringLit)));
    return a;
}

std::optional<std::vector<float>> windRates(const std::optional<GiantConfig::Wind>& wind, double radius,
                                            double flattening) {
    // Written as a negated comparison so that a NaN step is refused along with zero and negative
    // ones.
    if (!wind || wind->u.size() < 2 || !(wind->latStepDeg > 0)) return std::nullopt;
    const double R = radius, Rp = radius * (1 - flattening);
    const int count = int(wind->u.size());
    std::vector<float> rates(windTexels);
    for (int i = 0; i < windTexels; ++i) {
        // Latitude of the texel's centre: with 720 texels of 0.25 degrees, texel 0 lies at -89.875
        // and texel 719 at 89.875.
        const double phi = -90 + (i + 0.5) * 180.0 / windTexels;
        const double h = (phi + 90) / wind->latStepDeg;
        // Picks the two samples around the latitude. With a step of 10, -89.875 gives h = 0.0125,
        // so samples 0 and 1 mix with weight 0.0125 on the second. North of the last sample both
        // indices are the last one, and its speed is held up to the pole.
        const int i0 = std::clamp(int(std::floor(h)), 0, count - 1);
        const int i1 = std::min(i0 + 1, count - 1);
        const double t = std::clamp(h - i0, 0.0, 1.0);
        const double u = (1 - t) * wind->u[std::size_t(i0)] + t * wind->u[std::size_t(i1)];
        const double c = std::cos(phi * degToRad), s = std::sin(phi * degToRad);
        // Distance from the spin axis to the ellipsoid's surface at this latitude, measured from
        // the centre. At the equator (c = 1, s = 0) it comes to R.
        const double rho = c * R * Rp / std::sqrt(Rp * Rp * c * c + R * R * s * s);
        // Speed over distance from the axis is the angular rate. That distance shrinks towards
        // zero at the poles, so it is held at 0.004 R or more; on a sphere texel 0 has about
        // 0.0022 R and takes this floor.
        rates[std::size_t(i)] = float(u / std::max(rho, 0.004 * R));
    }
    return rates;
}

std::shared_ptr<gpu::Texture> makeWindTexture(const std::vector<float>& rates, gpu::Device& device) {
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type1D;
    d.pixelFormat = gpu::PixelFormat::r32Float;
    d.width = std::uint32_t(rates.size());
    d.label = "Giant wind";
    auto texture = device.makeTexture(d);
    // One row of tightly packed floats, 4 bytes for each r32Float texel.
    if (texture) texture->replaceRegion(gpu::Region::make1D(0, d.width), 0, rates.data(), rates.size() * 4);
    return texture;
}

std::optional<std::uint32_t> noiseEdge(std::uintmax_t size) {
    // The cube root is only a rounded guess, so the next line multiplies it out in integers.
    // 1048576 bytes give 262144 texels and an edge of 64; one byte more still guesses 64, but
    // fails the exact comparison.
    const long n = std::lround(std::cbrt(double(size / 4)));
    if (n < 2 || 4 * std::uintmax_t(n) * std::uintmax_t(n) * std::uintmax_t(n) != size) return std::nullopt;
    return std::uint32_t(n);
}

// Each level is averaged from the one before it, not from level 0. `bytes` must hold 4 edge³
// bytes, as the reads are not bounds-checked.
std::vector<std::vector<std::uint8_t>> noiseMips(const std::vector<std::uint8_t>& bytes, std::uint32_t edge) {
    std::vector<std::vector<std::uint8_t>> levels;
    const std::vector<std::uint8_t>* current = &bytes;
    const int levelCount = std::bit_width(edge); // ⌊log2 n⌋ + 1
    // An edge of 64 has bit width 7 and yields six levels, 32 down to 1. An odd edge is halved
    // downwards, so 5 gives 2 and then 1, and its last row, column and slice go unread.
    for (std::uint32_t s = edge; s > 1 && int(levels.size()) + 1 < levelCount; s /= 2) {
        const std::uint32_t n = s / 2;
        std::vector<std::uint8_t> next(std::size_t(n) * n * n * 4);
        const auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z, int c) {
            return unsigned((*current)[((std::size_t(z) * s + y) * s + x) * 4 + std::size_t(c)]);
        };
        for (std::uint32_t z = 0; z < n; ++z)
            for (std::uint32_t y = 0; y < n; ++y)
                for (std::uint32_t x = 0; x < n; ++x)
                    for (int c = 0; c < 4; ++c) {
                        // Starting at half the divisor rounds to nearest: texels adding up to 12
                        // give 16 / 8 = 2. Eight times 255 gives 2044 / 8 = 255, so the result
                        // still fits a byte.
                        unsigned sum = 4;
                        // The three bits of k are the x, y and z offsets within the 2 x 2 x 2
                        // block; k = 5 reads x + 1, y, z + 1.
                        for (std::uint32_t k = 0; k < 8; ++k) sum += at(2 * x + (k & 1), 2 * y + (k >> 1 & 1), 2 * z + (k >> 2), c);
                        next[((std::size_t(z) * n + y) * n + x) * 4 + std::size_t(c)] = std::uint8_t(sum / 8);
                    }
        levels.push_back(std::move(next));
        // Taken after the push, since growing the outer vector may move its elements. The old
        // pointer is not read again.
        current = &levels.back();
    }
    return levels;
}

std::shared_ptr<gpu::Texture> loadNoise(const std::filesystem::path& folder, const std::string& name,
                                        gpu::Device& device) {
    const auto file = data::safeJoin(folder, name);
    const auto text = file ? data::readWholeFile(*file) : std::nullopt;
    if (!text) {
        platform::Log::system("giant noise " + name + " unavailable");
        return nullptr;
    }
    const auto edge = noiseEdge(text->size());
    if (!edge) {
        platform::Log::system(platform::stringf("giant noise %s is not a cubic RGBA8 volume (%zu bytes)", name.c_str(),
                                                text->size()));
        return nullptr;
    }
    const std::uint32_t n = *edge;
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type3D;
    d.pixelFormat = gpu::PixelFormat::rgba8Unorm;
    d.width = d.height = d.depth = n;
    // Must equal the number of levels from `noiseMips` plus level 0, or the uploads below would
    // not match the texture's chain; 64 gives 7.
    d.mipmapLevelCount = std::uint32_t(std::bit_width(n));
    d.label = file->filename().string();
    auto texture = device.makeTexture(d);
    if (!texture) return nullptr;
    const std::vector<std::uint8_t> bytes(text->begin(), text->end());
    texture->replaceRegion(gpu::Region::make3D(0, 0, 0, n, n, n), 0, 0, bytes.data(), 4 * n, 4 * n * n);
    std::uint32_t s = n;
    std::uint32_t level = 1;
    for (const auto& mip : noiseMips(bytes, n)) {
        // Halves in step with `noiseMips`, so that region and strides match the size of each mip.
        s /= 2;
        texture->replaceRegion(gpu::Region::make3D(0, 0, 0, s, s, s), level++, 0, mip.data(), 4 * s, 4 * s * s);
    }
    return texture;
}

namespace {

/// Whether assets still fit the world: it shows the base texture they were built with.
bool stillValid(const GiantAssets& a, const data::PlanetResources& planet) {
    const auto& layers = planet.globalLayers();
    const auto current = layers.empty() ? nullptr : layers.front().color;
    return a.baseTexture == current;
}

} // namespace

std::shared_ptr<const GiantAssets> GiantAssetCache::assets(const std::shared_ptr<data::PlanetResources>& planet) {
    if (!planet) return nullptr;
    // An expired weak pointer locks to null and cannot equal `planet`, so a new world at a reused
    // address is not mistaken for the old one.
    if (assets_ && assetsPlanet_.lock() == planet && stillValid(*assets_, *planet)) return assets_;
    // Gives up the old set before a new one is built, so the cache does not hold both at once.
    assets_.reset();
    assetsPlanet_ = planet;
    std::shared_ptr<const GiantAssets> taken;
    {
        // The lock covers only the handover, not a build. Whatever was parked is cleared here,
        // even when it belongs to another world.
        const std::lock_guard guard(preloadLock_);
        if (preloadedPlanet_.lock() == planet) taken = std::move(preloadedAssets_);
        preloadedPlanet_.reset();
        preloadedAssets_.reset();
    }
    // The world may have changed its base texture since the preload, so a parked set is checked
    // again and rebuilt if it no longer fits.
    assets_ = taken && stillValid(*taken, *planet) ? std::move(taken) : build_(*planet);
    return assets_;
}

void GiantAssetCache::preload(const std::shared_ptr<data::PlanetResources>& planet) {
    if (!planet || !planet->manifest().isGiant()) return;
    // Built before the lock is taken, so `assets` never waits for a whole build. A later preload
    // replaces a set still parked.
    auto built = build_(*planet);
    const std::lock_guard guard(preloadLock_);
    preloadedPlanet_ = planet;
    preloadedAssets_ = std::move(built);
}

platform::MemoryLedger::Use GiantAssetCache::memoryUse() const {
    const auto bytes = [](const std::shared_ptr<const GiantAssets>& a) {
        if (!a) return std::uint64_t(0);
        // The two ring profiles can be one and the same texture, which is then counted once.
        std::uint64_t sum = gpu::storageBytes(a->wind.get()) + gpu::storageBytes(a->noise.get()) +
                            gpu::storageBytes(a->ringLit.get()) +
                            (a->ringUnlit != a->ringLit ? gpu::storageBytes(a->ringUnlit.get()) : 0);
        for (const auto& layer : a->layers) sum += gpu::storageBytes(layer.tex.get());
        return sum;
    };
    const std::lock_guard guard(preloadLock_);
    return {bytes(assets_) + bytes(preloadedAssets_), 0, std::uint64_t(assets_ ? 1 : 0) + (preloadedAssets_ ? 1 : 0),
            "one giant world's, kept until another giant world is drawn, and one prepared"};
}

} // namespace giants
