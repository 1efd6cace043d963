#pragma once

#include <optional>

namespace platform {

class DispatchGroup;

/// How the program ends. SIGTERM and SIGINT, and the program's own `requestEnd`, stop the main run
/// loop; the program then tears down what it shows and ends with `endProcess`, which runs neither the
/// exit handlers nor the static destructors. Worker threads may still be at work on process-wide
/// objects (the catalogues, the ephemerides, the settings): ending this way destroys nothing under
/// them, whereas `exit` would.
///
/// A termination signal also wakes a watchdog thread: when the process has not ended within the grace
/// period, because the main thread is stuck, the watchdog logs one line and ends the process by the
/// signal's default action. A screen-saver host kills a program that does not end when asked.
/// `requestPromptEnd` holds an end the program decides itself to the same grace.
namespace Termination {

/// Installs the handlers of SIGTERM and SIGINT, starts the watchdog and makes the main run loop stop
/// once a signal has arrived, also when it arrived before the loop runs. Call it first thing in
/// `main`, on the main thread, once.
void install(double graceSeconds = 2);

/// Asks the program to end with `status`: the main run loop stops, also when it is asked before the loop
/// runs (then after the loop's first pass). Main thread.
void requestEnd(int status);

/// As `requestEnd`, for an end nobody else will enforce (the window the program draws in went away):
/// the watchdog holds the teardown to its grace as after a termination signal, and when the main
/// thread is stuck (a driver waiting on what is gone) it logs one line and ends the process with
/// `status`. Main thread.
void requestPromptEnd(int status);

/// The status `requestEnd` gave; none before it was called.
std::optional<int> requestedEnd();

/// Whether the watchdog's grace runs: a termination signal arrived or `requestPromptEnd` was called.
/// Any thread. Long steps of the main thread look at it between their parts (a frame's GPU work, waits
/// for background builds) and leave the rest out, so that the teardown starts within the grace.
bool endPending();

/// Waits for `group` until its work is done (true) or the program begins to end (false; at once when it
/// already is and the work is not done): a main-thread wait for background work gives up, so that the
/// teardown can start.
bool waitUnlessEnding(const DispatchGroup& group);

/// Ends the process now with `status`: writes the pending settings, flushes standard output and error
/// and calls `_exit`. Once the watchdog's grace runs, the settings' waits for another program's lock end
/// while a quarter of it is left. A helper process that shares the memory and the files releases them
/// once every thread has ended, so that the end does not wait for the driver's lowest-priority threads
/// to do it.
[[noreturn]] void endProcess(int status);

} // namespace Termination
} // namespace platform
