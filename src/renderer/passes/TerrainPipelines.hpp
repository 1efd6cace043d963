#pragma once

#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "renderer/FrameResources.hpp"
#include "renderer/RenderConfig.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <cstddef>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>

namespace data {
struct CameraPose;
struct PlanetManifest;
} // namespace data

namespace atmosphere {
class SkyRenderer;
}

namespace platform {
class DispatchGroup;
}

namespace renderer {

/// The eight terrain pipeline variants of one generation, by variant index: tier index t (0 real data
/// only, 1 to 3 enhanced surface detail at detail tier t − 1) plus 4 for a world with clouds. A variant
/// settles when its build ended, with or without a pipeline. Thread-safe: builds on other threads store
/// into it while frames read it.
class TerrainVariants {
public:
    /// Stores a variant's pipeline (none allowed) and counts it as settled.
    void set(int variant, std::shared_ptr<gpu::RenderPipeline> pipeline);
    /// The pipeline for a variant, falling back to the nearest built one: down to the first variant of
    /// the group of four, then (for a clouded variant) through the cloudless group down to variant 0.
    /// Never none while variant 0 exists.
    std::shared_ptr<gpu::RenderPipeline> operator[](int variant) const;
    /// Whether the variant itself was built.
    bool has(int variant) const;
    /// The variant whose pipeline `operator[]` gives for `variant`, or -1 without any.
    int builtFor(int variant) const;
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
    /// The build of `key` ended without a pipeline.
    void fail(int key);
    /// Whether the build of `key` ended, with a pipeline or without.
    bool settled(int key);

private:
    std::mutex lock_;
    std::map<int, std::shared_ptr<gpu::RenderPipeline>> p_;
    std::set<int> failed_;
};

/// One generation of terrain pipelines: the eight variants, their polar twins and the below-deck twins,
/// with the settings they are built with. Background builds hold these, never the terrain renderer.
struct TerrainPipelineSet {
    std::shared_ptr<TerrainVariants> terrain;
    std::shared_ptr<PolarPipelines> polar;
    std::shared_ptr<PolarPipelines> below;
    /// Variants per group of four the low-end class builds.
    int variantCount = 4;
    /// The debug views are compiled in.
    bool debugViews = false;
    static TerrainPipelineSet make(const RenderConfig::OnceSettings& settings = {});
};

/// The terrain renderer's pipelines: the installed generation of variants with their polar, below-deck
/// and layer-count twins, and the ground sky's pipeline; how each is built, and the choice among them a
/// frame makes. Main thread, except the static builds (any thread) and `rebuild` (the rebuild queue).
class TerrainPipelines {
public:
    /// A rebuilt generation and sky pipeline, to be installed on the main thread.
    struct Rebuilt {
        TerrainPipelineSet set;
        std::shared_ptr<gpu::RenderPipeline> sky;
        /// Variant 0 was built: the generation may replace the installed one.
        bool complete = false;
    };

    /// Empty holders; nothing of the GPU yet.
    TerrainPipelines();
    /// Empty holders that choose as a renderer of `config` chooses, until `build` takes its own.
    explicit TerrainPipelines(const RenderConfig& config);

    /// Builds the terrain variants (all eight side by side when the configuration's builds are
    /// parallel, else variant 0 first) on `device`; false, logged "pipeline creation failed: ...",
    /// without variant 0. The low-end class builds variants 1 to 7 in the background.
    bool build(const render::PipelineFactory& factory, ViewFormats formats, const RenderConfig& config);
    /// Builds the ground sky's pipeline; false, logged, when it fails.
    bool buildSky();
    /// Whether the variants and their polar twins have settled.
    bool warm() const;
    /// A new generation for the current performance options, one variant after the other.
    Rebuilt rebuild() const;
    /// Installs a rebuild; the layer twins start again, as they were built with the old options.
    void install(const Rebuilt& rebuilt);

    /// The pipeline of variant `variant` (its polar twin when `polar`) for a world of `layers` layers:
    /// the twin built for that many layers once it exists (the first call starts its build), the
    /// general one until then.
    std::shared_ptr<gpu::RenderPipeline> terrain(int variant, bool polar, std::uint32_t layers);
    /// The twin of variant `variant` for a world of `layers` layers that reads the ground's colour from
    /// the colour cache alone, once it is built (the first call starts its build), else none.
    std::shared_ptr<gpu::RenderPipeline> cacheAloneTwin(int variant, std::uint32_t layers);
    /// Whether that twin's build has ended, with a pipeline or without, or will never start.
    bool cacheAloneTwinSettled(int variant, std::uint32_t layers) const;
    /// The below-deck twin for a tier index, or none.
    std::shared_ptr<gpu::RenderPipeline> venusBelow(int tier, const data::PlanetManifest& manifest,
                                                    double cameraAltitude, const atmosphere::SkyRenderer* sky) const;
    /// The polar twin of a tier index, or none.
    std::shared_ptr<gpu::RenderPipeline> polar(int tier) const { return polar_->get(tier); }
    /// The ground sky's pipeline (behind the ground and over mesh bodies).
    const std::shared_ptr<gpu::RenderPipeline>& sky() const { return sky_; }

    // The installed holders, for the checks of tests.
    const std::shared_ptr<TerrainVariants>& variants() const { return variants_; }
    const std::shared_ptr<PolarPipelines>& polarTwins() const { return polar_; }
    const std::shared_ptr<PolarPipelines>& belowDeckTwins() const { return below_; }
    /// Replaces the layer-count twins (none: the general pipelines only).
    void setLayerTwins(std::shared_ptr<LayerPipelines> twins) { layers_ = std::move(twins); }

    /// Builds variant `variant` with its polar twin into `set`; the polar build enters and leaves
    /// `polarGroup` when one is given.
    static void buildVariant(int variant, const TerrainPipelineSet& set, const render::PipelineFactory& factory,
                             ViewFormats formats, const platform::DispatchGroup* polarGroup);
    /// Builds the below-deck twins of the clouded variants present in `set` (low-end class).
    static void buildBelowDeckTwins(const TerrainPipelineSet& set, const render::PipelineFactory& factory,
                                    ViewFormats formats);
    /// Builds variants 1 to 7 and then the below-deck twins on a user-initiated global queue (low-end
    /// class); returns at once.
    static void buildInBackground(TerrainPipelineSet set, render::PipelineFactory factory, ViewFormats formats);
    /// The ground sky's pipeline; throws the build's error.
    static std::shared_ptr<gpu::RenderPipeline> makeSky(const render::PipelineFactory& factory, ViewFormats formats);

private:
    TerrainPipelineSet installed() const;
    /// The twin of a variant (or of its polar twin) built for `layers` layers, reading the colour cache
    /// alone when `cacheAlone`, once it is built (the first call starts its build), else none.
    std::shared_ptr<gpu::RenderPipeline> twinOf(int variant, bool polar, std::uint32_t layers, bool cacheAlone);
    /// The key of such a twin in the layer twins' holder.
    static int twinKey(int variant, bool polar, std::uint32_t layers, bool cacheAlone);

    std::optional<render::PipelineFactory> factory_;
    ViewFormats formats_;
    RenderConfig::OnceSettings once_;
    bool lowEnd_ = false;
    std::shared_ptr<TerrainVariants> variants_;
    std::shared_ptr<PolarPipelines> polar_;
    std::shared_ptr<PolarPipelines> below_;
    std::shared_ptr<LayerPipelines> layers_;
    std::shared_ptr<gpu::RenderPipeline> sky_;
};

} // namespace renderer
