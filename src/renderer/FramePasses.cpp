// The one list of the renderer's passes.

#include "renderer/FramePasses.hpp"

#include "renderer/passes/CometsPass.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "renderer/passes/GiantPass.hpp"
#include "renderer/passes/LabelPass.hpp"
#include "renderer/passes/MeshBodyPass.hpp"
#include "renderer/passes/ModelsPass.hpp"
#include "renderer/passes/RingsPass.hpp"
#include "renderer/passes/SkyPass.hpp"
#include "renderer/passes/SpacePass.hpp"
#include "renderer/passes/SpaceWeatherPass.hpp"
#include "renderer/passes/StarPass.hpp"
#include "renderer/passes/TerrainPass.hpp"
#include "renderer/passes/VolumePass.hpp"

#include <memory>
#include <utility>

namespace renderer {

FramePasses makeFramePasses(const FrameResources& resources, atmosphere::EyeAdaptation& eye) {
    FramePassList list;
    const auto add = [&](auto pass) -> auto& {
        auto& added = *pass;
        list.add(std::move(pass));
        return added;
    };
    // The frame's order: the CPU stages and the pre-passes run through the passes in this order. A pass
    // that is only its owner's second slot in a branch or among the pre-passes is made by its owner.
    auto& terrain = add(std::make_unique<TerrainPass>(resources));
    auto& labels = add(std::make_unique<LabelPass>(resources));
    auto& models = add(std::make_unique<ModelsPass>(resources));
    auto& sky = add(std::make_unique<SkyPass>(eye));
    auto& earth = add(std::make_unique<EarthPass>());
    auto& volume = add(std::make_unique<VolumePass>());
    add(sky.cloudDeckSlot());
    auto& rings = add(std::make_unique<RingsPass>());
    auto& giant = add(std::make_unique<GiantPass>());
    auto& spaceWeather = add(std::make_unique<SpaceWeatherPass>());
    auto& space = add(std::make_unique<SpacePass>());
    auto& meshBody = add(std::make_unique<MeshBodyPass>());
    auto& star = add(std::make_unique<StarPass>());
    auto& comets = add(std::make_unique<CometsPass>());
    auto& groundSky = add(terrain.groundSkySlot(true));
    auto& meshGroundSky = add(terrain.groundSkySlot(false));
    auto& coma = add(meshBody.comaSlot(resources));
    auto& occulter = add(star.occulterSlot());

    // The owners of a performance-option rebuild.
    list.setRebuildOrder({&terrain, &models, &volume, &earth, &sky, &giant, &rings, &star});
    // What the main pass draws: exactly one branch by world kind.
    list.setBranch(FrameBranch::space, {&space});
    list.setBranch(FrameBranch::sun, {&star, &sky, &spaceWeather, &occulter});
    list.setBranch(FrameBranch::giant, {&giant, &sky, &rings, &spaceWeather});
    list.setBranch(FrameBranch::mesh, {&meshBody, &meshGroundSky, &coma});
    list.setBranch(FrameBranch::terrain, {&terrain, &groundSky, &comets, &volume, &spaceWeather});
    // The passes' declared reads and writes give the record order.
    list.finish();
    return {std::move(list), &terrain, &labels};
}

} // namespace renderer
