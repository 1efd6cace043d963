#pragma once

#include "data/decoders/AuroraMap.hpp"
#include "gpu/NBAuroraUniforms.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>

namespace data {
struct CameraPose;
}

namespace atmosphere::aurora {

/// What the aurora's renderer is built with.
struct Settings {
    bool enabled = true;        // aurora
    double scale = 0.5;         // auroraScale: target size factor, [0.1, 1]
    std::int64_t maxRows = 432; // auroraMaxRows: largest target height, at least 32
    bool reference = false;     // auroraReference: every frame marched in full with the fragment path
    std::int64_t steps = 20;    // auroraSteps: [4, 256]
    double segmentMetres = 60000; // auroraSegmentKm, at least 1 km
    int interleave = 4;         // auroraInterleave: 1, 2, 4 or 8
    double aniso = 0;           // auroraAniso, low-end class only
    double gain = 1;            // auroraGain
    double blend = 0.35;        // auroraBlend: [0.05, 1]
    bool stats = false;         // auroraStats
    bool lowEnd = false;        // the low-end device class
};

/// 1 or less: 1; 2 to 3: 2; 4 to 7: 4; 8 or more: 8 on the low-end class, else 4.
int interleaveFor(std::int64_t setting, bool lowEnd);
/// Low-end class: 1 or less: 1; 2 to 3: 2; 4 to 15: 4; 16 or more: 0. Other classes: 0.
double anisoFor(std::int64_t setting, bool lowEnd);

/// The march target's size for a drawable: K = min(maxRows / height, scale), each side rounded and at
/// least 1.
struct TargetSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const TargetSize&) const = default;
};
TargetSize targetSize(double drawableWidth, double drawableHeight, double scale, std::int64_t maxRows);

/// What one pre-pass marches.
struct MarchStep {
    bool full = false;
    /// A full frame was owed (the first, a jump, a new target) rather than asked for by the settings.
    bool owed = false;
    int phase = 0;
    int lanes = 1;
    double blend = 1;
    double jitter = 0;
    /// The camera's turn (degrees) and move (metres) since the previous pre-pass; none on the first.
    std::optional<double> turn, move;
};

/// The camera of one pre-pass in the body-fixed frame.
struct MarchPose {
    glm::dvec3 position{0.0};
    glm::dvec3 forward{0.0};
    double fovYDeg = 0;
    double time = 0;
};

/// The interleaving of the march over frames: which pixel of each block a frame marches, and which
/// frames are marched in full (the first, those after a camera or time jump, and the two after the
/// target was made anew).
class MarchSchedule {
public:
    explicit MarchSchedule(int interleave, bool reference) : interleave_(interleave), reference_(reference) {}

    /// The next pre-pass at `pose`, with `blend` the settings' weight of a new result.
    MarchStep next(const MarchPose& pose, double blend);
    /// The target was made anew this frame: it is marched in full, and so is the next.
    void targetRecreated(MarchStep& step);

    /// The phases in order for an interleave: 4: 0, 3, 1, 2; 8: 0, 5, 3, 6, 1, 4, 2, 7; else modulo 2.
    static int phaseOf(std::uint64_t counter, int interleave);

    std::uint64_t frameCounter() const { return frameCounter_; }
    int fullFrames() const { return fullFrames_; }

private:
    int interleave_;
    bool reference_;
    std::uint64_t frameCounter_ = 0;
    int fullFrames_ = 0;
    std::optional<MarchPose> lastPose_;
};

/// The camera in the body-fixed frame: position on the flattened body, forward direction, the local
/// east, north and up.
struct BodyCamera {
    MarchPose pose;
    glm::dvec3 east{0.0}, north{0.0}, up{0.0};
};
BodyCamera bodyCamera(const data::CameraPose& camera, double time, double radius, double flattening);

/// The record's terms that come from the map: window, pole, shell, profiles and colours (with the frame
/// time in the green colour's w and `detail` in the red's), the green share and the blue ratio.
void fillMapTerms(gpu::NBAuroraUniforms& u, const data::AuroraMap& map, double time, double detail);

} // namespace atmosphere::aurora
