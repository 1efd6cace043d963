// Feeds arbitrary bytes to the mesh level reader and, when it accepts them, reads every cluster's
// indices, the positions and the triangle list as the renderer and the ray caster do. A crash, a
// sanitizer report or an index past the vertices of an accepted file is a finding.

#include "terrain/MeshFile.hpp"
#include "terrain/MeshRaycaster.hpp"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    terrain::MeshFileLayout layout;
    if (terrain::parseMeshFile(bytes, layout) != terrain::MeshFileProblem::none) return 0;
    if (layout.indexOffset + 2 * std::size_t(layout.indexCount) > size) std::abort();
    auto positions = terrain::meshPositions(bytes, layout);
    auto indices = terrain::meshAbsoluteIndices(bytes, layout);
    for (std::uint32_t i : indices)
        if (i >= positions.size()) std::abort();
    if (indices.size() % 3 != 0) std::abort();
    // Grids of small files only: the fuzzer must stay fast.
    if (positions.size() < 4096)
        if (auto caster = terrain::MeshRaycaster::make(std::move(positions), std::move(indices), 8))
            (void)caster->hit({1e3, 0, 0}, {-1, 0, 0}, 2e3);
    return 0;
}
