// The plumes of the volume block: each source's density and lighting at a point, and the march of one
// plume along a ray. Include after the frame record is declared as `frame` and the volume block as
// `volume`; positions are metres from the camera on its east, north and up axes.

#ifndef NB_PLUMES_GLSL
#define NB_PLUMES_GLSL

// The body's centre seen from the camera.
vec3 nb_plumeCentre() { return vec3(0.0, 0.0, -(frame.radius + frame.cameraAltitude)); }

// The sphere around a plume: centre and radius.
vec4 nb_plumeSphere(NBPlume p) {
    if (p.kind > 1.5) {
        // A curtain: around its fissure's ends and its height, from the body's centre.
        vec3 a = p.position.xyz;
        float radius = length(a);
        float half_ = 0.5 * p.extra * radius + p.extent + p.baseWidth + p.extent * p.axis.w;
        vec3 mid = normalize(a) * (radius + 0.5 * p.extent);
        vec3 along = normalize(cross(p.axis.xyz, a));
        mid += along * (0.5 * p.extra * radius);
        return vec4(mid + nb_plumeCentre(), half_);
    }
    float reach = p.kind > 0.5 ? p.extra : p.baseWidth + p.extent * p.axis.w;
    return vec4(p.position.xyz + p.axis.xyz * (0.5 * p.extent), 0.5 * p.extent + reach);
}

// A curtain's height along its fissure (0 at its first end, 1 at its second), as a share of its
// length: the fountains stand highest near the middle and lower towards the ends, some higher than
// their neighbours, so that its top is a ragged arch rather than a level edge.
float nb_curtainTop(float along) {
    float arch = sqrt(max(sin(3.14159265 * along), 0.0));
    return arch * (0.8 + 0.12 * sin(18.849556 * along + 1.3) + 0.08 * sin(43.982297 * along + 0.4));
}

// Extinction per metre of plume `p` at `x`, and in `side` the direction from its core towards `x`. An
// umbrella's canopy and stem are marched apart (`part` 1 and 2), each over the span that holds it.
float nb_plumeDensity(NBPlume p, vec3 x, int part, out vec3 side) {
    side = vec3(0.0, 0.0, 1.0);
    float h, across, width, ends = 1.0;
    if (p.kind > 1.5) {
        // A curtain standing on the great circle from its first end through `extra` radians.
        vec3 fromCentre = x - nb_plumeCentre();
        vec3 n = p.axis.xyz;
        float off = dot(fromCentre, n);
        vec3 inPlane = fromCentre - n * off;
        vec3 a = normalize(p.position.xyz);
        float angle = atan(dot(cross(a, inPlane), n), dot(a, inPlane));
        if (angle < 0.0 || angle > p.extra) return 0.0;
        h = length(inPlane) - length(p.position.xyz);
        across = abs(off);
        // The curtain thins out over its width at each end of the fissure rather than stopping there,
        // and towards its ragged top, which stands lower towards the ends.
        float fromEnd = min(angle, p.extra - angle) * length(inPlane);
        ends = clamp(fromEnd / max(p.baseWidth + max(h, 0.0) * p.axis.w, 1.0), 0.0, 1.0);
        float top = p.extent * nb_curtainTop(angle / p.extra);
        if (h > top) return 0.0;
        ends *= 1.0 - smoothstep(0.5 * top, top, h);
        // Lit from its face towards the Sun and from above.
        side = normalize(n * sign(off) + normalize(fromCentre) * 0.7);
    } else {
        vec3 q = x - p.position.xyz;
        h = dot(q, p.axis.xyz);
        vec3 radial = q - p.axis.xyz * h;
        across = length(radial);
        // The face a point lies on turns from the top at the axis to the side at the plume's edge, so
        // that the lighting has no seam down the axis where the radial direction flips.
        side = normalize(radial / max(p.baseWidth + max(h, 0.0) * p.axis.w, 1.0) + p.axis.xyz * 0.5);
        if (p.kind > 0.5) {
            // An umbrella: a thin stem under a canopy spreading to its radius near the top.
            float canopy = exp(-pow((h - 0.85 * p.extent) / (0.08 * p.extent), 2.0)) *
                           max(0.0, 1.0 - pow(across / max(p.extra, 1.0), 2.0));
            float stemWidth = max(p.baseWidth + h * p.axis.w, 1.0);
            float stem = exp(-2.0 * pow(across / stemWidth, 2.0));
            if (h < 0.0 || h > p.extent) return 0.0;
            side = normalize(radial / (part == 2 ? stemWidth : max(p.extra, 1.0)) + p.axis.xyz * 0.5);
            float density = part == 2 ? 0.3 * stem / stemWidth : 0.6 * canopy / max(0.08 * p.extent, 1.0);
            return density * exp(-h / p.position.w * 0.2);
        }
    }
    if (h < 0.0 || h > p.extent) return 0.0;
    width = max(p.baseWidth + h * p.axis.w, 1.0);
    return ends * 1.5 * exp(-h / p.position.w) * exp(-2.0 * (across / width) * (across / width)) / width;
}

// The part of `span` along `dir` where plume `p` can have material: past the ground, nothing; around the
// ray's closest approach to a cone's axis or its crossing of a curtain's plane, three widths either
// side, so that the march's samples fall where the plume is.
vec2 nb_plumeSpan(NBPlume p, vec3 dir, vec2 span, int part) {
    vec3 centre = nb_plumeCentre();
    vec2 ground = nb_hazeSphere(vec3(0.0), dir, centre, frame.radius + volume.plumeFloor);
    if (ground.x < ground.y && ground.x > 0.0) span.y = min(span.y, ground.x);
    float t, half_;
    if (p.kind > 1.5) {
        vec3 n = p.axis.xyz;
        float across = dot(dir, n);
        if (abs(across) < 1e-4) return span;
        t = dot(centre, n) / across;
        half_ = 3.0 * (p.baseWidth + p.extent * p.axis.w) / max(abs(across), 0.05);
    } else if (part == 1) {
        return span;
    } else {
        vec3 a = p.axis.xyz, w0 = -p.position.xyz;
        float b = dot(dir, a), denom = 1.0 - b * b;
        if (denom < 1e-6) return span;
        float s = clamp((dot(w0, a) - b * dot(w0, dir)) / denom, 0.0, p.extent);
        t = dot(p.position.xyz + a * s, dir);
        half_ = 3.0 * (p.baseWidth + s * p.axis.w) / max(sqrt(denom), 0.05);
    }
    return vec2(max(span.x, t - half_), min(span.y, t + half_));
}

// One part of a plume marched (see nb_plumeMarch).
vec4 nb_plumePartMarch(NBPlume p, vec3 dir, vec2 span, int steps, int part) {
    span = nb_plumeSpan(p, dir, span, part);
    if (span.x >= span.y) return vec4(0.0);
    vec3 sun = frame.sunENU.xyz;
    float g = volume.plumeG;
    float gg = clamp(g, -0.95, 0.95);
    float d = 1.0 + gg * gg - 2.0 * gg * dot(dir, sun);
    float phase = mix((1.0 - gg * gg) / (d * sqrt(max(d, 1e-6))), 1.0, clamp(volume.plumeIsotropic, 0.0, 1.0));
    float dt = (span.y - span.x) / float(steps);
    float transmittance = 1.0;
    vec3 light = vec3(0.0);
    vec3 albedo = p.color.rgb * (1.0 - clamp(p.color.w, 0.0, 1.0));
    for (int i = 0; i < steps; ++i) {
        vec3 x = dir * (span.x + (float(i) + 0.5) * dt);
        vec3 side;
        float sigma = nb_plumeDensity(p, x, part, side) * volume.plumeGain;
        if (sigma <= 0.0) continue;
        vec3 up = normalize(x - nb_plumeCentre());
        float daylight = smoothstep(-0.1, 0.1, dot(up, sun));
        // The sunward side is lit, the far side only by light scattered through the plume.
        float lit = 0.3 + 0.7 * max(dot(side, sun), 0.0);
        float stepT = exp(-sigma * dt);
        light += transmittance * (1.0 - stepT) * albedo * frame.sunColor.rgb * phase * lit * daylight;
        transmittance *= stepT;
    }
    return vec4(light * frame.exposure, 1.0 - transmittance);
}

// The light plume `p` scatters towards the camera along `dir` between distances `span`, relative to
// the frame's exposure (rgb, premultiplied), and its opacity (a).
vec4 nb_plumeMarch(NBPlume p, vec3 dir, vec2 span, int steps) {
    if (p.kind < 0.5 || p.kind > 1.5) return nb_plumePartMarch(p, dir, span, steps, 0);
    vec4 canopy = nb_plumePartMarch(p, dir, span, steps, 1);
    vec4 stem = nb_plumePartMarch(p, dir, span, steps / 2, 2);
    return vec4(canopy.rgb + (1.0 - canopy.a) * stem.rgb, canopy.a + (1.0 - canopy.a) * stem.a);
}

#endif
