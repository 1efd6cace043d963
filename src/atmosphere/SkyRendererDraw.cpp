// The sky's draws in the frame's render pass (stars, Earth, Sun disc with its visibility query, sky
// bodies, glare), the Venus aerial table and the low-end sky with its cloud-deck test.

#include "atmosphere/SkyRendererPipelines.hpp"

#include "data/decoders/Rows.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "render/DeviceClass.hpp"

#include <algorithm>

namespace atmosphere {

// Encodes the sky into a render pass in a fixed back-to-front order, writes the Venus aerial table
// in a compute pass, and draws a cheaper sky for low-end devices. The order comes from the frame's
// sky flags combined with the resources that are loaded, and encode walks it after binding the
// frame uniforms. The draws depend on state left by the fill step: currentSlot picks the slot's
// part of the shared buffers and aerialActive decides whether the table is computed, so fill has
// to run first. The cloud-deck optical depth decides whether the low-end sky may cover the
// terrain, and the fill step uses the same test, so both agree within a frame.
std::vector<SkyRenderer::Draw> SkyRenderer::drawOrder(std::uint32_t flags, bool stars, bool earth, bool bodies) {
    std::vector<Draw> order;
    if ((flags & gpu::NBSkyFlags::stars) && stars) order.push_back(Draw::stars);
    if ((flags & gpu::NBSkyFlags::earthDisc) && earth) order.push_back(Draw::earth);
    if (flags & gpu::NBSkyFlags::sunDisc) order.push_back(Draw::sunDisc);
    if ((flags & gpu::NBSkyFlags::skyPlanets) && bodies) order.push_back(Draw::bodies);
    if (flags & gpu::NBSkyFlags::sunGlare) order.push_back(Draw::glare);
    return order;
}

void SkyRenderer::bindFrame(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms) {
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setVertexBuffer(uniforms, 0, 0);
    encoder.setFragmentBuffer(uniforms, 0, 0);
}

// Works out which draws have both their flag and their resources before touching the encoder. When
// nothing is left it returns early, so the encoder's state stays as the caller set it. The
// uniforms bound by bindFrame at index 0 stay in place for the stars, Earth, Sun and glare draws,
// which don't bind them again.
void SkyRenderer::encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                         std::uint32_t flags, const std::shared_ptr<gpu::Buffer>& volume) {
    const bool bodies = planets && !planets->frame.empty();
    const auto order = drawOrder(flags, starBuffer != nullptr, earthDay && earthAux, bodies);
    if (order.empty()) return;
    bindFrame(encoder, uniforms);
    for (Draw draw : order) {
        switch (draw) {
        case Draw::stars: encodeStars(encoder); break;
        case Draw::earth: encodeEarth(encoder); break;
        case Draw::sunDisc: encodeSunDisc(encoder); break;
        case Draw::bodies: encodeBodies(encoder, uniforms, volume); break;
        case Draw::glare: encodeGlare(encoder); break;
        }
    }
}

// Draws one four-vertex strip per star, with starCount as the instance count. Index 1 holds the
// star records and index 2 the eye's background grid.
void SkyRenderer::encodeStars(gpu::RenderEncoder& encoder) {
    if (!starBuffer || starCount < 1) return;
    encoder.setDepthStencilState(skyDepth_);
    encoder.setRenderPipelineState(pipelines_->stars);
    encoder.setVertexBuffer(starBuffer, 0, 1);
    // The offset is in bytes: 4096 bytes are the 1024 floats that fillStars writes for a slot, so
    // slot 2 starts at byte 8192. The two sizes have to change together.
    encoder.setVertexBuffer(eyeGridBuffer_, std::size_t(currentSlot) * 4096, 2);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(starCount));
}

void SkyRenderer::encodeEarth(gpu::RenderEncoder& encoder) {
    if (!earthDay || !earthAux) return;
    encoder.setDepthStencilState(skyDepth_);
    encoder.setRenderPipelineState(pipelines_->earth);
    encoder.setFragmentTexture(earthDay, 0);
    encoder.setFragmentTexture(earthAux, 1);
    encoder.setFragmentSamplerState(sampler_, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
}

void SkyRenderer::encodeSunDisc(gpu::RenderEncoder& encoder) {
    encoder.setDepthStencilState(skyDepth_);
    encoder.setRenderPipelineState(pipelines_->sun);
    // Each slot has its own 8-byte result, so a frame's query doesn't overwrite that of another
    // slot. Counting mode yields a number of samples, while boolean mode only tells zero from
    // non-zero.
    encoder.setVisibilityResultMode(
        config.countingVisibility ? gpu::VisibilityResultMode::counting : gpu::VisibilityResultMode::boolean,
        std::size_t(currentSlot) * 8);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    // The query has to end here, or the bodies and the glare drawn later in the same pass would
    // add to the Sun's result.
    encoder.setVisibilityResultMode(gpu::VisibilityResultMode::disabled, 0);
}

// Draws the prepared bodies in the order of planets->frame, switching between a disc and a point
// pipeline as the entries demand. The disc pipeline is bound first, and pointBound remembers which
// of the two is current, so a run of like entries costs no extra pipeline changes.
void SkyRenderer::encodeBodies(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                               const std::shared_ptr<gpu::Buffer>& volume) {
    if (!planets || planets->frame.empty()) return;
    auto disc = planets->pipeline;
    auto point = planets->pointPipeline;
    if (volume) {
        const auto haze = planets->hazePipelines();
        // A haze variant that is absent leaves the plain pipeline in use, so a volume never makes
        // a body disappear for want of a shader. The volume is bound at index 6 in either case.
        if (haze.disc) disc = haze.disc;
        if (haze.point) point = haze.point;
        encoder.setVertexBuffer(volume, 0, 6);
        encoder.setFragmentBuffer(volume, 0, 6);
    }
    encoder.setRenderPipelineState(disc);
    encoder.setDepthStencilState(skyDepth_);
    encoder.setVertexBuffer(uniforms, 0, 0);
    encoder.setFragmentBuffer(uniforms, 0, 0);
    encoder.setFragmentSamplerState(planetSampler_, 0);
    bool pointBound = false;
    for (const auto& entry : planets->frame) {
        // The record carries its flag bits as a number in misc.x, so they are converted to an
        // integer before testing.
        const auto flags = std::uint32_t(entry.record.misc.x);
        if (flags & gpu::NBSkyBodyFlags::eyePoint) {
            // Without a point pipeline the entry is skipped rather than drawn as a disc.
            if (!point) continue;
            if (!pointBound) {
                encoder.setRenderPipelineState(point);
                // Needed by the point pipeline only. The offset is this slot's 4096-byte part of
                // the grid, as in encodeStars.
                encoder.setVertexBuffer(eyeGridBuffer_, std::size_t(currentSlot) * 4096, 2);
                pointBound = true;
            }
            encoder.setVertexBytes(&entry.record, sizeof(entry.record), 1);
        } else {
            // Going back to discs needs the pipeline again, but not the grid or the uniforms. For
            // the sequence disc, point, point, disc this gives one switch to the point pipeline
            // and one back.
            if (pointBound) encoder.setRenderPipelineState(disc);
            pointBound = false;
            encoder.setVertexBytes(&entry.record, sizeof(entry.record), 1);
            encoder.setFragmentBytes(&entry.record, sizeof(entry.record), 1);
            // All three texture indices are set for each disc, with white standing in for an
            // absent one. Otherwise a body without rings would sample the rings of the body before
            // it.
            encoder.setFragmentTexture(entry.texture ? entry.texture : planets->white, 0);
            encoder.setFragmentTexture(entry.ringsLit ? entry.ringsLit : planets->white, 1);
            encoder.setFragmentTexture(entry.ringsUnlit ? entry.ringsUnlit : planets->white, 2);
        }
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    }
}

void SkyRenderer::encodeGlare(gpu::RenderEncoder& encoder) {
    // The glare comes last and uses a different depth state from the other sky draws, so it sets
    // its own instead of relying on what the previous draw left.
    encoder.setDepthStencilState(noDepth_);
    encoder.setRenderPipelineState(pipelines_->glare);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
}

// Fills the first 64 rows of the table for this frame, in 8 by 8 groups of 8 by 8 threads. It does
// nothing unless fillVenusDeck set aerialActive this frame. It opens and ends its own compute
// encoder, so it belongs outside the render pass.
void SkyRenderer::encodeVenusAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!aerialActive || !low_->aerialKernel || !aerialTexture) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    encoder->setLabel("Venus aerial table");
    encoder->setComputePipelineState(low_->aerialKernel);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setTexture(aerialTexture, 0);
    // 64 rows: the table's upper rows stay as they were cleared.
    render::nb_dispatchThreads(*encoder, {64, 64, 1}, {8, 8, 1});
    encoder->endEncoding();
}

// ----- The low-end sky -----

double SkyRenderer::deckBase(const data::PlanetManifest::Clouds& clouds) {
    // Finds the lowest band base below the cloud top. Bands with fewer than two values, or
    // starting at or above the top, don't count. With a top of 70000 and bases 50000, 48000 and
    // 71000 the result is 48000. If no band qualifies, the manifest's base altitude is used, then
    // 47500.
    const double top = clouds.topAltitude.value_or(70000);
    std::optional<double> lowest;
    if (clouds.bands)
        for (const auto& band : *clouds.bands)
            if (band.size() >= 2 && band[0] < top) lowest = lowest ? std::min(*lowest, band[0]) : band[0];
    return lowest.value_or(clouds.baseAltitude.value_or(47500));
}

// Sums extinction times thickness over the layers between minHeight and h, looking straight down
// from h. With the default values, no bands and minHeight 0, h = 60000 gives haze 1e-4 × (47500 −
// 31000) = 1.65 plus deck 0.0012 × 12500 = 15, so 16.65.
double SkyRenderer::deckOpticalDepth(const data::PlanetManifest::Clouds& clouds, double minHeight, double h) {
    const double top = clouds.topAltitude.value_or(70000);
    data::Rows bands;
    // The sum needs the bands in ascending order of base, because each one ends where the next
    // begins, and the haze ends at the first.
    if (clouds.bands)
        for (const auto& band : data::rowSort(data::rowsWithAtLeast(*clouds.bands, 2)))
            if (band[0] < top) bands.push_back(band);
    if (bands.empty()) bands.push_back({clouds.baseAltitude.value_or(47500), clouds.cloudExtinction.value_or(0.0012)});
    const double hazeBase = clouds.hazeBaseAltitude.value_or(31000);
    double tau = clouds.hazeExtinction.value_or(1e-4) *
                 std::max(0.0, std::min(h, bands.front()[0]) - std::max(minHeight, hazeBase));
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const double bandTop = k + 1 < bands.size() ? bands[k + 1][0] : top;
        // The overlap is cut to zero when the band lies wholly above h or below minHeight; without
        // that, such a band would subtract depth. The last band runs up to the cloud top.
        tau += bands[k][1] * std::max(0.0, std::min(h, bandTop) - std::max(minHeight, bands[k][0]));
    }
    return tau;
}

// True when the cloud below the camera is thicker than the configured optical depth. A threshold
// of zero or less turns the test off, and a missing depth pipeline makes it false, since that
// pipeline is what replaces the terrain.
bool SkyRenderer::lowEndHidesTerrain(const data::PlanetManifest& manifest, double cameraAltitude) {
    if (!low_->depth || !manifest.clouds || config.deckHidesTerrain <= 0 || !(cameraAltitude > manifest.minHeight))
        return false;
    return deckOpticalDepth(*manifest.clouds, manifest.minHeight, cameraAltitude) > config.deckHidesTerrain;
}

void SkyRenderer::drawLowGrid(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                              const std::shared_ptr<gpu::Texture>& cloudTex,
                              const std::shared_ptr<gpu::Texture>& cloudNoise,
                              const std::shared_ptr<gpu::Sampler>& sampler, bool fragmentTextures) {
    encoder.setRenderPipelineState(pipeline);
    // These are counts of cells, not vertices. They must be the same as when createLowEndObjects
    // built the index buffer, because the vertex shader gets the size from here and the indices
    // from there.
    const std::uint32_t size[2] = {std::uint32_t(config.skyGrid[0]), std::uint32_t(config.skyGrid[1])};
    encoder.setVertexBytes(size, sizeof(size), 1);
    encoder.setVertexTexture(cloudTex, 0);
    encoder.setVertexTexture(cloudNoise, 1);
    encoder.setVertexSamplerState(sampler, 0);
    // The vertex stage always gets the clouds; the fragment stage gets them only for the cloud-top
    // grid, whose caller passes true.
    if (fragmentTextures) {
        encoder.setFragmentTexture(cloudTex, 0);
        encoder.setFragmentTexture(cloudNoise, 1);
        encoder.setFragmentSamplerState(sampler, 0);
    }
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, lowGridIndexCount_, gpu::IndexType::uint16,
                                  lowGridIndices_, 0);
}

// Returns false only when the basic pipelines or the grid indices are absent, in which case
// nothing has been encoded. True means the sky has been dealt with, even when there was nothing to
// draw.
bool SkyRenderer::encodeLowEndAtmosphere(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                                         const data::PlanetManifest& manifest, double cameraAltitude,
                                         const std::shared_ptr<gpu::Texture>& cloudTex,
                                         const std::shared_ptr<gpu::Texture>& cloudNoise,
                                         const std::shared_ptr<gpu::Sampler>& sampler) {
    if (!low_->grid || !low_->pixel || !lowGridIndices_) return false;
    const double h = cameraAltitude;
    const auto& clouds = manifest.clouds;
    bool grid = false;
    if (!clouds) {
        if (!manifest.atmosphere || manifest.atmosphere->fogDensity <= 0) return true;
        // Without clouds a configured mode overrides the altitude rule. By default the grid serves
        // up to 1.5 times the atmosphere's height: 150 km for a height of 100 km.
        grid = config.skyLowMode ? *config.skyLowMode == "grid" : h < 1.5 * manifest.atmosphere->height;
    } else {
        // The grid serves from the ground to 1000 m below the cloud top, 69000 by default. This is
        // the same limit as in fillVenusDeck, and the configured mode isn't consulted here.
        grid = h < clouds->topAltitude.value_or(70000) - 1000;
    }
    encoder.setVertexBuffer(uniforms, 0, 0);
    encoder.setFragmentBuffer(uniforms, 0, 0);
    if (grid) {
        drawLowGrid(encoder, low_->grid, cloudTex, cloudNoise, sampler, false);
        return true;
    }
    const auto fullScreen = [&](const std::shared_ptr<gpu::RenderPipeline>& pipeline) {
        encoder.setRenderPipelineState(pipeline);
        encoder.setFragmentTexture(cloudTex, 0);
        encoder.setFragmentTexture(cloudNoise, 1);
        encoder.setFragmentSamplerState(sampler, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    };
    if (clouds && lowEndHidesTerrain(manifest, h) && lowDepthState_) {
        const auto& a = clouds->structureAltitudes;
        // The cloud-top grid is used up to the fourth structure altitude, or else 150000 above the
        // cloud top. With neither given, 220000 is the default top of 70000 plus the same 150000.
        const double limit = a && a->size() >= 4 ? (*a)[3]
                                                 : (clouds->topAltitude ? *clouds->topAltitude + 150000 : 220000);
        // An unset mode also differs from "pixel", so the grid is the default and only an explicit
        // "pixel" forces the full-screen draw.
        if (low_->venusGrid && config.skyLowMode != std::optional<std::string>("pixel") && h < limit) {
            encoder.setDepthStencilState(lowDepthState_);
            drawLowGrid(encoder, low_->venusGrid, cloudTex, cloudNoise, sampler, true);
            return true;
        }
        if (low_->depth) {
            // This state writes depth without testing it, so the sky supplies depth where the deck
            // hides the ground. The other paths set no depth state and keep the caller's.
            encoder.setDepthStencilState(lowDepthState_);
            fullScreen(low_->depth);
            return true;
        }
    }
    fullScreen(low_->pixel);
    return true;
}

} // namespace atmosphere
