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

#endif
