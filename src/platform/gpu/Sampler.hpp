/*
 * Describes how textures are filtered, addressed and compared, and how depth is tested. A Sampler
 * holds a GL name together with the device core that it must give the name back to when it dies.
 * DepthStencilState holds no GL object, only a copy of its descriptor for others to read.
 */
#pragma once

#include "platform/gpu/Types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace gpu {

namespace detail {
struct DeviceCore;
}

enum class SamplerMinMagFilter : uint8_t { nearest, linear };
enum class SamplerMipFilter : uint8_t { notMipmapped, nearest, linear };
enum class SamplerAddressMode : uint8_t {
    clampToEdge, mirrorClampToEdge, repeat, mirrorRepeat, clampToZero, clampToBorderColor
};
enum class SamplerBorderColor : uint8_t { transparentBlack, opaqueBlack, opaqueWhite };

// The defaults give nearest filtering without mipmaps, clamped at the edges, with neither
// anisotropy nor a depth comparison.
struct SamplerDescriptor {
    SamplerMinMagFilter minFilter = SamplerMinMagFilter::nearest;
    SamplerMinMagFilter magFilter = SamplerMinMagFilter::nearest;
    SamplerMipFilter mipFilter = SamplerMipFilter::notMipmapped;
    SamplerAddressMode sAddressMode = SamplerAddressMode::clampToEdge;
    SamplerAddressMode tAddressMode = SamplerAddressMode::clampToEdge;
    SamplerAddressMode rAddressMode = SamplerAddressMode::clampToEdge;
    SamplerBorderColor borderColor = SamplerBorderColor::transparentBlack;
    uint32_t maxAnisotropy = 1;
    float lodMinClamp = 0;
    float lodMaxClamp = 1000;
    /// A depth comparison (shadow sampler) when set.
    std::optional<CompareFunction> compareFunction;
    std::string label;
};

class Sampler {
public:
    Sampler(std::shared_ptr<detail::DeviceCore> core, uint32_t name, std::string label);
    ~Sampler();
    // Not copyable, since each copy's destructor would retire the same name again.
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    const std::string& label() const { return label_; }
    /// Layer-internal.
    uint32_t glName() const { return name_; }

private:
    // Shared ownership keeps the core alive until the destructor has made its last call into it.
    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t name_;
    std::string label_;
};

// With the defaults the depth comparison passes for each fragment and nothing is written to the
// depth attachment.
struct DepthStencilDescriptor {
    CompareFunction depthCompareFunction = CompareFunction::always;
    bool depthWriteEnabled = false;
    std::string label;
};

/// Depth test state, applied by a render encoder.
class DepthStencilState {
public:
    explicit DepthStencilState(const DepthStencilDescriptor& descriptor) : desc_(descriptor) {}
    CompareFunction depthCompareFunction() const { return desc_.depthCompareFunction; }
    bool depthWriteEnabled() const { return desc_.depthWriteEnabled; }
    const std::string& label() const { return desc_.label; }

private:
    DepthStencilDescriptor desc_;
};

} // namespace gpu
