#pragma once

#include "data/decoders/AuroraSite.hpp"
#include "data/decoders/CMESite.hpp"
#include "data/decoders/CometSky.hpp"
#include "data/decoders/EarthSite.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/RingFlight.hpp"
#include "data/decoders/SiteHandover.hpp"
#include "data/decoders/SpaceSite.hpp"
#include "data/decoders/StarSite.hpp"
#include "platform/foundation/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace data {

class Ephemeris;

/// One world's tour file: its scenes ("sites") in playing order. Decoded strictly (see
/// platform/foundation/Json.hpp): a failure anywhere, also inside a site's blocks, rejects the whole
/// file. The decoder applies no defaults; the defaults named below are applied by the readers.
struct Tour {
    using AuroraSite = data::AuroraSite;
    using CMESite = data::CMESite;
    using StarSite = data::StarSite;
    using CometSky = data::CometSky;

    /// A fixed sun position; without it a site has its sun at azimuth 250, elevation 35.
    struct Sun {
        double azimuth = 0;   ///< degrees clockwise from north
        double elevation = 0; ///< degrees above the local horizon
        static Sun decode(const platform::json::Value& v);
    };

    /// One camera keyframe; keyframes are expected in ascending `t`.
    struct Keyframe {
        double t = 0;
        double lon = 0;
        double lat = 0;
        double alt = 0;
        double heading = 0;
        double pitch = 0;
        std::optional<double> roll; ///< 0 when absent
        std::optional<double> fov;  ///< vertical, degrees; 50 when absent
        /// Forward and up in body-fixed coordinates (first three numbers); used only when every
        /// keyframe of the site has both with at least three numbers.
        std::optional<std::vector<double>> f;
        std::optional<std::vector<double>> u;
        static Keyframe decode(const platform::json::Value& v);
    };

    /// A point of interest that carries a label.
    struct POI {
        std::string id;
        std::string name;
        double lon = 0;
        double lat = 0;
        double alt = 0;
        std::optional<std::string> blurb;
        std::optional<double> showFrom;  ///< 0 when absent
        std::optional<double> showUntil; ///< no end when absent
        std::optional<double> priority;  ///< 0 when absent
        std::optional<double> radius;    ///< half the camera distance when absent
        std::optional<double> lonRate;   ///< 0 when absent
        std::optional<std::string> body;
        std::optional<std::string> at;
        /// Used only with exactly three numbers, then normalised.
        std::optional<std::vector<double>> direction;
        /// "none" (exactly) hides the anchor dot.
        std::optional<std::string> anchor;
        static POI decode(const platform::json::Value& v);
    };

    /// A model placed on the terrain.
    struct Spacecraft {
        std::string id;
        std::string model; ///< `<data root>/models/<model>.nbm`
        double lon = 0;
        double lat = 0;
        double heading = 0;
        std::optional<double> pitch; ///< 0 when absent
        std::optional<double> roll;  ///< 0 when absent
        /// "mission": drawn only with the landers option on; "today": only with it off; else always.
        std::string state;
        std::optional<double> scale; ///< 1 when absent
        std::optional<double> height;
        std::optional<bool> snap;
        std::optional<double> offset; ///< 0 when absent
        /// 0 when absent; a value outside 0 ... 4294967295 rejects the file.
        std::optional<std::uint32_t> variant;
        std::optional<bool> flatten; ///< true when absent
        std::optional<std::string> name;
        static Spacecraft decode(const platform::json::Value& v);
    };

    /// What is seen in the sky from the site at the instant the site shows.
    struct Sky {
        struct Spin {
            double degPerSecond = 0;
            std::optional<std::vector<double>> axis; ///< (0, 0, 1) when absent or unusable
            static Spin decode(const platform::json::Value& v);
        };
        struct Body {
            std::string name;
            std::vector<double> positionM;
            double radiusKm = 0;
            std::optional<std::vector<std::vector<double>>> bodyToFrame;
            std::vector<double> sunDir;
            std::optional<double> phaseAngleDeg;
            std::optional<double> polarRadiusKm;
            std::optional<double> meanRadiusKm;
            std::optional<double> albedo;
            std::optional<std::vector<double>> colour;
            std::optional<bool> rings;
            static Body decode(const platform::json::Value& v);
        };

        std::string epoch;
        /// Direction to the Sun in the body-fixed frame; used only with exactly three numbers.
        std::vector<double> sunDir;
        double sunDistanceAU = 0;
        double sunAngularRadiusDeg = 0;
        /// Three lists of three numbers; any other shape counts as absent for the readers.
        std::optional<std::vector<std::vector<double>>> icrfToBody;
        std::optional<Spin> spin;
        std::optional<std::vector<Body>> bodies;
        static Sky decode(const platform::json::Value& v);
    };

    /// One scene.
    struct Site {
        std::string id;
        std::string name;
        std::optional<std::string> subtitle; ///< empty text when absent
        std::string description;
        std::optional<Sun> sun;
        std::optional<double> exposure; ///< 1 when absent
        std::vector<Keyframe> keyframes;
        std::vector<POI> pois;
        std::optional<double> transitionSeconds; ///< 1.5 when absent
        std::optional<std::vector<PlanetManifest::Layer>> layers;
        std::optional<std::vector<Spacecraft>> spacecraft;
        std::optional<Sky> sky;
        std::optional<std::string> mode;
        std::optional<RingFlight> ring;
        std::optional<CMESite> cme;
        std::optional<AuroraSite> aurora;
        std::optional<EarthSite> earth;
        std::optional<SpaceSite> space;
        std::optional<SiteHandover> handover;
        std::optional<bool> sequenceOnly; ///< false when absent
        std::optional<CometSky> comet;
        std::optional<StarSite> star;
        std::optional<double> maxRenderScale;
        std::optional<std::int64_t> groundLevelsMax;

        /// Seconds of site time: the `t` of the last keyframe in file order; without keyframes the space
        /// block's `duration`, else the largest `t` of its camera keys; otherwise 0.
        double duration() const;

        static Site decode(const platform::json::Value& v);
    };

    std::string planet;
    std::vector<Site> sites;

    static Tour decode(const platform::json::Value& v);

    /// A copy whose space sites show live distances in their point-of-interest blurbs: for each site
    /// with a `space` block and a blurb containing "{", the ephemeris tables of its trajectories are
    /// loaded (`table`, else `id`) and the distance tokens of those blurbs expanded at the date `now`
    /// (Unix seconds; see JourneyText). Other sites, subtitles and descriptions are left as they are.
    /// Runs right after decoding, on the decoding thread: it may read table files.
    Tour expandingJourneyTokens(double now) const;
    /// The same against a given ephemeris instead of Ephemeris::shared().
    Tour expandingJourneyTokens(double now, Ephemeris& ephemeris) const;
};

} // namespace data
