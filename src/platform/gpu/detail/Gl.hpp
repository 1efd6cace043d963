#pragma once

// GL and EGL entry points for the layer's own sources only; nothing outside src/platform/gpu includes
// this header.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "platform/gpu/PixelFormat.hpp"

namespace gpu::detail {

/// How a pixel format is stored and transferred in GL.
struct GlFormat {
    GLenum internalFormat = 0;
    GLenum format = 0; // transfer format (0 for compressed formats)
    GLenum type = 0;   // transfer type
    bool alphaOnly = false; // stored as red, sampled through a swizzle into alpha
};

/// The GL mapping of a format, or nullptr when there is none.
const GlFormat* glFormat(PixelFormat format);

GLenum glCompare(uint8_t compareFunction);

} // namespace gpu::detail
