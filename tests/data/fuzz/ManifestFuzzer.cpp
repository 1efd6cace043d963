// Feeds arbitrary bytes to the decoders of planet.json and bodies.json, and runs the readers of a
// manifest that decoded. Decoding errors are expected; anything else (a crash, a sanitizer report, an
// exception of another type) is a finding.

#include "BlockReaders.hpp"

#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/SceneCatalog.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Runs the decode and then the reader callback inside one try block, so a DecodeError from either
// ends just this attempt and the caller goes on to its next decoder. An exception of another type
// passes through and stops the fuzzer.
template <class T, class Use> void tryDecode(std::string_view text, Use use) {
    try {
        use(platform::json::decode<T>(text));
    } catch (const platform::json::DecodeError&) {
    }
}

// Writes to a volatile can't be optimised away, so the values the readers compute must really be
// produced.
volatile double sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // The view carries its length because the input has no terminating zero and may contain zero
    // bytes.
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    tryDecode<data::PlanetManifest>(text, [](const data::PlanetManifest& m) {
        sink = m.isGiant() + m.isStar() + m.isSpace() + m.isMeshBody();
        (void)data::safeJoin("/data", m.tour);
        for (const auto& layer : m.layers) {
            for (const auto& file : layer.resolved(true).textureFiles()) (void)data::safeJoin("/data", file);
            (void)layer.resolved(false);
            // at() throws std::out_of_range rather than DecodeError, so a layer that decoded with
            // fewer than two numbers here counts as a finding.
            sink = layer.originDeg.at(1) + layer.sizeDeg.at(1);
        }
        if (m.atmosphere) sink = m.atmosphere->fogColor.at(2) + m.atmosphere->sunColor.at(2);
        if (m.clouds) {
            // The heights include a negative one and one far beyond the rest, to take the exposure
            // lookup past both ends.
            for (double h : {-1e4, 0.0, 1.0, 31000.0, 47500.0, 58750.0, 70000.0, 1e9}) sink = m.clouds->exposure(h);
            sink = data::PlanetManifest::Clouds::colour(m.clouds->cloudColor, glm::dvec3(1)).x;
            if (m.clouds->bands) sink = static_cast<double>(data::rowSort(data::rowsWithAtLeast(*m.clouds->bands, 2)).size());
        }
        if (m.earth) sink = data::PlanetManifest::Earth::triple(m.earth->rayleigh, glm::vec3(1)).z;
        fuzzblocks::readManifestBlocks(m);
    });
    fuzzblocks::readStarBlock(text);
    tryDecode<data::SceneCatalog::ManifestFile>(text, [](const auto& f) {
        if (f.tour) sink = data::isSafeRelativeName(*f.tour);
    });
    tryDecode<data::BodyCatalog::File>(text, [](const data::BodyCatalog::File& f) {
        data::BodyCatalog catalog;
        // The catalogue is filled by hand from the decoded file; without systemNames it keeps its
        // default, so the title lookup below runs in that state too.
        catalog.bodies = f.bodies;
        if (f.systemNames) catalog.systemNames = *f.systemNames;
        for (const auto& body : catalog.bodies) {
            // The rotation key is built from input text: a group "x" asks for "group:x".
            sink = static_cast<double>(catalog.systemTitle(body.id).size() + catalog.rotation("group:" + body.group).size());
            sink = data::isSafeFolderName(body.id);
        }
    });
    return 0;
}
