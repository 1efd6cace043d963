#pragma once

#include "platform/gpu/Forward.hpp"
#include "renderer/RenderConfig.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace render {

/// The eight terrain pipeline variants of one generation, by variant index: tier index t (0 real data
/// only, 1 to 3 enhanced surface detail at detail tier t − 1) plus 4 for a world with clouds. A variant
/// settles when its build ended, with or without a pipeline. Thread-safe: builds on other threads store
/// into it while frames read it.
class TerrainPipelines {
public:
    /// Stores a variant's pipeline (none allowed) and counts it as settled.
    void set(int variant, std::shared_ptr<gpu::RenderPipeline> pipeline);
    /// The pipeline for a variant, falling back to the nearest built one: down to the first variant of
    /// the group of four, then (for a clouded variant) through the cloudless group down to variant 0.
    /// Never none while variant 0 exists.
    std::shared_ptr<gpu::RenderPipeline> operator[](int variant) const;
    /// Whether the variant itself was built.
    bool has(int variant) const;
    /// How many variants settled so far.
    int settledCount() const;

private:
    mutable std::mutex lock_;
    std::array<std::shared_ptr<gpu::RenderPipeline>, 8> p_;
    int settledCount_ = 0;
};

/// Terrain pipeline twins by tier index: the polar twins, or the below-deck twins. Thread-safe.
class PolarPipelines {
public:
    void set(int tier, std::shared_ptr<gpu::RenderPipeline> pipeline);
    /// The twin of a tier index, or none.
    std::shared_ptr<gpu::RenderPipeline> get(int tier) const;
    std::size_t count() const;

private:
    mutable std::mutex lock_;
    std::map<int, std::shared_ptr<gpu::RenderPipeline>> p_;
};

/// Twins of the terrain variants and of their polar twins built for a world's layer count, which
/// leave the absent layers out of the shaders. Each is built in the background on first use; a key
/// asked for again while its build runs, or after it failed, gets none. Thread-safe.
class LayerPipelines {
public:
    /// The twin stored under `key`, or none; `claimed` is true for the first call with the key, whose
    /// caller builds it.
    std::shared_ptr<gpu::RenderPipeline> lookup(int key, bool& claimed);
    void set(int key, std::shared_ptr<gpu::RenderPipeline> pipeline);

private:
    std::mutex lock_;
    std::map<int, std::shared_ptr<gpu::RenderPipeline>> p_;
};

/// One generation of terrain pipelines: the eight variants, their polar twins and the below-deck twins,
/// with the settings they are built with. Background builds hold these, never the terrain renderer.
struct TerrainPipelineSet {
    std::shared_ptr<TerrainPipelines> terrain;
    std::shared_ptr<PolarPipelines> polar;
    std::shared_ptr<PolarPipelines> below;
    /// Variants per group of four the low-end class builds.
    int variantCount = 4;
    /// The debug views are compiled in.
    bool debugViews = false;
    static TerrainPipelineSet make(const RenderConfig::OnceSettings& settings = {});
};

} // namespace render
