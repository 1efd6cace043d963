#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace gpu {

/// One segment of a space frame's orbit and trajectory lines (32 bytes), an element of the slot's
/// segment buffer read by the line vertex shader at vertex buffer 0, one per instance; mirrored by
/// `NBSpaceLineSegment` in shaders/include/nb_records.glsl. Positions are relative to the camera, so
/// that single precision keeps metres near the camera.
struct NBSpaceLineSegment {
    glm::vec3 start{0.0f}; // metres from the camera
    float startAlpha = 0;
    glm::vec3 end{0.0f};
    float endAlpha = 0;
};
NB_RECORD_SIZE(NBSpaceLineSegment, 32);
NB_RECORD_FIELD(NBSpaceLineSegment, start, 0);
NB_RECORD_FIELD(NBSpaceLineSegment, startAlpha, 12);
NB_RECORD_FIELD(NBSpaceLineSegment, end, 16);
NB_RECORD_FIELD(NBSpaceLineSegment, endAlpha, 28);

/// One line's draw (96 bytes), bound as bytes at vertex and fragment buffer 1; mirrored by
/// `NBSpaceLineItem` in shaders/include/nb_records.glsl.
struct NBSpaceLineItem {
    glm::mat4 viewProj{1.0f}; // camera-relative
    glm::vec3 colour{0.0f};
    float opacity = 0;
    glm::vec2 drawable{0.0f}; // pixels
    float widthPx = 0;        // at the drawable's height
    float nearPlane = 1;      // metres
};
NB_RECORD_SIZE(NBSpaceLineItem, 96);
NB_RECORD_FIELD(NBSpaceLineItem, viewProj, 0);
NB_RECORD_FIELD(NBSpaceLineItem, colour, 64);
NB_RECORD_FIELD(NBSpaceLineItem, opacity, 76);
NB_RECORD_FIELD(NBSpaceLineItem, drawable, 80);
NB_RECORD_FIELD(NBSpaceLineItem, widthPx, 88);
NB_RECORD_FIELD(NBSpaceLineItem, nearPlane, 92);

} // namespace gpu
