// The Earth's atmosphere as the table kernels, the sky, the ground and the eye probe see it: densities,
// phase functions, ray geometry, the texel mappings of the tables and the marches that read them.
//
// Lengths are metres; positions are relative to the planet's centre in the camera's east-north-up
// frame (the camera at (0, 0, radius + altitude)). Radiances are render radiance units for a Sun of
// illuminance pi (a white diffusing surface it lights has radiance 1).
//
// Before including, declare the record as `earth` (NB_EARTH_UNIFORMS) and, unless NB_EARTH_NO_TABLES
// is defined, the tables as samplers `earthTransmittance`, `earthMultiScatter` and `earthIrradiance`.

#ifndef NB_EARTH_ATMOSPHERE_GLSL
#define NB_EARTH_ATMOSPHERE_GLSL

const float earthPi = 3.14159265;
const vec2 earthTransmittanceSize = vec2(768.0, 64.0);
const vec2 earthMultiScatterSize = vec2(96.0, 32.0);
const float earthIrradianceWidth = 64.0;
const vec2 earthSkyViewSize = vec2(256.0, 192.0);

float earthGround() { return earth.polePole.w; }
float earthTop() { return earth.polePole.w + earth.shape.y; }
/// The camera's height over the ground sphere: its altitude above the ellipsoid, where the terrain
/// lies, not above the equatorial sphere, which away from the equator is kilometres too high.
float earthCameraAltitude() { return max(earth.aerial.y, 1.0); }

/// What the eye sees of light `c` at night, for a frame of exposure `exposure`. Light too faint for the
/// cones reaches the rods alone, which tell no colour: from about 1 cd/m2 down to 0.001 cd/m2 the
/// colour gives way to the rods' grey, weighted by their own sensitivity (which favours blue-green and
/// barely sees red) and tinted with the bluish cast of night vision. Without it the faint night glows
/// of the upper air would show in their true olive colour, which no one sees at night. Point lights
/// such as a town's are bright enough for the cones however faint their mean over a pixel: callers
/// leave them out. night2.x turns exposed light into cd/m2; night2.z is the strength of the effect
/// (0 without an eye model).
vec3 earthNightVision(vec3 c, float exposure) {
    float strength = clamp(earth.night2.z, 0.0, 1.0);
    if (strength <= 0.0) return c;
    c = max(c, vec3(0.0));
    vec3 xyz = mat3(0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505) * c;
    float luminance = xyz.y * exposure * earth.night2.x;
    float rods = strength * (1.0 - smoothstep(log(0.001), log(1.0), log(max(luminance, 1e-30))));
    if (rods <= 0.0) return c;
    // The rods' response relative to the cones' for this colour, 1 for white.
    float scotopic = xyz.y * max(1.33 * (1.0 + (xyz.y + xyz.z) / max(xyz.x, 1e-30)) - 1.68, 0.0) / 2.5733;
    const vec3 nightTint = vec3(0.85, 1.0, 1.48); // luminance 1
    return mix(c, scotopic * nightTint, rods);
}

/// Relative densities of the Rayleigh, Mie and ozone constituents at altitude h (none above the top).
vec3 earthDensity(float h) {
    if (h > earth.shape.y) return vec3(0.0);
    h = max(h, 0.0);
    return vec3(exp(-h / max(earth.rayleigh.w, 1.0)), exp(-h / max(earth.mie.z, 1.0)),
                max(0.0, 1.0 - abs(h - earth.ozone.w) / max(earth.shape.x, 1.0)));
}

vec3 earthExtinction(vec3 d) { return earth.rayleigh.xyz * d.x + vec3(earth.mie.y * d.y) + earth.ozone.xyz * d.z; }

float earthRayleighPhase(float mu) { return 3.0 / (16.0 * earthPi) * (1.0 + mu * mu); }

float earthMiePhase(float mu) {
    float g = clamp(earth.mie.w, -0.999, 0.999);
    float k = 3.0 / (8.0 * earthPi) * (1.0 - g * g) / (2.0 + g * g);
    return k * (1.0 + mu * mu) / pow(max(1.0 + g * g - 2.0 * g * mu, 1e-6), 1.5);
}

/// Distance from radius r along a ray of zenith cosine mu to the top of the atmosphere.
float earthDistanceToTop(float r, float mu) {
    float top = earthTop();
    float d = r * r * (mu * mu - 1.0) + top * top;
    return max(-r * mu + sqrt(max(d, 0.0)), 0.0);
}

/// Distance to the ground along the ray, or -1 when it misses.
float earthDistanceToGround(float r, float mu) {
    float R = earthGround();
    float d = r * r * (mu * mu - 1.0) + R * R;
    if (mu >= 0.0 || d < 0.0) return -1.0;
    return max(-r * mu - sqrt(d), 0.0);
}

// Transmittance table: x the ray's zenith cosine through the distance to the top, y the radius, both
// spread so that the horizon and the ground get the most texels.
vec2 earthTransmittanceUV(float r, float mu) {
    float R = earthGround(), top = earthTop();
    float H = sqrt(max(top * top - R * R, 1.0));
    float rho = sqrt(max(r * r - R * R, 0.0));
    float d = earthDistanceToTop(r, mu);
    float dMin = top - r, dMax = rho + H;
    vec2 x = vec2((d - dMin) / max(dMax - dMin, 1e-3), rho / H);
    x = clamp(x, 0.0, 1.0);
    return 0.5 / earthTransmittanceSize + x * (1.0 - 1.0 / earthTransmittanceSize);
}

/// The radius and zenith cosine of a transmittance texel coordinate (the inverse of the above).
vec2 earthTransmittanceRMu(vec2 uv) {
    vec2 x = clamp((uv - 0.5 / earthTransmittanceSize) / (1.0 - 1.0 / earthTransmittanceSize), 0.0, 1.0);
    float R = earthGround(), top = earthTop();
    float H = sqrt(max(top * top - R * R, 1.0));
    float rho = H * x.y;
    float r = sqrt(rho * rho + R * R);
    float dMin = top - r, dMax = rho + H;
    float d = dMin + x.x * (dMax - dMin);
    float mu = d <= 0.0 ? 1.0 : (H * H - rho * rho - d * d) / (2.0 * r * d);
    return vec2(r, clamp(mu, -1.0, 1.0));
}

/// Optical depth from radius r along mu to the top, by the midpoint rule.
vec3 earthOpticalDepthToTop(float r, float mu, int steps) {
    float d = earthDistanceToTop(r, mu);
    float dt = d / float(steps);
    vec3 depth = vec3(0.0);
    for (int i = 0; i < steps; ++i) {
        float t = (float(i) + 0.5) * dt;
        float ri = sqrt(r * r + t * t + 2.0 * r * mu * t);
        depth += earthExtinction(earthDensity(ri - earthGround())) * dt;
    }
    return depth;
}

#ifndef NB_EARTH_NO_TABLES
vec3 earthTransmittanceToTop(float r, float mu) {
    return textureLod(earthTransmittance, earthTransmittanceUV(r, mu), 0.0).rgb;
}

/// The transmittance of the air between `a` and `b`, from the table: the light that reaches the top
/// from the lower of them over the light that reaches it from the higher, along the same line. The
/// march's few steps are not enough for it: from orbit a path to the ground near the limb is thousands
/// of kilometres long, and its steps fell in the ozone above the dense air, which took the green out
/// of the ground's lights and drew them pink over the limb.
vec3 earthPathTransmittance(vec3 a, vec3 b) {
    vec3 low = length(a) < length(b) ? a : b, high = length(a) < length(b) ? b : a;
    vec3 dir = normalize(high - low);
    float rLow = length(low), rHigh = length(high);
    vec3 fromLow = earthTransmittanceToTop(rLow, dot(low, dir) / rLow);
    vec3 fromHigh = earthTransmittanceToTop(rHigh, dot(high, dir) / rHigh);
    return min(fromLow / max(fromHigh, vec3(1e-6)), vec3(1.0));
}

/// Sunlight reaching radius r with the Sun at zenith cosine muS, fading out as the Sun's disc sets
/// behind the planet.
vec3 earthSunTransmittance(float r, float muS) {
    float sinH = earthGround() / r;
    float cosH = -sqrt(max(1.0 - sinH * sinH, 0.0));
    float a = max(earth.sun.w, 0.002) * sinH;
    return earthTransmittanceToTop(r, muS) * smoothstep(-a, a, muS - cosH);
}

/// Light scattered more than once at radius r with the Sun at zenith cosine muS, per unit scattering
/// coefficient and unit Sun illuminance.
vec3 earthMultipleScattering(float r, float muS) {
    vec2 x = vec2(muS * 0.5 + 0.5, clamp((r - earthGround()) / max(earth.shape.y, 1.0), 0.0, 1.0));
    return textureLod(earthMultiScatter, 0.5 / earthMultiScatterSize + x * (1.0 - 1.0 / earthMultiScatterSize), 0.0).rgb;
}

/// Skylight reaching the ground with the Sun at zenith cosine muS, per unit Sun illuminance.
vec3 earthSkyIrradiance(float muS) {
    float x = 0.5 / earthIrradianceWidth + (muS * 0.5 + 0.5) * (1.0 - 1.0 / earthIrradianceWidth);
    return textureLod(earthIrradiance, vec2(x, 0.5), 0.0).rgb;
}

/// The Rayleigh and Mie phase functions of a light at angle cosine nu to the view: constant along a
/// ray, so a march evaluates them once rather than at every step.
vec2 earthPhases(float nu) { return vec2(earthRayleighPhase(nu), earthMiePhase(nu)); }

/// One light (the Sun or the Moon) scattered once at p towards the viewer, with the light's multiple
/// scattering; `phases` are earthPhases of the light and the view direction, `scatter` the Rayleigh
/// and Mie scattering coefficients at p.
vec3 earthLightAt(vec3 p, float r, vec3 light, vec2 phases, vec3 rayleighS, float mieS) {
    float muL = dot(p, light) / r;
    vec3 T = earthSunTransmittance(r, muL);
    vec3 single = T * (rayleighS * phases.x + vec3(mieS * phases.y));
    return single + earthMultipleScattering(r, muL) * (rayleighS + vec3(mieS));
}

/// Airglow emitted per metre at altitude h: two thin Gaussian layers.
vec3 earthAirglow(float h) {
    float a = (h - earth.airglow.w) / max(earth.airglowWidth.x, 1.0);
    float b = (h - earth.airglow2.w) / max(earth.airglowWidth.y, 1.0);
    return earth.airglow.xyz * exp(-0.5 * a * a) + earth.airglow2.xyz * exp(-0.5 * b * b);
}

/// The air at the middle of step i of a march from `origin` along unit `dir` in steps of dt.
struct EarthMarchStep {
    vec3 p;
    float r;
    vec3 dens;
    vec3 ext;
    vec3 stepT; // transmittance of the step
};

EarthMarchStep earthMarchStep(vec3 origin, vec3 dir, float dt, int i) {
    EarthMarchStep s;
    s.p = origin + dir * ((float(i) + 0.5) * dt);
    s.r = length(s.p);
    s.dens = earthDensity(s.r - earthGround());
    s.ext = earthExtinction(s.dens);
    s.stepT = exp(-s.ext * dt);
    return s;
}

/// A light's source over a step integrated exactly for a constant extinction.
vec3 earthStepIntegral(vec3 S, EarthMarchStep s) { return (S - S * s.stepT) / max(s.ext, vec3(1e-12)); }

/// Light scattered into the ray from `origin` along unit `dir` over [0, tMax] in `steps` steps, in
/// render units; `transmittance` receives the transmittance of the segment.
vec3 earthInScatter(vec3 origin, vec3 dir, float tMax, int steps, vec3 sun, out vec3 transmittance) {
    bool moon = (earth.flags & NB_EARTH_MOON_LIGHT) != 0u && earth.moon.w > 0.0;
    bool glow = (earth.flags & NB_EARTH_AIRGLOW) != 0u;
    vec3 sunE = earthPi * earth.sun.xyz;
    vec2 sunPhases = earthPhases(dot(dir, sun));
    int n = max(steps, 1);
    float dt = tMax / float(n);
    vec3 L = vec3(0.0);
    vec3 T = vec3(1.0);
    for (int i = 0; i < n; ++i) {
        EarthMarchStep s = earthMarchStep(origin, dir, dt, i);
        vec3 S = sunE * earthLightAt(s.p, s.r, sun, sunPhases, earth.rayleigh.xyz * s.dens.x, earth.mie.x * s.dens.y);
        vec3 integral = earthStepIntegral(S, s);
        if (glow) integral += earthAirglow(s.r - earthGround()) * dt;
        L += T * integral;
        T *= s.stepT;
    }
    transmittance = T;
    // The Moon's light marches on its own: a software renderer shades pixels in lock step and runs
    // both sides of a test, so a test inside the Sun's march would cost the Moon's work at every step
    // even without the Moon, where a march of its own is left out when no pixel needs it.
    if (moon) {
        vec2 moonPhases = earthPhases(dot(dir, earth.moon.xyz));
        vec3 moonE = sunE * earth.moon.w;
        T = vec3(1.0);
        for (int i = 0; i < n; ++i) {
            EarthMarchStep s = earthMarchStep(origin, dir, dt, i);
            vec3 S = moonE * earthLightAt(s.p, s.r, earth.moon.xyz, moonPhases, earth.rayleigh.xyz * s.dens.x,
                                          earth.mie.x * s.dens.y);
            L += T * earthStepIntegral(S, s);
            T *= s.stepT;
        }
    }
    return L;
}

/// The light a ground point p (normal n) reflects with albedo `albedo`: the Sun through the air above
/// it, the sky, the Moon and the night sky's faint light.
vec3 earthGroundLight(vec3 p, vec3 n, vec3 albedo, vec3 sun, float shadow) {
    float r = length(p);
    vec3 up = p / r;
    float muS = dot(up, sun);
    vec3 light = earth.sun.xyz * (earthSunTransmittance(r, muS) * max(dot(n, sun), 0.0) * shadow +
                                  earthSkyIrradiance(muS));
    if ((earth.flags & NB_EARTH_MOON_LIGHT) != 0u)
        light += earth.sun.xyz * earth.moon.w *
                 earthSunTransmittance(r, dot(up, earth.moon.xyz)) * max(dot(n, earth.moon.xyz), 0.0);
    light += vec3(earth.night2.w);
    return albedo * light;
}

/// The bare ground where a ray from `origin` meets the planet, seen through air of transmittance T:
/// what the sky shows below the horizon where no terrain is drawn over it.
vec3 earthGroundSeen(vec3 origin, vec3 dir, vec3 sun, vec3 T) {
    float r = length(origin), b = dot(origin, dir), R = earthGround();
    float disc = b * b - (r * r - R * R);
    if (disc < 0.0 || -b - sqrt(disc) < 0.0) return vec3(0.0);
    vec3 p = origin + dir * (-b - sqrt(disc));
    return T * earthGroundLight(p, normalize(p), vec3(earth.shape.z), sun, 1.0);
}

/// Where a ray from radius r0 with unit direction `dir` (relative to the local up) stops: the ground or
/// the top of the atmosphere; the length of its way through the air (0 when it never enters it).
float earthRayLength(vec3 origin, vec3 dir, out bool ground) {
    float r = length(origin);
    float mu = dot(origin, dir) / r;
    float top = earthTop();
    ground = false;
    float start = 0.0;
    if (r > top) {
        // From space: enter the atmosphere first.
        float b = r * mu;
        float c = r * r - top * top;
        float disc = b * b - c;
        if (mu >= 0.0 || disc < 0.0) return 0.0;
        start = -b - sqrt(disc);
    }
    float g = earthDistanceToGround(r, mu);
    if (g >= 0.0) {
        ground = true;
        return max(g - start, 0.0);
    }
    return max(earthDistanceToTop(r, mu) - start, 0.0);
}

/// The sky's radiance seen from `origin` along unit `dir` (the ground, when the ray meets it, left
/// out), with the night sky's glow.
vec3 earthSkyRadiance(vec3 origin, vec3 dir, int steps, vec3 sun, out vec3 transmittance, out bool ground) {
    float r = length(origin);
    float len = earthRayLength(origin, dir, ground);
    vec3 start = origin;
    if (r > earthTop() && len > 0.0) {
        float b = dot(origin, dir);
        start = origin + dir * (-b - sqrt(max(b * b - (r * r - earthTop() * earthTop()), 0.0)));
    }
    transmittance = vec3(1.0);
    // `steps` is for the longest ways through the air, along the horizon; shorter ways take fewer.
    int used = clamp(int(ceil(float(steps) * len / 400000.0)), max(steps / 4, 2), steps);
    vec3 L = len > 0.0 ? earthInScatter(start, dir, len, used, sun, transmittance) : vec3(0.0);
    if (!ground) L += earth.skyGlow.xyz * transmittance;
    return L;
}
#endif

// The sky-view table: x the azimuth clockwise from north, y the elevation, squeezed towards the
// horizon (which lies at y = 0.5 and dips below 0 elevation with height). Row 0 is the zenith.
float earthHorizonElevation(float altitude) {
    float R = earthGround();
    return -acos(clamp(R / (R + max(altitude, 0.0)), -1.0, 1.0));
}

vec3 earthSkyViewDirection(vec2 uv, float altitude) {
    float hEl = earthHorizonElevation(altitude);
    float el;
    if (uv.y < 0.5) {
        float c = 1.0 - 2.0 * uv.y;
        el = hEl + (0.5 * earthPi - hEl) * c * c;
    } else {
        float c = 2.0 * uv.y - 1.0;
        el = hEl - (0.5 * earthPi + hEl) * c * c;
    }
    float az = uv.x * 2.0 * earthPi;
    return vec3(cos(el) * sin(az), cos(el) * cos(az), sin(el));
}

/// The table coordinate of a direction, both in [0, 1], before the half-texel margins of a table.
vec2 earthDirectionUV(vec3 dir, float altitude) {
    float hEl = earthHorizonElevation(altitude);
    float el = asin(clamp(dir.z, -1.0, 1.0));
    float v = el >= hEl ? 0.5 - 0.5 * sqrt(clamp((el - hEl) / (0.5 * earthPi - hEl), 0.0, 1.0))
                        : 0.5 + 0.5 * sqrt(clamp((hEl - el) / (0.5 * earthPi + hEl), 0.0, 1.0));
    return vec2(fract(atan(dir.x, dir.y) / (2.0 * earthPi)), v);
}

vec2 earthSkyViewUV(vec3 dir, float altitude) {
    vec2 uv = earthDirectionUV(dir, altitude);
    return vec2(uv.x, 0.5 / earthSkyViewSize.y + uv.y * (1.0 - 1.0 / earthSkyViewSize.y));
}

// The aerial-perspective volume: x and y as the sky view (128 x 96), z the distance, its square root
// spread evenly over the 32 slices up to `earthAerialRange`.
float earthAerialRange(float altitude) {
    return 60000.0 + 1.5 * sqrt(2.0 * earthGround() * max(altitude, 0.0));
}

/// The coordinate in the aerial-perspective volume of a point at `distance` along `dir`.
vec3 earthAerialUVW(vec3 dir, float distance, float altitude) {
    vec2 uv = earthDirectionUV(dir, altitude);
    float w = sqrt(clamp(distance / earthAerialRange(altitude), 0.0, 1.0)) - 0.5 / 32.0;
    return vec3(uv.x, 0.5 / 96.0 + uv.y * (1.0 - 1.0 / 96.0), w);
}

#endif
