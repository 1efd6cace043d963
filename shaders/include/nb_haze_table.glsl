// The haze aerial table of the low-end class: 32 azimuths x 8 elevations x 32 distances around the
// camera, each cell the light the haze scatters towards the camera from that far along that direction
// (xyz of the first vec4) and its transmittance (xyz of the second). Include after nb_haze.glsl.

#ifndef NB_HAZE_TABLE_GLSL
#define NB_HAZE_TABLE_GLSL

struct NBHazeCell {
    vec4 inScatter;
    vec4 transmittance;
    vec4 spare;
};

const uvec3 nb_hazeTableSize = uvec3(32u, 8u, 32u);
const float nb_hazeTableLowest = -1.5707963;  // straight down
const float nb_hazeTableSpan = 1.5707963 + 0.35; // up to 20 degrees above the horizon

// The farthest distance the table holds: to the haze top beyond the horizon.
float nb_hazeTableReach() {
    float radius = frame.radius, r = radius + max(frame.cameraAltitude, 0.0);
    float top = radius + volume.hazeTop;
    return sqrt(max(r * r - radius * radius, 0.0)) + sqrt(max(top * top - radius * radius, 0.0)) + 1000.0;
}

float nb_hazeTableDistance(float slice) {
    float s = slice / float(nb_hazeTableSize.z - 1u);
    return nb_hazeTableReach() * s * s;
}

// The direction of a table column (x) and row (y), east-north-up.
vec3 nb_hazeTableDirection(uvec2 cell) {
    float azimuth = (float(cell.x) + 0.5) / float(nb_hazeTableSize.x) * 6.2831853 - 3.1415927;
    float elevation = nb_hazeTableLowest + (float(cell.y) + 0.5) / float(nb_hazeTableSize.y) * nb_hazeTableSpan;
    return vec3(cos(elevation) * cos(azimuth), cos(elevation) * sin(azimuth), sin(elevation));
}

// The table's coordinates of a direction and distance: column, row and fractional slice.
vec3 nb_hazeTableCoordinates(vec3 dir, float distance) {
    float azimuth = atan(dir.y, dir.x);
    float x = floor((azimuth + 3.1415927) / 6.2831853 * float(nb_hazeTableSize.x));
    float elevation = asin(clamp(dir.z, -1.0, 1.0));
    float y = floor((elevation - nb_hazeTableLowest) / nb_hazeTableSpan * float(nb_hazeTableSize.y));
    float s = sqrt(clamp(distance / nb_hazeTableReach(), 0.0, 1.0)) * float(nb_hazeTableSize.z - 1u);
    return vec3(mod(x, float(nb_hazeTableSize.x)), clamp(y, 0.0, float(nb_hazeTableSize.y - 1u)), s);
}

uint nb_hazeTableIndex(uvec3 cell) {
    return (cell.z * nb_hazeTableSize.y + cell.y) * nb_hazeTableSize.x + cell.x;
}

#endif
