#pragma once

#include "platform/gpu/Forward.hpp"

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace data {

/// One level of detail of a model file: byte offsets into the file (and so into the model's buffer),
/// each read as an unsigned 32-bit value.
struct ModelLOD {
    std::int64_t vertexOffset = 0;
    std::int64_t vertexCount = 0;
    std::int64_t indexOffset = 0; ///< the first of `indexCount` u32 indices, relative to the level's first vertex
    std::int64_t indexCount = 0;
};

/// The layout of an NBM1 model file: a 48-byte header ("NBM1", u32 version 1, u32 level count, 4
/// reserved bytes, the bounding box's lower and upper corners, the bounding radius, 4 reserved bytes),
/// one 16-byte record per level (vertex offset, vertex count, index offset, index count) and the
/// levels' vertex and index blocks wherever the records say. All little-endian.
struct ModelFileLayout {
    static constexpr std::size_t headerBytes = 48;
    static constexpr std::size_t lodBytes = 16;
    /// The vertex record the model shaders read: position, normal (3 floats each), texture coordinate.
    static constexpr std::size_t vertexBytes = 32;

    /// How far a header's box and radius may stray from the vertices level 0 draws, in shares of their
    /// size: half the diagonal of those vertices' box, or a metre for a smaller model. The slack (a
    /// hundredth) takes a writer's rounding or another precision, which stray far less. The factor
    /// (four) takes the loosest sphere a writer would choose, whose radius is the box's whole diagonal,
    /// twice the size; a box or a radius many times the model's own sizes the shadow map for it and
    /// shrinks its shadow and every other craft's to nothing. The metre lets a model of a point, as the
    /// renderers' own warm-up triangle is, carry a radius of a metre: the renderers pad a footprint by
    /// 2 m and a shadow's frame by 12 m or more, so a header a metre off changes no frame.
    static constexpr double boundsFloorMetres = 1;
    static constexpr double boundsSlack = 0.01;
    static constexpr double boundsFactor = 4;

    std::vector<ModelLOD> lods;
    glm::vec3 boundsMin{0};
    glm::vec3 boundsMax{0};
    float radius = 0;
};

/// Reads a model file's header and level table and checks that every level lies inside the file:
/// the index block 4-byte aligned and within the file, the vertex block within the file and every
/// index below the level's vertex count (all sums in 64 bits). None for a file that breaks any rule,
/// so nothing drawn from an accepted file reads outside its buffer; none for a header whose box has a
/// corner that is not finite or whose radius is not a finite number above 0; none for a level with a
/// vertex its indices name whose position or normal is not finite; and none unless level 0 holds a
/// triangle and the header's box and radius agree with the vertices it draws (see the bounds' limits
/// above), so the renderers' culling and shadows, which take them from the header, fit the model.
std::optional<ModelFileLayout> parseModelFile(std::span<const std::byte> bytes);

/// A spacecraft model: the whole model file as one GPU buffer, addressed by the levels' offsets.
/// Immutable once made; shared by the model caches and the draws of every frame.
class ModelMesh {
public:
    /// Reads the file and makes its buffer, labelled with the file's name; none when the file cannot
    /// be read, is no valid model file or no buffer can be made. Does not log: callers report the
    /// model's name.
    static std::shared_ptr<const ModelMesh> load(const std::filesystem::path& path, gpu::Device& device);
    /// The same from bytes already read.
    static std::shared_ptr<const ModelMesh> make(std::span<const std::byte> bytes, const std::string& label,
                                                 gpu::Device& device);

    std::shared_ptr<gpu::Buffer> buffer;
    std::vector<ModelLOD> lods;
    glm::vec3 boundsMin{0};
    glm::vec3 boundsMax{0};
    float radius = 0;

    /// The centre of the bounding box; distances and culling use a sphere of `radius` around it.
    glm::vec3 centre() const { return (boundsMin + boundsMax) * 0.5f; }
    /// The level drawn for a request: the last one when the request lies beyond the table.
    const ModelLOD& level(int requested) const;
};

/// `<root>/models/<name>.nbm`; none for a name that is no safe relative file name.
std::optional<std::filesystem::path> modelPath(const std::filesystem::path& root, const std::string& name);

} // namespace data
