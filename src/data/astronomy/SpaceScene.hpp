#pragma once

#include <glm/vec3.hpp>

#include <string>
#include <utility>

namespace data {

/// A space site's scene: a heliocentric view whose site clock maps onto TDB. What the renderer reads of
/// it is here; the playback of a scene (camera keys, bodies from the ephemeris, lines, label plan)
/// arrives with the space scenes themselves, which also make the frame input of their sites.
class SpaceScene {
public:
    /// The camera of a space frame: heliocentric metres in the J2000 ecliptic frame, the vertical field
    /// of view in degrees.
    struct Camera {
        glm::dvec3 position{0.0};
        glm::dvec3 forward{0.0, 1.0, 0.0};
        glm::dvec3 up{0.0, 0.0, 1.0};
        double fovY = 50;
    };

    explicit SpaceScene(std::string siteId) : siteId_(std::move(siteId)) {}

    /// The id of the site it plays.
    const std::string& siteId() const { return siteId_; }

private:
    std::string siteId_;
};

} // namespace data
