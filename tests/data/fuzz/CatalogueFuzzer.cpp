// Feeds arbitrary bytes as the world catalogue (bodies.json) of a data root with a few world folders,
// and asks the loaded catalogue (or its fallback) every question the tour asks.

#include "support/FuzzFiles.hpp"

#include "data/decoders/BodyCatalog.hpp"

#include <cstddef>
#include <cstdint>

namespace {

volatile std::size_t sink;

const std::filesystem::path& root() {
    static const std::filesystem::path path = [] {
        const std::string manifest = R"({"tour":"tour.json"})";
        for (const char* id : {"moon", "earth", "io", "jupiter"})
            fuzzfiles::write(std::string("root/") + id + "/planet.json", reinterpret_cast<const std::uint8_t*>(manifest.data()),
                             manifest.size());
        return fuzzfiles::folder() / "root";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto& folder = root();
    fuzzfiles::write("root/bodies.json", bytes, size);
    const data::BodyCatalog catalog = data::BodyCatalog::load(folder, data::ReleaseGate{});
    for (const auto& id : catalog.ids()) {
        sink = catalog.systemTitle(id).size();
        if (const auto body = catalog.body(id)) {
            sink = catalog.rotation("group:" + body->group).size();
            sink = catalog.rotation(body->system).size();
        }
    }
    for (const char* choice : {"", "all", "both", "moon", "group:Moons", "earth"}) sink = catalog.rotation(choice).size();
    return 0;
}
