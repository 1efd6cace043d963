/*
 * Turns a few numbers and JSON strings into inputs for the space tests. Bodies writes a table for
 * each placed body into a temporary folder and loads it into its ephemeris, scene() builds a scene
 * over that ephemeris, and viewProjOf() makes the matrix for the scene's camera. Bodies are placed
 * before the frames that need them.
 */
#pragma once

#include "data/astronomy/CameraMath.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "platform/foundation/Json.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace space_test {

constexpr double au = 1.495978707e11;

/// An ephemeris over a fresh folder in which named bodies stand still (or move straight on), for all
/// time.
struct Bodies {
    // Members initialise in this order, and the ephemeris needs both the folder and noMoons.
    testing_support::TempFolder folder;
    data::MoonOrbits noMoons;
    data::Ephemeris ephemeris{folder.path() / "ephem", noMoons};

    /// A body at `p` moving with `v`, its table covering [t0, t1].
    void place(const std::string& id, glm::dvec3 p, glm::dvec3 v = glm::dvec3(0.0), double t0 = -1e12,
               double t1 = 1e12) {
        // p is the position at t = 0: x = 2e13 with v = 17000 and t0 = -1e9 starts the table at
        // 3e12.
        const glm::dvec3 a = p + v * t0, b = p + v * t1;
        char json[768];
        std::snprintf(json, sizeof json,
                      R"({"id":"%s","segments":[{"center":"sun","t":[%.17g,%.17g],)"
                      R"("p":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g],"v":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g]}]})",
                      id.c_str(), t0, t1, a.x, a.y, a.z, b.x, b.y, b.z, v.x, v.y, v.z, v.x, v.y, v.z);
        folder.write("ephem/" + id + ".json", json);
        // A failed ASSERT leaves only place(); the calling test goes on.
        ASSERT_TRUE(ephemeris.loadTable(id));
    }
};

inline std::shared_ptr<data::SpaceScene> scene(data::Ephemeris& ephemeris, const std::string& siteJson,
                                               const std::string& manifestJson,
                                               const std::vector<data::Tour::POI>& pois = {}) {
    return std::make_shared<data::SpaceScene>("site", platform::json::decode<data::SpaceSite>(siteJson),
                                              platform::json::decode<data::SpaceManifest>(manifestJson), pois,
                                              1715299200.0, ephemeris);
}

/// The camera-relative view-projection the renderer makes of a space camera.
inline glm::dmat4 viewProjOf(const data::SpaceScene::Camera& camera, double aspect, double nearPlane = 1) {
    data::CameraPose pose;
    // At longitude -90 and latitude 90 the local east, north and up axes are x, y and z, so
    // forward and up need no turning. The pose gets no position, so callers subtract the camera's
    // from their points first.
    pose.lonDeg = -90;
    pose.latDeg = 90;
    pose.fovYDeg = camera.fovY;
    pose.bodyFrame = data::CameraPose::BodyFrame{camera.forward, camera.up};
    return data::CameraMath::projection(camera.fovY, aspect, nearPlane) * data::CameraMath::viewMatrix(pose);
}

} // namespace space_test
