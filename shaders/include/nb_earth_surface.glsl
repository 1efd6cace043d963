// What lies on and above the Earth's surface: where a point is on the globe, the global cloud layer
// and the city lights of the night side. Maps are global, longitude -180 to 180 from the left, north
// at the top.
//
// Include after nb_earth_atmosphere.glsl, with the cloud map as sampler `cloudMap` and, when
// NB_EARTH_NIGHT_MAP is defined, the night-lights map as `nightMap`.

#ifndef NB_EARTH_SURFACE_GLSL
#define NB_EARTH_SURFACE_GLSL

/// Longitude and latitude (degrees) of a point given relative to the planet's centre in the
/// east-north-up frame of a camera at `camera` (longitude and latitude, degrees).
vec2 earthLonLat(vec3 p, vec2 camera) {
    float lon = radians(camera.x), lat = radians(camera.y);
    vec3 east = vec3(-sin(lon), cos(lon), 0.0);
    vec3 north = vec3(-sin(lat) * cos(lon), -sin(lat) * sin(lon), cos(lat));
    vec3 up = vec3(cos(lat) * cos(lon), cos(lat) * sin(lon), sin(lat));
    vec3 q = normalize(east * p.x + north * p.y + up * p.z);
    return vec2(degrees(atan(q.y, q.x)), degrees(asin(clamp(q.z, -1.0, 1.0))));
}

vec2 earthMapUV(vec2 lonLat) { return vec2((lonLat.x + 180.0) / 360.0, (90.0 - lonLat.y) / 180.0); }

float earthHash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

/// Smooth value noise in 0..1.
float earthNoise(vec2 p) {
    vec2 i = floor(p), f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(earthHash(i), earthHash(i + vec2(1.0, 0.0)), f.x),
               mix(earthHash(i + vec2(0.0, 1.0)), earthHash(i + vec2(1.0, 1.0)), f.x), f.y);
}

/// The level of a global map whose texels are as wide as `footprint` metres on the ground.
float earthMapLod(vec2 mapSize, float footprint) {
    float texelMetres = 2.0 * earthPi * earthGround() / max(mapSize.x, 1.0);
    return max(log2(max(footprint, 1e-3) / texelMetres), 0.0);
}

/// One octave of the clouds' detail, faded to its mean where a pixel spans more than its cells: finer
/// noise than the pixel can show would alias into streaks and specks far away. The noise takes a new
/// value at every lattice point, so neighbouring pixels can only follow it while each spans less than
/// half a cell: the octave is gone by then. Where the layer is seen edge-on near its horizon, an octave
/// still drawn at a third of a cell a row showed as a random step from each pixel row to the next.
float earthDetailOctave(vec2 p, float cellMetres, float footprint) {
    return mix(earthNoise(p), 0.5, smoothstep(0.25, 0.5, footprint / cellMetres));
}

/// The fraction of the sky the global cloud layer covers at a place (0 without the layer): the map's
/// coverage broken up by a few kilometres of cloud detail, averaged over a pixel's `footprint` on the
/// layer (metres).
float earthCloudCover(vec2 lonLat, float footprint) {
    if ((earth.flags & NB_EARTH_CLOUDS) == 0u) return 0.0;
    float map = textureLod(cloudMap, earthMapUV(lonLat), earthMapLod(vec2(textureSize(cloudMap, 0)), footprint)).r;
    vec2 p = lonLat * vec2(cos(radians(lonLat.y)), 1.0) * 20.0; // about 5.5 km per unit
    float cell = 2.0 * earthPi * earthGround() / 360.0 / 20.0;
    float detail = 0.55 * earthDetailOctave(p, cell, footprint) + 0.3 * earthDetailOctave(p * 2.7, cell / 2.7, footprint) +
                   0.15 * earthDetailOctave(p * 7.1, cell / 7.1, footprint);
    float base = mix(map, map * 2.0 * detail, clamp(earth.airglowWidth.z, 0.0, 1.0));
    return clamp((base - 0.2) * 2.0, 0.0, 1.0) * clamp(earth.cloud.z, 0.0, 1.0);
}

/// The cloud layer's light where a ray meets it: sunlit tops or lit undersides, and the skylight.
vec3 earthCloudLight(vec3 p, vec3 sun, bool fromBelow) {
    float r = length(p);
    float muS = dot(p / r, sun);
    vec3 direct = earthSunTransmittance(r, muS) * max(muS, 0.0) * (fromBelow ? 0.35 : 1.0);
    return earth.cloud.y * earth.sun.xyz * (direct + earthSkyIrradiance(muS)) + vec3(earth.night2.w * earth.cloud.y);
}

/// The transmittance of the air from `origin` over the first `t` metres along unit `dir`. The density
/// changes by orders of magnitude along a slanting way (from orbit down to the cloud tops at the limb,
/// or through the haze towards the horizon), so the way is integrated, not scaled from one point.
vec3 earthSegmentTransmittance(vec3 origin, vec3 dir, float t) {
    // From space, the way through the air begins where the ray enters it.
    float r = length(origin), b = dot(origin, dir), top = earthTop();
    float enter = r > top ? clamp(-b - sqrt(max(b * b - (r * r - top * top), 0.0)), 0.0, t) : 0.0;
    origin += dir * enter;
    t -= enter;
    const int steps = 16;
    float dt = t / float(steps);
    vec3 depth = vec3(0.0);
    for (int i = 0; i < steps; ++i) {
        float ri = length(origin + dir * ((float(i) + 0.5) * dt));
        depth += earthExtinction(earthDensity(ri - earthGround()));
    }
    return exp(-depth * dt);
}

/// The radiance `L` seen along `dir` from `origin`, veiled by the cloud layer where the ray crosses it.
/// `T` is the transmittance of the whole ray through the air (0 where it ends on the ground) and
/// `pixelAngle` the angle a pixel spans (0: the layer's full detail). With `frontFromTable` the air in
/// front of the layer is read from the transmittance table (two reads) instead of integrated along the
/// way (sixteen steps): a CPU rasteriser pays for every step at every pixel of the sky.
vec3 earthCloudVeil(vec3 L, vec3 T, vec3 origin, vec3 dir, vec3 sun, vec2 camera, float pixelAngle,
                    bool frontFromTable) {
    if ((earth.flags & NB_EARTH_CLOUDS) == 0u) return L;
    float rc = earthGround() + earth.cloud.x;
    float r = length(origin);
    float b = dot(origin, dir);
    float disc = b * b - (r * r - rc * rc);
    if (disc < 0.0) return L;
    bool below = r < rc;
    float t = below ? -b + sqrt(disc) : -b - sqrt(disc);
    float ground = earthDistanceToGround(r, b / r);
    if (t <= 0.0 || (ground >= 0.0 && ground < t)) return L;
    vec3 p = origin + dir * t;
    // A pixel's footprint on the layer, stretched where the ray grazes it. Towards the layer's own
    // horizon the grazing angle falls to nothing while the pixel still spans a range of them: the
    // square of the grazing angle changes by twice the view's tilt times the pixel's angle across one
    // pixel, so the stretch stays finite there and still covers the many kilometres of the layer
    // that the pixel takes in. A fixed floor on the angle would take far less than that, and the
    // cloud's detail would fold into streaks one pixel row high.
    float g = dot(dir, p / rc), tilt = dot(dir, origin / r);
    float grazing = max(sqrt(g * g + abs(tilt) * pixelAngle), 1e-4);
    float cover = earthCloudCover(earthLonLat(p, camera), pixelAngle * t / grazing);
    if (cover <= 0.0) return L;
    // The air in front of the cloud: its transmittance along the way, and of the ray's scattered light
    // the share its optical depth holds.
    vec3 front = frontFromTable ? earthPathTransmittance(origin, p) : earthSegmentTransmittance(origin, dir, t);
    vec3 share = clamp((1.0 - front) / max(1.0 - T, vec3(1e-4)), 0.0, 1.0);
    return mix(L, L * share + front * earthCloudLight(p, sun, below), cover);
}

#ifdef NB_EARTH_NIGHT_MAP
/// How a night map's light falls within its texels: half of a texel's quarters take it, each twice as
/// bright, then half of each lit quarter's quarters, and so on down to the pixel, so that where a
/// coarse map is magnified its light gathers into clusters of small points with dark land between
/// them, as lights are, instead of spreading evenly over each texel and showing its square. `texel`
/// is the place in texels of the map's finest level and `footprintTexels` the pixel's size in them.
/// The factor's mean over any part is 1, and parts finer than the pixel take that mean (the last one
/// fades in as it grows to a pixel), so the map's light is kept wherever it is seen from, and far
/// lights do not sparkle.
float earthLightsWithinTexel(vec2 texel, float footprintTexels) {
    const int deepest = 14;
    float octaves = min(-log2(max(footprintTexels, 1e-6)), float(deepest));
    float factor = 1.0;
    uvec2 cell = uvec2(max(floor(texel), vec2(0.0)));
    vec2 f = fract(texel);
    for (int k = 0; k < deepest && float(k) < octaves; ++k) {
        f *= 2.0;
        uvec2 side = uvec2(step(1.0, f));
        f -= vec2(side);
        cell = cell * 2u + side;
        uint h = cell.x * 0x8da6b343u ^ cell.y * 0xd8163841u ^ uint(k + 1) * 0xcb1ab31fu;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        float lit = (h & 0x100u) != 0u ? 2.0 : 0.0;
        factor *= mix(1.0, lit, clamp(octaves - float(k), 0.0, 1.0));
    }
    return factor;
}

/// The light of a night map at `uv` for a pixel `footprintTexels` of its finest texels across and
/// drawn out over `alongTexels` (its longer axis on the ground, in texels): the map averaged over the
/// pixel where it is coarse enough, its light gathered into points within the texels where the map is
/// magnified. Where the ground is seen at a slant the points are found at the pixel's width and their
/// light averaged over a few places along its length, so that they stay points instead of being drawn
/// out into dashes the length of the pixel's long axis. Near the horizon a pixel reaches a hundred
/// times deeper than it is wide, more than the places can cover one width apart: they are then spread
/// over its length, still at its width, since points found at the length's share of it would be that
/// share wide, and a town on the horizon would be drawn as dashes many pixels long across the frame.
float earthNightMapLight(sampler2D map, vec2 uv, float footprintTexels, vec2 alongTexels) {
    vec2 size = vec2(textureSize(map, 0));
    float along = length(alongTexels);
    float v = textureLod(map, uv, max(log2(max(max(footprintTexels, along), 1e-6)), 0.0)).r;
    float light = pow(max(v, 0.0), max(earth.night.w, 0.01));
    if (light <= 0.0 || footprintTexels >= 1.0) return light;
    const int mostTaps = 8;
    int taps = int(clamp(ceil(along / max(footprintTexels, 1e-6)), 1.0, float(mostTaps)));
    float sum = 0.0;
    for (int i = 0; i < mostTaps; ++i) {
        if (i >= taps) break;
        vec2 texel = uv * size + alongTexels * ((float(i) + 0.5) / float(taps) - 0.5);
        sum += earthLightsWithinTexel(texel, footprintTexels);
    }
    return light * sum / float(taps);
}

/// City lights at a place, fading in as the Sun sets there, averaged over a pixel's `footprint` on the
/// ground (metres; 0: the map's own texels, each at its mean) and along `alongDeg` (the pixel's longer
/// axis, degrees of longitude and latitude; zero where it is no longer than the footprint), so that far
/// lights do not sparkle.
vec3 earthNightLights(vec2 lonLat, float muS, float footprint, vec2 alongDeg) {
    if ((earth.flags & NB_EARTH_NIGHT_LIGHTS) == 0u) return vec3(0.0);
    float dark = 1.0 - smoothstep(-0.1, 0.05, muS);
    if (dark <= 0.0) return vec3(0.0);
    vec2 size = vec2(textureSize(nightMap, 0));
    float texelMetres = 2.0 * earthPi * earthGround() / max(size.x, 1.0);
    float footprintTexels = footprint > 0.0 ? footprint / texelMetres : 1.0;
    vec2 alongTexels = vec2(alongDeg.x / 360.0, -alongDeg.y / 180.0) * size;
    return earth.night.xyz * earthNightMapLight(nightMap, earthMapUV(lonLat), footprintTexels, alongTexels) * dark;
}
#endif

#endif
