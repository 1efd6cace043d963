#include "data/decoders/PlanetManifest.hpp"

namespace data {

using platform::json::Value;

namespace {

std::vector<double> atLeast(const Value& v, std::string_view key, std::size_t count, const char* problem) {
    auto numbers = v.required<std::vector<double>>(key);
    if (numbers.size() < count) v.at(key).fail(problem);
    return numbers;
}

} // namespace

const PlanetManifest::Atmosphere& PlanetManifest::Atmosphere::none() {
    static const Atmosphere value{1.0, 1.0, 0.0, {0.0, 0.0, 0.0}, {1.0, 0.98, 0.95}};
    return value;
}

PlanetManifest::Atmosphere PlanetManifest::Atmosphere::decode(const Value& v) {
    Atmosphere a;
    a.height = v.required<double>("height");
    a.scaleHeight = v.required<double>("scaleHeight");
    a.fogDensity = v.required<double>("fogDensity");
    a.fogColor = atLeast(v, "fogColor", 3, "expected at least three numbers [r, g, b]");
    a.sunColor = atLeast(v, "sunColor", 3, "expected at least three numbers [r, g, b]");
    return a;
}

PlanetManifest::Layer::ModeOverride PlanetManifest::Layer::ModeOverride::decode(const Value& v) {
    return {v.optional<std::string>("color"), v.optional<bool>("luma")};
}

PlanetManifest::Layer PlanetManifest::Layer::decode(const Value& v) {
    Layer l;
    l.id = v.required<std::string>("id");
    l.originDeg = atLeast(v, "originDeg", 2, "expected at least two numbers [longitude, latitude]");
    l.sizeDeg = atLeast(v, "sizeDeg", 2, "expected at least two numbers [longitude, latitude]");
    l.height = v.optional<std::string>("height");
    l.color = v.optional<std::string>("color");
    l.heightScale = v.optional<double>("heightScale");
    l.heightOffset = v.optional<double>("heightOffset");
    l.global = v.optional<bool>("global");
    l.blendMargin = v.optional<double>("blendMargin");
    l.residualScale = v.optional<double>("residualScale");
    l.hurst = v.optional<double>("hurst");
    l.anchorMetres = v.optional<double>("anchorMetres");
    l.anchorAmplitude = v.optional<double>("anchorAmplitude");
    l.luma = v.optional<bool>("luma");
    l.residual = v.optional<std::string>("residual");
    l.real = v.optional<ModeOverride>("real");
    l.enhanced = v.optional<ModeOverride>("enhanced");
    return l;
}

PlanetManifest::Layer PlanetManifest::Layer::resolved(bool enhancedMode) const {
    Layer out = *this;
    const std::optional<ModeOverride>& o = enhancedMode ? enhanced : real;
    if (o && o->color) out.color = o->color;
    if (o && o->luma) out.luma = o->luma;
    out.real.reset();
    out.enhanced.reset();
    return out;
}

std::vector<std::string> PlanetManifest::Layer::textureFiles() const {
    std::vector<std::string> files;
    for (const auto* name : {&height, &color, &residual}) {
        if (*name) files.push_back(**name);
    }
    if (real && real->color) files.push_back(*real->color);
    if (enhanced && enhanced->color) files.push_back(*enhanced->color);
    return files;
}

PlanetManifest::Detail PlanetManifest::Detail::decode(const Value& v) {
    Detail d;
    d.terrainHeight = v.required<std::string>("terrainHeight");
    d.terrainAlbedo = v.required<std::string>("terrainAlbedo");
    d.regolithHeight = v.required<std::string>("regolithHeight");
    d.regolithAlbedo = v.required<std::string>("regolithAlbedo");
    d.terrainTileMetres = v.optional<double>("terrainTileMetres");
    d.regolithTileMetres = v.optional<double>("regolithTileMetres");
    d.hurst = v.optional<double>("hurst");
    d.anchorMetres = v.optional<double>("anchorMetres");
    d.anchorAmplitude = v.optional<double>("anchorAmplitude");
    d.finestMetres = v.optional<double>("finestMetres");
    d.rockiness = v.optional<double>("rockiness");
    d.albedoStrength = v.optional<double>("albedoStrength");
    d.terrainRmsMetres = v.optional<double>("terrainRmsMetres");
    d.regolithRmsMetres = v.optional<double>("regolithRmsMetres");
    d.residualGain = v.optional<double>("residualGain");
    return d;
}

PlanetManifest::Eye PlanetManifest::Eye::decode(const Value& v) {
    return {v.optional<double>("groundAlbedo"), v.optional<std::string>("source")};
}

PlanetManifest PlanetManifest::decode(const Value& v) {
    PlanetManifest m;
    m.id = v.required<std::string>("id");
    m.name = v.required<std::string>("name");
    m.radius = v.required<double>("radius");
    m.flattening = v.required<double>("flattening");
    m.minHeight = v.required<double>("minHeight");
    m.maxHeight = v.required<double>("maxHeight");
    m.atmosphere = v.optional<Atmosphere>("atmosphere");
    m.lightingStrength = v.optional<double>("lightingStrength");
    m.albedoLinear = v.optional<bool>("albedoLinear");
    m.ambient = v.optional<double>("ambient");
    m.exposure = v.optional<double>("exposure");
    m.layers = v.required<std::vector<Layer>>("layers");
    m.detail = v.optional<Detail>("detail");
    m.clouds = v.optional<Clouds>("clouds");
    m.haze = v.optional<Haze>("haze");
    m.plumes = v.optional<Plumes>("plumes");
    m.earth = v.optional<Earth>("earth");
    m.tour = v.required<std::string>("tour");
    m.kind = v.optional<std::string>("kind");
    m.system = v.optional<std::string>("system");
    m.order = v.optional<double>("order");
    m.space = v.optional<SpaceManifest>("space");
    m.irregular = v.optional<bool>("irregular");
    m.cellPerAltitude = v.optional<double>("cellPerAltitude");
    m.eye = v.optional<Eye>("eye");
    return m;
}

} // namespace data
