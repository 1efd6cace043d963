#pragma once

namespace render {

/// Where the process keeps the memory it frees (a CPU rasteriser, `PlatformRules::retainFreedMemory`),
/// gives the whole free pages it keeps back to the system a few seconds after a scene starts, on a
/// background queue: by then the previous scene's textures and buffers, and the files read for the
/// next one, are freed, and what the frames allocate anew every frame is a small share of it. The
/// calls within those seconds give back once. Elsewhere it does nothing.
void giveBackFreedMemoryAfterSceneStart();

} // namespace render
