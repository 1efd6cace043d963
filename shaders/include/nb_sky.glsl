// Helpers of the sky's shaders. Include after the frame record is declared as `frame`.

#ifndef NB_SKY_GLSL
#define NB_SKY_GLSL

// The east-north-up direction seen at a point of the view (normalised device coordinates, y up).
vec3 nb_viewDirection(vec2 ndc) {
    float t = frame.tanHalfFovY;
    return normalize(-frame.cameraBack.xyz + frame.cameraRight.xyz * (ndc.x * t * frame.aspect) +
                     frame.cameraUp.xyz * (ndc.y * t));
}

// The corners of a 4-vertex triangle strip: (-1, -1), (1, -1), (-1, 1), (1, 1).
vec2 nb_stripCorner(int vertex) {
    return vec2((vertex & 1) == 0 ? -1.0 : 1.0, (vertex & 2) == 0 ? -1.0 : 1.0);
}

// A square sprite of `halfPixels` around a direction, at the farthest depth; outside the clip volume
// when the direction lies behind the camera.
vec4 nb_spriteAround(vec3 direction, vec2 corner, float halfPixels) {
    vec4 c = frame.viewProj * vec4(direction, 0.0);
    if (c.w <= 1e-6) return vec4(2.0, 2.0, 2.0, 1.0);
    vec2 ndc = c.xy / c.w + corner * halfPixels * 2.0 / max(frame.drawable.xy, vec2(1.0));
    return vec4(ndc, 0.0, 1.0);
}

// The threshold illuminance (lux) of a point source seen by the eye against a background of
// `background` cd/m².
float nb_thresholdLux(float background) {
    float n = max(background, 5e-5) / 3.183e-6;
    bool dark = n < 1500.0;
    float c1 = dark ? 1.584893192461111e-10 : 4.466835921509635e-9;
    float c2 = dark ? 0.012589254117941675 : 1.2589254117941661e-6;
    float root = 1.0 + sqrt(c2 * n);
    return c1 * root * root * 10.764;
}

// How many times the vertical column above the camera a ray crosses in an exponential atmosphere
// around a sphere, for a camera `x` scale heights from the centre and a ray whose direction has the
// cosine `mu` with the local vertical. Rays that dip below the horizontal pass a lower, denser tangent
// point before they climb out, so the depth keeps growing down to the limb instead of levelling off.
float nb_airMass(float x, float mu) {
    float c = max(sqrt(1.5707963 * x), 1.0);
    if (mu >= 0.0) return c / ((c - 1.0) * mu + 1.0);
    float root = sqrt(max(1.0 - mu * mu, 0.0));
    float ct = max(sqrt(1.5707963 * x * root), 1.0);
    // x - x * root, written so that grazing rays do not lose it to rounding.
    float rise = min(x * mu * mu / (1.0 + root), 60.0);
    return 2.0 * ct * exp(rise) - c / ((1.0 - c) * mu + 1.0);
}

// Optical depth of the world's thin atmosphere from the camera along a direction (east-north-up),
// capped where the sky is opaque anyway.
float nb_skyDepth(vec3 dir) {
    float scaleHeight = max(frame.atmosphereScaleHeight, 1.0);
    float altitude = max(frame.cameraAltitude, 0.0);
    float column = frame.fogDensity * scaleHeight * exp(-altitude / scaleHeight);
    float x = (max(frame.radius, 0.0) + altitude) / scaleHeight;
    return min(column * nb_airMass(x, clamp(dir.z, -1.0, 1.0)), 50.0);
}

// Whether the camera is under a cloud deck, where no direct sunlight arrives.
bool nb_underDeck() {
    return (frame.clouds.textureFlags & NB_CLOUDS_DECK) != 0u && frame.cameraAltitude < frame.clouds.baseAltitude;
}

// The deck's underside seen from below in daylight: an overcast sky, brightest at the zenith, as bright
// as the sunlight the deck lets through, which is what a thick layer of forward-scattering droplets
// (asymmetry 0.85) transmits diffusely. The ground under it is lit by this sky alone.
vec3 nb_overcast(vec3 dir) {
    NBClouds c = frame.clouds;
    float top = c.bandCount > 1u ? c.bandBase[0].y : c.topAltitude;
    float depth = max(c.bandDepthAbove[0].x + c.bandExtinction[0].x * max(top - c.bandBase[0].x, 0.0), 0.0);
    float transmitted = 1.0 / (1.0 + 0.75 * (1.0 - 0.85) * depth);
    return c.belowColor.rgb * frame.sunColor.rgb * transmitted * (0.6 + 0.4 * max(dir.z, 0.0));
}

#endif
