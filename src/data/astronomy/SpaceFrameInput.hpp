#pragma once

#include "data/astronomy/SpaceScene.hpp"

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
    std::vector<SpaceBodyState> bodies;
    double diagramAlpha = 0;
    bool earthOverBodies = false;
};

} // namespace data
