#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace data {

/// A site's "comet" block (`Tour::CometSky`): one comet drawn in the sky of a terrain site, as two
/// images on a gnomonic image plane about `centre`. Array lengths are not checked here; the comet
/// renderer states what a short array stands for.
struct CometSky {
    /// One of the two images.
    struct Texture {
        std::string file;          ///< NBTX file in the world's folder
        std::vector<double> rect;  ///< [uMin, uMax, vMin, vMax]; fewer than four numbers cover nothing

        static Texture decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    std::string id;
    std::optional<std::string> name;
    std::vector<double> centre;
    std::vector<double> axisX;
    std::vector<double> axisY;
    Texture wide;
    Texture inner;
    double scale = 0;
    std::vector<double> dustColour;
    std::vector<double> gasColour;
    std::vector<double> ionColour;
    std::optional<std::vector<double>> rodGain;
    std::optional<std::vector<double>> extinction;
    std::optional<double> saturation;
    std::optional<double> magnitude;

    static CometSky decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
