#include "space/CMERenderer.hpp"

namespace space {

std::optional<CMETable> CMETable::load(const std::string&) { return std::nullopt; }

std::unique_ptr<CMERenderer> CMERenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat,
                                               const CMETable&) {
    return nullptr;
}

} // namespace space
