#pragma once

#include "data/decoders/Rows.hpp"
#include "platform/foundation/Json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace data {

/// The "star" block of the Sun world's manifest (`StarRenderer::Config`): the Sun's image data and its
/// photometry. It is not part of `PlanetManifest`: the Sun renderer and the space scenes' Sun read the
/// file again through `StarManifestExtras`, so a malformed block costs only the Sun's images, never the
/// world. Decoded only; the readers apply the defaults noted on the fields.
///
/// Arrays that the drawing indexes are checked here: a layer's or sequence's `originDeg` and `sizeDeg`
/// and a channel's `range` and `display` need two numbers, `wavelengthsNm` four; a shorter one makes the
/// whole block unreadable, like a missing required key. (A sequence placed on a sheet by a rect of
/// exactly four numbers needs no `originDeg` and `sizeDeg` numbers.)
struct StarConfig {
    /// An image placed on the Sun's surface (white light, filaments, channel images).
    struct Layer {
        std::string texture;
        std::vector<double> originDeg; ///< longitude, latitude
        std::vector<double> sizeDeg;
        std::optional<bool> global;       ///< false when absent
        std::optional<double> blendMargin; ///< 0.08 when absent

        static Layer decode(const platform::json::Value& v);
    };

    /// A channel image on a plane.
    struct Sheet {
        std::string texture;
        std::vector<double> rect; ///< x, y, width, height; a sheet without exactly four numbers is skipped
        Rows basis;               ///< three columns of three numbers, else the identity
        std::optional<std::string> epoch;

        static Sheet decode(const platform::json::Value& v);
    };

    struct Channel {
        std::string id;
        std::string name;
        std::optional<std::string> instrument;
        std::vector<Layer> layers;
        std::vector<double> range;   ///< two numbers used
        std::vector<double> display; ///< two numbers, an optional third (1 when absent)
        double scaleHeight = 0;
        std::optional<double> limbGain;   ///< 2 when absent
        std::optional<double> sheetFloor; ///< 0 when absent
        std::int64_t lutRow = 0;
        std::optional<std::map<std::string, Sheet>> sheets;
        std::optional<std::string> epoch;

        static Channel decode(const platform::json::Value& v);
    };

    struct Sequence {
        std::string id;
        std::string channel;
        std::vector<std::string> frames;
        std::vector<double> times; ///< seconds since 1970, ascending, one per frame
        std::vector<double> originDeg;
        std::vector<double> sizeDeg;
        std::optional<double> blendMargin; ///< 0.1 when absent
        std::optional<bool> sheet;
        std::optional<std::vector<double>> rect;
        std::optional<Rows> basis;

        static Sequence decode(const platform::json::Value& v);
    };

    struct Granulation {
        std::vector<std::string> frames;
        double tileKm = 0;
        double frameSeconds = 0;
        std::optional<double> contrast; ///< 1 when absent

        static Granulation decode(const platform::json::Value& v);
    };

    struct Filtered {
        struct View {
            std::string name;
            std::optional<std::string> detail; ///< "" when absent
            std::optional<double> display;     ///< 0.8 when absent

            static View decode(const platform::json::Value& v);
        };

        struct HAlpha {
            std::string name;
            std::optional<std::string> detail; ///< "" when absent
            std::string texture;
            std::vector<double> rect; ///< exactly four numbers, else no H-alpha view
            Rows basis;
            std::optional<std::string> epoch;
            std::optional<double> L0;
            std::optional<double> B0;
            double encodeMax = 0;
            double displayCentre = 0;
            double displayContrast = 0;
            double offLimbGain = 0;
            std::vector<double> colour; ///< fewer than three numbers: (1, 0.045, 0.012)

            static HAlpha decode(const platform::json::Value& v);
        };

        std::optional<View> filter;
        std::optional<HAlpha> halpha;
        std::optional<std::vector<double>> observer; ///< Carrington L0, B0; two numbers needed

        static Filtered decode(const platform::json::Value& v);
    };

    std::string epoch;
    std::vector<Layer> whiteLight;
    double wlMax = 0;
    std::optional<Layer> filaments;
    Rows limbDarkening;
    std::optional<std::vector<double>> wavelengthsNm; ///< (617.3, 610, 550, 465) when absent
    std::optional<double> quietTemperature;          ///< 6200 when absent
    std::optional<double> faculaGain;                ///< 0.25 when absent
    std::optional<double> filamentGain;              ///< 0.3 when absent
    std::vector<Channel> channels;
    std::optional<std::vector<Sequence>> sequences;
    std::string lut;
    std::optional<Granulation> granulation;
    std::optional<double> referenceDistanceM; ///< 1.495978707e11 when absent
    std::optional<Filtered> filtered;

    static StarConfig decode(const platform::json::Value& v);
};

/// The view of a `planet.json` that the Sun's readers decode: only its optional "star" block; every
/// other key is ignored.
struct StarManifestExtras {
    std::optional<StarConfig> star;

    static StarManifestExtras decode(const platform::json::Value& v);
};

} // namespace data
