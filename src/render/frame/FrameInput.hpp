#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/decoders/AuroraSite.hpp"
#include "data/decoders/CMESite.hpp"
#include "data/decoders/CometSky.hpp"
#include "data/decoders/EarthSite.hpp"
#include "data/decoders/RingFlight.hpp"
#include "data/decoders/StarSite.hpp"
#include "data/decoders/Tour.hpp"

#include <glm/vec3.hpp>

#include <memory>
#include <optional>

namespace render {

/// What the tour hands the renderer for one frame: where the camera is, where the Sun is, the site's
/// clock and exposure, and the optional blocks of the current site that single sub-renderers read. A
/// plain value that nothing changes once it is handed over (a mesh-body world's input is replaced by
/// its spun copy before anything reads it). The site blocks are shared, never copied: a frame's input
/// costs no allocation for them.
///
/// The renderer relies on a field of view strictly between 0 and 180 degrees and a non-zero, finite
/// sun direction; producers hand on `sanitized` inputs, and the renderer passes every input it pulls
/// through `sanitized` as well.
struct FrameInput {
    /// The camera over the body; for a space site the scene's camera expressed as a pose.
    data::CameraPose camera;
    /// Towards the Sun in the body-fixed frame, unit length.
    glm::dvec3 sunDirection{0.0, 0.0, 1.0};
    /// The site's clock, seconds.
    double time = 0;
    /// The site's exposure factor (1 when the site sets none).
    double exposure = 1;
    std::shared_ptr<const data::Tour::Sky> sky;
    std::shared_ptr<const data::RingFlight> ring;
    std::shared_ptr<const data::CMESite> cme;
    std::shared_ptr<const data::AuroraSite> aurora;
    std::shared_ptr<const data::EarthSite> earth;
    std::optional<data::SpaceFrameInput> space;
    std::shared_ptr<const data::CometSky> comet;
    std::shared_ptr<const data::StarSite> star;
};

/// The input of a space scene's frame: its view, Sun, sky and space part; no site blocks (the tour adds
/// the site's CME and Sun blocks).
FrameInput spaceFrameInput(data::SpaceScene::Frame frame);

/// Gives `input` shared copies of the site's blocks. Made once per site; every frame's input then
/// shares them.
void carrySiteBlocks(FrameInput& input, const data::Tour::Site& site);

/// The input with a usable field of view (within the projection's limits; 50 degrees when not a
/// number) and a usable sun direction (unit length; straight above the camera when zero or not finite).
FrameInput sanitized(FrameInput input);

/// The direction towards the Sun that a site starts with, unit length in the body-fixed frame: from
/// the site's `sun` azimuth and elevation (250 and 35 degrees without one; the settings `sunAzimuth`
/// and `sunElevation` replace them) in the local frame of the first keyframe (longitude and latitude 0
/// without keyframes); or, when neither setting is given, the site sky's `sunDir` of exactly three
/// numbers, normalised. A `sunDir` that cannot be normalised (zero or not finite) is ignored.
glm::dvec3 siteSunDirection(const data::Tour::Site& site);

} // namespace render
