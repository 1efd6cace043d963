#pragma once

#include <memory>
#include <optional>
#include <string>

namespace gpu {
class Device;
class Library;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace space {

/// A table of coronal mass ejections.
struct CMETable {
    std::string name;

    /// The table of that name; none when it cannot be read. Until CME tables are read, none.
    static std::optional<CMETable> load(const std::string& name);
};

/// Ray-marches coronal mass ejections from a CME table, built by the renderer on first use. This is
/// the stand-in until CMEs are drawn: `make` finds nothing to build and returns none.
class CMERenderer {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<CMERenderer> make(gpu::Device& device, const gpu::Library& library,
                                             gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                             const CMETable& table);
};

} // namespace space
