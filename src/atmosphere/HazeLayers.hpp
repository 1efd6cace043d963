#pragma once

#include "data/decoders/VolumeBlocks.hpp"
#include "gpu/NBVolumeUniforms.hpp"

namespace atmosphere {

/// The haze of a world other than the Earth as the GPU receives it: its layers packed into the volume
/// block with their defaults, and its vertical optical depth.
struct HazeLayers {
    /// The haze top: "top", else the highest layer top given, else 500 km.
    static double top(const data::Haze& haze);
    /// One layer with its defaults applied; its top defaults to `hazeTop`.
    static gpu::NBHazeLayer pack(const data::Haze::Layer& layer, double hazeTop);
    /// The layers (the first four) and the haze fields of the volume block.
    static void fill(gpu::NBVolumeUniforms& block, const data::Haze& haze, bool lowEnd);
    /// Vertical optical depth (green) of every layer above `altitude`.
    static double tauUpGreen(const data::Haze& haze, double altitude);
};

} // namespace atmosphere
