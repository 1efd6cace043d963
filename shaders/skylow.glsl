// The low-end sky: the atmosphere computed per vertex of a coarse grid over the view
// (skyLowGridVertex/Fragment) or once per pixel in one full-screen triangle (skyVertex with
// skyLowFragment); under a cloud deck thick enough to hide the ground, the deck's underside written
// at the farthest depth over the whole view (skyLowFragmentDepth) or the cloud-top grid
// (skyVenusGridVertex/Fragment). venusAerialKernel fills the first 64 rows of the Venus aerial table:
// the light scattered towards the camera inside the deck, by view elevation (columns) and altitude
// within the deck (rows).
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
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
#else
layout(std430, binding = NB_FRAGMENT_BUFFER(0)) readonly buffer FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
#endif
#include "include/nb_sky.glsl"

// The sky's radiance in a direction: a thin exponential atmosphere lit by the Sun, or the underside of
// a cloud deck when the camera is below its top.
vec3 lowSky(vec3 dir) {
    vec3 sun = frame.sunENU.xyz;
    float daylight = smoothstep(-0.15, 0.05, sun.z);
    bool deck = (frame.clouds.textureFlags & NB_CLOUDS_DECK) != 0u;
    if (deck && frame.cameraAltitude < frame.clouds.topAltitude) {
        float inside = frame.cameraAltitude >= frame.clouds.baseAltitude ? 1.0 : 0.0;
        vec3 colour = mix(frame.clouds.belowColor.rgb, frame.clouds.insideColor.rgb, inside);
        return colour * frame.sunColor.rgb * daylight * (0.6 + 0.4 * max(dir.z, 0.0));
    }
    float mu = dot(dir, sun);
    float scaleHeight = max(frame.atmosphereScaleHeight, 1.0);
    float column = frame.fogDensity * scaleHeight * exp(-max(frame.cameraAltitude, 0.0) / scaleHeight);
    float tau = min(column / max(dir.z, 0.02), 50.0);
    float lit = max(mu, 0.0);
    float phase = 0.6 + 0.4 * mu * mu + 0.6 * pow(lit, 8.0);
    return frame.fogColor.rgb * frame.sunColor.rgb * (1.0 - exp(-tau)) * phase * daylight;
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

void skyLowGridVertex() {
    vec2 p = gridCorner(grid);
    vClip = p;
    vColour = lowSky(nb_viewDirection(p)) * frame.exposure;
    gl_Position = vec4(p, 0.0, 1.0);
}

void skyVenusGridVertex() { skyLowGridVertex(); }
#endif

#ifdef NB_FRAGMENT
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D cloudMap;
layout(location = 0) out vec4 result;

#if defined(NB_FUNCTION_skyLowGridFragment) || defined(NB_FUNCTION_skyVenusGridFragment)
in vec3 vColour;
in vec2 vClip;

void skyLowGridFragment() { result = vec4(vColour, 1.0); }

// The deck's structure modulates the grid's colour a little.
void skyVenusGridFragment() {
    vec3 dir = nb_viewDirection(vClip);
    vec2 uv = vec2(atan(dir.y, dir.x) / 6.2831853 + 0.5, 0.5 - asin(clamp(dir.z, -1.0, 1.0)) / 3.1415927);
    float structure = texture(cloudMap, uv).r;
    result = vec4(vColour * (0.85 + 0.3 * structure), 1.0);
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
layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer FrameUniforms { NB_FRAME_UNIFORMS } frame;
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
