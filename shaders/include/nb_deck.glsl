// The top of a cloud deck seen from above it: where a view ray meets it and the markings it shows
// there, from the deck's cloud map (the broad belts and streaks) and its noise cube (the cells a few
// kilometres wide that drift with the wind). Include after the frame record is declared as `frame`.

#ifndef NB_DECK_GLSL
#define NB_DECK_GLSL

bool nb_hasDeck() { return (frame.clouds.textureFlags & NB_CLOUDS_DECK) != 0u; }

// Where a ray from a camera above the cloud deck meets the deck's top: the distance along `dir` (a unit
// vector on the camera's east, north and up axes), or a negative value where the ray passes over the
// deck. (The difference of the squared radii is factored so that single precision keeps it.)
float nb_deckTopDistance(vec3 dir) {
    float above = frame.cameraAltitude - frame.clouds.topAltitude;
    float b = (frame.radius + frame.cameraAltitude) * dir.z;
    float d = b * b - above * (2.0 * frame.radius + frame.cameraAltitude + frame.clouds.topAltitude);
    return nb_hasDeck() && above > 0.0 && b < 0.0 && d >= 0.0 ? -b - sqrt(d) : -1.0;
}

// The outward normal of the deck's top where the ray along `dir` meets it `t` metres away.
vec3 nb_deckTopNormal(vec3 dir, float t) {
    return normalize(vec3(dir.xy * t, frame.radius + frame.cameraAltitude + dir.z * t));
}

// Where a direction at the camera (east-north-up) points on the world's map: the cloud map's
// coordinate (longitude across from -180 degrees, latitude down from the north pole).
vec2 nb_deckMapCoordinate(vec3 enu) {
    float lon = radians(frame.cameraLonDeg), lat = radians(frame.cameraLatDeg);
    vec3 east = vec3(-sin(lon), cos(lon), 0.0);
    vec3 north = vec3(-sin(lat) * cos(lon), -sin(lat) * sin(lon), cos(lat));
    vec3 up = vec3(cos(lat) * cos(lon), cos(lat) * sin(lon), sin(lat));
    vec3 p = enu.x * east + enu.y * north + enu.z * up;
    return vec2(atan(p.y, p.x) / 6.2831853 + 0.5, 0.5 - asin(clamp(p.z, -1.0, 1.0)) / 3.1415927);
}

// The noise cube at `p` (in texels), interpolated smoothly between its texels and wrapped on every
// axis, whatever the sampler.
float nb_deckNoise(sampler3D noise, vec3 p) {
    ivec3 size = max(textureSize(noise, 0), ivec3(1));
    // Wrapped into the cube before the integer steps: the remainder of a negative integer is undefined.
    vec3 q = p - 0.5;
    q -= floor(q / vec3(size)) * vec3(size);
    vec3 below = floor(q);
    // Smoothed weights: the pattern's slope does not jump at the texels' edges.
    vec3 f = q - below;
    f = f * f * (3.0 - 2.0 * f);
    ivec3 i0 = clamp(ivec3(below), ivec3(0), size - 1);
    float corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] = texelFetch(noise, (i0 + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1)) % size, 0).r;
    vec4 x = mix(vec4(corners[0], corners[2], corners[4], corners[6]),
                 vec4(corners[1], corners[3], corners[5], corners[7]), f.x);
    vec2 y = mix(x.xz, x.yw, f.y);
    return mix(y.x, y.y, f.z);
}

// The markings of the deck's top where the ray along `dir` meets it `t` metres away, as a factor on
// the tops' colour: the cloud map's dark and bright patterns, and the noise cube's cells at half the
// noise period, the period and twice it, drifting with the deck (weighted by the fine structure's weight of the
// camera's altitude). 1 where the deck has neither.
vec3 nb_deckMarkings(sampler2D map, sampler3D noise, vec3 dir, float t) {
    NBClouds c = frame.clouds;
    vec3 marks = vec3(1.0), mean = vec3(1.0);
    if ((c.textureFlags & NB_CLOUDS_TEXTURE) != 0u) {
        // The map is far coarser than a pixel everywhere on the deck: its finest level, without the
        // derivatives the longitude's wrap would break.
        float structure = textureLod(map, nb_deckMapCoordinate(nb_deckTopNormal(dir, t)), 0.0).r;
        float strength = clamp(c.markingStrength, 0.0, 1.0);
        marks = mix(vec3(1.0), mix(c.markDark.rgb, c.markBright.rgb, structure), strength);
        mean = mix(vec3(1.0), mix(c.markDark.rgb, c.markBright.rgb, 0.5), strength);
        // The markings vary the tops' brightness about the deck's own: they neither darken nor
        // brighten the deck as a whole.
        float level = max(dot(mean, vec3(0.2126, 0.7152, 0.0722)), 0.05);
        marks /= level;
        mean /= level;
    }
    if ((c.textureFlags & NB_CLOUDS_NOISE) != 0u && c.structureWeight > 0.0) {
        // Metres east and north in the drifting frame of the deck, whose period the cube's repeats
        // at all three scales divide.
        vec2 at = (c.driftOrigin + dir.xy * t) / max(c.noisePeriod, 1.0);
        float cells = 0.3 * nb_deckNoise(noise, vec3(2.0 * at, 2.0)) + 0.45 * nb_deckNoise(noise, vec3(at, 7.0)) +
                      0.25 * nb_deckNoise(noise, vec3(0.5 * at, 12.0));
        // The cells fade where a pixel spans several of them, so that the far deck shows their mean.
        float footprint = 2.0 * t * c.pixelAngle / max(-dir.z, 0.02) / max(c.noisePeriod, 1.0);
        float shown = clamp(c.structureWeight, 0.0, 1.0) * (1.0 - smoothstep(0.25, 1.0, footprint));
        marks *= 1.0 + shown * clamp(c.holeStrength, 0.0, 1.0) * 4.0 * (cells - 0.5);
    }
    // Towards the deck's limb the tops are seen through the long path of the clear air over them,
    // which veils their markings into their mean.
    float facing = -dot(nb_deckTopNormal(dir, t), dir);
    return mix(mean, marks, smoothstep(0.03, 0.2, facing));
}

#endif
