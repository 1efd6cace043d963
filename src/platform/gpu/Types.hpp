#pragma once

#include <cstdint>

namespace gpu {

/// Where a resource lives. Shared buffers are mapped for the CPU (persistent and coherent); private
/// ones are GPU only. Managed and memoryless behave as shared and private respectively.
enum class StorageMode : uint8_t { shared = 0, managed = 1, gpuPrivate = 2, memoryless = 3 };

/// The shader stage a binding belongs to. The numbers are those of the binding include.
enum class Stage : uint8_t { vertex = 0, fragment = 1, compute = 2 };

struct Origin {
    uint32_t x = 0, y = 0, z = 0;
};

struct Size {
    uint32_t width = 1, height = 1, depth = 1;
};

struct Region {
    Origin origin;
    Size size;

    static Region make1D(uint32_t x, uint32_t width) { return {{x, 0, 0}, {width, 1, 1}}; }
    static Region make2D(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
        return {{x, y, 0}, {width, height, 1}};
    }
    static Region make3D(uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height, uint32_t depth) {
        return {{x, y, z}, {width, height, depth}};
    }
};

enum class CompareFunction : uint8_t { never, less, equal, lessEqual, greater, notEqual, greaterEqual, always };

enum class PrimitiveType : uint8_t { point, line, lineStrip, triangle, triangleStrip };
enum class IndexType : uint8_t { uint16, uint32 };
enum class CullMode : uint8_t { none, front, back };
/// Orientation of front faces as seen in normalised device coordinates (y up).
enum class Winding : uint8_t { clockwise, counterClockwise };
enum class TriangleFillMode : uint8_t { fill, lines };
enum class VisibilityResultMode : uint8_t { disabled, boolean, counting };

enum class LoadAction : uint8_t { dontCare, load, clear };
enum class StoreAction : uint8_t { dontCare, store };

struct ClearColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

/// Viewport in pixels; row 0 is the top of the render target.
struct Viewport {
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};

struct ScissorRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

enum class BlendFactor : uint8_t {
    zero, one, sourceColor, oneMinusSourceColor, sourceAlpha, oneMinusSourceAlpha, destinationColor,
    oneMinusDestinationColor, destinationAlpha, oneMinusDestinationAlpha, sourceAlphaSaturated, blendColor,
    oneMinusBlendColor, blendAlpha, oneMinusBlendAlpha
};
enum class BlendOperation : uint8_t { add, subtract, reverseSubtract, min, max };

namespace ColorWriteMask {
constexpr uint8_t none = 0, red = 8, green = 4, blue = 2, alpha = 1, all = 15;
}

enum class TextureType : uint8_t { type1D, type2D, type2DArray, type3D };

/// `length` items from `location` on (mip levels or array slices of a texture view).
struct ResourceRange {
    uint32_t location = 0;
    uint32_t length = 0;
};

namespace TextureUsage {
constexpr uint32_t unknown = 0, shaderRead = 1, shaderWrite = 2, renderTarget = 4, pixelFormatView = 0x10;
}

/// Barrier scopes of a compute encoder.
namespace BarrierScope {
constexpr uint32_t buffers = 1, textures = 2, renderTargets = 4;
}

} // namespace gpu
