#include "SpacecraftShapes.hpp"

namespace nbm {

namespace {

// The renderers draw a craft at its coarse level while it covers fewer than about sixty pixels, and cast
// its shadow from the fine level beyond twenty: a coarse level of another shape shows as another craft
// from afar, and the fine level's shadow falls on it in patches. So the coarse level keeps every face a
// camera above the craft sees and leaves out only the faces that look down, onto the ground or into
// the body.
Level landerLevel(bool coarse) {
    Level level;
    level.box({-1.5f, -1.5f, 1.0f}, {1.5f, 1.5f, 2.6f}, !coarse);
    level.cone({0, 0, 2.6f}, 1.2f, 0.9f, 12, !coarse);
    for (float x : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
            level.box({2.0f * x - 0.15f, 2.0f * y - 0.15f, 0}, {2.0f * x + 0.15f, 2.0f * y + 0.15f, 1.2f}, !coarse);
    return level;
}

Level roverLevel(bool coarse) {
    Level level;
    level.box({-1.0f, -1.4f, 0.5f}, {1.0f, 1.4f, 1.1f}, !coarse);
    level.box({-0.1f, 0.9f, 1.1f}, {0.1f, 1.1f, 2.1f}, !coarse);
    level.box({-0.3f, 0.8f, 2.1f}, {0.3f, 1.2f, 2.4f}, !coarse);
    for (float x : {-1.15f, 1.15f})
        for (float y : {-1.1f, 0.0f, 1.1f}) level.box({x - 0.15f, y - 0.25f, 0}, {x + 0.15f, y + 0.25f, 0.5f}, !coarse);
    return level;
}

} // namespace

std::vector<Level> landerLevels() { return {landerLevel(false), landerLevel(true)}; }

std::vector<Level> roverLevels() { return {roverLevel(false), roverLevel(true)}; }

std::string lander() { return write(landerLevels()); }

std::string rover() { return write(roverLevels()); }

std::string probe() {
    Level fine, coarse;
    fine.box({-0.8f, -0.8f, -1.0f}, {0.8f, 0.8f, 0.8f});
    fine.cone({0, 0, 0.8f}, 1.8f, 0.5f, 24);
    fine.box({-4.5f, -0.5f, -0.4f}, {-0.8f, 0.5f, -0.35f});
    fine.box({0.8f, -0.5f, -0.4f}, {4.5f, 0.5f, -0.35f});
    coarse.box({-0.8f, -0.8f, -1.0f}, {0.8f, 0.8f, 0.8f});
    coarse.cone({0, 0, 0.8f}, 1.8f, 0.5f, 8);
    coarse.box({-4.5f, -0.5f, -0.4f}, {4.5f, 0.5f, -0.35f});
    return write({fine, coarse});
}

std::string flagPole() {
    Level level;
    level.box({-0.03f, -0.03f, 0}, {0.03f, 0.03f, 2.0f});
    level.box({0.03f, -0.01f, 1.3f}, {0.93f, 0.01f, 1.9f});
    return write({level});
}

} // namespace nbm
