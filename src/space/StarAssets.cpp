/*
 * Builds a star world's textures from the star block of its planet.json and keeps them for
 * drawing. Single images are paired with a placement in degrees; lists of frames become the slices
 * of one array texture. Parts that do not load are left out and the build goes on; an unreadable
 * star block gives no bundle. The store holds one bundle in use and one prepared ahead: preload
 * fills the second, and assets takes it over when its world is asked for, or builds on the spot.
 */
#include "space/StarAssets.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Texture.hpp"
#include "space/StarFrame.hpp"

#include <algorithm>
#include <set>

namespace space {

namespace {

// The size of a texel is the placed size over the texture's pixels: 90 degrees across 1024 texels
// give about 0.088 degrees each. maxLod is the index of the last mip level, so 11 levels give 10.
gpu::NBStarLayer placed(double ox, double oy, double sx, double sy, double blendMargin, const gpu::Texture& tex,
                        std::uint32_t flags) {
    gpu::NBStarLayer d;
    d.originDeg = {float(ox), float(oy)};
    d.sizeDeg = {float(sx), float(sy)};
    d.texelDeg = d.sizeDeg / glm::vec2(float(tex.width()), float(tex.height()));
    d.blendMargin = float(blendMargin);
    d.maxLod = float(std::max<int>(int(tex.mipmapLevelCount()) - 1, 0));
    d.flags = flags;
    return d;
}

bool hasPair(const std::vector<double>& list) { return list.size() >= 2; }

// The texture comes first because the placement needs its width, height and mip count. If either
// fails there is no image.
std::optional<StarImage> loadLayer(data::PlanetResources& planet, const data::StarConfig::Layer& layer) {
    auto tex = planet.texture(layer.texture);
    if (!tex) return std::nullopt;
    const auto desc = starLayerDesc(layer, *tex);
    if (!desc) return std::nullopt;
    return StarImage{*desc, std::move(tex)};
}

/// The first two layers of a list; one that does not load leaves its place empty.
std::vector<StarImage> loadLayers(data::PlanetResources& planet, const std::vector<data::StarConfig::Layer>& layers) {
    std::vector<StarImage> images;
    for (std::size_t i = 0; i < std::min<std::size_t>(layers.size(), 2); ++i)
        if (auto image = loadLayer(planet, layers[i])) images.push_back(std::move(*image));
    return images;
}

// Layers and sheets fail separately: a sheet with a bad rect or no texture is skipped, and the
// channel is still returned, possibly with nothing in it.
StarChannelAssets loadChannel(data::PlanetResources& planet, const data::StarConfig::Channel& channel, int index) {
    StarChannelAssets entry;
    entry.index = index;
    entry.layers = loadLayers(planet, channel.layers);
    if (!channel.sheets) return entry;
    for (const auto& [id, sheet] : *channel.sheets) {
        if (sheet.rect.size() != 4) continue;
        auto tex = planet.texture(sheet.texture);
        if (!tex) continue;
        // The four-number check above guarantees a descriptor, so it is read without a test.
        // Braces evaluate left to right, so tex is moved only after its size has been read.
        entry.sheets[id] = StarSheet{*starSheetDesc(sheet.rect, *tex), starMatrix(sheet.basis), std::move(tex)};
    }
    return entry;
}

// One bad frame gives no array and so drops the whole sequence, as does an unusable placement. A
// later sequence with the same id replaces the earlier one.
void loadSequences(StarAssets& assets, data::PlanetResources& planet, gpu::Device& device) {
    if (!assets.config.sequences) return;
    for (const auto& sequence : *assets.config.sequences) {
        auto tex = loadStarArray(device, planet.folder(), sequence.frames, sequence.id);
        if (!tex) continue;
        const auto desc = starSequenceDesc(sequence, *tex);
        if (!desc) continue;
        assets.sequences[sequence.id] = StarSequenceAssets{sequence, std::move(tex), *desc};
    }
}

/// One container of an array: its bytes followed by zeros (see `planArraySlice`).
std::optional<std::string> readPadded(const std::filesystem::path& path) {
    auto bytes = data::readWholeFile(path);
    if (bytes) bytes->append(data::TextureLoader::detail::arrayPadding, '\0');
    return bytes;
}

/// The pixel format is compared too: a slice of another format has rows of another length, and its
/// copy would read past its own bytes.
bool sameShape(const data::TextureLoader::detail::Header& h, const gpu::Texture& tex) {
    return gpu::PixelFormat(h.pixelFormat) == tex.pixelFormat() && h.width == tex.width() && h.height == tex.height() && h.levelCount == tex.mipmapLevelCount();
}

// The header of the first frame sets the format and size of the whole array; the slice count is
// fixed before the other frames are read.
std::shared_ptr<gpu::Texture> makeArray(gpu::Device& device, const data::TextureLoader::detail::Header& h,
                                        std::size_t slices, const std::string& label) {
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type2DArray;
    d.pixelFormat = gpu::PixelFormat(h.pixelFormat);
    d.width = h.width;
    d.height = h.height;
    d.arrayLength = std::uint32_t(slices);
    d.mipmapLevelCount = h.levelCount;
    d.usage = gpu::TextureUsage::shaderRead;
    d.storageMode = gpu::StorageMode::shared;
    d.label = label;
    return device.makeTexture(d);
}

} // namespace

// Origin and size need two numbers each; further ones are ignored.
std::optional<gpu::NBStarLayer> starLayerDesc(const data::StarConfig::Layer& layer, const gpu::Texture& tex) {
    if (!hasPair(layer.originDeg) || !hasPair(layer.sizeDeg)) return std::nullopt;
    const std::uint32_t flags = gpu::NBStarLayerFlags::used | (layer.global.value_or(false) ? gpu::NBStarLayerFlags::global : 0);
    return placed(layer.originDeg[0], layer.originDeg[1], layer.sizeDeg[0], layer.sizeDeg[1],
                  layer.blendMargin.value_or(0.08), tex, flags);
}

// The rect is origin then size, not two corners: {10, 20, 30, 40} has origin (10, 20) and size
// (30, 40). Sheets get no blend margin.
std::optional<gpu::NBStarLayer> starSheetDesc(const std::vector<double>& rect, const gpu::Texture& tex) {
    if (rect.size() != 4) return std::nullopt;
    return placed(rect[0], rect[1], rect[2], rect[3], 0, tex, gpu::NBStarLayerFlags::used);
}

std::optional<gpu::NBStarLayer> starSequenceDesc(const data::StarConfig::Sequence& sequence, const gpu::Texture& tex) {
    const double margin = sequence.blendMargin.value_or(0.1);
    // A sequence marked as a sheet whose rect is absent or not four numbers long falls through to
    // the origin and size pairs, like an unmarked one.
    if (sequence.sheet.value_or(false) && sequence.rect && sequence.rect->size() == 4) {
        const auto& r = *sequence.rect;
        return placed(r[0], r[1], r[2], r[3], margin, tex, gpu::NBStarLayerFlags::used);
    }
    if (!hasPair(sequence.originDeg) || !hasPair(sequence.sizeDeg)) return std::nullopt;
    return placed(sequence.originDeg[0], sequence.originDeg[1], sequence.sizeDeg[0], sequence.sizeDeg[1], margin, tex,
                  gpu::NBStarLayerFlags::used);
}

// All or nothing: the first frame that fails ends the load with null, so a returned array has
// every slice filled, slice i from names[i]. An empty list also gives null, since the array is
// made with the first frame.
std::shared_ptr<gpu::Texture> loadStarArray(gpu::Device& device, const std::filesystem::path& folder,
                                            const std::vector<std::string>& names, const std::string& label) {
    namespace detail = data::TextureLoader::detail;
    std::shared_ptr<gpu::Texture> array;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name that would leave the world folder is a missing frame.
        const auto path = data::safeJoin(folder, names[i]);
        const auto bytes = path ? readPadded(*path) : std::nullopt;
        if (!bytes) {
            platform::Log::system(platform::stringf("star array %s: %s missing", label.c_str(), names[i].c_str()));
            return nullptr;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        try {
            // Every level record is checked before the first byte is copied, so that a record claiming
            // more than the file holds, or a level larger than the texture's, is rejected.
            const auto slice = detail::planArraySlice(data, bytes->size());
            if (!array) array = makeArray(device, slice.header, names.size(), label);
            // A texture that could not be made is thrown as an error too, so it is logged below as
            // an unreadable frame.
            if (!array || !sameShape(slice.header, *array)) throw data::TextureLoader::Error(data::TextureLoader::LoaderError::badHeader);
            for (std::uint32_t level = 0; level < slice.levels.size(); ++level) {
                const auto& c = slice.levels[level];
                array->replaceRegion(gpu::Region::make2D(0, 0, c.width, c.height), level, std::uint32_t(i), data + c.offset,
                                     c.rowPitch, c.byteCount);
            }
        } catch (const data::TextureLoader::Error&) {
            platform::Log::system(platform::stringf("star array %s: %s unreadable", label.c_str(), names[i].c_str()));
            return nullptr;
        }
    }
    return array;
}

std::shared_ptr<StarAssets> buildStarAssets(data::PlanetResources& planet, gpu::Device& device) {
    const auto extras = data::decodeFile<data::StarManifestExtras>(planet.folder() / "planet.json");
    if (!extras || !extras->star) {
        platform::Log::system(platform::stringf("star block of %s unreadable", planet.manifest().id.c_str()));
        return nullptr;
    }
    auto assets = std::make_shared<StarAssets>(*extras->star);
    const data::StarConfig& config = assets->config;
    assets->wl = loadLayers(planet, config.whiteLight);
    if (config.filaments) assets->filaments = loadLayer(planet, *config.filaments);
    for (std::size_t i = 0; i < config.channels.size(); ++i)
        assets->channels[config.channels[i].id] = loadChannel(planet, config.channels[i], int(i));
    loadSequences(*assets, planet, device);
    if (config.granulation) assets->granulation = loadStarArray(device, planet.folder(), config.granulation->frames, "granulation");
    assets->lut = planet.texture(config.lut);
    // Counts what was loaded, not what was configured: two white-light layers of which one fails
    // are logged as 1.
    platform::Log::system(platform::stringf("star %s: %zu white-light layer(s), %zu channel(s), %zu sequence(s), granulation %s",
                                            planet.manifest().id.c_str(), assets->wl.size(), assets->channels.size(),
                                            assets->sequences.size(), assets->granulation ? "yes" : "no"));
    return assets;
}

// Builds before taking the lock, so that a concurrent call to assets waits only for the pointers
// to be stored, not for files to be read. There is one slot: a new preload replaces a bundle that
// was not taken. A null planet or a world that is not a star leaves the slot as it is.
void StarAssetStore::preload(const std::shared_ptr<data::PlanetResources>& planet) {
    if (!planet || !planet->manifest().isStar()) return;
    auto built = build_(*planet);
    const std::lock_guard guard(preloadLock_);
    preloadedPlanet_ = planet;
    preloadedAssets_ = std::move(built);
}

// The lock covers only the preloaded pair, not assets_ and assetsPlanet_, so calls to this method
// and to memoryUse must not overlap. A null planet empties both places and returns null.
std::shared_ptr<const StarAssets> StarAssetStore::assets(const std::shared_ptr<data::PlanetResources>& planet) {
    // A world whose build failed is current too: building it again every frame would read its
    // planet.json and log the failure once per frame.
    if (planet && assetsPlanet_.lock() == planet) return assets_;
    // Dropped before the new bundle is built, so that the store does not hold on to the old
    // world's textures during the load.
    assets_.reset();
    assetsPlanet_ = planet;
    std::shared_ptr<const StarAssets> taken;
    {
        const std::lock_guard guard(preloadLock_);
        // Without the test of planet, an expired weak pointer would lock to null and match a null
        // planet. The slot is emptied below either way, so a bundle prepared for another world is
        // discarded.
        if (planet && preloadedPlanet_.lock() == planet) taken = std::move(preloadedAssets_);
        preloadedPlanet_.reset();
        preloadedAssets_.reset();
    }
    // Also reached after a failed preload, which stored null: the world gets one more try here.
    if (!taken && planet) taken = build_(*planet);
    assets_ = std::move(taken);
    return assets_;
}

// Sums the bundle in use and the prepared one, so entries is 0, 1 or 2. Taking a bundle over moves
// it out of the preload slot, so it is not counted in both.
platform::MemoryLedger::Use StarAssetStore::memoryUse() const {
    const auto add = [](const std::shared_ptr<const StarAssets>& a, platform::MemoryLedger::Use& use) {
        if (!a) return;
        ++use.entries;
        // A set, so that a texture shared by several layers or sheets counts once within its
        // bundle.
        std::set<const gpu::Texture*> textures{a->granulation.get(), a->lut.get()};
        for (const auto& image : a->wl) textures.insert(image.tex.get());
        if (a->filaments) textures.insert(a->filaments->tex.get());
        if (a->halpha) textures.insert(a->halpha->tex.get());
        for (const auto& [name, channel] : a->channels) {
            for (const auto& image : channel.layers) textures.insert(image.tex.get());
            for (const auto& [sheetName, sheet] : channel.sheets) textures.insert(sheet.tex.get());
        }
        for (const auto& [name, sequence] : a->sequences) textures.insert(sequence.tex.get());
        for (const gpu::Texture* texture : textures) use.gpuBytes += gpu::storageBytes(texture);
    };
    platform::MemoryLedger::Use use{0, 0, 0, "one Sun world's, kept until another Sun world is drawn, and one prepared"};
    add(assets_, use);
    const std::lock_guard guard(preloadLock_);
    add(preloadedAssets_, use);
    return use;
}

} // namespace space
