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

// A shell's density (its column spread as the logistic's derivative) averaged over the `span` metres of
// altitude that a march step covers: the column between the step's lowest and highest altitude, divided
// by the span. A shell is thin beside the long steps of a march through the whole haze, and its value at
// a step's midpoint alone would count the whole shell where a midpoint falls in it and nothing where
// the midpoints pass either side; which happens shifts with the march's step count and length, so the
// few-step march over the ground and the many-step sky beyond the ground's edge disagree along it.
float nb_hazeShellDensity(float altitude, float span, float a, float h) {
    if (span > 1e-3 * h) {
        float below = nb_hazeShell(altitude - 0.5 * span, a, h), above = nb_hazeShell(altitude + 0.5 * span, a, h);
        return 2.5066283 * h * max(below - above, 0.0) / span;
    }
    float l = nb_hazeShell(altitude, a, h);
    return 2.5066283 * 1.702 * l * (1.0 - l);
}

// Extinction per metre, per channel, of the packed layers at `altitude`, and the scattering part of it
// (extinction times albedo) in `scattering`; `g` receives the layers' mean asymmetry weighted by their
// scattering. Shells and bands are averaged over the `span` metres of altitude that a march step covers
// (nb_hazeShellDensity); bands modulate the exponential profile with their period and contrast: a step
// that spans a band or more would otherwise pick one phase of it, and the steps of neighbouring pixels
// other phases, which shows as rings near the limb.
vec3 nb_hazeExtinctionAt(float altitude, float span, out vec3 scattering, out float g) {
    vec3 extinction = vec3(0.0);
    scattering = vec3(0.0);
    float gWeight = 0.0;
    g = 0.0;
    for (uint i = 0u; i < min(volume.layerCount, 4u); ++i) {
        NBHazeLayer layer = volume.layers[i];
        if (altitude < layer.bottom || altitude > layer.top) continue;
        float a = layer.altitude, h = layer.scaleHeight, code = layer.albedo.w;
        float density;
        if (code == 1.0) {
            density = nb_hazeShellDensity(altitude, span, a, h);
        } else {
            density = exp(-max((altitude - a) / h, -30.0));
            if (code > 1.0) {
                float period = floor(code), contrast = code - period;
                // The mean of sin(w x) over [altitude - span/2, altitude + span/2].
                float halfPhase = 3.1415927 * span / period;
                float average = halfPhase > 1e-3 ? sin(halfPhase) / halfPhase : 1.0;
                density *= 1.0 + contrast * average * sin(6.2831853 * altitude / period);
            }
        }
        vec3 e = layer.extinction.rgb * density;
        vec3 s = e * layer.albedo.rgb;
        extinction += e;
        scattering += s;
        float w = dot(s, vec3(1.0));
        g += layer.extinction.w * w;
        gWeight += w;
    }
    g = gWeight > 0.0 ? g / gWeight : 0.0;
    return extinction;
}

// The Henyey-Greenstein phase function, scaled so that an isotropic medium gives 1.
float nb_hazePhase(float g, float cosAngle) {
    g = clamp(g, -0.95, 0.95);
    float d = 1.0 + g * g - 2.0 * g * cosAngle;
    return (1.0 - g * g) / (d * sqrt(max(d, 1e-6)));
}

// Distances along a ray from `origin` (camera east-north-up metres, the body's centre at `centre`) to
// where it enters and leaves a sphere of `radius`; x > y when it misses.
vec2 nb_hazeSphere(vec3 origin, vec3 dir, vec3 centre, float radius) {
    vec3 o = origin - centre;
    float b = dot(o, dir);
    float c = dot(o, o) - radius * radius;
    float disc = b * b - c;
    if (disc < 0.0) return vec2(1.0, -1.0);
    float root = sqrt(disc);
    return vec2(-b - root, -b + root);
}

// How far along `dir` (east-north-up) the march meets the ground's sphere, 1e30 where it passes over:
// a kilometre below the reference sphere, so that no ray that reaches the terrain stops short of it.
float nb_hazeGroundDistance(vec3 dir) {
    vec3 centre = vec3(0.0, 0.0, -(frame.radius + frame.cameraAltitude));
    vec2 ground = nb_hazeSphere(vec3(0.0), dir, centre, frame.radius - 1000.0);
    return ground.x < ground.y && ground.x > 0.0 ? ground.x : 1e30;
}

// The elevation (radians, negative) of the directions that graze the ground's sphere of
// nb_hazeGroundDistance: the horizon of the haze's march.
float nb_hazeHorizonElevation() {
    float ratio = (frame.radius - 1000.0) / (frame.radius + max(frame.cameraAltitude, -999.0));
    return -acos(clamp(ratio, -1.0, 1.0));
}

// The haze between the camera and a point `maxDistance` metres along `dir` (east-north-up), or to where
// the ray leaves the haze or meets the ground: the Sun's light scattered once towards the camera,
// relative to the Sun's colour, with the multiple-scattering share in `multiple` and the transmittance
// in `transmittance`. `steps` samples at their midpoints.
vec3 nb_hazeMarchSplit(vec3 dir, float maxDistance, uint steps, out vec3 transmittance, out vec3 multiple) {
    transmittance = vec3(1.0);
    multiple = vec3(0.0);
    if ((volume.flags & NB_VOLUME_HAZE) == 0u || steps == 0u) return vec3(0.0);
    float radius = frame.radius;
    vec3 centre = vec3(0.0, 0.0, -(radius + frame.cameraAltitude));
    vec2 top = nb_hazeSphere(vec3(0.0), dir, centre, radius + volume.hazeTop);
    if (top.x > top.y || top.y <= 0.0) return vec3(0.0);
    float start = max(top.x, 0.0);
    float end = min(top.y, maxDistance);
    end = min(end, nb_hazeGroundDistance(dir));
    if (end <= start) return vec3(0.0);
    vec3 sun = frame.sunENU.xyz;
    float phaseCos = dot(dir, sun);
    float dt = (end - start) / float(steps);
    vec3 light = vec3(0.0);
    for (uint i = 0u; i < steps; ++i) {
        vec3 p = dir * (start + (float(i) + 0.5) * dt);
        vec3 fromCentre = p - centre;
        float r = length(fromCentre);
        float altitude = r - radius;
        vec3 scattering;
        float g;
        // The altitude the step covers: its slant through the shells, and the rise of a ray grazing
        // them on either side of its lowest point.
        float span = abs(dot(dir, fromCentre / r)) * dt + dt * dt / (8.0 * r);
        vec3 extinction = nb_hazeExtinctionAt(altitude, span, scattering, g);
        if (dot(extinction, vec3(1.0)) <= 0.0) continue;
        float muSun = dot(fromCentre / r, sun);
        vec3 tauUp = nb_hazeTauUp(altitude);
        vec3 toSun = exp(-tauUp / max(muSun, 0.05)) * smoothstep(-0.12, 0.05, muSun);
        // The light scattered more than once: from the whole haze above, with the Sun still up.
        vec3 around = volume.multiScatter * exp(-tauUp) * smoothstep(-0.2, 0.1, muSun);
        vec3 stepT = exp(-extinction * dt);
        // The exact integral of a constant source over the step.
        vec3 weight = transmittance * scattering * (1.0 - stepT) / max(extinction, vec3(1e-12));
        light += weight * toSun * nb_hazePhase(g, phaseCos);
        multiple += weight * around;
        transmittance *= stepT;
    }
    return light;
}

// Single and multiple scattering together (see nb_hazeMarchSplit).
vec3 nb_hazeMarch(vec3 dir, float maxDistance, uint steps, out vec3 transmittance) {
    vec3 multiple;
    vec3 single = nb_hazeMarchSplit(dir, maxDistance, steps, transmittance, multiple);
    return single + multiple;
}

#endif
