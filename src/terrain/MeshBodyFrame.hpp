#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "gpu/NBMeshUniforms.hpp"
#include "render/frame/FrameInput.hpp"
#include "terrain/MeshBodyAssets.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <optional>
#include <vector>

/// The per-frame decisions of a mesh body that need no GPU: the spin, the camera in the body frame, the
/// level of detail with its fade and triangle budget, the clusters in view, the jets and the sun's
/// shadow projection.
namespace terrain::MeshBodyFrame {

/// The input with the Sun and the sky turned backwards by the body's spin at the input's time: the body
/// stays fixed in its frame. Unchanged without a spin or with a rate of 0.
render::FrameInput applySpin(const render::FrameInput& input);

/// The camera's body-fixed position: radius + altitude along its longitude and latitude.
glm::dvec3 cameraPosition(const data::CameraPose& camera, double radius);
/// From body-fixed vectors to the camera's east, north and up (no translation).
glm::dmat4 bodyToENU(const data::CameraPose& camera);
/// The left, right, bottom and top planes of a view-projection, normalised; no near or far plane.
std::array<glm::dvec4, 4> frustumPlanes(const glm::dmat4& viewProj);

/// A pinned level from its setting: truncated towards zero; absent, or not a finite number, none.
std::optional<int> pinnedLevel(std::optional<double> setting);

/// The level to draw: the pinned one (clamped) when set, else the coarsest whose projected triangle
/// edge is at most 2 x `minTrianglePixels` (the current level keeps its place up to 1.15 times that),
/// the finest when none qualifies. Distances come from the coarsest level's cluster spheres.
int chooseLOD(const std::vector<MeshLevel>& lods, const glm::dvec3& camera, double minTrianglePixels,
              double pixelsPerRadian, int currentLOD, std::optional<int> pinned);

/// Appends the clusters of `level` that may be seen from `camera` (inside the four planes and not
/// facing wholly away) to `visible` and returns their triangle count.
std::int64_t cull(const MeshLevel& level, const glm::dvec3& camera, const std::array<glm::dvec4, 4>& planes,
                  std::vector<const MeshCluster*>& visible);

/// Fills the record's jets from the first 16 of the block's jets whose vents are in daylight; returns
/// how many were filled. Jets with vectors of other than three entries, or of zero length, are skipped.
int packJets(const std::vector<MeshConfig::Jet>& jets, const glm::dvec3& sun, gpu::NBMeshUniforms& record);

/// An orthographic view of the body along the sunlight.
struct ShadowProjection {
    glm::mat4 matrix{1};
    float extent = 2800; ///< half the edge of the lit square, metres
    float texel = 1.4f;  ///< metres per shadow-map texel
};
ShadowProjection shadowProjection(const glm::dvec3& sun, const glm::vec3& bboxMin, const glm::vec3& bboxMax,
                                  std::uint32_t mapWidth);
/// Whether the sun has turned far enough (over 0.08 degrees) for a new shadow map.
bool sunTurned(const glm::dvec3& sun, const glm::dvec3& lastSun);

/// The level of detail from frame to frame: the level drawn, the fade from the previous one and the
/// triangle budget that holds the enhanced mode's finest level back.
struct LevelState {
    int currentLOD = -1;
    int fadeFromLOD = -1;
    double fadeStart = 0;
    bool coarseForBudget = false;
};

/// What one frame draws of the levels.
struct LevelChoice {
    int level = 0;
    int fadeFrom = -1;    ///< the level being faded out, -1 without a fade
    float progress = 1;   ///< how far the fade has run
};

/// Moves the state to this frame's level (`chosen` from `chooseLOD`) at media time `now`: the budget
/// (when `budgetEligible`) may hold level 1 instead of 0 and switches between them at once; other
/// changes fade over `fadeSeconds` when `canFade`.
LevelChoice advanceLevel(LevelState& state, int chosen, int loadedLevels, bool budgetEligible, double now,
                         double fadeSeconds, bool canFade);
/// Updates the budget flag from the triangles seen at `level` this frame (acts from the next frame).
void updateBudget(LevelState& state, int level, std::int64_t visibleTriangles, const std::vector<MeshLevel>& lods,
                  double budget);

} // namespace terrain::MeshBodyFrame
