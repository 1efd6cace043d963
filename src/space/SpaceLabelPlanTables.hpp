#pragma once

// The tables a label plan is built over, shared by the plan's schedule and its per-frame states.

#include "space/SpaceLabelPlan.hpp"

#include "platform/view/Geometry.hpp"

#include <vector>

namespace space {

struct SpaceLabelPlan::Tables {
    int L = 0;
    std::vector<Geoms> geoms;                     // [l][i]
    std::vector<std::vector<Obstacle>> obstacles; // [l]
    std::vector<double> minDist;                  // [l]
    std::vector<std::vector<char>> vis;           // [i][l]
    std::vector<std::vector<double>> near;        // [i][l]
    std::vector<std::vector<platform::Rect>> placed; // [l]
    std::vector<int> count, farCount;             // [l]
    platform::Rect safe;

    const Geom* geom(int l, int i) const {
        const auto& g = geoms[static_cast<std::size_t>(l)][static_cast<std::size_t>(i)];
        return g ? &*g : nullptr;
    }
};

} // namespace space
