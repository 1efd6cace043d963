// Points on the world's ellipsoid relative to the camera, shared by the terrain and the models' snap
// kernel (which must set a model exactly where the terrain draws the ground). Include it after the
// frame record `frame`.
#ifndef NB_ELLIPSOID_GLSL
#define NB_ELLIPSOID_GLSL

const float halfPi = 1.57079633;

/// A point at `relRad` (longitude and latitude relative to the camera, radians) and height `h` on the
/// ellipsoid, in the camera's east-north-up frame with the camera at the origin. The differences of
/// sines and cosines are taken in half-angle form, so that points near the camera keep their
/// precision in single precision.
vec3 placeOnEllipsoid(vec2 relRad, float h) {
    float phiC = frame.latRad;
    float phi = clamp(phiC + relRad.y, -halfPi, halfPi);
    float dPhi = phi - phiC, dLam = relRad.x;
    float R = frame.radius;
    float sinPhi = sin(phi), cosPhi = cos(phi);
    float rho = h - R * frame.flattening * sinPhi * sinPhi;
    float sinHalfSum = sin(0.5 * (phi + phiC)), cosHalfSum = cos(0.5 * (phi + phiC));
    float sinHalfDiff = sin(0.5 * dPhi), sinHalfLam = sin(0.5 * dLam);
    float east = (R + rho) * cosPhi * sin(dLam);
    float a = rho * sinPhi + R * 2.0 * cosHalfSum * sinHalfDiff;
    float b = rho * cosPhi * cos(dLam) + R * (-2.0 * cosPhi * sinHalfLam * sinHalfLam - 2.0 * sinHalfSum * sinHalfDiff);
    float north = cos(phiC) * a - sin(phiC) * b;
    float up = sin(phiC) * a + cos(phiC) * b - frame.cameraAltitude;
    return vec3(east, north, up);
}

#endif
