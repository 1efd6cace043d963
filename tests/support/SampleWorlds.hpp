#pragma once

// The worlds of the generated sample data root, for tests built with SAMPLE_DATA.

#include "data/DataRoot.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/gpu/Device.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace testing_support {

/// The generated sample data root.
inline std::filesystem::path sampleRoot() {
    return std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A world of the sample data root with its textures, and its tour.
struct SampleWorld {
    std::shared_ptr<data::PlanetResources> planet;
    data::Tour tour;
};

/// `edit`, if given, changes the world's manifest before its resources are made.
inline SampleWorld sampleWorld(const std::string& id, const std::shared_ptr<gpu::Device>& device,
                               const std::function<void(data::PlanetManifest&)>& edit = {}) {
    const auto folder = data::DataRoot::worldFolder(sampleRoot(), id);
    EXPECT_TRUE(folder) << id;
    auto manifest = platform::json::decode<data::PlanetManifest>(readText(*folder / "planet.json"));
    if (edit) edit(manifest);
    const auto tourPath = data::safeJoin(*folder, manifest.tour);
    EXPECT_TRUE(tourPath) << id;
    auto tour = platform::json::decode<data::Tour>(readText(*tourPath));
    return {data::PlanetResources::make(std::move(manifest), *folder, device), std::move(tour)};
}

} // namespace testing_support
