#pragma once

#include "platform/foundation/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace data {

/// A site's "star" block (`Tour::StarSite`): how the Sun is shown during the site. Every key optional
/// (an empty object is a valid block); inside the nested records some keys are required. Decoded only;
/// the Sun's renderers apply the defaults noted on the fields.
struct StarSite {
    /// One step of the channel timeline.
    struct Key {
        double t = 0;
        /// "white", a channel id of the Sun's manifest, or "filter" / "halpha" in space scenes.
        std::string channel;
        std::optional<double> fade; ///< cross-fade seconds; 3 when absent, at least 0.001

        static Key decode(const platform::json::Value& v);
    };

    struct Playback {
        std::string sequence;
        double t0 = 0;
        double t1 = 0;
        std::optional<double> from; ///< 0 when absent
        std::optional<double> to;   ///< 1 when absent

        static Playback decode(const platform::json::Value& v);
    };

    struct Coronagraph {
        std::optional<double> occulterRsun;
        std::optional<std::vector<double>> fadeLog10Gain; ///< (0.5, 2.5) when absent
        std::optional<std::string> caption;
        std::optional<std::string> detail;

        static Coronagraph decode(const platform::json::Value& v);
    };

    /// In any order; the readers sort them stably by `t`.
    std::optional<std::vector<Key>> channels;
    std::optional<Playback> playback;
    std::optional<std::vector<double>> detailCentre; ///< (350, -20) when absent; one number: latitude 0
    std::optional<std::string> sheet;
    std::optional<std::vector<double>> sheetCos; ///< (0.75, 0.92) when absent
    std::optional<Coronagraph> coronagraph;
    std::optional<bool> faceImaged; ///< false when absent

    static StarSite decode(const platform::json::Value& v);
};

} // namespace data
