#pragma once

#include "platform/gpu/detail/ContextBackend.hpp"

#include <memory>
#include <string>

namespace gpu::detail {

/// Opens EGL on the surfaceless platform and makes a GL 4.5 core context current on the calling thread.
std::shared_ptr<ContextBackend> openEglSurfaceless(bool debug, std::string* failure);
/// The same on the X11 platform of the connection `x11Display` (an Xlib `Display*`), which must stay
/// open while the backend lives.
std::shared_ptr<ContextBackend> openEglX11(void* x11Display, bool debug, std::string* failure);

} // namespace gpu::detail
