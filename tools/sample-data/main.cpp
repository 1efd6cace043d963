// Writes the sample data root: a small, complete and deterministic set of planet data laid out like a
// companion app, <output>/Nimbrel.app/Contents/Resources/PlanetData/, with the app's music beside it. The
// tests and the demo use it. The colours of the Earth, the Moon, Jupiter and Saturn come from the public
// planet maps of Debian's xplanet-images and openuniverse-common packages where they are installed;
// with --synthetic (the tests' root, which must draw the same frames on every machine), or without the
// packages, every colour is synthetic.

#include "SampleRootWriters.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>

int main(int argc, char** argv) {
    const bool synthetic = argc == 3 && std::string_view(argv[1]) == "--synthetic";
    if (argc != 2 && !synthetic) {
        std::fprintf(stderr, "usage: nimbrel-sample-data [--synthetic] <output folder>\n");
        return 2;
    }
    const std::filesystem::path app = std::filesystem::path(argv[argc - 1]) / "Nimbrel.app";

    sample::SampleRoot root(!synthetic);
    sample::addCatalogue(root);
    sample::addWorlds(root);
    sample::addTours(root);
    sample::addMeshBodies(root);
    sample::addDrawingBlocks(root);
    sample::addComets(root);
    sample::addSpaceLabels(root);
    sample::addGiantWorlds(root);
    sample::keepCamerasAboveGround(root);
    sample::addSpacecraft(root);
    sample::addEphemerides(root);
    sample::addTextures(root);
    sample::addSunTextures(root);
    sample::addSky(root);
    sample::addCoronalMassEjections(root);

    // Start from an empty app folder so that files dropped from the generator do not linger.
    std::error_code error;
    std::filesystem::remove_all(app, error);
    if (error) {
        std::fprintf(stderr, "nimbrel-sample-data: cannot clear %s: %s\n", app.c_str(), error.message().c_str());
        return 1;
    }
    const auto resources = app / "Contents" / "Resources";
    return root.write(resources / "PlanetData") && sample::writeMusic(resources) ? 0 : 1;
}
