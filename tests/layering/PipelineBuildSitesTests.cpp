// Every pipeline is built through the renderer's pipeline factory, and the factory alone sets the device
// class's function constants: a build or a function made straight on the device or the library, or a
// class constant set by a subsystem from its own idea of the class, would let a renderer made in one
// class draw some pipelines in another. This reads every source under src/ and fails on such a line
// outside the factory and the GPU layer.

#include "gpu/FunctionConstants.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The function constants of the device class, which only the factory sets.
const std::vector<std::uint32_t> classConstants = {gpu::constant::lowEnd, gpu::constant::lowEndTerrain,
                                                   gpu::constant::shaderBits};

/// The only files under src/ that may build on the device or set a class constant.
bool mayBuild(const std::string& path) {
    return path.starts_with("platform/") || path == "render/device/PipelineFactory.cpp";
}

/// The lines of a source, comments aside, that build a pipeline or make a function on the device or
/// the library, or name a class constant.
std::vector<std::string> directBuilds(const std::string& text) {
    static const std::regex build = [] {
        std::string names;
        for (std::uint32_t index : classConstants)
            names += (names.empty() ? "" : "|") + std::string(gpu::constant::find(index)->name);
        return std::regex(R"re(\b(makeRenderPipeline|makeComputePipeline|makeFunction)\s*\(|constant::()re" + names +
                          R"re()\b)re");
    }();
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 2, "//") == 0) continue;
        if (std::regex_search(line.substr(0, line.find("//")), build)) found.push_back(line);
    }
    return found;
}

TEST(PipelineBuildSites, TheReaderFindsBuildsAndClassConstants) {
    const struct {
        const char* line;
        bool found;
    } cases[] = {
        {"        pipeline = device_.makeRenderPipeline(descriptor);", true},
        {"    device.makeRenderPipeline(polar, [holder](auto pipeline, auto error) {});", true},
        {"        return device.makeComputePipeline(function, \"Venus aerial table\");", true},
        {"    d.fragmentFunction = library.makeFunction(fragment, constants);", true},
        {"    constants.setBool(gpu::constant::lowEnd, lowEnd_);", true},
        {"    c.setUInt(gpu::constant::lowEndTerrain, bits);", true},
        {"    c.setUInt(gpu::constant::shaderBits, PerfOptions::shaderBits());", true},
        {"    pipeline = factory_.renderPipeline(d, \"auroraVertex\", \"auroraMarchFragment\", &constants);", false},
        {"    d.vertexFunction = factory.function(vertex);", false},
        {"    constants.setBool(gpu::constant::earthEffects, true);", false},
        {"    constants.setBool(gpu::constant::lowEndSky, true);", false},
        {"    // not device.makeRenderPipeline(descriptor)", false},
        {"    auto p = factory.build(d); // once device.makeRenderPipeline(d)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!directBuilds(c.line).empty(), c.found) << c.line;
}

TEST(PipelineBuildSites, OnlyTheFactoryBuildsPipelinesAndSetsTheClassConstants) {
    const fs::path src = fs::path(NIMBREL_SOURCE_DIR) / "src";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        ++files;
        const std::string path = entry.path().lexically_relative(src).generic_string();
        if (mayBuild(path)) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& line : directBuilds(text))
            ADD_FAILURE() << path << " builds around the pipeline factory: " << line;
    }
    EXPECT_GT(files, 100) << "the sources were found";
}

} // namespace
