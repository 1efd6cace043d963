// A fragment function reading a storage block whose name comes through an object-like macro, as a
// stage gives a block it shares with another stage a name of its own (declared readonly).
#include "include/nb_bindings.glsl"

#pragma nb_function(fragment, aliasedReadonlyFragment)

#ifdef NB_FRAGMENT
#define NB_COLOUR_BLOCK AliasedReadonly
layout(std430, binding = NB_FRAGMENT_BUFFER(3)) readonly buffer NB_COLOUR_BLOCK { vec4 blockColour; };
layout(location = 0) out vec4 result;

void aliasedReadonlyFragment() { result = blockColour; }
#endif
