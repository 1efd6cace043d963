#pragma once

#include "render/RenderTestSupport.hpp"
#include "support/Eventually.hpp"
#include "support/SampleWorlds.hpp"

#include "data/DataRoot.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/GiantRenderer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/View.hpp"
#include "render/device/DeviceClass.hpp"
#include "renderer/Renderer.hpp"
#include "renderer/passes/GiantPass.hpp"
#include "renderer/passes/SpacePass.hpp"
#include "renderer/passes/StarPass.hpp"
#include "renderer/passes/TerrainPass.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace render_test {

using testing_support::eventually;
using testing_support::readText;
using testing_support::sampleRoot;
using testing_support::SampleWorld;
using testing_support::sampleWorld;

/// A space scene of an empty site, placing bodies by the analytic models only.
inline std::shared_ptr<data::SpaceScene> emptySpaceScene(const std::string& siteId) {
    static const data::MoonOrbits noMoons;
    static data::Ephemeris modelsOnly("/nonexistent-ephemeris-tables", noMoons);
    return std::make_shared<data::SpaceScene>(siteId, data::SpaceSite{}, data::SpaceManifest{},
                                              std::vector<data::Tour::POI>{}, 0.0, modelsOnly);
}

/// A headless view with a renderer as its delegate.
struct RenderedView {
    std::shared_ptr<platform::View> view;
    std::shared_ptr<renderer::Renderer> renderer;

    explicit RenderedView(platform::Size size = {64, 48}) : view(platform::View::makeHeadless(size)) {}

    bool make(std::shared_ptr<gpu::Library> library = nullptr) {
        renderer = library ? renderer::Renderer::make(*view, std::move(library)) : renderer::Renderer::make(*view);
        if (renderer) view->setDelegate(renderer);
        return renderer != nullptr;
    }

    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i) view->draw();
    }

    /// Draws frames until `done` holds (asked before each frame); whether it did within the hang bound.
    /// For what a frame's work waits on in the background (a pipeline's build, a kernel's hand-over on
    /// the main queue, a load): how many frames that takes depends on the machine's load, not on the
    /// code under test.
    template <class Done>
    bool drawUntil(Done done, double seconds = testing_support::hangBoundSeconds) {
        return eventually(
            [&] {
                if (done()) return true;
                view->draw();
                return false;
            },
            seconds);
    }

    /// Waits until no frame is in flight (false when one never comes back: the limit only bounds a hang,
    /// since a frame on a busy machine under a sanitizer takes seconds).
    bool settle(double timeoutSeconds = testing_support::hangBoundSeconds) {
        int taken = 0;
        while (taken < 3 && renderer->framesInFlight().wait(timeoutSeconds)) ++taken;
        for (int i = 0; i < taken; ++i) renderer->framesInFlight().signal();
        return taken == 3;
    }

    /// The presented frame's pixels, BGRA, row 0 at the top.
    std::vector<std::array<std::uint8_t, 4>> pixels() {
        std::vector<std::array<std::uint8_t, 4>> out;
        const auto texture = view->presentedTexture();
        if (!texture) return out;
        out.resize(std::size_t(texture->width()) * texture->height());
        texture->getBytes(out.data(), texture->width() * 4, 0,
                          gpu::Region::make2D(0, 0, texture->width(), texture->height()), 0);
        return out;
    }
};

/// The renderer's pass of that name, as its class.
template <class Pass>
Pass& passOf(renderer::Renderer& renderer, std::string_view name) {
    auto* pass = dynamic_cast<Pass*>(renderer.passes().find(name));
    if (!pass) throw std::logic_error("no pass " + std::string(name));
    return *pass;
}

/// The ground's renderer.
inline renderer::TerrainRenderer& terrainOf(renderer::Renderer& renderer) {
    return passOf<renderer::TerrainPass>(renderer, "terrain").renderer();
}

/// Gives the giant, Sun and space passes their failable renderers, so that every branch can be taken.
inline void addBranchRenderers(renderer::Renderer& r) {
    passOf<renderer::GiantPass>(r, "giant").use(
        std::make_unique<giants::GiantRenderer>(*r.pipelines(), r.formats().color, r.formats().depth));
    passOf<renderer::StarPass>(r, "star").use(
        std::make_shared<space::StarRenderer>(*r.pipelines(), r.formats().color, r.formats().depth));
    passOf<renderer::SpacePass>(r, "space").use(
        space::SpaceRenderer::make(*r.pipelines(), r.formats().color, r.formats().depth));
}

} // namespace render_test
