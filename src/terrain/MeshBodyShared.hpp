#pragma once

#include "terrain/MeshBodyRenderer.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace terrain {

/// The part of the mesh renderer that background work reaches: what it builds with, the pipelines and
/// the hand-over of a world's assets. Everything below `lock` is guarded by it.
struct MeshBodyRenderer::Shared {
    struct Pending {
        std::string id;
        std::shared_ptr<MeshBodyAssets> assets; ///< none: the build yielded nothing
    };

    std::shared_ptr<gpu::Device> device;
    std::optional<render::PipelineFactory> factory;
    gpu::PixelFormat colorFormat;
    gpu::PixelFormat depthFormat;
    bool lowEnd = false;

    std::mutex lock;
    std::array<Pipeline, 2> meshPipelines{};
    std::array<Pipeline, 2> fadePipelines{};
    Pipeline shadowPipeline;
    Pipeline comaPipeline;
    bool pipelinesRequested = false;
    std::optional<Pending> pending;
    std::optional<std::string> loadingId;
    /// Worlds whose build yielded nothing (each has logged why): frames do not build them again.
    std::set<std::string> failedIds;

    /// Starts the pipeline build on a worker, once.
    void requestPipelines(const std::shared_ptr<Shared>& self);
    /// Reads and decodes everything of one world (any thread); none when nothing can be drawn.
    std::shared_ptr<MeshBodyAssets> buildAssets(const data::PlanetResources& planet) const;
    /// Stores a finished build for the frames to take.
    void deliver(const std::string& id, std::shared_ptr<MeshBodyAssets> assets);
};

} // namespace terrain
