#pragma once

#include <thread>

namespace platform {

/// Takes a thread whose owner let go of it on that very thread, so it cannot be joined there. The
/// thread is joined when the process exits, before the libraries unload: a thread of ours still
/// ending while the GL driver tears itself down corrupts the heap. A thread that has not ended
/// within a second of the exit is left to the exit.
void joinAtExit(std::thread thread);

/// Exit handlers run in the reverse order of their registration, so a library set up after the worker
/// pool (the GL driver, on its first context) tears its state down at exit before the pool's workers
/// stop, under a worker still compiling or linking with it. Called right after such a library is set
/// up, this makes the workers stop before the exit handlers registered so far run.
void stopThreadsBeforeExitHandlersSoFar();

} // namespace platform
