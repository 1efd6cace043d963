#pragma once

#include "SampleRoot.hpp"

#include <array>
#include <filesystem>

namespace sample {

// The writers of the sample data root, one function per concern; main() runs them in the order listed
// there, so a writer may amend the documents of the writers before it.

/// bodies.json and ATTRIBUTION.txt.
void addCatalogue(SampleRoot& root);
/// planet.json of every world: one of each kind the program knows.
void addWorlds(SampleRoot& root);
/// The tour file of every world.
void addTours(SampleRoot& root);
/// The mesh levels, jets and coma of the mesh-body worlds (after the writer of the manifests).
void addMeshBodies(SampleRoot& root);
/// The blocks of the drawing subsystems in manifests and tour sites (space, Sun, haze and plumes, CME,
/// aurora), and the world that carries the haze and plumes.
void addDrawingBlocks(SampleRoot& root);
/// The comets in the sky of a Moon site and of the haze world's site, with their images (after the
/// writer of the haze world).
void addComets(SampleRoot& root);
/// Points of interest of every kind on the solar-system sites (after the writer of the blocks).
void addSpaceLabels(SampleRoot& root);
/// The giant worlds' giant and rings blocks with the files they name.
void addGiantWorlds(SampleRoot& root);
/// Jupiter's cloud tops at a longitude and latitude in degrees, linear colour: the look its giant
/// world is drawn with (base map, belts, northern cap, Great Oval), for its disc in other skies.
std::array<double, 3> jupiterLook(double lonDeg, double latDeg);
/// Raises the keyframes of every terrain site whose camera would pass inside the sample ground (after
/// the writers of the tours and their sites).
void keepCamerasAboveGround(SampleRoot& root);
/// The ephemeris tables and moon orbits under solar_system/ephem/.
void addEphemerides(SampleRoot& root);
/// The unit vector (J2000 ecliptic) along which the sample probe leaves the Earth.
std::array<double, 3> probeDirectionFromTheEarth();
/// The sky folder: sky.json, the star catalogue, the Earth-from-space textures and the sky bodies.
void addSky(SampleRoot& root);
/// The texture files every world's planet.json names (surface layers, detail tiles, cloud map and
/// noise cube) and those of the layers the tours' sites add (after the writers of the manifests
/// and tours).
void addTextures(SampleRoot& root);
/// The Sun world's images: every texture its star block names (after the writer of the block).
void addSunTextures(SampleRoot& root);
/// The CME table and the space site whose CMEs expand on the scene's clock.
void addCoronalMassEjections(SampleRoot& root);
/// The spacecraft model files and the Moon site that shows a lander and a rover (after the writer
/// that raises the cameras: its camera stays low over the flat ground it was placed above).
void addSpacecraft(SampleRoot& root);

} // namespace sample

namespace sample {

/// The companion app's music: music_tracks.json at the root of `resources` (the app's resource folder,
/// above the data root) and its short synthetic tracks, encoded to .m4a in its "music" subfolder.
/// Without the GStreamer encoder the list is written alone (a note on standard error), so the tracks
/// are simply absent. Returns false when a file cannot be written.
bool writeMusic(const std::filesystem::path& resources);

} // namespace sample
