#pragma once

#include "platform/gpu/Forward.hpp"
#include "terrain/MeshConfig.hpp"
#include "terrain/MeshFile.hpp"
#include "terrain/MeshRaycaster.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace terrain {

/// One loaded level of detail: its buffers on the GPU, its clusters and what the frame needs of its
/// header. Never changed once loaded.
struct MeshLevel {
    std::shared_ptr<gpu::Buffer> vertices;
    std::shared_ptr<gpu::Buffer> indices;
    std::vector<MeshCluster> clusters;
    std::int64_t triangles = 0;
    double edgeMetres = 0;
    glm::vec3 bboxMin{0};
    glm::vec3 bboxMax{0};
};

/// Everything loaded for one mesh world: the levels that loaded (finest first), the ray caster over the
/// coarsest configured level, the sun shadow map and the coma's activity curve.
struct MeshBodyAssets {
    std::string id;
    MeshConfig config;
    std::vector<MeshLevel> lods;
    std::unique_ptr<MeshRaycaster> raycaster;
    std::shared_ptr<gpu::Texture> shadowMap;
    ActivityCurve afRho;
};

} // namespace terrain
