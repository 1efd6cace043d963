#pragma once

#include "gpu/NBStarLayer.hpp"
#include "platform/gpu/RecordLayout.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <cstdint>

namespace gpu {

/// One image channel of a Sun frame (256 bytes), mirrored by `NBStarChannel` in
/// shaders/include/nb_records.glsl. An all-zero record is no channel.
struct NBStarChannel {
    NBStarLayer layer0;
    NBStarLayer layer1;
    NBStarLayer sheet;        // or the playing sequence when it lies on the sheet
    NBStarLayer discSequence; // its flags word holds the sequence mode (NBStarSequenceMode)
    glm::vec4 rangeDisplay{0.0f}; // range low, range high, display low, display high
    float displayGamma = 0;       // the display's third number
    float scaleHeight = 0;
    float weight = 0;
    float lutRow = 0;             // the look-up table's row as a texture coordinate
    float frameA = 0;
    float frameB = 0;
    float frameMix = 0;
    float sheetWeight = 0;
    float limbGain = 0;
    float sheetFloor = 0;
    float _p0 = 0;
    float _p1 = 0;
};
NB_RECORD_SIZE(NBStarChannel, 256);
NB_RECORD_FIELD(NBStarChannel, layer0, 0);
NB_RECORD_FIELD(NBStarChannel, layer1, 48);
NB_RECORD_FIELD(NBStarChannel, sheet, 96);
NB_RECORD_FIELD(NBStarChannel, discSequence, 144);
NB_RECORD_FIELD(NBStarChannel, rangeDisplay, 192);
NB_RECORD_FIELD(NBStarChannel, displayGamma, 208);
NB_RECORD_FIELD(NBStarChannel, scaleHeight, 212);
NB_RECORD_FIELD(NBStarChannel, weight, 216);
NB_RECORD_FIELD(NBStarChannel, lutRow, 220);
NB_RECORD_FIELD(NBStarChannel, frameA, 224);
NB_RECORD_FIELD(NBStarChannel, frameB, 228);
NB_RECORD_FIELD(NBStarChannel, frameMix, 232);
NB_RECORD_FIELD(NBStarChannel, sheetWeight, 236);
NB_RECORD_FIELD(NBStarChannel, limbGain, 240);
NB_RECORD_FIELD(NBStarChannel, sheetFloor, 244);
NB_RECORD_FIELD(NBStarChannel, _p0, 248);
NB_RECORD_FIELD(NBStarChannel, _p1, 252);

/// The sequence modes in `NBStarChannel::discSequence.flags`.
namespace NBStarSequenceMode {
constexpr std::uint32_t none = 0;
constexpr std::uint32_t disc = 1;
constexpr std::uint32_t sheet = 2;
} // namespace NBStarSequenceMode

/// Everything one draw of the Sun reads (1216 bytes), mirrored by `NB_STAR_UNIFORMS` in
/// shaders/include/nb_records.glsl. Three-component values are vec4s whose w stays 0; matrices are
/// columns.
struct NBStarUniforms {
    glm::mat4 proj{1.0f};
    glm::vec4 right{0.0f};
    glm::vec4 up{0.0f};
    glm::vec4 back{0.0f};           // the camera's backward axis
    glm::vec4 sheetBasis[3]{};
    glm::vec4 cameraRsun{0.0f};     // camera position in solar radii, the Sun's body frame
    glm::vec4 detailCentre{0.0f};   // unit vector to the granulation detail's centre
    glm::vec4 detailEast{0.0f};
    glm::vec4 detailNorth{0.0f};
    glm::vec4 radiance{0.0f};       // red, green, blue
    glm::vec4 limbDarkening[6]{};   // coefficient k of the red, green and blue rows
    glm::vec4 spectral{0.0f};       // hc / (lambda k T) of the four wavelengths
    glm::vec4 viewParams{0.0f};     // tan(fovY / 2), aspect, pixel angle, radius in metres
    float granulationClock = 0;
    float whiteWeight = 0;
    float wlMax = 0;
    float faculaGain = 0;
    float tileRsun = 0;
    float granulationContrast = 0;
    float granulationFrames = 0;
    float frameSeconds = 0;
    float filamentGain = 0;
    float coronaGain = 0;
    float exposure = 0;
    std::uint32_t flags = 0;        // NBStarFlags
    NBStarLayer whiteLight[2];
    NBStarLayer filaments;
    NBStarChannel channels[2];
    NBStarLayer halpha;
    glm::vec4 halphaBasis[3]{};
    glm::vec4 halphaColour{0.0f};   // red, green, blue, the encoding's maximum
    float filterWeight = 0;
    float filterGain = 0;
    float halphaWeight = 0;
    float displayCentre = 0;
    float displayContrast = 0;
    float offLimbGain = 0;
    float _p0 = 0;
    float _p1 = 0;
};
NB_RECORD_SIZE(NBStarUniforms, 1216);
NB_RECORD_FIELD(NBStarUniforms, proj, 0);
NB_RECORD_FIELD(NBStarUniforms, right, 64);
NB_RECORD_FIELD(NBStarUniforms, up, 80);
NB_RECORD_FIELD(NBStarUniforms, back, 96);
NB_RECORD_FIELD(NBStarUniforms, sheetBasis, 112);
NB_RECORD_FIELD(NBStarUniforms, cameraRsun, 160);
NB_RECORD_FIELD(NBStarUniforms, detailCentre, 176);
NB_RECORD_FIELD(NBStarUniforms, detailEast, 192);
NB_RECORD_FIELD(NBStarUniforms, detailNorth, 208);
NB_RECORD_FIELD(NBStarUniforms, radiance, 224);
NB_RECORD_FIELD(NBStarUniforms, limbDarkening, 240);
NB_RECORD_FIELD(NBStarUniforms, spectral, 336);
NB_RECORD_FIELD(NBStarUniforms, viewParams, 352);
NB_RECORD_FIELD(NBStarUniforms, granulationClock, 368);
NB_RECORD_FIELD(NBStarUniforms, whiteWeight, 372);
NB_RECORD_FIELD(NBStarUniforms, wlMax, 376);
NB_RECORD_FIELD(NBStarUniforms, faculaGain, 380);
NB_RECORD_FIELD(NBStarUniforms, tileRsun, 384);
NB_RECORD_FIELD(NBStarUniforms, granulationContrast, 388);
NB_RECORD_FIELD(NBStarUniforms, granulationFrames, 392);
NB_RECORD_FIELD(NBStarUniforms, frameSeconds, 396);
NB_RECORD_FIELD(NBStarUniforms, filamentGain, 400);
NB_RECORD_FIELD(NBStarUniforms, coronaGain, 404);
NB_RECORD_FIELD(NBStarUniforms, exposure, 408);
NB_RECORD_FIELD(NBStarUniforms, flags, 412);
NB_RECORD_FIELD(NBStarUniforms, whiteLight, 416);
NB_RECORD_FIELD(NBStarUniforms, filaments, 512);
NB_RECORD_FIELD(NBStarUniforms, channels, 560);
NB_RECORD_FIELD(NBStarUniforms, halpha, 1072);
NB_RECORD_FIELD(NBStarUniforms, halphaBasis, 1120);
NB_RECORD_FIELD(NBStarUniforms, halphaColour, 1168);
NB_RECORD_FIELD(NBStarUniforms, filterWeight, 1184);
NB_RECORD_FIELD(NBStarUniforms, filterGain, 1188);
NB_RECORD_FIELD(NBStarUniforms, halphaWeight, 1192);
NB_RECORD_FIELD(NBStarUniforms, displayCentre, 1196);
NB_RECORD_FIELD(NBStarUniforms, displayContrast, 1200);
NB_RECORD_FIELD(NBStarUniforms, offLimbGain, 1204);
NB_RECORD_FIELD(NBStarUniforms, _p0, 1208);
NB_RECORD_FIELD(NBStarUniforms, _p1, 1212);

/// Bits of `NBStarUniforms::flags`.
namespace NBStarFlags {
constexpr std::uint32_t granulation = 0x1;
constexpr std::uint32_t filaments = 0x2;
constexpr std::uint32_t debug = 0x4;
constexpr std::uint32_t spaceQuad = 0x8;
constexpr std::uint32_t proceduralDetail = 0x10;
} // namespace NBStarFlags

} // namespace gpu
