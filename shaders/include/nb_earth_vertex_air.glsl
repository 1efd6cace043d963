// The air in front of a point of the Earth's ground, marched once for the point in the pixels' steps:
// what the pixels of the ground's triangles interpolate and apply over their own distance. The terrain
// vertex function works it out for its vertex, or reads what the ground's air kernel worked out for
// all of a frame's vertices ahead of the draw (a software renderer shades vertices on the one thread
// that draws, but runs kernels on all of its threads). Include it after the Earth's record `earth`,
// its tables and nb_earth_atmosphere.glsl.
#ifndef NB_EARTH_VERTEX_AIR_GLSL
#define NB_EARTH_VERTEX_AIR_GLSL

#include "nb_terrain_block.glsl"

/// The air in front of one point. The scattering phases stay out of it: across a triangle that reaches
/// far away the view direction turns, and the Mie peak around the Sun (and the Moon) with it, so the
/// pixels apply the phases of their own direction. Every light term is that of an opaque path.
struct EarthVertexAir {
    vec3 light;        // the light without a phase (multiple scattering, airglow)
    vec3 extinction;   // the mean extinction per metre of the path in front of the point
    vec3 sunRayleigh;  // the Sun's single scattering by the air's molecules, before its phase
    vec3 sunMie;       // and by its haze
    vec3 moonRayleigh; // the Moon's, likewise
    vec3 moonMie;
};

/// One point's air in a texture of four floats a texel: the members' floats in their order, in
/// neighbouring texels of the row of its block instance (33 x 33 vertices a row). A software renderer
/// fetches a texel for every lane at once, where it reads a buffer one float and one lane at a time.
const int earthVertexAirTexels = 5;

/// The first texel of vertex `index` (instance by instance, vertex by vertex).
ivec2 earthVertexAirTexel(uint index) {
    return ivec2(int(index % uint(blockVertices)) * earthVertexAirTexels, int(index / uint(blockVertices)));
}

vec4[earthVertexAirTexels] earthVertexAirPacked(EarthVertexAir a) {
    return vec4[earthVertexAirTexels](vec4(a.light, a.extinction.x), vec4(a.extinction.yz, a.sunRayleigh.xy),
                                      vec4(a.sunRayleigh.z, a.sunMie), vec4(a.moonRayleigh, a.moonMie.x),
                                      vec4(a.moonMie.yz, 0.0, 0.0));
}

EarthVertexAir earthVertexAirUnpacked(vec4 t[earthVertexAirTexels]) {
    return EarthVertexAir(t[0].xyz, vec3(t[0].w, t[1].xy), vec3(t[1].zw, t[2].x), t[2].yzw, t[3].xyz,
                          vec3(t[3].w, t[4].xy));
}

/// The light one source (`E` the irradiance, towards `light`) scatters into the ray of
/// earthInScatter's march, phases left out: added to `rayleigh` and `mie` (single scattering before
/// the molecules' and the haze's phase) and to `rest` (its multiple scattering, and with `glow` the
/// airglow, which the same steps give).
void earthMarchTerms(vec3 origin, vec3 dir, float dt, int n, vec3 light, vec3 E, bool glow, inout vec3 rayleigh,
                     inout vec3 mie, inout vec3 rest) {
    vec3 T = vec3(1.0);
    for (int i = 0; i < n; ++i) {
        EarthMarchStep s = earthMarchStep(origin, dir, dt, i);
        float muL = dot(s.p, light) / s.r;
        vec3 rayleighS = earth.rayleigh.xyz * s.dens.x;
        float mieS = earth.mie.x * s.dens.y;
        vec3 w = T * E * (1.0 - s.stepT) / max(s.ext, vec3(1e-12));
        vec3 sunT = earthSunTransmittance(s.r, muL);
        rayleigh += w * sunT * rayleighS;
        mie += w * sunT * mieS;
        rest += w * earthMultipleScattering(s.r, muL) * (rayleighS + vec3(mieS));
        if (glow) rest += T * earthAirglow(s.r - earthGround()) * dt;
        T *= s.stepT;
    }
}

/// The air in front of the point `p` (relative to the camera) lit by the Sun towards `sun` and by the
/// Moon: earthInScatter's march in the record's ground steps, and the path's transmittance from the
/// table.
EarthVertexAir earthVertexAir(vec3 p, vec3 sun) {
    EarthVertexAir air;
    float d = max(length(p), 1.0);
    vec3 origin = vec3(0.0, 0.0, earthGround() + earthCameraAltitude());
    int n = int(clamp(earth.terrainSteps, 1u, 64u));
    float dt = d / float(n);
    vec3 sunE = earthPi * earth.sun.xyz;
    vec3 rest = vec3(0.0);
    air.sunRayleigh = vec3(0.0);
    air.sunMie = vec3(0.0);
    air.moonRayleigh = vec3(0.0);
    air.moonMie = vec3(0.0);
    // The airglow rides on the Sun's march rather than a march of its own.
    bool glow = (earth.flags & NB_EARTH_AIRGLOW) != 0u;
    earthMarchTerms(origin, p / d, dt, n, sun, sunE, glow, air.sunRayleigh, air.sunMie, rest);
    if ((earth.flags & NB_EARTH_MOON_LIGHT) != 0u && earth.moon.w > 0.0)
        earthMarchTerms(origin, p / d, dt, n, earth.moon.xyz, sunE * earth.moon.w, false, air.moonRayleigh,
                        air.moonMie, rest);
    vec3 T = clamp(earthPathTransmittance(origin, origin + p), vec3(1e-6), vec3(1.0));
    // Below a thousandth of extinction the table's half floats hold no more than rounding: the light
    // over the path is then the light per unit of optical depth.
    vec3 depth = max(-log(T), vec3(1e-3));
    vec3 opaque = 1.0 / (1.0 - exp(-depth));
    air.extinction = depth / d;
    air.light = rest * opaque;
    air.sunRayleigh *= opaque;
    air.sunMie *= opaque;
    air.moonRayleigh *= opaque;
    air.moonMie *= opaque;
    return air;
}

#endif
