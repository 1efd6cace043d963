#pragma once

#include "data/decoders/Rows.hpp"
#include "data/decoders/ScalarOrVec3.hpp"
#include "data/decoders/SpaceManifest.hpp"
#include "data/decoders/VolumeBlocks.hpp"
#include "platform/foundation/Json.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data {

/// One world, decoded from its `planet.json`. A plain value record: optional keys are optional fields
/// and the decoder applies no defaults; each reader applies its own where it reads the field.
///
/// Decoding is strict: a missing required key, null for a required key or a wrong type anywhere (also
/// inside a block) throws `platform::json::DecodeError` and no record is produced. Keys the record does
/// not list are ignored, so the file may carry blocks that other readers read on their own (`giant`,
/// `rings`, `star`, `mesh`): those never make this decoding fail.
struct PlanetManifest {
    using Haze = data::Haze;
    using Plumes = data::Plumes;

    struct Atmosphere {
        double height = 0;
        double scaleHeight = 0;
        double fogDensity = 0;
        /// Red, green, blue: the decoder rejects fewer than three numbers, further ones are kept and ignored.
        std::vector<double> fogColor;
        std::vector<double> sunColor;

        /// The atmosphere of a world without one: height 1, scale height 1, no fog, black fog colour,
        /// sun colour (1.0, 0.98, 0.95).
        static const Atmosphere& none();
        static Atmosphere decode(const platform::json::Value& v);
    };

    struct Layer {
        struct ModeOverride {
            std::optional<std::string> color;
            std::optional<bool> luma;
            static ModeOverride decode(const platform::json::Value& v);
        };

        std::string id;
        /// [longitude, latitude] of the covered area's origin, degrees; the decoder rejects fewer than
        /// two numbers.
        std::vector<double> originDeg;
        /// [longitude span, latitude span], degrees; at least two numbers.
        std::vector<double> sizeDeg;
        std::optional<std::string> height;
        std::optional<std::string> color;
        std::optional<double> heightScale;
        std::optional<double> heightOffset;
        std::optional<bool> global;
        std::optional<double> blendMargin;
        std::optional<double> residualScale;
        std::optional<double> hurst;
        std::optional<double> anchorMetres;
        std::optional<double> anchorAmplitude;
        std::optional<bool> luma;
        std::optional<std::string> residual;
        std::optional<ModeOverride> real;
        std::optional<ModeOverride> enhanced;

        /// The layer for one surface-detail mode: the `enhanced` override when `enhanced` is true, else
        /// the `real` one, replaces `color` and `luma` where it sets them; both overrides are cleared.
        Layer resolved(bool enhanced) const;
        /// The texture files the layer names: height, color, residual, real.color, enhanced.color, in
        /// that order, absent ones skipped.
        std::vector<std::string> textureFiles() const;

        static Layer decode(const platform::json::Value& v);
    };

    struct Detail {
        std::string terrainHeight;
        std::string terrainAlbedo;
        std::string regolithHeight;
        std::string regolithAlbedo;
        std::optional<double> terrainTileMetres;
        std::optional<double> regolithTileMetres;
        std::optional<double> hurst;
        std::optional<double> anchorMetres;
        std::optional<double> anchorAmplitude;
        std::optional<double> finestMetres;
        std::optional<double> rockiness;
        std::optional<double> albedoStrength;
        std::optional<double> terrainRmsMetres;
        std::optional<double> regolithRmsMetres;
        std::optional<double> residualGain;
        static Detail decode(const platform::json::Value& v);
    };

    /// The cloud deck and the haze and clear air around it; every key optional.
    struct Clouds {
        std::optional<std::string> texture;
        std::optional<double> topAltitude;
        std::optional<double> baseAltitude;
        std::optional<double> hazeBaseAltitude;
        std::optional<double> cloudExtinction;
        std::optional<double> hazeExtinction;
        std::optional<ScalarOrVec3> clearExtinction;
        std::optional<double> clearGain;
        std::optional<double> clearGainAltitude;
        std::optional<double> clearGainGround;
        std::optional<std::vector<double>> cloudColor;
        std::optional<double> markingStrength;
        std::optional<double> minnaertK;
        std::optional<std::vector<double>> insideColor;
        std::optional<std::vector<double>> belowColor;
        std::optional<ScalarOrVec3> lightFalloff;
        std::optional<double> exposureAbove;
        std::optional<double> exposureBelow;
        std::optional<double> exposureGround;
        std::optional<double> limbExtinction;
        std::optional<double> limbScaleHeight;
        std::optional<double> sunVisibleAltitude;
        std::optional<double> sunHiddenAltitude;
        std::optional<Rows> bands;
        std::optional<std::vector<double>> markDark;
        std::optional<std::vector<double>> markBright;
        std::optional<std::string> noiseTexture;
        std::optional<double> noisePeriod;
        std::optional<double> noisePeriodVertical;
        std::optional<double> coveragePeriod;
        std::optional<double> holeStrength;
        std::optional<double> shadowStrength;
        std::optional<double> lobeStrength;
        std::optional<std::int64_t> nearSteps;
        std::optional<double> densityBrightness;
        std::optional<double> windSpeed;
        std::optional<std::vector<double>> structureAltitudes;
        std::optional<Rows> exposureCurve;

        /// The exposure factor at a camera altitude (metres above the surface): log-linear along the
        /// usable rows of `exposureCurve` (at least two numbers, positive exposure, sorted by altitude),
        /// else a smoothstep from `exposureBelow` at the deck base to `exposureAbove` at the top and a
        /// log-linear rise from `exposureGround` at altitude 0 to `exposureBelow` at the base.
        double exposure(double altitude) const;

        /// A colour key as its readers take it: the first three numbers, or `fallback` when the key is
        /// absent or holds fewer than three.
        static glm::dvec3 colour(const std::optional<std::vector<double>>& value, glm::dvec3 fallback);

        static Clouds decode(const platform::json::Value& v);
    };

    /// The eye model's night exposure rule; every key optional.
    struct NightRule {
        std::optional<double> key;
        std::optional<double> slope;
        std::optional<double> maxLift;
        std::optional<double> riseSeconds;
        std::optional<double> fallSeconds;
        std::optional<double> mesopic;
        std::optional<double> groundLux;
        std::optional<double> skyGlow;
        std::optional<double> meanPower;
        std::optional<double> highlight;
        std::optional<double> darkKnee;
        std::optional<double> darkSlope;
        static NightRule decode(const platform::json::Value& v);
    };

    /// What is particular to drawing the Earth; its presence (even empty) makes the world an Earth world.
    struct Earth {
        std::optional<std::string> clouds;
        std::optional<std::string> nightLights;
        std::optional<double> cloudAltitude;
        std::optional<double> cloudAlbedo;
        std::optional<double> cloudOpacity;
        std::optional<double> cloudShadow;
        std::optional<double> windSpeed;
        std::optional<std::vector<double>> nightRadiance;
        std::optional<double> nightDecode;
        std::optional<double> waterAlbedoScale;
        std::optional<double> skyReflection;
        std::optional<double> groundAlbedo;
        std::optional<std::vector<double>> rayleigh;
        std::optional<double> rayleighScaleHeight;
        std::optional<double> mieScattering;
        std::optional<double> mieExtinction;
        std::optional<double> mieScaleHeight;
        std::optional<double> mieG;
        std::optional<std::vector<double>> ozone;
        std::optional<double> top;
        std::optional<std::vector<double>> sunColor;
        std::optional<std::int64_t> skySteps;
        std::optional<std::int64_t> terrainSteps;
        std::optional<bool> airglow;
        std::optional<std::vector<double>> airglowRadiance;
        std::optional<std::vector<double>> airglowRadiance2;
        std::optional<double> cloudDetail;
        std::optional<double> oceanVariation;
        std::optional<NightRule> night;

        /// A per-channel list as the Earth renderer reads it, in single precision: the rule of
        /// `colourTriple` (absent or empty gives `fallback`, one or two numbers give the first for all
        /// three channels, three or more give the first three).
        static glm::vec3 triple(const std::optional<std::vector<double>>& value, glm::vec3 fallback);

        static Earth decode(const platform::json::Value& v);
    };

    struct Eye {
        std::optional<double> groundAlbedo;
        std::optional<std::string> source;
        static Eye decode(const platform::json::Value& v);
    };

    std::string id;
    std::string name;
    double radius = 0;
    double flattening = 0;
    double minHeight = 0;
    double maxHeight = 0;
    std::optional<Atmosphere> atmosphere;
    std::optional<double> lightingStrength;
    std::optional<bool> albedoLinear;
    std::optional<double> ambient;
    std::optional<double> exposure;
    std::vector<Layer> layers;
    std::optional<Detail> detail;
    std::optional<Clouds> clouds;
    std::optional<Haze> haze;
    std::optional<Plumes> plumes;
    std::optional<Earth> earth;
    std::string tour;
    std::optional<std::string> kind;
    std::optional<std::string> system;
    std::optional<double> order;
    /// The bodies and tables of a world of kind "space".
    std::optional<SpaceManifest> space;
    std::optional<bool> irregular;
    std::optional<double> cellPerAltitude;
    std::optional<Eye> eye;

    /// The render path: exact comparisons of `kind`; any other value, or none, is the terrain path.
    bool isGiant() const { return kind == "giant"; }
    bool isStar() const { return kind == "star"; }
    bool isSpace() const { return kind == "space"; }
    bool isMeshBody() const { return kind == "mesh"; }

    static PlanetManifest decode(const platform::json::Value& v);
};

} // namespace data
