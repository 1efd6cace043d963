#pragma once

#include "NbmWriter.hpp"

#include <string>
#include <vector>

namespace nbm {

/// The sample data's spacecraft, simple deterministic shapes in two levels of detail (metres, z up, y
/// forward, the feet or wheels at z = 0): a lander on four legs, a six-wheeled rover with a mast, and
/// a probe with a dish pointing along +z.
std::string lander();
std::string rover();
/// The levels of the lander and the rover, finest first: the coarse level leaves out the faces that look
/// down, so that a camera above the craft sees the same shape at either level.
std::vector<Level> landerLevels();
std::vector<Level> roverLevels();
std::string probe();
/// A flag on a pole, 2 m high, one level.
std::string flagPole();

} // namespace nbm
