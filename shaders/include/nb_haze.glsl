// The haze of a world other than the Earth, read from its volume block. Include after the frame record
// is declared as `frame` and the volume block (NB_VOLUME_UNIFORMS) as `volume`.

#ifndef NB_HAZE_GLSL
#define NB_HAZE_GLSL

// A shell's profile: a logistic stand-in for the upper tail of a Gaussian around `a`.
float nb_hazeShell(float z, float a, float h) {
    return 1.0 / (exp(1.702 * (z - a) / h) + 1.0);
}

// Vertical optical depth, per channel, of the packed layers above `altitude`: a shell's logistic
// profile, every other kind exponential.
vec3 nb_hazeTauUp(float altitude) {
    vec3 tau = vec3(0.0);
    for (uint i = 0u; i < min(volume.layerCount, 4u); ++i) {
        NBHazeLayer layer = volume.layers[i];
        float z1 = max(altitude, layer.bottom), z2 = layer.top;
        if (z1 >= z2) continue;
        float a = layer.altitude, h = layer.scaleHeight;
        float column = layer.albedo.w == 1.0
                           ? 2.5066283 * h * max(0.0, nb_hazeShell(z1, a, h) - nb_hazeShell(z2, a, h))
                           : h * max(0.0, exp(-(z1 - a) / h) - exp(-(z2 - a) / h));
        tau += layer.extinction.rgb * column;
    }
    return tau;
}

// Transmittance of the haze from the camera out along a direction (east-north-up); directions at or
// below the horizon count as 0.05 above it, as the Sun's does.
vec3 nb_hazeTransmittance(vec3 direction) {
    if ((volume.flags & NB_VOLUME_HAZE) == 0u) return vec3(1.0);
    return exp(-nb_hazeTauUp(frame.cameraAltitude) / max(direction.z, 0.05));
}

#endif
