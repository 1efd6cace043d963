#pragma once

#include "NbmWriter.hpp"

#include <string>

namespace nbm {

/// The sample data's spacecraft, simple deterministic shapes in two levels of detail (metres, z up, y
/// forward, the feet or wheels at z = 0): a lander on four legs, a six-wheeled rover with a mast, and
/// a probe with a dish pointing along +z.
std::string lander();
std::string rover();
std::string probe();
/// A flag on a pole, 2 m high, one level.
std::string flagPole();

} // namespace nbm
