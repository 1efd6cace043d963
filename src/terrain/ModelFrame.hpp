#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/ModelMesh.hpp"
#include "gpu/NBModelRecords.hpp"
#include "render/frame/FrameInput.hpp"
#include "terrain/Clipmap.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace terrain {

/// One draw of a model: the level asked for (clamped to the model's last when drawn) and the record
/// of its instance in the slot's buffer.
struct ModelDraw {
    const data::ModelMesh* mesh = nullptr;
    int lod = 0;
    int instanceIndex = 0;
};

/// The models' share of one terrain frame, worked out on the CPU: the instance records, which of them
/// are drawn and at which level, which cast shadows, where the ground is flattened, the shared uniforms
/// and the sun's light frame for the shadow map. The storage is kept from frame to frame, so a frame
/// allocates nothing.
class ModelFrame {
public:
    static constexpr int maxInstances = 64;
    static constexpr int maxFlatten = 8;
    static constexpr double shadowRange = 6000; // metres: models further away neither flatten nor cast
    static constexpr int shadowMapSize = 2048;

    using Meshes = std::map<std::string, std::shared_ptr<const data::ModelMesh>, std::less<>>;

    /// The height a placement stands at as the snap kernel set it in an earlier frame (metres, its
    /// offset included), and the cell of the clipmap level it was set on (degrees; 0 for none).
    struct SnappedHeight {
        double height = 0;
        float levelCellDeg = 0;
    };
    /// Where the CPU put a record before the snap kernel moves it, which a later frame reads back: the
    /// placement's index, the height it was put at, its position in the camera frame and whether the
    /// kernel sets it on the ground.
    struct RecordSource {
        int placement = 0;
        double height = 0;
        glm::vec3 position{0};
        bool snaps = false;
    };

    struct Input {
        const std::vector<data::Tour::Spacecraft>* placements = nullptr;
        const Meshes* meshes = nullptr;
        bool missionTime = true;
        const render::FrameInput* frame = nullptr;
        const data::PlanetManifest* manifest = nullptr;
        glm::dmat4 viewProj{1.0};
        double drawableHeight = 0;
        const std::vector<Clipmap::LevelInfo>* levels = nullptr;
        double finestCellMetres = 0;
        float debugTint = 0;
        /// Whether a shadow may be fitted (shadows on, a shadow map, the shadow pipeline and the kernel).
        bool shadowPossible = false;
        /// The ground's height under the camera when known (the ground probe's): a placement without a
        /// height of its own is first put there rather than on the reference surface, so that one on
        /// ground far above or below the reference radius is culled, sized and flattened where the snap
        /// kernel will set it.
        std::optional<double> groundGuess;
        /// By placement: the height the kernel set it at in an earlier frame, when known. A known height
        /// replaces the guess, so that the craft are culled, sized, flattened and cast their shadow where
        /// they stand; the guess (the ground under the camera) may lie far from the ground under them.
        const std::vector<std::optional<SnappedHeight>>* snapped = nullptr;
        /// Whether the "  inst0 px" line is due this frame.
        bool logFirst = false;
    };

    ModelFrame();

    /// Works the frame out into `records` (room for `maxInstances`). True when a model is drawn.
    bool prepare(const Input& in, gpu::NBModelInstance* records);

    std::vector<ModelDraw> draws;
    std::vector<ModelDraw> casters;
    int instanceCount = 0;
    long triangles = 0;
    gpu::NBModelUniforms uniforms{};
    /// One per record, in record order.
    std::vector<RecordSource> sources;
    /// Whether every record the kernel sets on the ground stands at a height it gave.
    bool heightsKnown = true;
    /// Whether the kernel must run to give a record its height (none yet, or one of another level).
    bool learning = false;
    /// The height of the site frame's origin (metres): the first placement's.
    double originHeight = 0;
    /// Whether the uniforms were formed (something is drawn or casts, or the kernel must run).
    bool hasUniforms = false;
    bool shadowActive = false;
    /// The light frame's eight numbers: sun (east, north, up in the site frame), the square's centre,
    /// its edge and the depth range's ends.
    std::array<float, 8> lightFrame{};

    /// The lowest ground albedo of a world by its name (Mars 0.2, the Moon 0.11, others 0.15).
    static double groundAlbedo(const std::string& planet);
    /// Whether a sphere lies inside the four side planes of the view-projection (the near and far
    /// planes are not tested).
    static bool isInFrustum(const glm::dvec3& centre, double radius, const glm::dmat4& viewProj);

private:
    struct Caster {
        glm::dvec3 centreSite{0};
        double radius = 0;
    };
    void fitShadow(const Input& in, const glm::dvec3 cameraAxes[3], const glm::dvec3& cameraInSite,
                   const glm::dvec3 siteAxes[3]);
    std::vector<Caster> casterSpheres_;
};

/// The position of a point (longitude and latitude in degrees, reduced height h') relative to a
/// reference point (λr, φr, h'r), in the reference's east-north-up frame: the difference of two points
/// on a sphere of radius R written so that nearby points keep their precision.
glm::dvec3 sphereDifference(double lonDeg, double latDeg, double reducedHeight, double refLonDeg, double refLatDeg,
                            double refReducedHeight, double radius);

} // namespace terrain
