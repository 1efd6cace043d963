#pragma once

#include "platform/gpu/RecordLayout.hpp"

namespace gpu {

/// One star of the catalogue (32 bytes), the record of `sky/stars.bin` as it is on disk and in the
/// star buffer, mirrored by `NBStar` in shaders/include/nb_records.glsl.
struct NBStar {
    float x = 0;    // unit direction to the star, celestial (ICRF) frame
    float y = 0;
    float z = 0;
    float flux = 0; // visual flux in units of a magnitude-0 star (1 is 2.54e-6 lux above the atmosphere)
    float r = 0;    // colour weights
    float g = 0;
    float b = 0;
    float vmag = 0; // visual magnitude
};
NB_RECORD_SIZE(NBStar, 32);
NB_RECORD_FIELD(NBStar, x, 0);
NB_RECORD_FIELD(NBStar, y, 4);
NB_RECORD_FIELD(NBStar, z, 8);
NB_RECORD_FIELD(NBStar, flux, 12);
NB_RECORD_FIELD(NBStar, r, 16);
NB_RECORD_FIELD(NBStar, g, 20);
NB_RECORD_FIELD(NBStar, b, 24);
NB_RECORD_FIELD(NBStar, vmag, 28);

} // namespace gpu
