// The records the program shares with its shaders (prefix NB), mirrored from their C++ declarations
// with explicit offsets. Each record is a members macro to place inside a buffer block:
//     layout(std140, binding = NB_VERTEX_BUFFER(1)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
// A record a draw or dispatch reads as a whole, the same for every pixel, is a uniform block where its
// layout allows (the same bytes under std140 as under std430: no float or vec2 arrays, structs padded to
// 16 bytes): a CPU rasteriser loads a uniform block's values once for a group of pixels, and a storage
// buffer's for each pixel. Records used as array elements are plain structs in std430 layout. Every record here has a table
// test (tests/support/gpu/RecordHarness.hpp) that reads each field back through a compute shader.

#ifndef NB_RECORDS_GLSL
#define NB_RECORDS_GLSL

// One surface layer (112 bytes; src/gpu/NBLayer.hpp).
struct NBLayer {
    vec2 originDeg;
    vec2 sizeDeg;
    vec2 texelDeg;
    vec2 colorTexelDeg;
    float heightScale;
    float heightOffset;
    float blendMargin;
    float heightMaxLod;
    uint flags;
    float residualScale;
    float hurst;
    float anchorMetres;
    float anchorAmplitude;
    float colorMaxLod;
    vec2 detailOriginM;
    vec2 originRelDeg;
    vec2 regolithOriginM;
    vec2 residualTexelDeg;
    float residualMaxLod;
    float _pad0;
};
#define NB_LAYER_HEIGHT 0x1u
#define NB_LAYER_COLOR 0x2u
#define NB_LAYER_GLOBAL 0x4u
#define NB_LAYER_PROCEDURAL_RESIDUAL 0x8u
#define NB_LAYER_LUMA 0x10u
#define NB_LAYER_RESIDUAL_TEXTURE 0x20u

// The cloud deck of a frame (352 bytes; src/gpu/NBClouds.hpp). Three-component values are vec4s whose
// w stays 0, so that no float slips into a vec3's padding.
struct NBClouds {
    vec4 cloudColor;
    vec4 insideColor;
    vec4 belowColor;
    vec2 driftOrigin;
    vec2 _pad0;
    vec4 lightFalloff;
    vec4 clearExtinction;
    float topAltitude;
    float baseAltitude;
    float hazeBaseAltitude;
    float cloudExtinction;
    float hazeExtinction;
    float markingStrength;
    float minHeight;
    uint textureFlags;
    float structureWeight;
    float limbExtinction;
    float limbScaleHeight;
    float minnaertK;
    float sunVisibility;
    float deckTopBlend;
    float pixelAngle;
    uint bandCount;
    vec4 markDark;
    vec4 markBright;
    // Eight values each, four to a vec4: a uniform block gives each element of a float array 16
    // bytes, so the record reads the same in both kinds of block only with the floats packed.
    vec4 bandBase[2];
    vec4 bandExtinction[2];
    vec4 bandDepthAbove[2];
    vec4 bandDensity[2];
    float noisePeriod;
    float noisePeriodVertical;
    float coveragePeriod;
    float holeStrength;
    float shadowStrength;
    float lobeStrength;
    int nearSteps;
    float densityBrightness;
};
#define NB_CLOUDS_DECK 0x1u
#define NB_CLOUDS_TEXTURE 0x2u
#define NB_CLOUDS_SRGB_TEXTURE 0x4u
#define NB_CLOUDS_NOISE 0x8u
#define NB_CLOUDS_AERIAL_BELOW_TOP 0x10u
#define NB_CLOUDS_CAMERA_IN_DECK 0x20u

// One visible block of a terrain clipmap level (48 bytes; src/gpu/NBBlockInstance.hpp).
struct NBBlockInstance {
    vec2 levelOriginRad;
    float spacingRad;
    float spacingDeg;
    ivec2 blockCellOffset;
    ivec2 holeMin;
    ivec2 holeMax;
    uint level;
    uint halfCells;
};

// One level's entry of the height layer cache's table (32 bytes; src/gpu/NBCacheLevel.hpp).
struct NBCacheLevel {
    ivec2 org;
    uint slice;
    uint sliceUp;
    uint flags;
    uint _pad0;
    uint _pad1;
    uint _pad2;
};

// The parameters of one fill job of the height cache and of its self-check (80 bytes).
struct NBCacheFill {
    ivec2 size;
    ivec2 texel;
    uint slice;
    float sDeg;
    float lat0;
    uint zero;
    vec2 layerUV[5];
    vec2 relDeg;
};

// One level of the colour layer cache's table (32 bytes).
struct NBColorLevel {
    vec2 uv;
    vec2 center;
    uint slice;
    uint ready;
    uint _pad0;
    uint _pad1;
};

// The colour layer cache's table (816 bytes).
struct NBColorCache {
    vec2 invTexel0;
    float halfCover;
    float residScale;
    int kMin;
    int kMax;
    float invN;
    float lodBias;
    float centerMax;
    uint _pad0;
    uint _pad1;
    uint _pad2;
    NBColorLevel levels[24];
};

// The parameters of one fill job of the colour cache (48 bytes).
struct NBColorFill {
    ivec2 size;
    ivec2 texel;
    uint slice;
    float residualFactor;
    vec2 texelDeg;
    vec2 relDeg;
    int n;
    int eightBit;
};

// One segment of a space frame's lines (32 bytes; src/gpu/NBSpaceLine.hpp), positions relative to the
// camera.
struct NBSpaceLineSegment {
    vec3 start;
    float startAlpha;
    vec3 end;
    float endAlpha;
};

// One line's draw (96 bytes; src/gpu/NBSpaceLine.hpp).
struct NBSpaceLineItem {
    mat4 viewProj;
    vec3 colour;
    float opacity;
    vec2 drawable;
    float widthPx;
    float nearPlane;
};

// One image placed on the Sun (48 bytes; src/gpu/NBStarLayer.hpp); all zero when not in use.
struct NBStarLayer {
    vec2 originDeg;
    vec2 sizeDeg;
    vec2 texelDeg;
    float blendMargin;
    float maxLod;
    uint flags;
    float _p0;
    float _p1;
    float _p2;
};
#define NB_STAR_LAYER_USED 0x1u
#define NB_STAR_LAYER_GLOBAL 0x2u

// One image channel of a Sun frame (256 bytes; src/gpu/NBStarUniforms.hpp). The disc sequence's flags
// word holds the sequence mode.
struct NBStarChannel {
    NBStarLayer layer0;
    NBStarLayer layer1;
    NBStarLayer sheet;
    NBStarLayer discSequence;
    vec4 rangeDisplay;
    float displayGamma;
    float scaleHeight;
    float weight;
    float lutRow;
    float frameA;
    float frameB;
    float frameMix;
    float sheetWeight;
    float limbGain;
    float sheetFloor;
    float _p0;
    float _p1;
};
#define NB_STAR_SEQUENCE_NONE 0u
#define NB_STAR_SEQUENCE_DISC 1u
#define NB_STAR_SEQUENCE_SHEET 2u

// Everything one draw of the Sun reads (1216 bytes; src/gpu/NBStarUniforms.hpp), as the members of a
// std430 block. Three-component values are vec4s whose w stays 0.
#define NB_STAR_UNIFORMS \
    layout(offset = 0) mat4 proj; \
    layout(offset = 64) vec4 right; \
    layout(offset = 80) vec4 up; \
    layout(offset = 96) vec4 back; \
    layout(offset = 112) mat3 sheetBasis; \
    layout(offset = 160) vec4 cameraRsun; \
    layout(offset = 176) vec4 detailCentre; \
    layout(offset = 192) vec4 detailEast; \
    layout(offset = 208) vec4 detailNorth; \
    layout(offset = 224) vec4 radiance; \
    layout(offset = 240) vec4 limbDarkening[6]; \
    layout(offset = 336) vec4 spectral; \
    layout(offset = 352) vec4 viewParams; \
    layout(offset = 368) float granulationClock; \
    layout(offset = 372) float whiteWeight; \
    layout(offset = 376) float wlMax; \
    layout(offset = 380) float faculaGain; \
    layout(offset = 384) float tileRsun; \
    layout(offset = 388) float granulationContrast; \
    layout(offset = 392) float granulationFrames; \
    layout(offset = 396) float frameSeconds; \
    layout(offset = 400) float filamentGain; \
    layout(offset = 404) float coronaGain; \
    layout(offset = 408) float exposure; \
    layout(offset = 412) uint flags; \
    layout(offset = 416) NBStarLayer whiteLight[2]; \
    layout(offset = 512) NBStarLayer filaments; \
    layout(offset = 560) NBStarChannel channels[2]; \
    layout(offset = 1072) NBStarLayer halpha; \
    layout(offset = 1120) mat3 halphaBasis; \
    layout(offset = 1168) vec4 halphaColour; \
    layout(offset = 1184) float filterWeight; \
    layout(offset = 1188) float filterGain; \
    layout(offset = 1192) float halphaWeight; \
    layout(offset = 1196) float displayCentre; \
    layout(offset = 1200) float displayContrast; \
    layout(offset = 1204) float offLimbGain;
#define NB_STAR_GRANULATION 0x1u
#define NB_STAR_FILAMENTS 0x2u
#define NB_STAR_DEBUG 0x4u
#define NB_STAR_SPACE_QUAD 0x8u
#define NB_STAR_PROCEDURAL_DETAIL 0x10u

// The per-frame record (1488 bytes; src/gpu/NBFrameUniforms.hpp), the same as a std140 or std430 block:
//     layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform Frame { NB_FRAME_UNIFORMS } frame;
// Three-component values are vec4s whose w stays 0.
#define NB_FRAME_UNIFORMS \
    layout(offset = 0) mat4 viewProj; \
    layout(offset = 64) vec4 cameraRight; \
    layout(offset = 80) vec4 cameraUp; \
    layout(offset = 96) vec4 cameraBack; \
    layout(offset = 112) vec4 sunENU; \
    layout(offset = 128) float cameraAltitude; \
    layout(offset = 132) float cameraLonDeg; \
    layout(offset = 136) float cameraLatDeg; \
    layout(offset = 140) float sinLat; \
    layout(offset = 144) float cosLat; \
    layout(offset = 148) float latRad; \
    layout(offset = 152) float radius; \
    layout(offset = 156) float flattening; \
    layout(offset = 160) float tanHalfFovY; \
    layout(offset = 164) float aspect; \
    layout(offset = 168) float time; \
    layout(offset = 172) float exposure; \
    layout(offset = 176) float atmosphereHeight; \
    layout(offset = 180) float atmosphereScaleHeight; \
    layout(offset = 184) float fogDensity; \
    layout(offset = 192) vec4 fogColor; \
    layout(offset = 208) vec4 sunColor; \
    layout(offset = 256) float lightingStrength; \
    layout(offset = 260) float ambient; \
    layout(offset = 264) uint layerCount; \
    layout(offset = 268) uint debugFlags; \
    layout(offset = 272) uint skySamples; \
    layout(offset = 276) uint enhanced; \
    layout(offset = 280) float finestMetres; \
    layout(offset = 284) float terrainTileMetres; \
    layout(offset = 288) float regolithTileMetres; \
    layout(offset = 292) float rockiness; \
    layout(offset = 296) float albedoStrength; \
    layout(offset = 300) float hurst; \
    layout(offset = 304) float anchorMetres; \
    layout(offset = 308) float anchorAmplitude; \
    layout(offset = 312) float terrainRmsMetres; \
    layout(offset = 316) float regolithRmsMetres; \
    layout(offset = 320) float residualGain; \
    layout(offset = 324) uint detailTier; \
    layout(offset = 328) float albedoLinear; \
    layout(offset = 332) float irregular; \
    layout(offset = 336) NBClouds clouds; \
    layout(offset = 688) NBLayer layers[5]; \
    layout(offset = 1248) vec4 starRotation[3]; \
    layout(offset = 1296) mat3 earthRotation; \
    layout(offset = 1344) vec4 earthDisc; \
    layout(offset = 1360) vec4 earthSun; \
    layout(offset = 1376) vec4 sun; \
    layout(offset = 1392) vec4 stars; \
    layout(offset = 1408) vec4 skyExtinction; \
    layout(offset = 1424) vec4 drawable; \
    layout(offset = 1440) uint skyFlags; \
    layout(offset = 1444) float angle14Deg; \
    layout(offset = 1448) float earthCloudAlbedo; \
    layout(offset = 1452) float earthMoonTerm; \
    layout(offset = 1456) vec4 eyeStarTest; \
    layout(offset = 1472) vec4 eyeGrid;
#define NB_SKY_STARS 0x1u
#define NB_SKY_SUN_DISC 0x2u
#define NB_SKY_EARTH_DISC 0x4u
#define NB_SKY_SUN_GLARE 0x8u
#define NB_SKY_PLANETS 0x10u
#define NB_DEBUG_LEVELS 0x1u
#define NB_DEBUG_HIDE_GEOMETRY 0x2u
#define NB_DEBUG_DETAIL 0x10u

// One star of the catalogue (32 bytes; src/gpu/NBStar.hpp), an element of the star buffer.
struct NBStar {
    float x;
    float y;
    float z;
    float flux;
    float r;
    float g;
    float b;
    float vmag;
};

// One body in a site's sky (144 bytes; src/gpu/NBSkyBody.hpp).
#define NB_SKY_BODY \
    layout(offset = 0) vec4 centre; \
    layout(offset = 16) vec4 rect; \
    layout(offset = 32) vec4 sun; \
    layout(offset = 48) vec4 colour; \
    layout(offset = 64) vec4 rings; \
    layout(offset = 80) vec4 misc; \
    layout(offset = 96) mat3 bodyToENU;
#define NB_SKY_BODY_TEXTURED 0x1u
#define NB_SKY_BODY_RINGS 0x2u
#define NB_SKY_BODY_AIRLESS 0x4u
#define NB_SKY_BODY_EYE_POINT 0x8u
#define NB_SKY_BODY_LINEAR_CODES 0x10u

// One haze layer (64 bytes; src/gpu/NBVolumeUniforms.hpp): extinction per metre (w: g), albedo (w:
// kind code: 1 shell, bands above 1, 0 exponential), then the profile's altitudes.
struct NBHazeLayer {
    vec4 extinction;
    vec4 albedo;
    float altitude;
    float scaleHeight;
    float bottom;
    float top;
    float topProfile;
    float column;
    float _pad0;
    float _pad1;
};

// One plume source (64 bytes; src/gpu/NBVolumeUniforms.hpp).
// `extent` is the record's length (a field named length would read as the length method).
struct NBPlume {
    vec4 position;
    vec4 axis;
    vec4 color;
    float baseWidth;
    float kind;
    float extent;
    float extra;
};

// The volume effects' block of a frame slot (2448 bytes; src/gpu/NBVolumeUniforms.hpp), bound as
// buffer 6.
#define NB_VOLUME_UNIFORMS \
    layout(offset = 0) NBHazeLayer layers[4]; \
    layout(offset = 256) NBPlume plumes[32]; \
    layout(offset = 2304) vec4 plumeBound; \
    layout(offset = 2320) vec4 groundDiffuse; \
    layout(offset = 2336) vec4 liquidColor; \
    layout(offset = 2352) vec4 limbRange; \
    layout(offset = 2368) float hazeTop; \
    layout(offset = 2372) uint layerCount; \
    layout(offset = 2376) uint steps; \
    layout(offset = 2380) uint terrainSteps; \
    layout(offset = 2384) float multiScatter; \
    layout(offset = 2388) uint plumeCount; \
    layout(offset = 2392) float plumeG; \
    layout(offset = 2396) float plumeGain; \
    layout(offset = 2400) float sunTransmittance; \
    layout(offset = 2404) float groundTransmittance; \
    layout(offset = 2408) uint flags; \
    layout(offset = 2412) float plumeIsotropic; \
    layout(offset = 2416) float plumeFloor; \
    layout(offset = 2420) float limbRows; \
    layout(offset = 2424) float limbCols; \
    layout(offset = 2428) float horizon0; \
    layout(offset = 2432) vec3 polarAxis; /* a float array would take 16 bytes an element in a uniform block */ \
    layout(offset = 2444) float horizon1;
#define NB_VOLUME_HAZE 0x1u
#define NB_VOLUME_PLUMES 0x2u

#endif

// A mesh body's frame (1088 bytes; src/gpu/NBMeshUniforms.hpp): positions are body-fixed metres,
// `viewProj` maps an offset from cameraPos to clip space. Each jet is three vec4: vent and strength,
// unit axis and opening angle, unit surface normal and activity.
#define NB_MESH_UNIFORMS \
    layout(offset = 0) mat4 viewProj; \
    layout(offset = 64) mat4 shadowMatrix; \
    layout(offset = 128) vec4 cameraPos; \
    layout(offset = 144) vec4 sunDir; \
    layout(offset = 160) vec4 colour; \
    layout(offset = 176) vec4 photometry; \
    layout(offset = 192) vec4 exposure; \
    layout(offset = 208) vec4 detail; \
    layout(offset = 224) vec4 coma; \
    layout(offset = 240) vec4 comaColour; \
    layout(offset = 256) vec4 screen; \
    layout(offset = 272) vec4 right; \
    layout(offset = 288) vec4 up; \
    layout(offset = 304) vec4 forward; \
    layout(offset = 320) vec4 jets[48];

// A spacecraft model placed on the ground (144 bytes; src/gpu/NBModelRecords.hpp): positions in
// metres in the camera's east-north-up frame.
struct NBModelInstance {
    mat4 model;
    vec4 localVertical;
    vec2 deltaLonLatDeg;
    float height;
    float offset;
    uint variant;
    uint snap;
    float levelCellRad;
    float levelCellDeg;
    vec2 levelOriginRad;
    uvec2 reserved0;
    float levelHalfCells;
    uint reserved1[3];
};

// What the model draws, the snap kernel and the model variants of the terrain share (256 bytes;
// src/gpu/NBModelRecords.hpp).
#define NB_MODEL_UNIFORMS \
    layout(offset = 0) mat4 shadowMatrix; \
    layout(offset = 64) vec4 flatten[8]; \
    layout(offset = 192) vec4 skyLight; \
    layout(offset = 208) float groundAlbedo; \
    layout(offset = 212) float shadowTexel; \
    layout(offset = 216) float shadowDepthRange; \
    layout(offset = 220) float ambient; \
    layout(offset = 224) uint shadowFlag; \
    layout(offset = 228) uint flattenCount; \
    layout(offset = 232) float finestCellDeg; \
    layout(offset = 236) float debugTint;

// A spacecraft of a space scene (256 bytes; src/gpu/NBModelRecords.hpp).
#define NB_SPACE_MODEL_UNIFORMS \
    layout(offset = 0) mat4 mvp; \
    layout(offset = 64) mat4 model; \
    layout(offset = 128) mat4 light; \
    layout(offset = 192) vec4 sunModel; \
    layout(offset = 208) vec4 camModel; \
    layout(offset = 224) vec4 params; \
    layout(offset = 240) vec4 planetModel;
