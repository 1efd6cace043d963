// The low-end sky: the atmosphere computed per vertex of a coarse grid over the view
// (skyLowGridVertex/Fragment) or once per pixel in one full-screen triangle (skyVertex with
// skyLowFragment); over a cloud deck thick enough to hide the ground, the deck written at the
// farthest depth over the whole view (skyLowFragmentDepth) or the cloud-top grid
// (skyVenusGridVertex/Fragment), which shades the sky per vertex and the deck's top, with the
// markings of its cloud map and noise cube, per pixel. venusAerialKernel fills the first 64 rows of
// the Venus aerial table: the light scattered towards the camera inside the deck, by view elevation
// (columns) and altitude within the deck (rows).
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, skyLowGridVertex)
#pragma nb_function(fragment, skyLowGridFragment)
#pragma nb_function(fragment, skyLowFragment)
#pragma nb_function(fragment, skyLowFragmentDepth)
#pragma nb_function(vertex, skyVenusGridVertex)
#pragma nb_function(fragment, skyVenusGridFragment)
#pragma nb_function(kernel, venusAerialKernel)

#if defined(NB_VERTEX) || defined(NB_FRAGMENT)
#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
#else
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
#endif
#include "include/nb_sky.glsl"

#include "include/nb_deck.glsl"

// The deck's sunlit top seen along `dir`, by Minnaert's law with the deck's exponent.
vec3 deckTop(vec3 dir, vec3 normal) {
    float k = frame.clouds.minnaertK > 0.0 ? frame.clouds.minnaertK : 1.0;
    float toSun = max(dot(normal, frame.sunENU.xyz), 0.0);
    float toCamera = max(-dot(normal, dir), 0.05);
    return frame.clouds.cloudColor.rgb * frame.sunColor.rgb * pow(toSun, k) * pow(toCamera, k - 1.0);
}

// The thin atmosphere lit by the Sun.
vec3 thinSky(vec3 dir) {
    vec3 sun = frame.sunENU.xyz;
    float mu = dot(dir, sun);
    float tau = nb_skyDepth(dir);
    float lit = max(mu, 0.0);
    float phase = 0.6 + 0.4 * mu * mu + 0.6 * pow(lit, 8.0);
    return frame.fogColor.rgb * frame.sunColor.rgb * (1.0 - exp(-tau)) * phase;
}

// The sine of the elevation of the deck's limb (negative), or -1 without a deck below the camera.
float deckLimbSine() {
    float above = frame.cameraAltitude - frame.clouds.topAltitude;
    if (!nb_hasDeck() || above <= 0.0) return -1.0;
    float r = frame.radius + frame.cameraAltitude;
    return -sqrt(max(above * (2.0 * frame.radius + frame.cameraAltitude + frame.clouds.topAltitude), 0.0)) / r;
}

// A direction raised, when it meets the deck's top, to the deck's limb seen in the same azimuth: the
// sky just above the limb, which the grid's vertices on the deck carry so that the sky's pixels next
// to the limb take no colour of the deck.
vec3 overTheDeck(vec3 dir) {
    float limb = deckLimbSine();
    if (limb <= -1.0 || dir.z >= limb) return dir;
    vec2 across = length(dir.xy) > 0.0 ? normalize(dir.xy) : vec2(1.0, 0.0);
    return vec3(across * sqrt(max(1.0 - limb * limb, 0.0)), limb);
}

// The sky's radiance in a direction in daylight: inside or under a cloud deck its fog or its overcast
// underside, brightest towards the zenith and darkest towards the nadir; above it the thin
// atmosphere, and the deck's top where the ray meets it.
vec3 lowSky(vec3 dir) {
    float daylight = smoothstep(-0.15, 0.05, frame.sunENU.z);
    if (nb_hasDeck() && frame.cameraAltitude < frame.clouds.topAltitude) {
        if (frame.cameraAltitude < frame.clouds.baseAltitude) return nb_overcast(dir) * daylight;
        return frame.clouds.insideColor.rgb * frame.sunColor.rgb * daylight * (0.6 + 0.4 * dir.z);
    }
    float t = nb_deckTopDistance(dir);
    if (t > 0.0) return deckTop(dir, nb_deckTopNormal(dir, t)) * daylight;
    return thinSky(dir) * daylight;
}

#endif

#ifdef NB_VERTEX
// The cell-corner vertex of a grid of x by y cells over the view, from the vertex index.
vec2 gridCorner(uvec2 grid) {
    uint v = uint(gl_VertexID);
    uint column = v % (grid.x + 1u), row = v / (grid.x + 1u);
    return vec2(float(column) / float(grid.x) * 2.0 - 1.0, 1.0 - float(row) / float(grid.y) * 2.0);
}

layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer Grid { uvec2 grid; };
out vec3 vColour;
out vec2 vClip;
out float vNearLimb; // 1 within a row of the grid from the deck's limb, else 0

void skyLowGridVertex() {
    vec2 p = gridCorner(grid);
    vClip = p;
    vColour = lowSky(nb_viewDirection(p)) * frame.exposure;
    vNearLimb = 0.0;
    gl_Position = vec4(p, 0.0, 1.0);
}

// The sky over the deck per vertex; the fragments shade the deck itself.
void skyVenusGridVertex() {
    vec2 p = gridCorner(grid);
    vClip = p;
    vec3 dir = nb_viewDirection(p);
    vColour = lowSky(overTheDeck(dir)) * frame.exposure;
    float limb = deckLimbSine(), rowAngle = 2.0 * frame.tanHalfFovY / float(grid.y);
    vNearLimb = limb > -1.0 && abs(asin(clamp(dir.z, -1.0, 1.0)) - asin(limb)) < rowAngle ? 1.0 : 0.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D cloudMap;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler3D cloudNoise;
layout(location = 0) out vec4 result;

#if defined(NB_FUNCTION_skyLowGridFragment) || defined(NB_FUNCTION_skyVenusGridFragment)
in vec3 vColour;
in vec2 vClip;
in float vNearLimb;

void skyLowGridFragment() { result = vec4(vColour, 1.0); }

// The deck's top per pixel, the sky between the vertices above its limb. The thin air brightens
// steeply towards the limb, where a colour blended between the grid's points would raise a bright
// strip along the cells the limb crosses: the cells at the limb work the sky out per pixel.
void skyVenusGridFragment() {
    vec3 dir = nb_viewDirection(vClip);
    float t = nb_deckTopDistance(dir);
    if (t <= 0.0) {
        result = vec4(vNearLimb > 0.001 ? lowSky(dir) * frame.exposure : vColour, 1.0);
        return;
    }
    vec3 normal = nb_deckTopNormal(dir, t);
    float daylight = smoothstep(-0.15, 0.05, frame.sunENU.z);
    vec3 markings = nb_deckMarkings(cloudMap, cloudNoise, dir, t);
    result = vec4(deckTop(dir, normal) * markings * daylight * frame.exposure, 1.0);
}
#else
in vec2 vClip;

void skyLowFragment() { result = vec4(lowSky(nb_viewDirection(vClip)) * frame.exposure, 1.0); }

void skyLowFragmentDepth() {
    skyLowFragment();
    gl_FragDepth = 0.0;
}
#endif
#endif

#ifdef NB_COMPUTE
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(location = NB_KERNEL_IMAGE(0), rgba16f) uniform writeonly image2D aerial;

void venusAerialKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    uvec2 cell = gl_GlobalInvocationID.xy;
    if (cell.x >= 64u || cell.y >= 64u) return;
    float elevation = (float(cell.x) + 0.5) / 64.0 * 3.1415927 - 1.5707963;
    float depth = (float(cell.y) + 0.5) / 64.0; // 0 at the deck's base, 1 at its top
    float daylight = smoothstep(-0.15, 0.05, frame.sunENU.z);
    float extinction = max(frame.clouds.cloudExtinction, 1e-6);
    float thickness = max(frame.clouds.topAltitude - frame.clouds.baseAltitude, 1.0);
    float above = (1.0 - depth) * thickness * extinction;
    float light = exp(-above) * (0.7 + 0.3 * sin(elevation));
    vec3 colour = frame.clouds.insideColor.rgb * frame.sunColor.rgb * daylight * light;
    imageStore(aerial, ivec2(cell), vec4(colour, 1.0 - exp(-extinction * thickness)));
}
#endif
