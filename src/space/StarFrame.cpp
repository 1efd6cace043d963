/*
 * Works out what a moment of the Sun shows from plain data and the clock, with no state between
 * calls. channelMix picks the latest channel key through lastFade and splits the weight between
 * the channel coming in and the one going out; playback turns the time into two frames of a
 * sequence and a blend. The two matrix functions are independent of these and give an image
 * plane's basis and the Sun's orientation.
 */
#include "space/StarFrame.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace space {

double smoothstep(double x) {
    const double t = std::clamp(x, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

namespace {

struct Fade {
    std::string to = "white";
    std::string from = "white";
    double w = 1;
};

/// The fade of the last key at or before `time`.
Fade lastFade(std::vector<data::StarSite::Key> keys, double time) {
    // The sort is stable, so of two keys at the same time the one listed later wins.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.t < y.t; });
    Fade fade;
    for (std::size_t i = 0; i < keys.size() && keys[i].t <= time; ++i) {
        const auto& k = keys[i];
        fade.to = k.channel;
        fade.from = i == 0 ? std::string("white") : keys[i - 1].channel;
        const double seconds = std::max(k.fade.value_or(3.0), 0.001);
        // A site that opens on a channel shows it at once.
        fade.w = i == 0 && k.t <= 0 ? 1.0 : smoothstep((time - k.t) / seconds);
    }
    // Without this, fading from a channel to itself would fill both places of the mix with the
    // same channel.
    if (fade.to == fade.from) fade.w = 1;
    return fade;
}

/// The rotation by `a` radians of the frame about x or z (rows as frame rotations are written).
glm::dmat3 frameZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return glm::transpose(glm::dmat3(c, s, 0, -s, c, 0, 0, 0, 1));
}
glm::dmat3 frameX(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return glm::transpose(glm::dmat3(1, 0, 0, 0, c, s, 0, -s, c));
}

} // namespace

ChannelMix channelMix(const data::StarSite* site, double time, const std::optional<std::string>& pinned) {
    if (pinned) {
        if (*pinned == "white") return {1, std::nullopt, std::nullopt};
        return {0, ChannelWeight{*pinned, 1}, std::nullopt};
    }
    if (!site || !site->channels || site->channels->empty()) return {};
    const Fade fade = lastFade(*site->channels, time);
    ChannelMix mix{0, std::nullopt, std::nullopt};
    // The incoming channel goes first and so takes a; white on either side adds to wl. Halfway
    // from white to a channel gives wl 0.5 and a 0.5.
    for (const ChannelWeight& c : {ChannelWeight{fade.to, fade.w}, ChannelWeight{fade.from, 1 - fade.w}}) {
        if (c.name == "white") mix.wl += c.weight;
        else if (c.weight > 1e-4) (mix.a ? mix.b : mix.a) = c;
    }
    return mix;
}

Playback playback(const data::StarSite* site, const data::StarConfig::Sequence& sequence, double time,
                  std::optional<double> pinned) {
    const auto& times = sequence.times;
    const std::size_t n = times.size();
    if (n == 0) return {};
    if (n == 1) return {times[0], 0, 0, 0};
    double s = 0;
    if (pinned) {
        s = *pinned;
    } else if (site && site->playback) {
        const auto& p = *site->playback;
        const double from = p.from.value_or(0), to = p.to.value_or(1);
        s = from + (to - from) * std::clamp((time - p.t0) / std::max(p.t1 - p.t0, 0.001), 0.0, 1.0);
    }
    const double u = times[0] + (times[n - 1] - times[0]) * std::clamp(s, 0.0, 1.0);
    // Finds the interval holding u, given ascending times: for {0, 10, 40} and s = 0.5, u is 20
    // and k is 2, so the frames are 1 and 2 and the blend 10 / 30.
    std::size_t k = n - 1;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (u < times[i]) {
            k = i;
            break;
        }
    const double mix = std::clamp((u - times[k - 1]) / std::max(times[k] - times[k - 1], 1e-6), 0.0, 1.0);
    // The frames are slices of the sequence's array: an instant past its last frame shows the last.
    const int last = std::max(int(sequence.frames.size()) - 1, 0);
    return {u, std::min(int(k) - 1, last), std::min(int(k), last), mix};
}

glm::mat3 starMatrix(const data::Rows& columns) {
    if (columns.size() != 3) return glm::mat3(1.0f);
    for (const auto& column : columns)
        if (column.size() != 3) return glm::mat3(1.0f);
    glm::mat3 m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[c][r] = float(columns[std::size_t(c)][std::size_t(r)]);
    return m;
}

glm::dmat3 bodyFromEcliptic(double tdbSeconds) {
    // 84.176 degrees at J2000 plus 14.1844 a day, about 25.38 days a turn; fmod keeps the sign,
    // hence the wrap for earlier times.
    double w = std::fmod(tdbSeconds / 86400 * 14.1844 + 84.176, 360.0);
    if (w < 0) w += 360;
    const glm::dmat3 equatorFromEcliptic =
        glm::transpose(glm::dmat3(1, 0, 0, 0, 0.9174820620691818, -0.3977771559319137, 0, 0.3977771559319137, 0.9174820620691818));
    // Applied from right to left: ecliptic to equator, then the two fixed turns to the Sun's
    // equator, then its spin.
    return frameZ(w * M_PI / 180) * frameX(0.45605453354611836) * frameZ(6.564706915526272) * equatorFromEcliptic;
}

} // namespace space
