#pragma once

#include "data/decoders/Rows.hpp"
#include "data/decoders/StarConfig.hpp"
#include "data/decoders/StarSite.hpp"

#include <glm/mat3x3.hpp>

#include <optional>
#include <string>

// What one frame of the Sun shows, from a site's star block and the clock. A channel is named by the id
// of a channel of the star block; "white" stands for the white-light disc.
namespace space {

/// 0 below 0, 1 above 1 and the cubic ease between: the fade of the Sun's channels and views.
double smoothstep(double x);

struct ChannelWeight {
    std::string name;
    double weight = 0;
    bool operator==(const ChannelWeight&) const = default;
};

/// The white-light weight and up to two channels with their weights.
struct ChannelMix {
    double wl = 1;
    std::optional<ChannelWeight> a;
    std::optional<ChannelWeight> b;
};

/// The channels visible at site time `time`: the site's channel keys cross-fade from one channel to the
/// next. `pinned` (a diagnostic setting) shows one channel alone, or white light for "white".
ChannelMix channelMix(const data::StarSite* site, double time, const std::optional<std::string>& pinned);

/// The instant a sequence shows (Unix seconds), the two frames around it and the blend between them.
/// The frames index the sequence's `frames` (the slices of its array) and `times`; they never exceed
/// the last frame, even when `times` lists more instants than there are frames.
struct Playback {
    double unix = 0;
    int a = 0;
    int b = 0;
    double mix = 0;
};
/// The sequence's position runs from the playback block's `from` to `to` between its t0 and t1, or
/// stands at `pinned` (a diagnostic setting, 0 the first frame, 1 the last).
Playback playback(const data::StarSite* site, const data::StarConfig::Sequence& sequence, double time,
                  std::optional<double> pinned);

/// The matrix whose columns are the three lists of three numbers; the identity for any other shape.
glm::mat3 starMatrix(const data::Rows& columns);

/// The rotation from J2000 ecliptic coordinates into the Sun's body-fixed frame (z towards its north
/// pole) at `tdbSeconds` after J2000, by the Sun's standard rotation model. Multiplies column vectors.
glm::dmat3 bodyFromEcliptic(double tdbSeconds);

} // namespace space
