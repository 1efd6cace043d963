#include "renderer/FrameAudit.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/gpu/detail/Misuse.hpp"
#include "renderer/FrameContext.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace render {

namespace {

using Uniforms = gpu::NBFrameUniforms;

/// FNV-1a over the values a row holds.
class Print {
public:
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ p[i]) * 1099511628211ull;
    }
    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
    void add(T value) {
        bytes(&value, sizeof value);
    }
    template <int N, class T, glm::qualifier Q>
    void add(const glm::vec<N, T, Q>& v) {
        for (int i = 0; i < N; ++i) add(v[i]);
    }
    template <class T, glm::qualifier Q>
    void add(const glm::mat<4, 4, T, Q>& m) {
        for (int i = 0; i < 4; ++i) add(m[i]);
    }
    template <class T>
    void add(const std::shared_ptr<T>& p) {
        add(static_cast<const void*>(p.get()));
    }
    template <class T>
    void add(const std::vector<T>& values) {
        add(values.size());
        for (const T& value : values) add(value);
    }
    template <class T, std::size_t N>
    void add(const std::array<T, N>& values) {
        for (const T& value : values) add(value);
    }
    template <class T>
    void add(const std::optional<T>& value) {
        add(value.has_value());
        if (value) add(*value);
    }
    void add(const std::string& text) {
        add(text.size());
        bytes(text.data(), text.size());
    }
    void add(const platform::Size& size) {
        add(size.width);
        add(size.height);
    }
    void add(const terrain::Clipmap::Stats& s) {
        for (const int value : {s.levels, s.blocks, s.culledHole, s.culledHorizon, s.culledFrustum}) add(value);
    }
    void add(const atmosphere::EyeProbe& p) {
        add(p.radiance);
        add(p.ground);
        add(p.insideAtmosphere);
        add(p.moonENU);
        add(p.moonLux);
        add(p.extinctionV);
        add(p.rule.has_value());
        add(p.peakLight);
    }
    void add(const atmosphere::EyeFrame& e) {
        add(e.enabled);
        add(e.cdm2PerUnit);
        add(e.adaptation);
        add(e.gridSize.columns);
        add(e.gridSize.rows);
        add(e.background);
        add(e.sunIlluminance);
        add(e.exposureLift);
    }
    void add(const atmosphere::VolumeEffects::Frame& v) {
        for (const bool flag : {v.haze, v.plumes, v.skyGrid, v.skyLimb, v.hazeTable, v.hazeBands}) add(flag);
        add(v.exposure);
        add(v.limbSize.alt);
        add(v.limbSize.az);
    }
    void add(const atmosphere::EarthEffects::Frame& e) {
        for (const bool flag : {e.active, e.polar, e.canyon}) add(flag);
    }
    void add(const overlay::LabelProbe::Projected& p) {
        add(p.id);
        add(p.point.x);
        add(p.point.y);
        add(p.distance);
        add(p.occlusionMetres);
    }
    /// A space frame by its identity and what its passes draw with.
    void add(const space::SpaceFrame& s) {
        add(s.siteId);
        for (const double value : {s.siteTime, s.tdb, s.nearPlane, s.pixelAngle, s.exposure, s.sunIrradianceAtCamera})
            add(value);
        add(s.cameraPosition);
        add(s.viewProj);
        add(s.drawableSize);
        add(s.uniforms);
        add(s.bodies.size());
        add(s.enhanced);
    }
    /// The Sun's view by its camera, exposure and clock.
    void add(const space::StarRenderer::View& v) {
        add(v.cameraPosM);
        add(v.proj);
        for (const double value : {v.exposure, v.radianceScale, v.time, v.filterWeight, v.haWeight}) add(value);
        add(static_cast<const void*>(v.site.get()));
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

/// One row of the table: a field, what it covers, and its fingerprint. A record row covers the bytes
/// [offset, offset + size) of the frame record.
struct Row {
    FrameField field;
    std::string_view covers;
    std::uint64_t (*print)(const FrameContext&);
    std::size_t offset = 0;
    std::size_t size = 0;
};

template <class... T>
std::uint64_t printOf(const T&... values) {
    Print print;
    (print.add(values), ...);
    return print.value();
}

template <std::size_t Offset, std::size_t Size>
std::uint64_t recordPrint(const FrameContext& f) {
    Print print;
    print.bytes(reinterpret_cast<const unsigned char*>(&f.uniforms) + Offset, Size);
    return print.value();
}

/// A record member (or run of members from `first` up to but not including `end`) as a row of `field`.
#define RECORD(field, first, end, label)                                                                      \
    Row {                                                                                                     \
        FrameField::field, "uniforms." label,                                                                 \
            &recordPrint<offsetof(Uniforms, first), offsetof(Uniforms, end) - offsetof(Uniforms, first)>,   \
            offsetof(Uniforms, first), offsetof(Uniforms, end) - offsetof(Uniforms, first)                    \
    }
#define RECORD_MEMBER(field, member)                                                                          \
    Row {                                                                                                     \
        FrameField::field, "uniforms." #member,                                                               \
            &recordPrint<offsetof(Uniforms, member), sizeof(Uniforms::member)>, offsetof(Uniforms, member),  \
            sizeof(Uniforms::member)                                                                          \
    }
#define TEXTURE_FLAGS_OFFSET (offsetof(Uniforms, clouds) + offsetof(gpu::NBClouds, textureFlags))

#define ROW(field, label, ...)                                                                                \
    Row {                                                                                                     \
        FrameField::field, label, [](const FrameContext& f) { return printOf(__VA_ARGS__); }                  \
    }

/// What each field stands for. What the renderer sets before any pass runs is in no row: every pass may
/// read it and none writes it.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        ROW(ownedNearPlane, "ownedNearPlane", f.ownedNearPlane),
        ROW(matrices, "nearPlane, cameraAltitude, proj, view, viewProj", f.nearPlane, f.cameraAltitude, f.proj,
            f.view, f.viewProj),
        ROW(groundStats, "groundStats", f.groundStats),
        ROW(spaceSunVisibility, "spaceSunVisibility", f.spaceSunVisibility),
        RECORD_MEMBER(exposure, exposure),
        ROW(diskGain, "diskGain", f.diskGain),
        // The record's header, lighting, detail, clouds and layers, but for the exposure, the Sun's colour
        // and the cloud deck's flags of the sky's view.
        RECORD(recordBase, viewProj, exposure, "viewProj .. time"),
        RECORD(recordBase, atmosphereHeight, sunColor, "atmosphereHeight .. fogColor"),
        RECORD(recordBase, _reserved1, clouds, "_reserved1 .. irregular"),
        Row{FrameField::recordBase, "uniforms.clouds before textureFlags",
            &recordPrint<offsetof(Uniforms, clouds), offsetof(gpu::NBClouds, textureFlags)>,
            offsetof(Uniforms, clouds), offsetof(gpu::NBClouds, textureFlags)},
        Row{FrameField::recordBase, "uniforms.clouds after textureFlags, layers",
            &recordPrint<TEXTURE_FLAGS_OFFSET + 4, offsetof(Uniforms, starRotation) - TEXTURE_FLAGS_OFFSET - 4>,
            TEXTURE_FLAGS_OFFSET + 4, offsetof(Uniforms, starRotation) - TEXTURE_FLAGS_OFFSET - 4},
        ROW(eyeProbe, "eyeProbe", f.eyeProbe),
        ROW(sunVisible, "sunVisible", f.sunVisible),
        ROW(eyeFrame, "eyeFrame", f.eyeFrame),
        ROW(eye, "eye", f.eye),
        // The sky: the sky block, the Sun's colour an air tints, the cloud deck's flags of the view.
        RECORD_MEMBER(sky, sunColor),
        Row{FrameField::sky, "uniforms.clouds.textureFlags", &recordPrint<TEXTURE_FLAGS_OFFSET, 4>,
            TEXTURE_FLAGS_OFFSET, 4},
        RECORD_MEMBER(sky, starRotation), RECORD_MEMBER(sky, earthRotation), RECORD_MEMBER(sky, earthDisc),
        RECORD_MEMBER(sky, earthSun), RECORD_MEMBER(sky, sun), RECORD_MEMBER(sky, stars),
        RECORD_MEMBER(sky, skyExtinction), RECORD_MEMBER(sky, drawable), RECORD_MEMBER(sky, skyFlags),
        RECORD_MEMBER(sky, angle14Deg), RECORD_MEMBER(sky, earthCloudAlbedo), RECORD_MEMBER(sky, earthMoonTerm),
        RECORD_MEMBER(sky, eyeStarTest), RECORD_MEMBER(sky, eyeGrid),
        // The sunlight: the part of the sky that is the light of the Sun above any air.
        RECORD_MEMBER(sunlight, sunColor), RECORD_MEMBER(sunlight, sun), RECORD_MEMBER(sunlight, earthSun),
        RECORD_MEMBER(sunlight, earthMoonTerm), RECORD_MEMBER(sunlight, drawable),
        ROW(volume, "volume, volumeEffects", f.volume, f.volumeEffects),
        ROW(earth, "earth, earthEffects", f.earth, f.earthEffects),
        ROW(spaceLabels, "spaceLabels", f.spaceLabels),
        ROW(recordBuffers, "uniformBuffer, instanceBuffer", f.uniformBuffer, f.instanceBuffer),
        ROW(models, "models, modelRenderer", f.models, f.modelRenderer),
        ROW(encoding, "heights, colours, pass, drawableSize, preparedDrawableSize", f.heights, f.colours, f.pass,
            f.drawableSize, f.preparedDrawableSize),
        ROW(groundVertices, "instanceCount, groundVerticesKey", f.instanceCount, f.groundVerticesKey),
        ROW(spaceFrame, "spaceFrame", f.spaceFrame),
        ROW(spaceWeather, "spaceWeather", f.spaceWeather),
        ROW(ground, "clipmap, groundHeight", f.clipmap, f.groundHeight),
        ROW(skyRenderer, "skyRenderer", f.skyRenderer),
        ROW(ringsHandedOver, "ringsHandedOver", f.ringsHandedOver),
        ROW(coma, "coma", f.coma),
        ROW(starView, "starView", f.starView),
    };
    return rows;
}

bool isRecord(const Row& row) { return row.size > 0; }

/// A changed record row is covered by a declared field that covers the same bytes.
bool covered(const Row& changed, FrameFields writes) {
    if (writes.has(changed.field)) return true;
    if (!isRecord(changed)) return false;
    for (const Row& row : table())
        if (isRecord(row) && writes.has(row.field) && row.offset <= changed.offset &&
            changed.offset + changed.size <= row.offset + row.size)
            return true;
    return false;
}

} // namespace

bool FrameAudit::strict() { return gpu::detail::strictMisuse(); }

FrameAudit::Prints FrameAudit::take(const FrameContext& frame) {
    Prints prints;
    prints.reserve(table().size());
    for (const Row& row : table()) prints.push_back(row.print(frame));
    return prints;
}

FrameFields FrameAudit::undeclared(const Prints& before, const Prints& after, FrameFields writes) {
    FrameFields fields;
    const auto& rows = table();
    for (std::size_t i = 0; i < rows.size() && i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i] && !covered(rows[i], writes)) fields = fields | FrameFields{rows[i].field};
    return fields;
}

void FrameAudit::check(const Prints& before, const FrameContext& after, FrameFields writes, std::string_view pass,
                       std::string_view stage) {
    const FrameFields changed = undeclared(before, take(after), writes);
    if (changed.empty()) return;
    std::string fields;
    for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i)
        if (changed.has(static_cast<FrameField>(i))) fields += (fields.empty() ? "" : ", ") + std::string(fieldName(static_cast<FrameField>(i)));
    const std::string message = "frame pass " + std::string(pass) + " changed " + fields + " in its " +
                                std::string(stage) + " stage without declaring it";
    platform::Log::system(message);
    std::fprintf(stderr, "Frame audit under NIMBREL_STRICT_GPU=1: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string_view> FrameAudit::rowsOf(FrameField field) {
    std::vector<std::string_view> rows;
    for (const Row& row : table())
        if (row.field == field) rows.push_back(row.covers);
    return rows;
}

} // namespace render
