/*
 * Computes what a frame needs to show a comet and to count its light in the eye's adaptation.
 * `cometRecord` gathers direction matrix, colours and extinction into one record of floats, and
 * `finiteRecord` tells whether that record is usable. `addCometLight` reads the same record back
 * on the CPU, so the light it estimates follows the values the shader is given. The functions keep
 * no state; the eye's background grid is the one thing modified in place.
 */
#include "giants/CometFrame.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace giants {

namespace {

// Smallest sine of elevation used for extinction: it travels in `extinction.w` and limits the air
// path to 1 / 0.035, about 28.6 times the vertical one.
constexpr float elevationFloor = 0.035f;

/// The first three numbers, or (0, 0, 1) for a shorter list.
glm::dvec3 vector3(const std::vector<double>& v) {
    return v.size() >= 3 ? glm::dvec3(v[0], v[1], v[2]) : glm::dvec3(0, 0, 1);
}

glm::vec4 vec4(const glm::dvec3& v, double w) { return glm::vec4(glm::vec3(v), float(w)); }

double saturationOf(const data::CometSky& comet, const CometSettings& settings) {
    const double s = settings.saturation.value_or(comet.saturation.value_or(1.0));
    // Written as a negated comparison so that NaN, like zero or a negative number, gives 0.
    if (!(s > 0)) return 0;
    return std::min(s, 1.5);
}

glm::vec3 rodGains(const data::CometSky& comet) {
    glm::vec3 g(1);
    // Gains missing from a short list stay 1, and entries after the third are ignored.
    if (comet.rodGain)
        for (std::size_t i = 0; i < std::min<std::size_t>(comet.rodGain->size(), 3); ++i) g[int(i)] = float((*comet.rodGain)[i]);
    return g;
}

double luminance(const glm::vec4& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

} // namespace

std::string cometTextureKey(std::string_view worldFolder, const data::CometSky& comet) {
    // The inner image's file is not part of the key, so a change of that name alone does not count
    // as different textures. `keyOf` in the renderer compares the same pieces in the same order
    // and must change with this.
    return std::string(worldFolder) + "/" + comet.id + "/" + comet.wide.file;
}

std::optional<SkyRotation> skyRotation(const data::Tour::Sky* sky) {
    if (!sky || !sky->icrfToBody || sky->icrfToBody->size() != 3) return std::nullopt;
    SkyRotation rows;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = (*sky->icrfToBody)[i];
        // A short row is never read past its end: such a sky counts as one without the rotation.
        if (row.size() < 3) return std::nullopt;
        rows[i] = glm::dvec3(row[0], row[1], row[2]);
    }
    return rows;
}

std::array<double, 4> cometRect(const std::vector<double>& rect) {
    if (rect.size() < 4) return {0, 0, 0, 0};
    return {rect[0], rect[1], rect[2], rect[3]};
}

gpu::NBComet cometRecord(const data::CometSky& comet, const SkyRotation& rotation, const data::CameraPose& camera,
                         double exposure, const glm::vec4& skyExtinction, const atmosphere::EyeFrame* eye,
                         const CometSettings& settings) {
    const data::CameraMath::ENU enu = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    const glm::dvec3 centre = vector3(comet.centre), axisX = vector3(comet.axisX), axisY = vector3(comet.axisY);
    const glm::dvec3 basis[3] = {enu.east, enu.north, enu.up};
    gpu::NBComet r;
    for (int j = 0; j < 3; ++j) {
        // The body-fixed vector turned into the inertial frame with the rotation's transpose.
        const glm::dvec3& e = basis[j];
        const glm::dvec3 inertial = rotation[0] * e.x + rotation[1] * e.y + rotation[2] * e.z;
        // Column j holds the texture-frame coordinates of the east, north or up axis. The matrix
        // times a view direction therefore gives its parts along axisX, axisY and the centre, and
        // dividing the first two by the third lands on the image plane.
        r.enuToTex[j] = glm::vec4(float(glm::dot(inertial, axisX)), float(glm::dot(inertial, axisY)),
                                  float(glm::dot(inertial, centre)), 0.0f);
    }
    const auto wide = cometRect(comet.wide.rect), inner = cometRect(comet.inner.rect);
    r.wideRect = glm::vec4(float(wide[0]), float(wide[1]), float(wide[2]), float(wide[3]));
    r.innerRect = glm::vec4(float(inner[0]), float(inner[1]), float(inner[2]), float(inner[3]));
    // The overall brightness rides in `dust.w` but applies to all three colours; `addCometLight`
    // multiplies the whole sum by it.
    r.dust = vec4(vector3(comet.dustColour), comet.scale * settings.gain);
    r.gas = vec4(vector3(comet.gasColour), saturationOf(comet, settings));
    r.ion = vec4(vector3(comet.ionColour), 0);
    const bool own = comet.extinction && comet.extinction->size() >= 3;
    r.extinction = own ? vec4(vector3(*comet.extinction), elevationFloor)
                       : glm::vec4(skyExtinction.x, skyExtinction.y, skyExtinction.z, elevationFloor);
    r.params = glm::vec4(float(exposure), 0.08f, 1.0f, settings.debug ? 1.0f : 0.0f);
    r.rod = glm::vec4(rodGains(comet), settings.rod ? 1.0f : 0.0f);
    if (eye && eye->enabled) r.mesopic = glm::vec4(float(eye->cdm2PerUnit), float(eye->adaptation), 1.0f, 0.0f);
    return r;
}

bool finiteRecord(const gpu::NBComet& record) {
    // The record is read as a plain run of floats, so a field of another type or padding inside it
    // would be judged by meaningless bits.
    const auto* values = reinterpret_cast<const float*>(&record);
    return std::all_of(values, values + sizeof record / sizeof(float), [](float v) { return std::isfinite(v); });
}

void addCometLight(atmosphere::EyeFrame& eye, const gpu::NBComet& record, const data::CometSky& comet,
                   const CometImages& images, const data::CameraPose& camera, double aspect) {
    const int columns = eye.gridSize.columns, rows = eye.gridSize.rows;
    // The size match is what keeps the cell index below inside `background`.
    if (!eye.enabled || columns < 1 || rows < 1 || std::size_t(columns) * std::size_t(rows) != eye.background.size())
        return;
    const data::CameraPose::Basis b = camera.basisENU();
    const double t = std::tan(camera.fovYDeg * M_PI / 360.0);
    // The image's channels are amounts of dust, gas and ion rather than colours, so each amount is
    // weighted by the luminance of its own colour.
    const double ld = luminance(record.dust), lg = luminance(record.gas), li = luminance(record.ion);
    const double k = record.dust.w, tau = record.extinction.y, floor = record.extinction.w;
    const auto wideRect = cometRect(comet.wide.rect), innerRect = cometRect(comet.inner.rect);
    const glm::mat3 enuToTex(glm::vec3(record.enuToTex[0]), glm::vec3(record.enuToTex[1]), glm::vec3(record.enuToTex[2]));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Rays go through cell centres, with row 0 at the top: of 4 rows, row 0 gives y = t *
            // (1 - 0.25) = 0.75 t.
            const double x = aspect * t * (2 * (c + 0.5) / columns - 1), y = t * (1 - 2 * (r + 0.5) / rows);
            const glm::dvec3 d = glm::normalize(x * b.right + y * b.up + b.forward);
            const glm::vec3 p = enuToTex * glm::vec3(d);
            // Directions behind the image plane would project onto it mirrored, and those nearly
            // parallel to it would divide by almost zero. NaN is skipped too.
            if (!(p.z > 0.05f)) continue;
            const std::array<double, 2> uv{double(p.x) / p.z, double(p.y) / p.z};
            auto s = images.inner.sample(uv, innerRect);
            // The wide image counts only where the inner one has no sample, so light in their
            // overlap is not added twice.
            if (!s) s = images.wide.sample(uv, wideRect);
            if (!s) continue;
            // `d.z` is the sine of the elevation. With tau = 0.1 the zenith passes exp(-0.1) =
            // 0.90, while at or below the floor exp(-0.1 / 0.035) = 0.06 remains.
            const double transmission = std::exp(-tau / std::max(d.z, floor));
            const double value = eye.cdm2PerUnit * transmission * (ld * (*s)[0] + lg * (*s)[1] + li * (*s)[2]) * k;
            if (value > 0 && std::isfinite(value)) eye.background[std::size_t(r * columns + c)] += float(value);
        }
    }
}

} // namespace giants
