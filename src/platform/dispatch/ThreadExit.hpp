#pragma once

#include <thread>

namespace platform {

/// Takes a thread whose owner let go of it on that very thread, so it cannot be joined there. The
/// thread is joined when the process exits, before the libraries unload: a thread of ours still
/// ending while the GL driver tears itself down corrupts the heap. A thread that has not ended
/// within a second of the exit is left to the exit.
void joinAtExit(std::thread thread);

} // namespace platform
