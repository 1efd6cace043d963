/*
 * Loads the aurora maps by name and bakes the noise texture that the march samples. A map is a
 * JSON document plus the texture it names, both under the data root's cme folder. Results are
 * remembered in maps_ and failures in failedMaps_, so the disk is read at most once per name. The
 * noise is likewise attempted once per renderer, as a compute pass followed by mipmap generation.
 */
#include "atmosphere/AuroraRenderer.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "render/DeviceClass.hpp"

#include <cerrno>
#include <cstring>

namespace atmosphere {

namespace {

/// The map document of `name` under `cme/` of the data root; throws what a missing file throws.
data::AuroraMap readAuroraMap(const std::filesystem::path& folder, const std::string& name) {
    const auto path = data::safeJoinOrThrow(folder, name + ".json");
    const auto text = data::readWholeFile(path);
    // What a name that leaves the folder throws (the line logged names the map).
    if (!text) throw platform::Error("POSIX", ENOENT, std::strerror(ENOENT));
    return platform::json::decode<data::AuroraMap>(*text);
}

} // namespace

const AuroraRenderer::Map* AuroraRenderer::map(const std::string& name) {
    if (const auto it = maps_.find(name); it != maps_.end()) return &it->second;
    // A name that failed before is not tried again, which also keeps its error from being logged
    // every frame.
    if (failedMaps_.contains(name)) return nullptr;
    const auto folder = root_ / "cme";
    try {
        Map loaded;
        loaded.meta = readAuroraMap(folder, name);
        const auto texturePath = data::safeJoinOrThrow(folder, loaded.meta.texture);
        loaded.texture = data::TextureLoader::load(texturePath, device_, "Aurora " + name);
        if (!loaded.texture) throw platform::Error("Nimbrel", 1, "no texture " + loaded.meta.texture);
        // The entry is added only after both the document and the texture have loaded, so a cached
        // map has its texture. The returned pointer refers to the entry inside maps_.
        return &maps_.emplace(name, std::move(loaded)).first->second;
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("aurora map %s: %s", name.c_str(), error.what()));
        failedMaps_.insert(name);
        return nullptr;
    }
}

// Records into the caller's command buffer, so the bake must be encoded ahead of the passes that
// sample the noise.
void AuroraRenderer::bakeNoise(gpu::CommandBuffer& cmd) {
    if (noiseBaked_ || !noise_) return;
    noiseBaked_ = true; // attempted once per renderer, whatever happens below
    std::shared_ptr<gpu::ComputePipeline> kernel;
    try {
        kernel = render::DeviceClass::computePipeline(device_, library_, "auroraNoiseKernel");
    } catch (const std::exception&) {
    }
    // A kernel that could not be built and an encoder that could not be made both end in the one
    // failure message below.
    auto encoder = kernel ? cmd.makeComputeCommandEncoder() : nullptr;
    if (!encoder) {
        platform::Log::system("aurora noise bake failed");
        return;
    }
    encoder->setLabel("Aurora noise bake");
    encoder->setComputePipelineState(kernel);
    encoder->setTexture(noise_, 0);
    // One thread per texel of the 512 x 512 base level, in groups of 8 x 8, which makes 64 x 64
    // groups.
    encoder->dispatchThreads({512, 512, 1}, {8, 8, 1});
    encoder->endEncoding();
    if (auto blit = cmd.makeBlitCommandEncoder()) {
        // The kernel is bound to the texture without a choice of level, so the smaller levels are
        // filled from the base afterwards.
        blit->generateMipmaps(noise_);
        blit->endEncoding();
    }
}

} // namespace atmosphere
