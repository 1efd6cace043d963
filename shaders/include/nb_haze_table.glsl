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

// The table's cells around a direction and distance, for reads that interpolate between them: the
// two columns (wrapping round the azimuths), the two rows and the two slices on either side, and the
// weights of the second of each. Cells hold their direction's centre, so a read between two columns or
// rows blends them rather than jumping from one to the next, which would draw the table's cells as
// blocks with seams on the ground and in the sky.
struct NBHazeTableTaps {
    uvec2 columns;
    uvec2 rows;
    uvec2 slices;
    vec3 weights;
};

NBHazeTableTaps nb_hazeTableTaps(vec3 dir, float distance) {
    NBHazeTableTaps taps;
    float x = (atan(dir.y, dir.x) + 3.1415927) / 6.2831853 * float(nb_hazeTableSize.x) - 0.5;
    float x0 = floor(x);
    taps.columns = uvec2(mod(vec2(x0, x0 + 1.0), float(nb_hazeTableSize.x)));
    float lastRow = float(nb_hazeTableSize.y - 1u);
    float elevation = asin(clamp(dir.z, -1.0, 1.0));
    float y = clamp((elevation - nb_hazeTableLowest) / nb_hazeTableSpan * float(nb_hazeTableSize.y) - 0.5, 0.0, lastRow);
    float y0 = min(floor(y), lastRow);
    taps.rows = uvec2(y0, min(y0 + 1.0, lastRow));
    float lastSlice = float(nb_hazeTableSize.z - 1u);
    float s = sqrt(clamp(distance / nb_hazeTableReach(), 0.0, 1.0)) * lastSlice;
    float s0 = min(floor(s), lastSlice);
    taps.slices = uvec2(s0, min(s0 + 1.0, lastSlice));
    taps.weights = vec3(x - x0, y - y0, s - s0);
    return taps;
}

// The cell of corner `corner` (bit 0 the second column, bit 1 the second row, bit 2 the second slice)
// and its weight.
uvec3 nb_hazeTableCorner(NBHazeTableTaps taps, int corner, out float weight) {
    bvec3 second = bvec3((corner & 1) != 0, (corner & 2) != 0, (corner & 4) != 0);
    vec3 w = mix(1.0 - taps.weights, taps.weights, second);
    weight = w.x * w.y * w.z;
    return uvec3(second.x ? taps.columns.y : taps.columns.x, second.y ? taps.rows.y : taps.rows.x,
                 second.z ? taps.slices.y : taps.slices.x);
}

uint nb_hazeTableIndex(uvec3 cell) {
    return (cell.z * nb_hazeTableSize.y + cell.y) * nb_hazeTableSize.x + cell.x;
}

#endif
