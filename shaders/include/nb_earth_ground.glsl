// The Earth's path through the terrain functions (function constant 24), included by the terrain
// shader once per stage after its frame record: the vertex stage reads the aerial-perspective volume
// for each vertex, the fragment stage lights the ground through the atmosphere with the clouds, the
// night lights, the ocean's glint and the canyon strata, and veils it with the air in front.
//
// Function constants: 24 bool Earth effects (false), 25 bool canyon strata twin (false), 28 bool the
// air in front marched at the vertices (false), 32 bool with 28, the twin that reads the air the ground's
// air kernel worked out at the frame's vertices instead (false).

#ifndef NB_CONSTANT_24
#define NB_CONSTANT_24 false
#endif
#ifndef NB_CONSTANT_25
#define NB_CONSTANT_25 false
#endif
#ifndef NB_CONSTANT_28
#define NB_CONSTANT_28 false
#endif
#ifndef NB_CONSTANT_32
#define NB_CONSTANT_32 false
#endif
const bool earthEffects = NB_CONSTANT_24;
const bool canyonTwin = NB_CONSTANT_25;
// A CPU rasteriser's path: the march through the air in front of the ground runs once a vertex instead
// of once a pixel, and the pixels apply it over their own distance as they do the volume's values.
const bool earthAirPerVertex = NB_CONSTANT_28;
// Its twin for the frames whose ground's air kernel ran: the march is not even compiled in, since a
// software renderer pays for a march it skips nearly as much as for one it runs.
const bool earthAirFromKernel = NB_CONSTANT_32;

#include "nb_earth.glsl"

// The air in front of the ground, from the aerial-perspective volume (or the march) at each vertex. The ground's
// triangles can be kilometres wide where the data is coarse, and the volume's light and transmittance
// grow far from linearly with distance: interpolated as they are, a near pixel of a triangle that
// reaches far away would take the haze of the far vertices. What interpolates smoothly is the air's
// mean extinction along the view and the light it scatters towards the eye once it is thick enough;
// the fragment applies both over its own distance.
VARYING vec3 vAerialL; // in-scattered light of an opaque path, at the volume's exposure scale
VARYING vec3 vAerialT; // mean extinction per metre of the path in front of the vertex
// The per-vertex march keeps the scattering phases out of what it interpolates (EarthVertexAir):
// vAerialL then holds the light without a phase (multiple scattering, airglow), these the single
// scattering of the Sun and the Moon by the air's molecules and its haze before their phases.
VARYING vec3 vAirSunRayleigh;
VARYING vec3 vAirSunMie;
VARYING vec3 vAirMoonRayleigh;
VARYING vec3 vAirMoonMie;

// Both stages read the record and the tables, each at its own slots and under its own names.
#ifdef NB_VERTEX
#define NB_EARTH_BLOCK VertexEarthBlock
#define NB_EARTH_BUFFER NB_VERTEX_BUFFER(11)
#define NB_EARTH_TEXTURE(slot) NB_VERTEX_TEXTURE(slot, 3)
#define earthTransmittance earthTransmittanceV
#define earthMultiScatter earthMultiScatterV
#define earthIrradiance earthIrradianceV
#else
#define NB_EARTH_BLOCK FragmentEarthBlock
#define NB_EARTH_BUFFER NB_FRAGMENT_BUFFER(11)
#define NB_EARTH_TEXTURE(slot) NB_FRAGMENT_TEXTURE(slot, 3)
#endif
layout(std140, binding = NB_EARTH_BUFFER) uniform NB_EARTH_BLOCK { NB_EARTH_UNIFORMS } earth;
layout(location = NB_EARTH_TEXTURE(23)) uniform sampler2D earthTransmittance;
layout(location = NB_EARTH_TEXTURE(24)) uniform sampler2D earthMultiScatter;
layout(location = NB_EARTH_TEXTURE(30)) uniform sampler2D earthIrradiance;
#include "nb_earth_atmosphere.glsl"

#ifdef NB_VERTEX
layout(location = NB_VERTEX_TEXTURE(25, 3)) uniform sampler3D aerialInScatter;
layout(location = NB_VERTEX_TEXTURE(26, 3)) uniform sampler3D aerialTransmittance;
#include "nb_earth_vertex_air.glsl"
// On the per-vertex path, the air the ground's air kernel worked out at each of the frame's ground
// vertices (valid when the record says so).
layout(location = NB_VERTEX_TEXTURE(27, NB_NO_SAMPLER)) uniform sampler2D earthGroundAir;

/// The air the kernel worked out at the vertex `index` (by instance and vertex, as the ground's vertices).
EarthVertexAir earthKernelAir(uint index) {
    ivec2 at = earthVertexAirTexel(index);
    vec4 texels[earthVertexAirTexels];
    for (int k = 0; k < earthVertexAirTexels; ++k) texels[k] = texelFetch(earthGroundAir, at + ivec2(k, 0), 0);
    return earthVertexAirUnpacked(texels);
}

void earthSetVertexAir(EarthVertexAir air) {
    vAerialL = air.light;
    vAerialT = air.extinction;
    vAirSunRayleigh = air.sunRayleigh;
    vAirSunMie = air.sunMie;
    vAirMoonRayleigh = air.moonRayleigh;
    vAirMoonMie = air.moonMie;
}

/// The air in front of the vertex at `p` (relative to the camera) lit by the Sun towards `sun`: on the
/// per-vertex path the march with the pixels' steps, or in its twin what the kernel worked out at this
/// frame's vertex `index` (by instance and vertex, as the ground's vertices); otherwise from the volume
/// when it is valid.
void earthGroundVertex(vec3 p, vec3 sun, uint index) {
    vAerialL = vec3(0.0);
    vAerialT = vec3(1.0);
    vAirSunRayleigh = vec3(0.0);
    vAirSunMie = vec3(0.0);
    vAirMoonRayleigh = vec3(0.0);
    vAirMoonMie = vec3(0.0);
    if (earthAirPerVertex) {
        if (earthAirFromKernel) earthSetVertexAir(earthKernelAir(index));
        else earthSetVertexAir(earthVertexAir(p, sun));
        return;
    }
    if ((earth.flags & NB_EARTH_AERIAL) == 0u) return;
    float d = max(length(p), 1.0);
    vec3 uvw = earthAerialUVW(p / d, d, earthCameraAltitude());
    vec3 L = textureLod(aerialInScatter, uvw, 0.0).rgb;
    vec3 T = clamp(textureLod(aerialTransmittance, uvw, 0.0).rgb, vec3(1e-6), vec3(1.0));
    // Below a thousandth of extinction the table's half floats hold no more than rounding: the light
    // over the path is then the light per unit of optical depth.
    vec3 depth = max(-log(T), vec3(1e-3));
    vec3 opaque = 1.0 / (1.0 - exp(-depth));
    vAerialT = depth / d;
    vAerialL = L * opaque;
}
#endif

#ifdef NB_FRAGMENT
layout(location = NB_FRAGMENT_TEXTURE(25, 3)) uniform sampler2D cloudMap;
layout(location = NB_FRAGMENT_TEXTURE(26, 3)) uniform sampler2D siteCloudMap;
layout(location = NB_FRAGMENT_TEXTURE(27, 3)) uniform sampler2D nightMap;
layout(location = NB_FRAGMENT_TEXTURE(28, 3)) uniform sampler2D siteNightMap;
layout(location = NB_FRAGMENT_TEXTURE(29, 3)) uniform sampler2D strataTable;
#define NB_EARTH_NIGHT_MAP
#include "nb_earth_surface.glsl"

/// Where a place falls in a site's window (north-west corner relative to the camera, then width and
/// height in degrees): its map coordinate, or a negative one outside.
vec2 earthWindowUV(vec4 window, vec2 relDeg) {
    vec2 uv = vec2(mod(relDeg.x - window.x + 180.0, 360.0) - 180.0, window.y - relDeg.y) / max(window.zw, vec2(1e-6));
    return any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) ? vec2(-1.0) : uv;
}

/// The ground's colour `albedo` with the canyon's rock layers by height above the strata's base, tilted
/// by their dip. The table holds the rock's colour at each height (sRGB) and the bedding's tone about a
/// neutral 0.5 (alpha). Gentle ground keeps the colour maps' colour with the bedding's tone laid over it
/// (by the base share); a wall, from wall setting 1 to wall setting 2 of steepness (rise over run of its
/// normal `n`), takes the rock's colour of its own height: a map's texel taken down a steep wall spans
/// several beds and smears them, where the height keeps every bed level and crisp. The table is read
/// over the heights the pixel spans (its `footprint` on the ground, in metres, up the wall), and at
/// least over the blur width, so that beds thinner than a pixel blend rather than shimmer.
vec3 earthStrata(vec3 albedo, float height, vec2 relDeg, vec3 n, vec3 up, float footprint) {
    vec2 offsetM = (relDeg - earth.strataRef.xy) * earth.strataRef.zw;
    float z = height - dot(offsetM, earth.strata.zw);
    float u = (z - earth.strata.x) * earth.strata.y;
    float cosTilt = clamp(dot(n, up), 1e-3, 1.0);
    float sinTilt = sqrt(1.0 - cosTilt * cosTilt);
    float blur = max(abs(earth.strata2.w), footprint * sinTilt) * earth.strata.y;
    vec4 c = textureLod(strataTable, vec2(clamp(u, 0.0, 1.0), 0.5), log2(max(blur * 256.0, 1.0)));
    if (earth.strata2.w < 0.0) return vec3(fract(u * 16.0));
    float inside = step(0.0, u) * step(u, 1.0);
    vec3 bedded = albedo * mix(1.0, c.a * 2.0 * earth.strata2.x + (1.0 - earth.strata2.x), inside);
    float wall = smoothstep(earth.strata2.y, max(earth.strata2.z, earth.strata2.y + 1e-3), sinTilt / cosTilt);
    return mix(bedded, c.rgb * (c.a * 2.0), wall * inside);
}

/// The ground at the fragment, lit through the atmosphere and seen through the air in front of it.
/// `position` is relative to the camera, `diffuse` the terrain's own Sun term, `normal` the ground's
/// (without the detail tiles' tilt), `relDeg` the place
/// relative to the camera at `camera` (longitude, latitude), `footprint` the pixel's size on the ground
/// (metres), over which the maps and the clouds' detail are averaged; `footprintAcross` its shorter axis
/// and `alongDeg` its longer one (degrees of longitude and latitude), over which the city lights are
/// gathered; `exposure` the frame's, for the eye's night vision.
vec3 earthGroundColour(vec3 albedo, float diffuse, vec3 normal, vec3 position, vec2 relDeg, vec3 sun, vec2 camera,
                       float footprint, float footprintAcross, vec2 alongDeg, float exposure) {
    float altitude = earthCameraAltitude();
    vec3 origin = vec3(0.0, 0.0, earthGround() + altitude);
    vec3 p = origin + position;
    vec3 up = normalize(p);
    float muS = dot(up, sun);
    vec2 lonLat = camera + relDeg;

    float cover = earthCloudCover(lonLat, footprint);
    if ((earth.flags & NB_EARTH_SITE_CLOUDS) != 0u) {
        vec2 uv = earthWindowUV(earth.cloudSite, relDeg);
        if (uv.x >= 0.0) cover = clamp(texture(siteCloudMap, uv).r * earth.cloud.z, 0.0, 1.0);
    }
    if ((earth.flags & NB_EARTH_STRATA) != 0u && canyonTwin)
        albedo = earthStrata(albedo, length(p) - earthGround(), relDeg, normal, up, footprint);

    // Open water: dark and bluish in the colour maps. It takes the Sun's glint on a wind-roughened sea.
    bool water = albedo.b > albedo.r && dot(albedo, vec3(0.3333)) < 0.12;
    if (water) albedo *= earth.ocean.w;
    float shadow = 1.0 - earth.cloud.w * cover;
    vec3 flatLight = earthGroundLight(p, up, albedo, sun, shadow);
    vec3 c = flatLight + albedo * earth.sun.xyz * earthSunTransmittance(length(p), muS) * (diffuse - max(muS, 0.0)) * shadow;
    if (water && muS > 0.0) {
        vec3 view = -normalize(position);
        vec3 h = normalize(view + sun);
        float cosH = max(dot(h, up), 1e-3);
        float slope2 = max(earth.ocean.x, 1e-4);
        float tan2 = (1.0 - cosH * cosH) / (cosH * cosH);
        float glint = exp(-tan2 / slope2) / (earthPi * slope2 * pow(cosH, 4.0)) * 0.02 /
                      max(4.0 * max(dot(view, up), 0.05), 1e-3);
        c += earth.sun.xyz * earthSunTransmittance(length(p), muS) * glint * muS * shadow;
    }
    // Where the pixel is no longer than it is wide, its lights are gathered over its footprint alone.
    bool slant = footprint > 1.5 * footprintAcross;
    vec2 along = slant ? alongDeg : vec2(0.0);
    float across = slant ? footprintAcross : footprint;
    vec3 lights = earthNightLights(lonLat, muS, across, along);
    if ((earth.flags & NB_EARTH_SITE_NIGHT) != 0u) {
        vec2 uv = earthWindowUV(earth.nightSite, relDeg);
        if (uv.x >= 0.0) {
            // The window's texels are its degrees over the map's size: the taller side sets the footprint.
            vec2 texelDeg = earth.nightSite.zw / vec2(textureSize(siteNightMap, 0));
            vec2 texelMetres = texelDeg * earthGround() * earthPi / 180.0 * vec2(cos(radians(lonLat.y)), 1.0);
            float footprintTexels = across / max(max(texelMetres.x, texelMetres.y), 1e-3);
            vec2 alongTexels = vec2(along.x, -along.y) / max(texelDeg, vec2(1e-9));
            lights = earth.night.xyz * earthNightMapLight(siteNightMap, uv, footprintTexels, alongTexels) *
                     (1.0 - smoothstep(-0.1, 0.05, muS));
        }
    }
    lights *= 1.0 - cover;
    // Seen from above the clouds, the layer's tops hide the ground.
    if (altitude > earth.cloud.x) {
        c = mix(c, earthCloudLight(p, sun, false), cover);
        lights *= 1.0 - cover;
    }

    vec3 L, T;
    if (earthAirPerVertex) {
        // The phases of the pixel's own view direction.
        vec3 dir = normalize(position);
        vec2 sunPhases = earthPhases(dot(dir, sun));
        vec2 moonPhases = earthPhases(dot(dir, earth.moon.xyz));
        T = exp(-vAerialT * length(position));
        L = (vAerialL + vAirSunRayleigh * sunPhases.x + vAirSunMie * sunPhases.y + vAirMoonRayleigh * moonPhases.x +
             vAirMoonMie * moonPhases.y) *
            (1.0 - T);
    } else if ((earth.flags & NB_EARTH_AERIAL) != 0u) {
        T = exp(-vAerialT * length(position));
        L = vAerialL * (1.0 - T) / max(earth.aerial.x, 1e-30);
    } else {
        float d = length(position);
        L = earthInScatter(origin, position / max(d, 1e-3), d, int(clamp(earth.terrainSteps, 1u, 64u)), sun, T);
        // The march's own transmittance is as coarse here as at the vertices: the lights near the limb
        // take the table's, as they do there.
        T = earthPathTransmittance(origin, p);
    }
    return earthNightVision(c * T + L, exposure) + lights * T;
}
#endif
