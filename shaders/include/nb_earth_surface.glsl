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

/// The fraction of the sky the global cloud layer covers at a place (0 without the layer): the map's
/// coverage broken up by a few kilometres of cloud detail.
float earthCloudCover(vec2 lonLat) {
    if ((earth.flags & NB_EARTH_CLOUDS) == 0u) return 0.0;
    float map = textureLod(cloudMap, earthMapUV(lonLat), 0.0).r;
    vec2 p = lonLat * vec2(cos(radians(lonLat.y)), 1.0) * 20.0; // about 5.5 km per unit
    float detail = 0.55 * earthNoise(p) + 0.3 * earthNoise(p * 2.7) + 0.15 * earthNoise(p * 7.1);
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

/// The radiance `L` seen along `dir` from `origin`, veiled by the cloud layer where the ray crosses it.
vec3 earthCloudVeil(vec3 L, vec3 origin, vec3 dir, vec3 sun, vec2 camera) {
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
    float cover = earthCloudCover(earthLonLat(p, camera));
    if (cover <= 0.0) return L;
    // The air in front of the cloud: the share of the ray's light and extinction its length takes.
    bool ground2;
    float f = clamp(t / max(earthRayLength(origin, dir, ground2), 1.0), 0.0, 1.0);
    vec3 T = exp(-earthExtinction(earthDensity(r - earthGround())) * t * (below ? 0.7 : 0.3));
    return mix(L, L * f + T * earthCloudLight(p, sun, below), cover);
}

#ifdef NB_EARTH_NIGHT_MAP
/// City lights at a place, fading in as the Sun sets there.
vec3 earthNightLights(vec2 lonLat, float muS) {
    if ((earth.flags & NB_EARTH_NIGHT_LIGHTS) == 0u) return vec3(0.0);
    float v = textureLod(nightMap, earthMapUV(lonLat), 0.0).r;
    float dark = 1.0 - smoothstep(-0.1, 0.05, muS);
    return earth.night.xyz * pow(max(v, 0.0), max(earth.night.w, 0.01)) * dark;
}
#endif

#endif
