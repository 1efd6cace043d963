// Drawing functions of the GPU layer tests.
#include "include/nb_bindings.glsl"

#pragma nb_function(vertex, positionsVertex)
#pragma nb_function(vertex, instancedVertex)
#pragma nb_function(vertex, attributeVertex)
#pragma nb_function(vertex, fullScreenVertex)
#pragma nb_function(fragment, solidFragment)
#pragma nb_function(fragment, sampleFragment)
#pragma nb_function(fragment, sampleTwiceFragment)
#pragma nb_function(fragment, sampleArrayFragment)
#pragma nb_function(fragment, sample3DFragment)
#pragma nb_function(fragment, constantFragment)
#pragma nb_function(fragment, offsetFragment)
#pragma nb_function(fragment, tintFragment)
#pragma nb_function(fragment, shadowFragment)

#ifdef NB_VERTEX
// Clip-space positions, one per vertex.
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer Positions { vec4 positions[]; };
// Per-instance offsets of instancedVertex.
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer Offsets { vec4 offsets[]; };
layout(location = 0) in vec2 attributePosition;
out vec2 uv;

void positionsVertex() { gl_Position = positions[gl_VertexID]; }

void instancedVertex() { gl_Position = positions[gl_VertexID] + vec4(offsets[NB_INSTANCE_ID].xy, 0, 0); }

void attributeVertex() { gl_Position = vec4(attributePosition, 0.5, 1); }

// One triangle over the whole target; uv (0, 0) at the top left.
void fullScreenVertex() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    uv = p;
    gl_Position = vec4(p.x * 2 - 1, 1 - p.y * 2, 0, 1);
}
#endif

#ifdef NB_FRAGMENT
layout(std430, binding = NB_FRAGMENT_BUFFER(0)) readonly buffer Colour { vec4 colour; };
layout(std430, binding = NB_FRAGMENT_BUFFER(1)) readonly buffer Layer { float layer; };
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D image;
layout(location = NB_FRAGMENT_TEXTURE(0, 1)) uniform sampler2D imageOtherSampler;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2DArray layers;
layout(location = NB_FRAGMENT_TEXTURE(2, 0)) uniform sampler3D volume;
in vec2 uv;
layout(location = 0) out vec4 result;

void solidFragment() { result = colour; }
void sampleFragment() { result = texture(image, uv); }
// Left half through sampler 0, right half through sampler 1, of the same texture.
void sampleTwiceFragment() { result = uv.x < 0.5 ? texture(image, uv) : texture(imageOtherSampler, uv); }
void sampleArrayFragment() { result = texture(layers, vec3(uv, layer)); }
void sample3DFragment() { result = texture(volume, vec3(uv, layer)); }

#ifndef NB_CONSTANT_3
#define NB_CONSTANT_3 false
#endif
#ifndef NB_CONSTANT_1
#define NB_CONSTANT_1 1u
#endif
const bool red = NB_CONSTANT_3;
const uint level = NB_CONSTANT_1;
void constantFragment() { result = red ? vec4(1, 0, 0, 1) : vec4(0, float(level) / 4.0, 0, 1); }

// A record at an odd offset: colour in the first vec4.
layout(std430, binding = NB_FRAGMENT_BUFFER(2)) readonly buffer Shifted { vec4 shifted[]; };
void offsetFragment() { result = shifted[0]; }

void tintFragment() { result = texture(image, vec2(0.5)) * colour; }

layout(location = NB_FRAGMENT_TEXTURE(3, 2)) uniform sampler2DShadow shadowMap;
void shadowFragment() { result = vec4(texture(shadowMap, vec3(uv, 0.5))); }
#endif
