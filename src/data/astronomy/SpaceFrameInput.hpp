#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/Tour.hpp"

#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <vector>

namespace data {

/// A body of a space frame: heliocentric position and radius in metres.
struct SpaceBodyState {
    std::string id;
    glm::dvec3 position{0.0};
    double radius = 0;
};

/// The space part of a frame input, present for the sites of space scenes only. The camera and every
/// body share one heliocentric frame with the Sun at the origin.
struct SpaceFrameInput {
    std::shared_ptr<const SpaceScene> scene;
    double tdb = 0;      // seconds since J2000
    double siteTime = 0; // seconds since the site started
    SpaceScene::Camera camera;
    /// The site's bodies that have a position, in the scene's body order.
    std::vector<SpaceBodyState> bodies;
    /// Opacity of the diagram elements (lines that follow the labels).
    double diagramAlpha = 0;
    /// The Earth's disc overlaps a body farther away: the Earth is drawn after the other sky bodies.
    bool earthOverBodies = false;
};

/// A space scene's frame: the camera as a pose whose local frame is the ecliptic frame, the direction
/// to the Sun, the Sun and bodies as the sky sees them, and the space part.
struct SpaceScene::Frame {
    CameraPose camera;
    glm::dvec3 sunDirection{0.0, 0.0, 1.0};
    double time = 0;
    double exposure = 1;
    std::shared_ptr<const Tour::Sky> sky;
    SpaceFrameInput space;
};

} // namespace data
