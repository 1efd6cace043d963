#pragma once

#include "platform/foundation/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace data {

/// A site's space-scene description. This record holds the keys the tour file itself relies on (the
/// site duration and the trajectory tables named by its texts); the space scenes add their own keys to
/// it. Keys it does not list yet are ignored like any unknown key.
struct SpaceSite {
    struct CameraKey {
        double t = 0;
        static CameraKey decode(const platform::json::Value& v);
    };
    struct Trajectory {
        std::string id;
        std::optional<std::string> table;
        static Trajectory decode(const platform::json::Value& v);
    };

    std::optional<double> duration;
    std::vector<CameraKey> camera;
    std::optional<std::vector<Trajectory>> trajectories;

    static SpaceSite decode(const platform::json::Value& v);
};

} // namespace data
