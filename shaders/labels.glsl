// Whether the ground hides the label anchors from the camera: one thread per anchor record marches the
// ray from the camera towards the anchor over the height layers and writes by how many metres the
// ground rises above it at worst (greater than 0: hidden).
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_ground.glsl"

// The "Static" twins are the same kernel for devices that bind textures statically.
#pragma nb_function(kernel, labelOcclusionKernel)
#pragma nb_function(kernel, labelOcclusionKernelStatic, labelOcclusionKernel)
#pragma nb_function(kernel, labelOcclusionKernelStaticHalf, labelOcclusionKernel)

#ifdef NB_COMPUTE
layout(local_size_x = 32) in;

// One anchor: its offset from the camera (east, north, up metres) and distance; the angle of one
// pixel and the test radius, metres.
struct LabelAnchor {
    vec4 offsetDistance;
    vec4 pixelRadius;
};

layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer Anchors { LabelAnchor anchors[]; };
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer Results { float occlusion[]; };
layout(std430, binding = NB_KERNEL_BUFFER(3)) readonly buffer Count { uint anchorCount; };
#define NB_HEIGHT_TEXTURE(layer) NB_KERNEL_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"

const float degreesPerRadian = 57.29577951;
const int steps = 96;

// The same ground the terrain is displaced by and the ground probe measures.
#include "include/nb_ground_heights.glsl"

/// How far the ground rises above a point `p` of the ray (east-north-up metres from the camera).
/// The point's height is measured without cancellation: the radius through it is
/// sqrt(s² + c²) with c the distance from the body's centre along the camera's vertical and s the
/// horizontal distance, and sqrt(s² + c²) − R = (c − R) + c (sqrt(1 + x²) − 1) with x = s / c.
float riseAbove(vec3 p, float cellDeg) {
    float R = frame.radius;
    float above = frame.cameraAltitude + p.z; // c − R
    float c = R + above;
    float s = length(p.xy);
    float x = s / c;
    float sphereHeight = above + c * x * x / (sqrt(1.0 + x * x) + 1.0);

    // The point's direction, in a frame that keeps the camera at longitude 0.
    vec3 n = vec3(p.x, p.y, c) / sqrt(s * s + c * c);
    float sinC = frame.sinLat, cosC = frame.cosLat;
    float x0 = -sinC * n.y + cosC * n.z;
    float z0 = cosC * n.y + sinC * n.z;
    float lat = asin(clamp(z0, -1.0, 1.0));
    vec2 relDeg = vec2(atan(n.x, x0), lat - frame.latRad) * degreesPerRadian;

    float sinLat = sin(lat);
    float height = sphereHeight + R * frame.flattening * sinLat * sinLat;
    return groundHeight(relDeg, cellDeg) - height;
}

void labelOcclusionKernel() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nb_gridSize.x || i >= anchorCount) return;
    vec3 offset = anchors[i].offsetDistance.xyz;
    float distance = anchors[i].offsetDistance.w;
    float pixelAngle = anchors[i].pixelRadius.x;
    float testRadius = anchors[i].pixelRadius.y;

    // The ray ends the test radius short of the anchor, so that the ground the anchor stands on does
    // not hide it; the ground must rise more than a pixel above the ray to count.
    float reach = distance - testRadius;
    float worst = -1e30;
    if (distance > 0.0 && reach > 0.0) {
        vec3 dir = offset / distance;
        float stepLength = reach / float(steps);
        float cellDeg = stepLength / max(frame.radius, 1.0) * degreesPerRadian;
        for (int k = 1; k <= steps; ++k) {
            float t = stepLength * float(k);
            worst = max(worst, riseAbove(dir * t, cellDeg) - pixelAngle * t);
        }
    }
    occlusion[i] = worst;
}
#endif
