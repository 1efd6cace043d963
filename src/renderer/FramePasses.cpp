// The one list of the renderer's passes.

#include "renderer/FramePasses.hpp"

#include "renderer/passes/AuroraPass.hpp"
#include "renderer/passes/CloudDeckPass.hpp"
#include "renderer/passes/ComaPass.hpp"
#include "renderer/passes/CometsPass.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "renderer/passes/GiantPass.hpp"
#include "renderer/passes/LabelPass.hpp"
#include "renderer/passes/MeshBodyPass.hpp"
#include "renderer/passes/ModelsPass.hpp"
#include "renderer/passes/OcculterPass.hpp"
#include "renderer/passes/RingsPass.hpp"
#include "renderer/passes/SkyBodiesPass.hpp"
#include "renderer/passes/SkyPass.hpp"
#include "renderer/passes/SpacePass.hpp"
#include "renderer/passes/SpaceWeatherPass.hpp"
#include "renderer/passes/StarPass.hpp"
#include "renderer/passes/TerrainPass.hpp"
#include "renderer/passes/VolumePass.hpp"

#include <memory>

namespace render {

FramePassList makeFramePasses(const FrameResources& resources, atmosphere::EyeAdaptation& eye) {
    FramePassList list;
    const auto add = [&](auto pass) -> auto& {
        auto& added = *pass;
        list.add(std::move(pass));
        return added;
    };
    // The passes others draw with or read from.
    auto terrainPass = std::make_unique<TerrainPass>(resources);
    auto meshBodyPass = std::make_unique<MeshBodyPass>();
    auto skyBodiesPass = std::make_unique<SkyBodiesPass>(eye);
    auto earthPass = std::make_unique<EarthPass>();
    auto volumePass = std::make_unique<VolumePass>();
    auto spaceWeatherPass = std::make_unique<SpaceWeatherPass>();
    auto starPass = std::make_unique<StarPass>();
    auto spacePass = std::make_unique<SpacePass>(*skyBodiesPass, *starPass, *spaceWeatherPass);
    auto giantPass = std::make_unique<GiantPass>();
    auto ringsPass = std::make_unique<RingsPass>(*giantPass);
    giantPass->link(*ringsPass);
    auto modelsPass = std::make_unique<ModelsPass>(*terrainPass, resources);
    terrainPass->link(*skyBodiesPass, *earthPass, *volumePass, *modelsPass);

    // The frame's order: the CPU stages and the pre-passes run through the passes in this order.
    auto& terrain = add(std::move(terrainPass));
    add(std::make_unique<LabelPass>(*meshBodyPass, *spacePass, resources));
    auto& models = add(std::move(modelsPass));
    auto& skyBodies = add(std::move(skyBodiesPass));
    auto& earth = add(std::move(earthPass));
    add(std::make_unique<AuroraPass>(*spaceWeatherPass));
    auto& volume = add(std::move(volumePass));
    add(std::make_unique<CloudDeckPass>(skyBodies));
    auto& rings = add(std::move(ringsPass));
    auto& giant = add(std::move(giantPass));
    auto& spaceWeather = add(std::move(spaceWeatherPass));
    auto& space = add(std::move(spacePass));
    auto& meshBody = add(std::move(meshBodyPass));
    auto& star = add(std::move(starPass));
    auto& comets = add(std::make_unique<CometsPass>());
    auto& sky = add(std::make_unique<SkyPass>(terrain, resources, true));
    auto& meshSky = add(std::make_unique<SkyPass>(terrain, resources, false));
    auto& coma = add(std::make_unique<ComaPass>(meshBody, resources));
    auto& occulter = add(std::make_unique<OcculterPass>(star));

    // The owners of a performance-option rebuild.
    list.setRebuildOrder({&terrain, &models, &volume, &earth, &skyBodies, &giant, &rings, &star});
    // What the main pass draws: exactly one branch by world kind.
    list.setBranch(FrameBranch::space, {&space});
    list.setBranch(FrameBranch::sun, {&star, &skyBodies, &spaceWeather, &occulter});
    list.setBranch(FrameBranch::giant, {&giant, &skyBodies, &rings, &spaceWeather});
    list.setBranch(FrameBranch::mesh, {&meshBody, &meshSky, &coma});
    list.setBranch(FrameBranch::terrain, {&terrain, &sky, &comets, &volume, &spaceWeather});
    // The passes' declared reads and writes give the record order.
    list.finish();
    return list;
}

} // namespace render
